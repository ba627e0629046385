/*
 * Checks small helpers against tables of inputs and expected results: joining a directory and a
 * file name, building a settings path from the host's directory, naming socket error codes, and
 * testing a 32-bit tick deadline. The tables hold values on both sides of the limits. Only the
 * settings path test touches process-wide state: it adopts a host table and drops it at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/net_conn.h"
#include "net/net_library.h"
#include "support/host_services.h"
#include "support/settings_paths.h"

namespace {

struct join_case {
    const char *directory;
    const char *name;
    const char *joined;
};

// A backslash is added unless the directory is empty or already ends in a backslash, slash or
// colon. After "C:" it would change the meaning, from the drive's current directory to its root.
const join_case join_cases[] = {
    {"C:\\data", "CORVANE.INI", "C:\\data\\CORVANE.INI"},
    {"C:\\data\\", "CORVANE.INI", "C:\\data\\CORVANE.INI"},
    {"C:", "CORVANE.INI", "C:CORVANE.INI"},
    {"/srv/ph/", "CHCONFIG.$$$", "/srv/ph/CHCONFIG.$$$"},
    {"", "WSOCK32.DLL", "WSOCK32.DLL"},
};

TEST(SettingsPaths, JoinPathAddsABackslashOnlyWhenNeeded)
{
    for (const join_case &c : join_cases) {
        char out[SETTINGS_PATH_SIZE];
        // Compares addresses, not text: the caller's own buffer must come back.
        EXPECT_EQ(join_path(out, c.directory, c.name), out);
        EXPECT_STREQ(out, c.joined) << c.directory;
    }
    // Joining in place, and a result longer than a path is cut to 127 characters.
    char in_place[SETTINGS_PATH_SIZE] = "C:\\x";
    EXPECT_STREQ(join_path(in_place, in_place, "y"), "C:\\x\\y");
    std::string directory(120, 'd');
    char out[SETTINGS_PATH_SIZE];
    // 120 + 1 + 12 characters make 133, so the last six are dropped and the name ends as LONGNA.
    join_path(out, directory.c_str(), "LONGNAME.INI");
    EXPECT_EQ(std::string(out), (directory + "\\LONGNAME.INI").substr(0, 127));
}

const char *settings_directory = "";

intptr_t fake_host_value(int index)
{
    return index == HOST_VALUE_SETTINGS_DIRECTORY ? (intptr_t)settings_directory : 0;
}

TEST(SettingsPaths, SettingsFilePathAsksTheHostForItsDirectory)
{
    char out[SETTINGS_PATH_SIZE];
    EXPECT_STREQ(settings_file_path(out, "CORVANE.INI"), "CORVANE.INI"); // no host table yet

    unsigned char table[HOST_SERVICES_SIZE] = {};
    host_services_put(table, HOST_SERVICE_VALUE, (void *)fake_host_value);
    ASSERT_EQ(host_services_adopt(table), 1);
    const char *directories[][2] = {
        {"C:\\data", "C:\\data\\CORVANE.INI"}, {"", "CORVANE.INI"}, {"C:", "C:CORVANE.INI"}};
    for (auto &d : directories) {
        // The table stays adopted while the directory changes, so a directory remembered from an
        // earlier call would fail here.
        settings_directory = d[0];
        EXPECT_STREQ(settings_file_path(out, "CORVANE.INI"), d[1]);
    }
    host_services_drop();
}

struct name_case {
    int code;
    const char *text;
};

// 10034 and 10072 lie just outside the range; 10093 has a name in net_error_text but only the
// fallback here.
const name_case name_cases[] = {
    {10035, "operation would block"},
    {10054, "connection aborted by remote host"},
    {10060, "operation timed out"},
    {10071, "EREMOTE"},
    {10034, "no error description available"},
    {10072, "no error description available"},
    {10093, "no error description available"},
    {0, "no error description available"},
};

TEST(NetErrorName, CoversExactly10035To10071)
{
    for (const name_case &c : name_cases)
        EXPECT_STREQ(net_error_name(c.code), c.text) << c.code;
}

// Status lines name the codes outside the short table too; only unknown codes have no name.
TEST(NetErrorText, NamesEveryCodeTheServiceCanMeet)
{
    const name_case cases[] = {
        {10004, "interrupted system call"},
        {10013, "permission denied"},
        {10014, "bad address"},
        {10022, "invalid argument"},
        {10024, "too many open files"},
        {10035, "operation would block"},
        {10071, "EREMOTE"},
        {10093, "Winsock not initialised"},
        {11001, "host not found"},
        {11004, "no address for that name"},
    };
    for (const name_case &c : cases)
        EXPECT_STREQ(net_error_text(c.code), c.text) << c.code;
    // An unknown code gives null, not a fallback text as from net_error_name, so a caller must
    // test the result before printing it.
    for (int code : {0, -1, 10034, 10072, 10090, 10094, 11000, 11005})
        EXPECT_EQ(net_error_text(code), nullptr) << code;
}

struct deadline_case {
    uint32_t start, timeout, now;
    bool reached;
};

// In the wrapping rows the deadline is 0xFFFFFF00 + 0x200 = 0x100 modulo 2^32. At 0xFFFFFFF0 a
// plain now >= deadline would say reached, though only 0xF0 ticks have passed.
const deadline_case deadline_cases[] = {
    {1000, 500, 1499, false},
    {1000, 500, 1500, true},
    {0xFFFFFF00u, 0x200, 0xFFFFFFF0u, false}, // deadline past the wrap, tick not yet wrapped
    {0xFFFFFF00u, 0x200, 0x00000050u, false}, // tick wrapped, deadline not yet reached
    {0xFFFFFF00u, 0x200, 0x00000100u, true},
    {0xFFFFFF00u, 0x200, 0x00001000u, true},
};

TEST(NetDeadline, HoldsAcrossTheTickWrap)
{
    for (const deadline_case &c : deadline_cases)
        EXPECT_EQ(net_deadline_reached(c.start, c.timeout, c.now) != 0, c.reached)
            << std::hex << c.start << " + " << c.timeout << " at " << c.now;
}

} // namespace
