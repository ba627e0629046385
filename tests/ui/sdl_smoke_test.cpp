// Real SDL2 windows under a virtual X server: a click made by xdotool reaches the test dialog as
// the Apply button's command, and keys reach their window after every dialog has closed.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>

#include "../support/test_util.h"

namespace {
// Runs a child program on a virtual X server of its own; it must end with status 0.
void run_child_under_xvfb(const std::string &program, std::string *output)
{
    FILE *child = popen(("xvfb-run -a " + program + " 2>&1").c_str(), "r");
    ASSERT_TRUE(child);
    char line[256];
    while (fgets(line, sizeof line, child))
        *output += line;
    int status = pclose(child);
    ASSERT_TRUE(WIFEXITED(status)) << *output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << *output;
}

} // namespace

TEST(SdlSmoke, XdotoolClickReachesTheDialogAsACommand)
{
    REQUIRE_PROGRAMS("xvfb-run", "xdotool");
    std::string output;
    run_child_under_xvfb("./ui_sdl_smoke_child", &output);
    EXPECT_NE(output.find("command 110"), std::string::npos) << output;
}

// Each module dialog and a message box opened and closed with X key events: afterwards the keys
// reach the window that opened it, and after the file editor the configuration dialog under it.
TEST(SdlSmoke, KeysReachTheOwnerAfterEveryDialog)
{
    REQUIRE_PROGRAMS("xvfb-run", "xdotool");
    std::string output;
    run_child_under_xvfb("./ui_sdl_keys_child", &output);
    EXPECT_NE(output.find("keys reach the window after File Editor"), std::string::npos) << output;
    EXPECT_NE(output.find("keys reach the configuration dialog after the file editor"),
              std::string::npos)
        << output;
}

TEST(SdlSmoke, WithoutADisplayItSaysSo)
{
    FILE *child = popen("env -u DISPLAY -u WAYLAND_DISPLAY ./ui_sdl_smoke_child 2>&1", "r");
    ASSERT_TRUE(child);
    std::string output;
    char line[256];
    while (fgets(line, sizeof line, child))
        output += line;
    int status = pclose(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 77);
    EXPECT_NE(output.find("there is no display"), std::string::npos) << output;
}
