// The frame control in a window of the headless display: its sunken border, and its inside
// painted or left alone.
#include <gtest/gtest.h>

#include "controls/frame_control.h"
#include "platform/display/headless/headless_display.h"

namespace {
// The inside check can only tell a painted frame from an untouched one while this colour differs
// from COLOR_BTNFACE.
const COLORREF k_parent_colour = RGB(200, 40, 40);

LRESULT CALLBACK parent_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    // For WM_ERASEBKGND wp carries the device context. The class has no background brush, so this
    // fill is what gives the parent its colour; returning 1 reports the erasing as done.
    if (m == WM_ERASEBKGND) {
        RECT r;
        GetClientRect(w, &r);
        HBRUSH b = CreateSolidBrush(k_parent_colour);
        FillRect((HDC)wp, &r, b);
        DeleteObject(b);
        return 1;
    }
    return DefWindowProcA(w, m, wp, lp);
}

class FrameControlTest : public ::testing::Test {
  protected:
    HWND parent = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(platform_display_open("headless"));
        // Window classes outlive the fixture, and registering the same name again in one process
        // fails, so this happens once.
        static bool registered = false;
        if (!registered) {
            ASSERT_TRUE(frame_register_class(nullptr));
            WNDCLASSA wc = {};
            wc.lpfnWndProc = parent_proc;
            wc.lpszClassName = "frame_test_parent";
            ASSERT_TRUE(RegisterClassA(&wc));
            registered = true;
        }
        parent = CreateWindowExA(0, "frame_test_parent", "Frame", WS_POPUP | WS_VISIBLE, 10, 10,
                                 120, 80, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(parent);
    }
    void TearDown() override { DestroyWindow(parent); }
    COLORREF at(int x, int y)
    {
        // Invalidated areas are painted later, so pending painting is finished before a pixel is
        // read. The stride counts pixels, not bytes, as it indexes the pixel array directly.
        user_flush_painting();
        const GDI_SURFACE *s = user_window_pixels(parent);
        return gdi_color_from_pixel(s->pixels[(size_t)y * s->stride + x]);
    }
};
} // namespace

TEST_F(FrameControlTest, InsidePaintedInButtonFaceUnlessNoErase)
{
    struct {
        LPARAM flags;
        COLORREF inside;
    } cases[] = {
        {0, GetSysColor(COLOR_BTNFACE)},
        {FRAMEF_NOERASE, k_parent_colour},
    };
    // The frame covers x 20 to 79 and y 10 to 49 of the parent, so its last row is 10 + 39 and its
    // inner bottom-right corner is (78, 48).
    for (const auto &c : cases) {
        // Created hidden: the control shows itself.
        HWND frame = CreateWindowExA(0, FRAME_CLASS_NAME, "", WS_CHILD, 20, 10, 60, 40, parent,
                                     (HMENU)7, nullptr, nullptr);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(IsWindowVisible(frame));
        EnableWindow(frame, FALSE);
        SendMessageA(frame, FRAME_SETFLAGS, 0, c.flags);
        // The frame is already visible when its flags change, so it is invalidated with erasing to
        // have its inside drawn under the new flags.
        InvalidateRect(frame, nullptr, TRUE);
        EXPECT_EQ(at(20 + 30, 10 + 20), c.inside) << c.flags;
        EXPECT_EQ(at(20, 10), GetSysColor(COLOR_BTNSHADOW)) << "outer top-left";
        EXPECT_EQ(at(21, 11), RGB(0, 0, 0)) << "inner top-left";
        EXPECT_EQ(at(20, 10 + 39), RGB(255, 255, 255)) << "outer bottom";
        EXPECT_EQ(at(20 + 58, 10 + 38), GetSysColor(COLOR_BTNFACE)) << "inner bottom-right";
        EXPECT_EQ(at(19, 10), k_parent_colour) << "nothing outside the frame";
        if (c.flags == 0)
            headless_snapshot(parent, "frame_control.png");
        DestroyWindow(frame);
    }
}
