// Window classes, the window tree, the frame sizes and painting, over the in-memory display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/display_backend.h"
#include "platform/user/user.h"

namespace {
// Holds the erase and paint calls in the order they came, for each window of a tracing class.
// Tests clear it once the first paint of a new window is over.
std::vector<std::string> g_trace;

LRESULT CALLBACK tracing_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    switch (m) {
    case WM_ERASEBKGND:
        g_trace.push_back("erase");
        // Leaves the switch instead of returning, so DefWindowProcA still fills the background
        // with the class brush; the pixel check in the painting test relies on it.
        break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint comes before the trace line because it fills in rcPaint and sends the pending
        // erase, which puts "erase" ahead of "paint". It also clears the update region; without it
        // WM_PAINT would keep coming back and pump would not end.
        BeginPaint(w, &ps);
        char line[64];
        snprintf(line, sizeof line, "paint %d,%d,%d,%d", (int)ps.rcPaint.left, (int)ps.rcPaint.top,
                 (int)ps.rcPaint.right, (int)ps.rcPaint.bottom);
        g_trace.push_back(line);
        EndPaint(w, &ps);
        return 0;
    }
    }
    return DefWindowProcA(w, m, wp, lp);
}

ATOM register_tracing(const char *name, int class_extra, int window_extra)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = tracing_proc;
    wc.cbClsExtra = class_extra;
    wc.cbWndExtra = window_extra;
    // Window classes take a system colour as its index plus one, so that index 0 is not mistaken
    // for no brush.
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = name;
    return RegisterClassA(&wc);
}

// Handles what is waiting, repaints included, and returns as soon as the queue is empty, so tests
// do not block on it.
void pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}
} // namespace

TEST(WindowClass, RegistersOnceAndKeepsPointerWideExtraMemory)
{
    // Room for two pointers per class and three per window; the offsets used below are bytes into
    // these.
    ASSERT_NE(register_tracing("extra_class", 2 * sizeof(void *), 3 * sizeof(void *)), 0);
    // Fails on the name alone, although the extra sizes differ.
    EXPECT_EQ(register_tracing("EXTRA_CLASS", 0, 0), 0) << "class names ignore case";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);

    HWND w = CreateWindowExA(0, "extra_class", "x", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_TRUE(w);
    void *pointer = &g_trace;
    // The last of the three window slots: with 8-byte pointers it starts at byte 16 of 24. The
    // read at byte 24 below is the first one outside.
    SetWindowLongPtrA(w, 2 * sizeof(void *), (LONG_PTR)pointer);
    EXPECT_EQ((void *)GetWindowLongPtrA(w, 2 * sizeof(void *)), pointer);
    EXPECT_EQ(GetWindowLongPtrA(w, 3 * sizeof(void *)), 0) << "past the end";
    // Class memory is reached through a window of the class, here its second slot.
    SetClassLongPtrA(w, sizeof(void *), (LONG_PTR)pointer);
    EXPECT_EQ((void *)GetClassLongPtrA(w, sizeof(void *)), pointer);
    char name[32];
    // The returned length leaves out the closing zero: "extra_class" has 11 characters.
    EXPECT_EQ(GetClassNameA(w, name, sizeof name), 11);
    EXPECT_STREQ(name, "extra_class");
    DestroyWindow(w);
    EXPECT_FALSE(IsWindow(w));
    // A send to a destroyed window gives zero and does not reach its old procedure.
    EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 0);
}

