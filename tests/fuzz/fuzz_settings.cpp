// The settings line splitter on one fuzzed line, then the whole reader on the input as
// CORVANE.INI in a temporary settings directory, and the section written back.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "config/host_fixture.h"
#include "config/settings.h"
#include "ph/status_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static test_util::temp_dir dir;
    static bool installed = (host_fixture::install(dir.path), true);
    (void)installed;

    std::string text((const char *)data, size);
    char key[SETTINGS_KEY_MAX + 1];
    char value[SETTINGS_VALUE_MAX + 1];
    // The whole input as one line (terminated at its first zero byte), with each separator the
    // module uses.
    split_ini_line(text.c_str(), key, value, ':');
    split_ini_line(text.c_str(), key, value, '=');

    FILE *file = fopen(dir.file(SETTINGS_FILE_NAME).c_str(), "wb");
    if (!file)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    settings_reset();
    settings_read();
    char out[256];
    for (int which = 0; which < SETTING_TEXT_COUNT; which++)
        settings_get_text(which, out, sizeof out);
    settings_rules_admit(0x0100007F);
    // And back: the section as the configuration dialog's save writes it.
    settings_write();
    settings_reset();
    status_lines_reset();
    return 0;
}
