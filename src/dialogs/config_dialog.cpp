#include "dialogs/config_dialog.h"

#include <stdio.h>
#include <string.h>

#include "config/settings.h"
#include "controls/control_drawing.h"
#include "controls/frame_control.h"
#include "controls/header_control.h"
#include "controls/list_control.h"
#include "dialogs/config_paths.h"
#include "dialogs/dialog_support.h"
#include "dialogs/file_editor.h"
#include "net/net_conn.h"
#include "net/transcript.h"
#include "resources/module_resources.h"
#include "support/host_services.h"
#include "support/settings_paths.h"
#include "support/tagged_alloc.h"

namespace {

// Allocation sites of the dialog's copies.
const alloc_tag text_tag = AMA_TAG_CONFIG_TEXT;
const alloc_tag interface_tag = AMA_TAG_DIALOG_TEXT;
const alloc_tag rule_tag = AMA_TAG_DIALOG_RULE;

// The list's style: a press selects, and the setup font stays whatever WM_SETFONT says.
const uint32_t rule_list_style = LDUS_PRESSSELECT | LDUS_FIXEDFONT;
const int header_height = 18;

// Field lengths the dialog reads (characters, without the terminator).
const int field_limit = 149;
const int text_limit = 255;

// The rule CONFIG2E shows and, on OK, fills in.
access_rule *edited_rule = nullptr;

// The next piece of text between separators, skipping empty pieces; null at the end. The piece
// is copied into out (cut to size) and *cursor moves past it.
const char *next_piece(const char **cursor, char separator, char *out, size_t size)
{
    const char *p = *cursor;
    while (*p == separator)
        p++;
    if (!*p) {
        *cursor = p;
        return nullptr;
    }
    const char *end = strchr(p, separator);
    if (!end)
        end = p + strlen(p);
    size_t n = (size_t)(end - p);
    if (n > size - 1)
        n = size - 1;
    memcpy(out, p, n);
    out[n] = '\0';
    *cursor = end;
    return out;
}

void format_address(const access_rule *rule, char *out, size_t size)
{
    snprintf(out, size, "%d.%d.%d.%d", rule->address[0], rule->address[1], rule->address[2],
             rule->address[3]);
}

int run_rule_dialog(HWND dialog, access_rule *rule)
{
    edited_rule = rule;
    INT_PTR result = std_dialog_run("CONFIG2E", rule_dialog_callback, dialog);
    edited_rule = nullptr;
    return (int)result;
}

// The first node that the list marks selected, from the head; the caller holds the rules lock.
item_node *first_selected(item_list *rules)
{
    for (item_node *node = rules->first; node; node = node->next) {
        if (node->flags & LDUF_SELECTED)
            return node;
    }
    return nullptr;
}

bool list_holds(item_list *rules, const item_node *wanted)
{
    for (item_node *node = rules->first; node; node = node->next) {
        if (node == wanted)
            return true;
    }
    return false;
}

// Shows the list's new contents and gives it the focus; called with the rules lock released.
void refresh_list(HWND dialog)
{
    HWND list = GetDlgItem(dialog, CONFIG_LIST);
    SendMessageA(list, LDU_REFRESH, 0, 0);
    SetFocus(list);
}

// The text fields take no more than the settings reader keeps, so what Save writes reads back.
const int text_fields[] = {CONFIG_ADDRESSBOOK, CONFIG_MOTD, CONFIG_ADMINISTRATOR, CONFIG_INTERFACE};
const int logging_fields[] = {LOGGING_FILE, LOGGING_DIRECTORY};

void limit_fields(HWND dialog, const int *ids, size_t count)
{
    for (size_t i = 0; i < count; i++)
        SendDlgItemMessageA(dialog, ids[i], EM_LIMITTEXT, SETTINGS_VALUE_MAX, 0);
}

void fill_fields(HWND dialog)
{
    static const struct {
        int control;
        int setting;
    } texts[] = {
        {CONFIG_ADDRESSBOOK, SETTING_ADDRESSBOOK},
        {CONFIG_MOTD, SETTING_MOTD},
        {CONFIG_ADMINISTRATOR, SETTING_ADMINISTRATOR},
        {CONFIG_INTERFACE, SETTING_INTERFACE},
    };
    char text[text_limit + 1];
    for (const auto &field : texts) {
        if (settings_get_text(field.setting, text, sizeof text))
            SetDlgItemTextA(dialog, field.control, text);
    }
    char number[16];
    // As the settings file holds it: the largest time-outs are negative in the running value.
    snprintf(number, sizeof number, "%u", (unsigned)net_default_timeout);
    SetDlgItemTextA(dialog, CONFIG_TIMEOUT, number);
    snprintf(number, sizeof number, "%d", (int)settings_port());
    SetDlgItemTextA(dialog, CONFIG_PORT, number);
}

// A larger Configure gives the paths and the restriction list the room; the buttons keep to
// the right edge and below the list.
const dialog_anchor config_anchors[] = {
    {CONFIG_GENERAL_GROUP, ANCHOR_GROW_X},
    {CONFIG_ADDRESSBOOK, ANCHOR_GROW_X},
    {CONFIG_MOTD, ANCHOR_GROW_X},
    {CONFIG_EDIT_MOTD, ANCHOR_MOVE_X},
    {CONFIG_ADMINISTRATOR, ANCHOR_GROW_X},
    {CONFIG_RULES_GROUP, ANCHOR_GROW_X | ANCHOR_GROW_Y},
    {CONFIG_FRAME, ANCHOR_GROW_X | ANCHOR_GROW_Y},
    {CONFIG_HEADER, ANCHOR_GROW_X},
    {CONFIG_LIST, ANCHOR_GROW_X | ANCHOR_GROW_Y},
    {CONFIG_ADD, ANCHOR_MOVE_Y},
    {CONFIG_CHANGE, ANCHOR_MOVE_Y},
    {CONFIG_REMOVE, ANCHOR_MOVE_Y},
    {IDOK, ANCHOR_MOVE_X},
    {CONFIG_LOGGING, ANCHOR_MOVE_X},
    {CONFIG_HELP, ANCHOR_MOVE_X},
    {IDCANCEL, ANCHOR_MOVE_X},
};

// Change and Remove act on the selected rule: without one they are disabled.
void update_rule_buttons(HWND dialog)
{
    item_list *rules = settings_rules_enter();
    bool selected = first_selected(rules) != nullptr;
    settings_rules_leave();
    EnableWindow(GetDlgItem(dialog, CONFIG_CHANGE), selected);
    EnableWindow(GetDlgItem(dialog, CONFIG_REMOVE), selected);
}

INT_PTR on_init_dialog(HWND dialog)
{
    set_dialog_font(dialog);
    center_window(dialog);
    HWND list = create_list_with_header(dialog, CONFIG_PLACEHOLDER, CONFIG_LIST, CONFIG_HEADER,
                                        CONFIG_FRAME, 1);
    // The listener walks the same rules on its own thread: the list holds their lock while it
    // handles a message.
    if (list)
        SendMessageA(list, LDU_SETLOCK, 0, (LPARAM)settings_rules_lock());
    limit_fields(dialog, text_fields, sizeof text_fields / sizeof text_fields[0]);
    fill_fields(dialog);
    update_rule_buttons(dialog);
    dialog_layout_start(dialog, config_anchors,
                        (int)(sizeof config_anchors / sizeof config_anchors[0]));
    ShowWindow(dialog, SW_SHOW);
    return TRUE;
}

INT_PTR on_list_setup(HWND dialog, list_setup *setup)
{
    if (!setup)
        return TRUE;
    // Only the address of the list is taken here; the list itself is walked under the lock.
    setup->list = settings_rules_enter();
    settings_rules_leave();
    setup->row_height = 0;
    setup->draw = rule_row_draw;
    setup->style = rule_list_style;
    setup->font = (HFONT)host_value(HOST_VALUE_LIST_FONT);
    setup->user_data = (LONG_PTR)dialog;
    return TRUE;
}

// A number field and what it takes (the settings reader's range; a time-out of 0 means none),
// and what the message tells the user.
struct number_field {
    int control;
    const char *label;
    int64_t low, high;
    const char *range;
};
const number_field timeout_field = {
    CONFIG_TIMEOUT, "TCP/IP timeout", 0, SETTINGS_TIMEOUT_MAX,
    "a whole number of seconds from 1 to 4294967295 (0: no time-out)"};
const number_field port_field = {CONFIG_PORT, "Listen on TCP/IP port", SETTINGS_PORT_MIN,
                                 SETTINGS_PORT_MAX, "a whole number from 1 to 65535"};

// Tells the user that a field's text is not what it must be, naming the field, and gives the
// field the focus with its text selected, so it can be corrected at once.
void refuse_field(HWND dialog, int control, const char *label, const char *text, const char *wanted,
                  const char *outcome)
{
    char message[400], caption[100], shown[40];
    snprintf(shown, sizeof shown, "%.32s%s", text, strlen(text) > 32 ? "..." : "");
    snprintf(message, sizeof message, "%s: \"%s\" is not %s.\n\n%s; correct the field or cancel.",
             label, shown, wanted, outcome);
    GetWindowTextA(dialog, caption, sizeof caption);
    MessageBoxA(dialog, message, caption, MB_OK | MB_ICONEXCLAMATION);
    HWND field = GetDlgItem(dialog, control);
    SetFocus(field);
    SendMessageA(field, EM_SETSEL, 0, -1);
}

// The field's number when it holds one in range (blanks around it allowed); otherwise the
// field is refused with its range, and false.
bool read_number_field(HWND dialog, const number_field &field, int32_t *out)
{
    char text[field_limit + 1];
    GetDlgItemTextA(dialog, field.control, text, sizeof text);
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    int64_t value = 0;
    const char *digits = p;
    for (; *p >= '0' && *p <= '9' && value <= field.high + 1; p++)
        value = value * 10 + (*p - '0');
    bool whole = p > digits;
    while (*p == ' ' || *p == '\t')
        p++;
    if (negative)
        value = -value;
    if (whole && !*p && value >= field.low && value <= field.high) {
        *out = (int32_t)(uint32_t)(uint64_t)value;
        return true;
    }
    refuse_field(dialog, field.control, field.label, text, field.range, "Nothing was saved");
    return false;
}

void on_save(HWND dialog)
{
    // A number that is not one, or out of range, is refused before anything changes.
    int32_t timeout, port;
    if (!read_number_field(dialog, timeout_field, &timeout) ||
        !read_number_field(dialog, port_field, &port))
        return;
    replace_text_setting(dialog, CONFIG_ADDRESSBOOK, SETTING_ADDRESSBOOK);
    replace_text_setting(dialog, CONFIG_MOTD, SETTING_MOTD);
    replace_text_setting(dialog, CONFIG_ADMINISTRATOR, SETTING_ADMINISTRATOR);
    net_default_timeout = timeout;
    settings_set_port(port);
    // An interface field nobody touched keeps the setting as it is, also an empty one.
    if (SendDlgItemMessageA(dialog, CONFIG_INTERFACE, EM_GETMODIFY, 0, 0)) {
        char text[field_limit + 1];
        GetDlgItemTextA(dialog, CONFIG_INTERFACE, text, sizeof text);
        settings_set_text(SETTING_INTERFACE, text[0] ? text : nullptr, interface_tag);
    }
    // A Save that did not reach the file says so and keeps the dialog, edits and all, for
    // another try or Cancel.
    char reason[256];
    if (!settings_write(reason, sizeof reason)) {
        char caption[100];
        GetWindowTextA(dialog, caption, sizeof caption);
        MessageBoxA(dialog, reason, caption, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    EndDialog(dialog, IDOK);
}

void on_add(HWND dialog)
{
    access_rule rule = {};
    if (run_rule_dialog(dialog, &rule) != IDOK)
        return;
    item_list *rules = settings_rules_enter();
    item_node *added = item_list_append_default(rules, &rule, rule_tag) ? rules->last : nullptr;
    settings_rules_leave();
    refresh_list(dialog);
    // The new rule is the selected row, so that Change and Remove act on it at once.
    if (added)
        SendDlgItemMessageA(dialog, CONFIG_LIST, LDU_SHOWITEM, 1, (LPARAM)added);
    update_rule_buttons(dialog);
}

// The rule dialog edits a copy, which goes back into the node on OK: the listener never sees a
// half-written rule, and a node that has gone meanwhile is not written.
void on_change(HWND dialog)
{
    item_list *rules = settings_rules_enter();
    item_node *node = first_selected(rules);
    access_rule rule = {};
    if (node)
        memcpy(&rule, node->data, sizeof rule);
    settings_rules_leave();
    if (!node || run_rule_dialog(dialog, &rule) != IDOK)
        return;
    rules = settings_rules_enter();
    if (list_holds(rules, node))
        memcpy(node->data, &rule, sizeof rule);
    settings_rules_leave();
    refresh_list(dialog);
}

void on_remove(HWND dialog)
{
    item_list *rules = settings_rules_enter();
    item_node *node = first_selected(rules);
    // The rule that takes the removed one's place (the one before at the end) is selected
    // next, so that Remove can go on.
    item_node *next = node ? (node->next ? node->next : node->previous) : nullptr;
    if (node)
        item_list_remove(rules, node);
    settings_rules_leave();
    if (!node)
        return;
    refresh_list(dialog);
    if (next)
        SendDlgItemMessageA(dialog, CONFIG_LIST, LDU_SHOWITEM, 1, (LPARAM)next);
    update_rule_buttons(dialog);
}

void on_edit_motd(HWND dialog)
{
    // The path as typed, saved or not.
    char path[field_limit + 1];
    GetDlgItemTextA(dialog, CONFIG_MOTD, path, sizeof path);
    if (path[0])
        edit_text_file(path, dialog);
}

INT_PTR on_command(HWND dialog, int id, int code)
{
    if (code != 0)
        return TRUE;
    switch (id) {
    case IDOK:
        on_save(dialog);
        break;
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        break;
    case 9:
    case CONFIG_HELP:
    case 32651:
        host_help(CONFIG_HELP_COMMAND, CONFIG_HELP_TOPIC, 0);
        break;
    case CONFIG_LOGGING:
        std_dialog_run("CFGLOG", logging_dialog_callback, dialog);
        SetFocus(dialog);
        break;
    case CONFIG_ADD:
        on_add(dialog);
        break;
    case CONFIG_CHANGE:
        on_change(dialog);
        break;
    case CONFIG_REMOVE:
        on_remove(dialog);
        break;
    case CONFIG_EDIT_MOTD:
        on_edit_motd(dialog);
        break;
    default:
        break;
    }
    return TRUE;
}

// ---- logging options ----

void show_logging_options(HWND dialog)
{
    limit_fields(dialog, logging_fields, sizeof logging_fields / sizeof logging_fields[0]);
    char text[text_limit + 1];
    if (settings_get_text(SETTING_LOGFILE, text, sizeof text))
        SetDlgItemTextA(dialog, LOGGING_FILE, text);
    char directory[SETTINGS_PATH_SIZE];
    int mode = net_transcript_get(directory);
    SetDlgItemTextA(dialog, LOGGING_DIRECTORY, directory);
    CheckDlgButton(dialog, LOGGING_ENABLE, mode != 0 ? BST_CHECKED : BST_UNCHECKED);
}

void take_logging_options(HWND dialog)
{
    replace_text_setting(dialog, LOGGING_FILE, SETTING_LOGFILE);
    char directory[text_limit + 1];
    GetDlgItemTextA(dialog, LOGGING_DIRECTORY, directory, sizeof directory);
    int enable = IsDlgButtonChecked(dialog, LOGGING_ENABLE) == BST_CHECKED ? 1 : 0;
    if (directory[0]) {
        int kind = path_kind(directory);
        // A file of that name: transcripts could never be written there; keep what was set.
        if (kind == PATH_FILE)
            return;
        if (kind == PATH_NOTHING && enable)
            make_directory_path(directory);
    }
    net_transcript_set(directory, "CH", enable);
}

} // namespace

int config_dialog_run(void)
{
    HWND focus = GetFocus();
    INT_PTR result = DialogBoxParamA(module_instance, "CONFIG",
                                     (HWND)host_value(HOST_VALUE_DIALOG_OWNER), chconfig_proc, 0);
    if (focus && IsWindow(focus))
        SetFocus(focus);
    return (int)result;
}

INT_PTR CALLBACK chconfig_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        return on_init_dialog(dialog);
    case WM_COMMAND:
        return on_command(dialog, LOWORD(wparam), HIWORD(wparam));
    case LDU_SETUP:
        return on_list_setup(dialog, (list_setup *)lparam);
    case LDUN_SELECT:
        update_rule_buttons(dialog);
        return TRUE;
    case WM_SIZE:
    case WM_GETMINMAXINFO:
    case WM_DESTROY:
        return dialog_layout_message(dialog, message, lparam);
    default:
        return FALSE;
    }
}