TEST(WindowTree, ParentOwnerZOrderAndIds)
{
    register_tracing("tree_class", 0, 0);
    HWND owner = CreateWindowExA(0, "tree_class", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200,
                                 nullptr, nullptr, nullptr, nullptr);
    HWND popup = CreateWindowExA(0, "tree_class", "popup", WS_POPUP, 0, 0, 50, 50, owner, nullptr,
                                 nullptr, nullptr);
    // For a child window the menu argument carries the control id, which GetDlgItem and
    // GetDlgCtrlID use below.
    HWND a = CreateWindowExA(0, "tree_class", "a", WS_CHILD, 0, 0, 10, 10, owner, (HMENU)11,
                             nullptr, nullptr);
    HWND b = CreateWindowExA(0, "tree_class", "b", WS_CHILD, 0, 0, 10, 10, owner, (HMENU)12,
                             nullptr, nullptr);
    EXPECT_EQ(GetParent(a), owner);
    EXPECT_EQ(GetParent(popup), owner) << "GetParent gives the owner of a popup";
    EXPECT_EQ(GetWindow(popup, GW_OWNER), owner);
    // Children created later go below the earlier ones, so a is on top and b follows it until
    // SetWindowPos raises b.
    EXPECT_EQ(GetWindow(owner, GW_CHILD), a) << "the first child is the top of the z-order";
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(GetDlgItem(owner, 12), b);
    EXPECT_EQ(GetDlgCtrlID(a), 11);
    // With SWP_NOMOVE and SWP_NOSIZE the four zeros are ignored and only the z-order changes.
    SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(owner, GW_CHILD), b);
    EXPECT_TRUE(IsChild(owner, a));
    DestroyWindow(owner);
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(IsWindow(popup)) << "owned windows go with their owner";
}

