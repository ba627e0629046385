// Help from the configuration dialogs: a window owned by the dialog that asked when someone can
// see it, a line on standard output when no one can.
#include <gtest/gtest.h>

#include <string>

#include "host_core.h"
#include "module_dialog_fixture.h"

namespace fx = module_dialog_fixture;

namespace {
// SetUp only prepares a display that counts as watched. A test makes it active by passing it to
// user_set_display itself, so a test that leaves that out runs as if no one could see the screen.
class HelpWindow : public ::testing::Test {
  protected:
    USER_DISPLAY_OPS desktop;
    void SetUp() override
    {
        fx::install();
        // The headless display, but one that says a person is looking at it.
        desktop = *headless_display_ops();
        desktop.interactive = 1;
    }
    void TearDown() override
    {
        // The address of the member desktop may have been handed to user_set_display, so the stock
        // display goes back before this object is destroyed.
        user_set_display(headless_display_ops());
        fx::uninstall();
    }
};
} // namespace

TEST_F(HelpWindow, OnADesktopTheTextShowsInAWindowOwnedByTheAskingDialog)
{
    user_set_display(&desktop);
    SetActiveWindow(fx::owner_window);
    // Two known topics and an unknown one, which still opens a window but with the fallback line.
    // Lines end in CR LF here, unlike the bare line feed on standard output.
    const struct {
        int topic;
        const char *title_line, *inside;
    } cases[] = {{101, "CorvaneH configuration\r\n", "Port           the TCP port"},
                 {12, "CorvaneH logging\r\n", "Transcripts    with session"},
                 {7, "No help is available for topic 7.\r\n", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.topic);
        HWND help = nullptr, owner = nullptr;
        std::string text, title;
        bool fixed = false;
        RECT help_rect = {}, owner_rect = {};
        // The lambda runs while host_entry_help has the window open. Everything about the window
        // is copied out here, because its handle is dead once the call returns.
        fx::when_open([&](HWND d) {
            help = d;
            owner = GetWindow(d, GW_OWNER);
            GetWindowRect(d, &help_rect);
            GetWindowRect(owner, &owner_rect);
            char buffer[4096];
            GetWindowTextA(d, buffer, sizeof buffer);
            title = buffer;
            HWND field = GetWindow(d, GW_CHILD);
            GetWindowTextA(field, buffer, sizeof buffer);
            text = buffer;
            HDC dc = GetDC(field);
            // A fresh device context carries the system font, so the field's own font must be
            // selected before its metrics are read.
            SelectObject(dc, (HFONT)SendMessageA(field, WM_GETFONT, 0, 0));
            TEXTMETRICA tm;
            GetTextMetricsA(dc, &tm);
            ReleaseDC(field, dc);
            fixed = !(tm.tmPitchAndFamily & TMPF_FIXED_PITCH); // the bit set means variable
            if (c.topic == 101) {
                headless_run_until_idle(d);
                EXPECT_TRUE(headless_snapshot(d, "help_window.png"));
            }
            fx::click(d, IDOK);
        });
        testing::internal::CaptureStdout();
        host_entry_help(512, c.topic, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing on standard output";
        ASSERT_TRUE(help) << "no window";
        EXPECT_EQ(owner, fx::owner_window);
        // Halving whole pixels can put matching centres one apart: edges 0 and 101 give 50, edges
        // 21 and 81 give 51.
        EXPECT_NEAR((help_rect.left + help_rect.right) / 2,
                    (owner_rect.left + owner_rect.right) / 2, 1)
            << "centred over its owner";
        EXPECT_NEAR((help_rect.top + help_rect.bottom) / 2,
                    (owner_rect.top + owner_rect.bottom) / 2, 1);
        EXPECT_FALSE(IsWindow(help)) << "OK closes it";
        EXPECT_EQ(title, "CorvaneH Help");
        EXPECT_EQ(text.rfind(c.title_line, 0), 0u) << text;
        EXPECT_NE(text.find(c.inside), std::string::npos) << text;
        EXPECT_TRUE(fixed) << "the columns keep their places in a fixed font";
    }
}

// The interactive display is not set here, so both texts are printed. The call returns 1 for a
// known topic and 0 for an unknown one, which still prints its line.
TEST_F(HelpWindow, WithoutADesktopTheTextGoesToStandardOutput)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_entry_help(512, 12, 0), 1);
    EXPECT_EQ(host_entry_help(512, 7, 0), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(host_help_text(12)) + "No help is available for topic 7.\n");
}
