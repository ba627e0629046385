// The settings line splitter on one fuzzed line, then the whole reader on the input as
// CORVANE.INI in a temporary settings directory, and the section written back: what was read
// must read back the same from what was written.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "config/host_fixture.h"
#include "config/settings.h"
#include "net/net_conn.h"
#include "net/transcript.h"
#include "ph/status_lines.h"

namespace {

// A transcript directory as the module uses it: a name is joined to it after one separator, so
// "/tmp//x//", "/tmp//x/" and "/tmp//x" name the same place; the reader and the writer may each
// fold the separators that end it.
std::string directory_as_used(const char *directory)
{
    std::string text = directory;
    while (!text.empty() && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
    return text + "\\";
}

// Every value the writer keeps, as one text. Empty texts but the interface are not written, nor
// the transcript mode without a directory: those read back as absent and 0.
std::string values()
{
    std::string out;
    char text[256];
    for (int which = 0; which < SETTING_TEXT_COUNT; which++) {
        bool present = settings_get_text(which, text, sizeof text);
        if (present && (text[0] || which == SETTING_INTERFACE))
            out += std::to_string(which) + "=" + text + "\n";
    }
    out += "port=" + std::to_string(settings_port()) +
           "\ntimeout=" + std::to_string(net_default_timeout.load()) + "\n";
    item_list *rules = settings_rules_enter();
    for (item_node *node = rules->first; node; node = node->next) {
        const access_rule *rule = (const access_rule *)node->data;
        out += std::to_string(rule->refuse) + ":" + std::to_string(rule->address[0]) + "." +
               std::to_string(rule->address[1]) + "." + std::to_string(rule->address[2]) + "." +
               std::to_string(rule->address[3]) + "\n";
    }
    settings_rules_leave();
    char directory[128];
    int mode = net_transcript_get(directory);
    if (directory[0])
        out += "transcripts=" + directory_as_used(directory) + "," + std::to_string(mode) + "\n";
    return out;
}

void write_ini(const std::string &path, const std::string &text)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        abort();
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static test_util::temp_dir dir;
    static bool installed = (host_fixture::install(dir.path()), true);
    (void)installed;

    std::string text((const char *)data, size);
    char key[SETTINGS_KEY_MAX + 1];
    char value[SETTINGS_VALUE_MAX + 1];
    // The whole input as one line (terminated at its first zero byte), with each separator the
    // module uses.
    split_ini_line(text.c_str(), key, value, ':');
    split_ini_line(text.c_str(), key, value, '=');

    std::string ini = dir.file(SETTINGS_FILE_NAME);
    write_ini(ini, text);
    settings_reset();
    net_transcript_set("", "CH", 0);
    settings_read();
    char out[256];
    for (int which = 0; which < SETTING_TEXT_COUNT; which++)
        settings_get_text(which, out, sizeof out);
    settings_rules_admit(0x0100007F);
    // And back: the section as the configuration dialog's save writes it, read again.
    std::string before = values();
    if (settings_write() == 1) {
        write_ini(ini, "[CorvaneH]\r\n" + host_fixture::updated_lines);
        settings_reset();
        net_transcript_set("", "CH", 0);
        settings_read();
        std::string after = values();
        if (after != before) {
            fprintf(stderr, "read back differs:\n--- read\n%s--- read back\n%s", before.c_str(),
                    after.c_str());
            abort();
        }
    }
    settings_reset();
    net_transcript_set("", "CH", 0);
    status_lines_reset();
    return 0;
}