TEST(Activation, OwnedWindowsStayAboveTheirOwnerAndADisabledWindowIsNotActivated)
{
    register_tracing("active_class", 0, 0);
    const DWORD V = WS_VISIBLE;
    HWND owner = CreateWindowExA(0, "active_class", "owner", WS_OVERLAPPEDWINDOW | V, 0, 0, 300,
                                 300, nullptr, nullptr, nullptr, nullptr);
    HWND popup = CreateWindowExA(0, "active_class", "popup", WS_POPUP | V, 50, 50, 100, 100, owner,
                                 nullptr, nullptr, nullptr);
    HWND other = CreateWindowExA(0, "active_class", "other", WS_POPUP | V, 400, 0, 100, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    // This point lies inside both the popup (50 to 150) and its owner (0 to 300), so the window
    // found there is whichever of the two is on top. The third window starts at x = 400 and stays
    // out of the way.
    POINT inside_popup = {60, 60};
    SetActiveWindow(other);
    // SetActiveWindow returns the window that was active before, which is why other was activated
    // first.
    EXPECT_EQ(SetActiveWindow(owner), other);
    EXPECT_EQ(WindowFromPoint(inside_popup), popup)
        << "activating the owner keeps its popup above it";
    SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(WindowFromPoint(inside_popup), popup) << "so does raising it";

    SetActiveWindow(other);
    EnableWindow(owner, FALSE);
    // Null reports the refusal, and the next line checks that the previous window has kept its
    // activation.
    EXPECT_EQ(SetActiveWindow(owner), nullptr);
    EXPECT_EQ(GetActiveWindow(), other);
    // Hiding the active popup of a disabled owner passes activation to an enabled window.
    SetActiveWindow(popup);
    // The owner would be the natural one to activate next, but it is still disabled, so activation
    // goes to other.
    ShowWindow(popup, SW_HIDE);
    EXPECT_EQ(GetActiveWindow(), other);
    // Takes the popup with it, so only the two top windows are destroyed by name.
    DestroyWindow(owner);
    DestroyWindow(other);
}

// The frame and caption come from the metrics table; the client rectangle is what is left.
TEST(WindowFrame, ClientRectangleFollowsTheSystemMetrics)
{
    register_tracing("frame_class", 0, 0);
    // The sizes are read from the system metrics instead of being written as numbers, so the rows
    // hold whatever the table says.
    int caption = GetSystemMetrics(SM_CYCAPTION), dlg = GetSystemMetrics(SM_CXDLGFRAME);
    int thick = GetSystemMetrics(SM_CXFRAME), edge = GetSystemMetrics(SM_CXEDGE);
    int scroll = GetSystemMetrics(SM_CXVSCROLL);
    // left, top, right and bottom are the thickness of the frame on each side, from the window's
    // edge to its client area. A caption adds only to the top, and scroll bars take only from the
    // right and bottom.
    struct row {
        DWORD style, ex;
        int left, top, right, bottom;
    } rows[] = {
        {WS_POPUP, 0, 0, 0, 0, 0},
        {WS_POPUP | WS_BORDER, 0, 1, 1, 1, 1},
        {WS_POPUP | WS_CAPTION, 0, dlg, dlg + caption, dlg, dlg},
        {WS_POPUP | WS_CAPTION | WS_THICKFRAME, 0, thick, thick + caption, thick, thick},
        {WS_POPUP, WS_EX_CLIENTEDGE, edge, edge, edge, edge},
        {WS_POPUP | WS_VSCROLL | WS_HSCROLL, 0, 0, 0, scroll, GetSystemMetrics(SM_CYHSCROLL)},
    };
    for (const row &r : rows) {
        HWND w = CreateWindowExA(r.ex, "frame_class", "", r.style, 10, 20, 200, 100, nullptr,
                                 nullptr, nullptr, nullptr);
        RECT wr, cr;
        GetWindowRect(w, &wr);
        GetClientRect(w, &cr);
        POINT origin = {0, 0};
        // Turns the client area's own 0,0 into screen coordinates, so it can be compared with the
        // window rectangle.
        ClientToScreen(w, &origin);
        EXPECT_EQ(origin.x - wr.left, r.left) << std::hex << r.style;
        EXPECT_EQ(origin.y - wr.top, r.top) << std::hex << r.style;
        // The client rectangle starts at 0,0, so its right edge needs the origin added before it
        // can be set against the window's screen edge.
        EXPECT_EQ(wr.right - (origin.x + cr.right), r.right) << std::hex << r.style;
        EXPECT_EQ(wr.bottom - (origin.y + cr.bottom), r.bottom) << std::hex << r.style;
        RECT adjusted = cr;
        // The opposite way round: from the client size back to the window size. AdjustWindowRectEx
        // does not allow for scroll bars, so their styles are masked out and the row that has them
        // is not checked. The other rows must give back the original width of 200.
        AdjustWindowRectEx(&adjusted, r.style & ~(WS_VSCROLL | WS_HSCROLL), FALSE, r.ex);
        if (!(r.style & (WS_VSCROLL | WS_HSCROLL))) {
            EXPECT_EQ(adjusted.right - adjusted.left, 200);
        }
        DestroyWindow(w);
    }
}

TEST(Painting, EraseThenPaintTheBoundingRectangleOfTheUpdates)
{
    register_tracing("paint_class", 0, 0);
    HWND w = CreateWindowExA(0, "paint_class", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                             nullptr, nullptr, nullptr);
    // Uses up the first paint of the new window, which would otherwise show in the trace.
    pump();
    g_trace.clear();
    // The two updates merge into one paint of the smallest rectangle around both: left and top
    // from the first, 10,10, and right and bottom from the second, 70,80. One request for erasing
    // is enough, even though the second update asks for none.
    RECT a = {10, 10, 20, 20}, b = {50, 60, 70, 80};
    InvalidateRect(w, &a, TRUE);
    InvalidateRect(w, &b, FALSE);
    pump();
    ASSERT_EQ(g_trace.size(), 2u);
    EXPECT_EQ(g_trace[0], "erase");
    EXPECT_EQ(g_trace[1], "paint 10,10,70,80");

    g_trace.clear();
    // A null rectangle means the whole client area, and FALSE means no erase, so a single trace
    // line is expected.
    InvalidateRect(w, nullptr, FALSE);
    UpdateWindow(w);
    ASSERT_EQ(g_trace.size(), 1u) << "UpdateWindow paints at once, without the queue";
    EXPECT_EQ(g_trace[0], "paint 0,0,100,100");

    // The class brush reaches the pixels.
    InvalidateRect(w, nullptr, TRUE);
    UpdateWindow(w);
    const GDI_SURFACE *s = user_window_pixels(w);
    ASSERT_TRUE(s);
    // Pixel 5,5: the stride is counted in pixels here, so row 5 starts at 5 * stride. The window
    // has no frame, so this point is in the client area.
    EXPECT_EQ(gdi_color_from_pixel(s->pixels[5 * s->stride + 5]), GetSysColor(COLOR_WINDOW));
    DestroyWindow(w);
}

TEST(Painting, ChildWindowsPaintAfterTheirParentAndInsideIt)
{
    register_tracing("nest_class", 0, 0);
    HWND top = CreateWindowExA(0, "nest_class", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                               nullptr, nullptr, nullptr);
    // The child reaches from 80 to 120, past the parent's edge at 100. Its border takes one pixel,
    // so its client area starts at 81 and 19 pixels of it can be seen, which gives the 0,0,19,19
    // expected below.
    CreateWindowExA(0, "nest_class", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 80, 80, 40, 40, top,
                    (HMENU)1, nullptr, nullptr);
    pump();
    g_trace.clear();
    // Only the parent is invalidated, yet the child under the same area has to repaint as well.
    InvalidateRect(top, nullptr, FALSE);
    pump();
    ASSERT_EQ(g_trace.size(), 2u);
    EXPECT_EQ(g_trace[0], "paint 0,0,100,100");
    EXPECT_EQ(g_trace[1], "paint 0,0,19,19") << "the child is clipped to its parent";
    DestroyWindow(top);
}

namespace {
std::vector<std::string> g_mouse;
LRESULT CALLBACK mouse_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    char line[64];
    switch (m) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // The shift state is taken from two places, the message's own flags (" shift") and the
        // keyboard state (" held"), so the trace shows whether they agree.
        snprintf(line, sizeof line, "%s %d,%d%s%s", m == WM_LBUTTONDOWN ? "down" : "double",
                 GET_X_LPARAM(lp), GET_Y_LPARAM(lp), (wp & MK_SHIFT) ? " shift" : "",
                 GetAsyncKeyState(VK_SHIFT) < 0 ? " held" : "");
        g_mouse.push_back(line);
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

HWND mouse_window(const char *cls, UINT style)
{
    WNDCLASSA wc = {};
    // CS_DBLCLKS, or its absence, is the point of the test, so each style needs a class of its
    // own.
    wc.style = style;
    wc.lpfnWndProc = mouse_proc;
    wc.lpszClassName = cls;
    RegisterClassA(&wc);
    return CreateWindowExA(0, cls, "", WS_POPUP | WS_VISIBLE, 100, 100, 50, 50, nullptr, nullptr,
                           nullptr, nullptr);
}

// Input is given in screen coordinates, and the window stands at 100,100 without a frame, so x = 5
// is sent as 105 and arrives as 5. The modifiers go with the press only.
void press(HWND w, int x, int y, UINT modifiers)
{
    user_input_mouse(w, WM_LBUTTONDOWN, 100 + x, 100 + y, modifiers);
    user_input_mouse(w, WM_LBUTTONUP, 100 + x, 100 + y, 0);
}
} // namespace

// Two presses within the double-click time make a double click only for a class that asks for
// them; the modifier state comes with the event.
TEST(MouseInput, DoubleClicksAndModifierState)
{
    // pause is the time between the presses and second_x the place of the second one; second is
    // the line it should leave. The rows break one condition at a time: the time, the distance,
    // and the class style.
    struct row {
        UINT class_style;
        DWORD pause;
        int second_x;
        const char *second;
    } rows[] = {
        {CS_DBLCLKS, 0, 5, "double 5,5"},
        {CS_DBLCLKS, GetDoubleClickTime() + 1, 5, "down 5,5"},
        {CS_DBLCLKS, 0, 30, "down 30,5"}, // too far from the first press
        {0, 0, 5, "down 5,5"},
    };
    int n = 0;
    for (const row &r : rows) {
        char cls[32];
        // A new name for each row, because registering a name again fails and the window would
        // keep the first row's style.
        snprintf(cls, sizeof cls, "mouse_class_%d", n++);
        HWND w = mouse_window(cls, r.class_style);
        g_mouse.clear();
        press(w, 5, 5, 0);
        // Moves the input clock itself, so the test does not have to sleep.
        user_input_advance_time(r.pause);
        press(w, r.second_x, 5, 0);
        pump();
        ASSERT_EQ(g_mouse.size(), 2u);
        EXPECT_EQ(g_mouse[0], "down 5,5");
        EXPECT_EQ(g_mouse[1], r.second) << cls;
        // Leaves the double-click time behind, so the next row's first press cannot pair with this
        // row's last one.
        user_input_advance_time(GetDoubleClickTime() + 1);
        DestroyWindow(w);
    }
    HWND w = mouse_window("mouse_shift", 0);
    g_mouse.clear();
    press(w, 1, 2, USER_MOD_SHIFT);
    pump();
    ASSERT_EQ(g_mouse.size(), 1u);
    EXPECT_EQ(g_mouse[0], "down 1,2 shift held");
    DestroyWindow(w);
}

namespace {
// The last window that was given a mouse move; null after a reset means that neither window got
// one.
HWND g_captured_seen;
LRESULT CALLBACK capture_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_MOUSEMOVE)
        g_captured_seen = w;
    return DefWindowProcA(w, m, wp, lp);
}
} // namespace

