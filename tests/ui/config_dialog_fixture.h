// A stand-in host and a driver for the configuration dialogs on the headless display.
//
// The host's table gives a settings directory of the test's own, the fonts, and records the
// section updates and help requests. The dialog runs modeless from the module's own templates;
// the smaller dialogs it opens are modal and take the key strokes queued before the click that
// opens them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/test_util.h"
#include "config/settings.h"
#include "controls/header_control.h"
#include "controls/list_control.h"
#include "dialogs/config_dialog.h"
#include "dialogs/dialog_support.h"
#include "dialogs/file_editor.h"
#include "net/net_conn.h"
#include "net/transcript.h"
#include "ph/status_lines.h"
#include "platform/display/headless/headless_display.h"
#include "support/host_services.h"

extern "C" const PLATFORM_RESOURCE platform_resources[];

namespace config_fixture {

struct host_record {
    std::string directory;
    std::vector<std::string> sections;     // the lines of each section update
    std::vector<std::pair<int, int>> help; // command, topic
    std::vector<HWND> help_owners;         // the owner of the dialog that asked for help
    HFONT font = nullptr;
    int update_result = 1; // what the section update answers
};
inline host_record host;

inline intptr_t host_value_stub(int index)
{
    switch (index) {
    case HOST_VALUE_LIST_FONT:
    case HOST_VALUE_DIALOG_FONT:
        return (intptr_t)host.font;
    case HOST_VALUE_SETTINGS_DIRECTORY:
        return (intptr_t)host.directory.c_str();
    default:
        return 0;
    }
}

inline int host_update_section_stub(const char *section, const char *path)
{
    EXPECT_STREQ(section, "[CorvaneH]");
    host.sections.push_back(test_util::read_file(path));
    return host.update_result;
}

inline int host_help_stub(int command, int topic, int)
{
    host.help.push_back({command, topic});
    host.help_owners.push_back(GetWindow(GetActiveWindow(), GW_OWNER));
    return 1;
}

// One rule as text: "refuse 10.1.0.0".
inline std::string rule_text(const access_rule *rule)
{
    std::string out = rule->refuse ? "refuse " : "allow ";
    for (int i = 0; i < 4; i++)
        out += std::to_string(rule->address[i]) + (i < 3 ? "." : "");
    return out;
}

// The status lines' texts, oldest first.
inline std::vector<std::string> status_texts()
{
    std::vector<std::string> out;
    status_lines_enter();
    for (item_node *node = status_lines.first; node; node = node->next)
        out.push_back((const char *)node->data);
    status_lines_leave();
    return out;
}

inline std::vector<std::string> rules_now()
{
    std::vector<std::string> out;
    item_list *rules = settings_rules_enter();
    for (item_node *node = rules->first; node; node = node->next)
        out.push_back(rule_text((const access_rule *)node->data));
    settings_rules_leave();
    return out;
}

// Marks the rules at the given 1-based positions selected, as the list does.
inline void select_rules(const std::vector<int> &positions)
{
    item_list *rules = settings_rules_enter();
    for (item_node *node = rules->first; node; node = node->next) {
        node->flags &= (uint16_t)~LDUF_SELECTED;
        for (int p : positions)
            if (item_node_position(rules, node) == p)
                node->flags |= LDUF_SELECTED;
    }
    settings_rules_leave();
}

struct ConfigDialog : testing::Test {
    test_util::temp_dir dir;
    HWND dialog = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(platform_display_open("headless"));
        platform_set_program_resources(platform_resources);
        host = host_record();
        host.directory = dir.path();
        host.font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0,
                                "MS Sans Serif");
        unsigned char table[HOST_SERVICES_SIZE] = {};
        host_services_put(table, HOST_SERVICE_VALUE, (void *)host_value_stub);
        host_services_put(table, HOST_SERVICE_UPDATE_SECTION, (void *)host_update_section_stub);
        host_services_put(table, HOST_SERVICE_HELP, (void *)host_help_stub);
        host_services_adopt(table);
        static bool registered = false;
        if (!registered) {
            ASSERT_TRUE(list_register_classes(GetModuleHandleA(nullptr)));
            ASSERT_TRUE(header_register_class(GetModuleHandleA(nullptr)));
            registered = true;
        }
        header_set_font(host.font);
        settings_reset();
        net_transcript_set("", "CH", 0);
    }
    void TearDown() override
    {
        if (dialog)
            DestroyWindow(dialog);
        run();
        settings_reset();
        net_transcript_set("", "CH", 0);
        host_services_drop();
        platform_set_program_resources(nullptr);
        header_set_font(nullptr);
        DeleteObject(host.font);
    }

    void open()
    {
        dialog = CreateDialogParamA(nullptr, "CONFIG", nullptr, chconfig_proc, 0);
        ASSERT_TRUE(dialog);
        run();
    }
    void run() { headless_run_until_idle(dialog); }
    HWND item(int id) { return GetDlgItem(dialog, id); }
    std::string text_of(int id)
    {
        char buffer[300];
        GetDlgItemTextA(dialog, id, buffer, sizeof buffer);
        return buffer;
    }
    // Replaces a field's text by typing, as a user does.
    void enter(int id, const std::string &text)
    {
        SetFocus(item(id));
        SendDlgItemMessageA(dialog, id, EM_SETSEL, 0, -1);
        if (text.empty())
            headless_key(dialog, VK_DELETE, 0);
        else
            headless_type(dialog, text.c_str());
        run();
    }
    // Clicks a button of the dialog; the dialog that the click opens then gets the keys of
    // script: each piece of text is typed, and a key with modifiers pressed.
    struct stroke {
        std::string text;
        int key;
        UINT modifiers;
    };
    void press(int id, const std::vector<stroke> &script = {})
    {
        RECT r;
        GetClientRect(item(id), &r);
        headless_click(item(id), r.right / 2, r.bottom / 2, 0);
        for (const stroke &s : script) {
            if (!s.text.empty())
                headless_type(dialog, s.text.c_str());
            if (s.key)
                headless_key(dialog, s.key, s.modifiers);
        }
        run();
    }
    std::string setting(int which)
    {
        char text[300];
        return settings_get_text(which, text, sizeof text) ? text : "<absent>";
    }
};

} // namespace config_fixture