void replace_text_setting(HWND dialog, int control_id, int setting)
{
    char text[text_limit + 1];
    GetDlgItemTextA(dialog, control_id, text, sizeof text);
    settings_set_text(setting, text[0] ? text : nullptr, text_tag);
}

int parse_rule_address(const char *text, unsigned char address[4])
{
    const char *p = text ? text : "";
    while (*p == ' ' || *p == '\t')
        p++;
    for (int i = 0; i < 4; i++) {
        if (i > 0 && *p++ != '.')
            return 0;
        int value = 0, digits = 0;
        for (; *p >= '0' && *p <= '9' && value <= 255; p++, digits++)
            value = value * 10 + (*p - '0');
        if (digits == 0 || value > 255)
            return 0;
        address[i] = (unsigned char)value;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    return *p == '\0';
}

int rule_dialog_callback(HWND dialog, int event, int)
{
    if (event == STDDLG_HELP)
        host_help(CONFIG_HELP_COMMAND, CONFIG_HELP_TOPIC, 0);
    if (!edited_rule)
        return 0;
    if (event == STDDLG_INIT) {
        char text[20];
        format_address(edited_rule, text, sizeof text);
        SetDlgItemTextA(dialog, RULE_ADDRESS, text);
        CheckRadioButton(dialog, RULE_ALLOW, RULE_REFUSE,
                         edited_rule->refuse ? RULE_REFUSE : RULE_ALLOW);
    } else if (event == STDDLG_OK) {
        char text[50];
        GetDlgItemTextA(dialog, RULE_ADDRESS, text, sizeof text);
        // Only a whole address is taken: a short or out-of-range one would silently become
        // another group than the one typed.
        unsigned char address[4];
        if (!parse_rule_address(text, address)) {
            refuse_field(dialog, RULE_ADDRESS, "IP Address", text,
                         "an address of four numbers from 0 to 255 (a 0 matches any number)",
                         "Nothing was changed");
            return STDDLG_SPECIAL;
        }
        edited_rule->refuse = IsDlgButtonChecked(dialog, RULE_REFUSE) == BST_CHECKED ? 1 : 0;
        memcpy(edited_rule->address, address, sizeof address);
    }
    return 0;
}

int logging_dialog_callback(HWND dialog, int event, int)
{
    switch (event) {
    case STDDLG_INIT:
        show_logging_options(dialog);
        break;
    case STDDLG_OK:
        take_logging_options(dialog);
        break;
    case STDDLG_HELP:
        host_help(CONFIG_HELP_COMMAND, LOGGING_HELP_TOPIC, 0);
        break;
    default:
        break;
    }
    return 0;
}

int rule_row_draw(item_node *node, HDC dc, const RECT *row, int selected, LONG_PTR user_data)
{
    fill_row_background(dc, row, selected);
    if (!node)
        return 0;
    HWND header = GetDlgItem((HWND)user_data, CONFIG_HEADER);
    const access_rule *rule = (const access_rule *)node->data;

    RECT cell = header_cell_rect(header, 0, row);
    char text[20];
    format_address(rule, text, sizeof text);
    ExtTextOutA(dc, cell.left + 2, cell.top, ETO_OPAQUE | ETO_CLIPPED, &cell, text,
                (UINT)strlen(text), nullptr);

    // The dot in the Allow or the Refuse column, white on the highlight of a selected row.
    cell = header_cell_rect(header, rule->refuse ? 2 : 1, row);
    int centre = cell.left + (cell.right - cell.left) / 2;
    COLORREF colour = selected ? RGB(255, 255, 255) : RGB(0, 0, 0);
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HBRUSH brush = CreateSolidBrush(colour);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    HGDIOBJ old_brush = SelectObject(dc, brush);
    Ellipse(dc, centre - 3, cell.top + 3, centre + 2, cell.top + 8);
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(pen);
    DeleteObject(brush);

    if (node->flags & LDUF_FOCUS)
        DrawFocusRect(dc, row);
    return 0;
}

HWND create_list_with_header(HWND dialog, int placeholder_id, int list_id, int header_id,
                             int frame_id, int keep_background)
{
    HWND placeholder = GetDlgItem(dialog, placeholder_id);
    if (!placeholder)
        return nullptr;
    RECT dialog_rect, place_rect, client;
    GetWindowRect(dialog, &dialog_rect);
    GetWindowRect(placeholder, &place_rect);
    GetClientRect(placeholder, &client);
    int x = place_rect.left - dialog_rect.left;
    int y = place_rect.top - dialog_rect.top;
    if (!(GetWindowLongA(dialog, GWL_STYLE) & WS_CHILD)) {
        y -= GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYDLGFRAME);
        x -= GetSystemMetrics(SM_CXDLGFRAME);
    }
    int width = client.right - client.left;
    int height = client.bottom - client.top;
    HINSTANCE instance = (HINSTANCE)GetWindowLongPtrA(dialog, GWLP_HINSTANCE);

    HWND frame = CreateWindowExA(0, FRAME_CLASS_NAME, "", WS_CHILD | WS_VISIBLE, x, y, width,
                                 height, dialog, (HMENU)(intptr_t)frame_id, instance, nullptr);
    if (!frame)
        return nullptr;
    // The frame is only a border round header and list: it takes no input and paints no
    // background over them.
    EnableWindow(frame, FALSE);
    SendMessageA(frame, FRAME_SETFLAGS, 0, FRAMEF_NOERASE);

    x += 2;
    y += 2;
    width -= 4;
    height -= 4;
    HWND header =
        CreateWindowExA(0, HEADER_CLASS_NAME, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, x, y, width,
                        header_height, dialog, (HMENU)(intptr_t)header_id, instance, nullptr);
    if (!header)
        return nullptr;
    HWND list = CreateWindowExA(0, LIST_CLASS_NAME, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, x,
                                y + header_height, width, height - header_height, dialog,
                                (HMENU)(intptr_t)list_id, instance, nullptr);
    if (!list)
        return nullptr;
    // Tab reaches header and list where the placeholder stands in the template, between the
    // controls above them and the buttons below, not after every template control.
    const UINT keep_place = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW;
    SetWindowPos(frame, placeholder, 0, 0, 0, 0, keep_place);
    SetWindowPos(header, frame, 0, 0, 0, 0, keep_place);
    SetWindowPos(list, header, 0, 0, 0, 0, keep_place);
    SendMessageA(header, HDR_SETLIST, (WPARAM)list, 0);
    if (!keep_background)
        SetClassLongPtrA(list, GCLP_HBRBACKGROUND, (LONG_PTR)GetStockObject(WHITE_BRUSH));

    // Columns "title,width,flags;..."; "-" is an empty title, an incomplete entry is skipped.
    char columns_text[text_limit + 1];
    GetWindowTextA(placeholder, columns_text, sizeof columns_text);
    const char *entries = columns_text;
    char entry[text_limit + 1];
    int column = 0;
    while (next_piece(&entries, ';', entry, sizeof entry)) {
        const char *fields = entry;
        char title[text_limit + 1], width_text[32], flags_text[32];
        if (!next_piece(&fields, ',', title, sizeof title) ||
            !next_piece(&fields, ',', width_text, sizeof width_text) ||
            !next_piece(&fields, ',', flags_text, sizeof flags_text))
            continue;
        const char *caption = strcmp(title, "-") == 0 ? "" : title;
        SendMessageA(header, HDR_ADDCOLUMN, (WPARAM)settings_parse_int(width_text),
                     (LPARAM)caption);
        int flags = (int)settings_parse_int(flags_text);
        if (flags != 0)
            SendMessageA(header, HDR_SETFLAGS, (WPARAM)column, (LPARAM)flags);
        column++;
    }
    return list;
}