TEST(MouseInput, CaptureTakesTheMouseOutsideTheWindow)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = capture_proc;
    wc.lpszClassName = "capture_class";
    RegisterClassA(&wc);
    HWND a = CreateWindowExA(0, "capture_class", "", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                             nullptr, nullptr, nullptr);
    HWND b = CreateWindowExA(0, "capture_class", "", WS_POPUP | WS_VISIBLE, 200, 0, 50, 50, nullptr,
                             nullptr, nullptr, nullptr);
    // The point, and not the window passed in, decides who gets the move: x = 210 lies inside b,
    // which spans 200 to 250.
    user_input_mouse(a, WM_MOUSEMOVE, 210, 10, 0);
    pump();
    EXPECT_EQ(g_captured_seen, b);
    SetCapture(a);
    // The same point again, so only the capture can account for the different receiver.
    user_input_mouse(a, WM_MOUSEMOVE, 210, 10, 0);
    pump();
    EXPECT_EQ(g_captured_seen, a);
    ReleaseCapture();
    EnableWindow(b, FALSE);
    // Clears the earlier result; a would otherwise still be recorded from the captured move.
    g_captured_seen = nullptr;
    user_input_mouse(a, WM_MOUSEMOVE, 211, 10, 0);
    pump();
    EXPECT_EQ(g_captured_seen, nullptr) << "a disabled window takes no mouse input";
    DestroyWindow(a);
    DestroyWindow(b);
}

