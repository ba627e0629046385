// A stand-in module for the host's smoke test: it exports the module interface and calls every
// host entry it is given, reporting what it saw as status lines.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "module/cpmi.h"
#include "platform/kernel/kernel.h"
#include "support/host_services.h"

namespace {

// Copies the host's service table at init and afterwards reaches the host's entries only through
// that copy, so init must run before startup. What it sees goes out through the debug output as
// lines starting with "fake:", and environment variables can make startup or shutdown report
// failure. The run switch is the other shared state, read and changed by the state call.
unsigned char table[HOST_SERVICES_SIZE];
int run_switch = 1;

// Position is a byte offset that need not be aligned for a pointer, so the bytes are copied out
// instead of read through a cast. Nothing checks that F matches the entry stored there.
template <typename F> F entry(int position)
{
    F fn;
    memcpy(&fn, table + position, sizeof fn);
    return fn;
}

// Both strings are passed every time, and a format that uses fewer ignores the rest. Lines are cut
// at 511 characters.
void say(const char *format, const char *a = "", const char *b = "")
{
    char line[512];
    snprintf(line, sizeof line, format, a, b);
    OutputDebugStringA(line);
}

} // namespace

// Returns 0 for the init text "fail", leaving the record unwritten, and 1 once both names are
// filled in.
PLATFORM_EXPORT uint16_t _cpmi_init(const char *init_text, const void *services,
                                    unsigned char *record)
{
    memcpy(table, services, HOST_SERVICES_SIZE);
    if (strcmp(init_text, "fail") == 0) {
        say("Fatal error: cannot open the settings file\n");
        return 0;
    }
    const char *dir =
        (const char *)entry<host_value_fn>(HOST_SERVICE_VALUE)(HOST_VALUE_SETTINGS_DIRECTORY);
    char cwd[512];
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = '\0';
    say("fake: settings directory %s, current directory %s\n", dir, cwd);
    char expanded[128];
    entry<host_expand_path_fn>(HOST_SERVICE_EXPAND_PATH)(expanded, "MOTD.TXT");
    say("fake: expanded %s\n", expanded);
    if (entry<host_value_fn>(HOST_SERVICE_VALUE)(HOST_VALUE_DIALOG_FONT) != 0 &&
        entry<host_value_fn>(HOST_SERVICE_VALUE)(HOST_VALUE_LIST_FONT) != 0)
        say("fake: dialog and list fonts given\n");
    snprintf((char *)record + CPMI_RECORD_SHORT_NAME, CPMI_RECORD_SHORT_NAME_SIZE, "Fake");
    snprintf((char *)record + CPMI_RECORD_DISPLAY_NAME, CPMI_RECORD_DISPLAY_NAME_SIZE,
             "Fake PH Server");
    return 1;
}

PLATFORM_EXPORT int _cpmi_startup(unsigned char *record)
{
    intptr_t stats =
        entry<host_stats_register_fn>(HOST_SERVICE_STATS_REGISTER)((const char *)record + 148);
    entry<host_counter_register_fn>(HOST_SERVICE_COUNTER_REGISTER)(stats, "Total connections", 3000,
                                                                   0, 4, 1);
    entry<host_counter_register_fn>(HOST_SERVICE_COUNTER_REGISTER)(stats, "Queries processed", 3001,
                                                                   0, 4, 1);
    // Two adds to 3000 and none to 3001 let a reader of the counters tell them apart.
    entry<host_counter_add_fn>(HOST_SERVICE_COUNTER_ADD)(stats, 3000, 1);
    entry<host_counter_add_fn>(HOST_SERVICE_COUNTER_ADD)(stats, 3000, 1);
    // The file is made in the current directory, while the host looks up a relative name in the
    // settings directory, so the update relies on both being the same.
    FILE *body = fopen("CHCONFIG.$$$", "w");
    if (body) {
        fputs("Port=10105\r\nMOTD=MOTD.TXT\r\n", body);
        fclose(body);
    }
    int updated =
        entry<host_update_section_fn>(HOST_SERVICE_UPDATE_SECTION)("[CorvaneH]", "CHCONFIG.$$$");
    unlink("CHCONFIG.$$$");
    say("fake: section update %s\n", updated ? "done" : "failed");
    entry<host_help_fn>(HOST_SERVICE_HELP)(512, 12, 0);
    // The host's debug sink prints a text of this single byte as a row of dashes.
    say("\x01");
    say("fake: started\n");
    // FAKE_STARTUP_FAILS=1: a module whose service thread could not be made.
    const char *fails = getenv("FAKE_STARTUP_FAILS");
    return fails && !strcmp(fails, "1") ? 0 : 1;
}

// The word is built before the bits are applied, so the caller gets the old state: with the switch
// on, applying 0x42 returns 0x10081 and the next call returns 0x10042.
PLATFORM_EXPORT uint32_t _cpmi_state(int apply, int bits)
{
    uint32_t word = (run_switch ? 0x81u : 0x42u) | 0x10000u;
    if (apply) {
        if (bits & 0x81)
            run_switch = 1;
        if (bits & 0x42)
            run_switch = 0;
        // The tests run in order and the later one wins: 0x81 with 0x42 leaves the switch off, and
        // adding a bit of 0x104 then turns it on again.
        if (bits & 0x104)
            run_switch = !run_switch;
    }
    return word;
}

PLATFORM_EXPORT int _cpmi_can_process(void)
{
    return 0;
}

// FAKE_SHUTDOWN_FAILS=1: a module whose threads did not all end.
PLATFORM_EXPORT uint16_t _cpmi_shutdown(void)
{
    say("fake: shutdown\n");
    const char *fails = getenv("FAKE_SHUTDOWN_FAILS");
    return fails && !strcmp(fails, "1") ? 0 : 1;
}