namespace {
LRESULT CALLBACK min_size_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    // The system asks for the size limits through the structure that lp points to; only the
    // minimum is changed here.
    if (m == WM_GETMINMAXINFO) {
        ((MINMAXINFO *)lp)->ptMinTrackSize.x = 150;
        ((MINMAXINFO *)lp)->ptMinTrackSize.y = 120;
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}
} // namespace

// Dragging the sizing border resizes the window, never below its minimum tracking size.
TEST(WindowFrame, SizingBorderResizesWithinTheMinimumTrackingSize)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = min_size_proc;
    wc.lpszClassName = "sizing_class";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "sizing_class", "Sizing", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                             200, 160, nullptr, nullptr, nullptr, nullptr);
    pump();
    // x and y are the screen point where the press lands, dx and dy the drag. The rows build on
    // one another: 200 by 160 grows to 240 by 160 and then to 240 by 185, whose last pixel,
    // 239,184, is where the third drag starts. Changing the order would make the presses miss the
    // border.
    struct row {
        int x, y, dx, dy;
        LONG width, height;
    } rows[] = {
        {199, 80, 40, 0, 240, 160},       // right edge wider
        {120, 159, 0, 25, 240, 185},      // bottom edge taller
        {239, 184, -500, -500, 150, 120}, // bottom-right corner stops at the minimum
    };
    for (const row &r : rows) {
        // Press, move and release are all queued before the pump, so the drag is complete by the
        // time its press is handled.
        user_input_mouse(w, WM_LBUTTONDOWN, r.x, r.y, 0);
        user_input_mouse(w, WM_MOUSEMOVE, r.x + r.dx, r.y + r.dy, USER_MOD_LBUTTON);
        user_input_mouse(w, WM_LBUTTONUP, r.x + r.dx, r.y + r.dy, 0);
        // Puts time between the drags, so the next press is not close behind this one.
        user_input_advance_time(1000);
        pump();
        RECT wr;
        GetWindowRect(w, &wr);
        EXPECT_EQ(wr.right - wr.left, r.width) << r.x << "," << r.y;
        EXPECT_EQ(wr.bottom - wr.top, r.height) << r.x << "," << r.y;
        const GDI_SURFACE *s = user_window_pixels(w);
        ASSERT_TRUE(s);
        // The pixel surface has the width of the whole window, frame included, so it must have
        // been resized along with it.
        EXPECT_EQ(s->width, r.width) << "the surface follows the window";
    }
    DestroyWindow(w);
}
