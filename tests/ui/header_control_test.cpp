// The header control in a window of the headless display: columns and their cells, painting,
// and the mouse: hovering, clicks and boundary drags with the notifications to the owner.
#include <gtest/gtest.h>

#include <vector>

#include "controls/header_control.h"
#include "platform/display/headless/headless_display.h"
#include "resources/module_resources.h"

namespace {
const int k_header_id = 55;
const int k_header_x = 10, k_header_y = 10, k_header_w = 300, k_header_h = 18;

// Holds wParam and lParam of each WM_COMMAND in order of arrival. It is global because a window
// procedure has no access to the fixture; SetUp empties it.
std::vector<std::pair<WPARAM, LPARAM>> g_commands;
int g_list_erases;

LRESULT CALLBACK owner_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_COMMAND)
        g_commands.push_back({wp, lp});
    return DefWindowProcA(w, m, wp, lp);
}

LRESULT CALLBACK list_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_ERASEBKGND)
        g_list_erases++;
    return DefWindowProcA(w, m, wp, lp);
}

// Gives a test an owner window with a header and, directly below it, a list. Tests that run a
// table call SetUp and TearDown themselves, so each row starts with unchanged widths, flags and
// counters.
class HeaderTest : public ::testing::Test {
  protected:
    HWND owner = nullptr, header = nullptr, list = nullptr;
    HFONT font = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(platform_display_open("headless"));
        // The classes and the program resources last for the whole process while SetUp runs many
        // times, so they are set up on the first pass only.
        static bool registered = false;
        if (!registered) {
            // The module's own resources stand in for the loaded library's.
            platform_set_program_resources(platform_resources);
            ASSERT_TRUE(header_register_class(GetModuleHandleA(nullptr)));
            WNDCLASSA wc = {};
            wc.lpfnWndProc = owner_proc;
            // A class background may be a system colour index plus one in place of a brush; the
            // added one keeps index 0 apart from a null brush.
            wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
            wc.lpszClassName = "header_test_owner";
            ASSERT_TRUE(RegisterClassA(&wc));
            wc.lpfnWndProc = list_proc;
            wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
            wc.lpszClassName = "header_test_list";
            ASSERT_TRUE(RegisterClassA(&wc));
            registered = true;
        }
        // The negative height asks for a character height of 11 pixels rather than a cell height.
        // The font is handed over before the header is created.
        font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
        header_set_font(font);
        owner = CreateWindowExA(0, "header_test_owner", "Header", WS_POPUP | WS_VISIBLE, 40, 30,
                                320, 140, nullptr, nullptr, nullptr, nullptr);
        header = CreateWindowExA(0, HEADER_CLASS_NAME, "", WS_CHILD | WS_VISIBLE, k_header_x,
                                 k_header_y, k_header_w, k_header_h, owner,
                                 (HMENU)(INT_PTR)k_header_id, nullptr, nullptr);
        // The list shares the header's left edge and width, so an x means the same place in both,
        // and a resize line can be checked at the boundary's own x.
        list = CreateWindowExA(0, "header_test_list", "", WS_CHILD | WS_VISIBLE, k_header_x,
                               k_header_y + k_header_h, k_header_w, 100, owner, (HMENU)56, nullptr,
                               nullptr);
        ASSERT_TRUE(owner && header && list);
        // Cleared after the windows exist, so nothing sent during their creation is counted.
        g_commands.clear();
        g_list_erases = 0;
    }
    void TearDown() override
    {
        // A test may end with the header holding the capture for hovering.
        mouse(WM_MOUSEMOVE, -200, -200);
        // Destroying the owner destroys its children, the header and the list, as well. The font
        // is deleted last, once no window is left to draw with it and the header code has been
        // given null in its place.
        DestroyWindow(owner);
        header_set_font(nullptr);
        DeleteObject(font);
    }

    // The configuration dialog's header: 145, 50 and 50 pixels wide.
    void add_dialog_columns(WORD flags)
    {
        SendMessageA(header, HDR_SETLIST, (WPARAM)list, 0);
        const struct {
            const char *caption;
            int width;
            WORD flags;
        } columns[] = {{"IP Address", 145, 0x11}, {"Allow", 50, 0x15}, {"Refuse", 50, 0x15}};
        for (int i = 0; i < 3; i++) {
            // The width travels in wParam and the caption in lParam. A failed ASSERT here leaves
            // only this helper, and the calling test runs on.
            ASSERT_EQ(
                SendMessageA(header, HDR_ADDCOLUMN, columns[i].width, (LPARAM)columns[i].caption),
                1);
            WORD f = flags == 0xFFFF ? columns[i].flags : flags;
            if (f) {
                ASSERT_EQ(SendMessageA(header, HDR_SETFLAGS, i, f), 1);
            }
        }
        run();
    }
    void run() { headless_run_until_idle(nullptr); }
    // Takes client coordinates of the header, which may lie outside it. The pressed field changes
    // only after the message is sent, so just the moves between button down and button up carry
    // USER_MOD_LBUTTON. Running until idle lets the header finish its work before the test looks
    // at the result.
    void mouse(UINT message, int x, int y)
    {
        headless_mouse(header, message, x, y,
                       message == WM_MOUSEMOVE && pressed ? USER_MOD_LBUTTON : 0);
        if (message == WM_LBUTTONDOWN)
            pressed = true;
        if (message == WM_LBUTTONUP)
            pressed = false;
        run();
    }
    bool pressed = false;
    // HDR_GETCOLUMN fills in the left edge and the width of a column and returns 0 past the last
    // one, which ends the loop.
    std::vector<int> widths()
    {
        std::vector<int> out;
        for (int i = 0;; i++) {
            int32_t place[2];
            if (!SendMessageA(header, HDR_GETCOLUMN, i, (LPARAM)place))
                return out;
            out.push_back(place[1]);
        }
    }
    // Reads from the owner's surface, where its children are drawn too, after finishing the
    // pending painting.
    COLORREF at(int x, int y)
    {
        user_flush_painting();
        const GDI_SURFACE *s = user_window_pixels(owner);
        return gdi_color_from_pixel(s->pixels[(size_t)y * s->stride + x]);
    }
    // Pixels of the header and of the list, in their own client coordinates.
    COLORREF header_at(int x, int y) { return at(k_header_x + x, k_header_y + y); }
    COLORREF list_at(int x, int y) { return at(k_header_x + x, k_header_y + k_header_h + y); }
    // The header keeps the pointer to its state in the window's extra bytes at offset 0; tests use
    // it for what no message used here reports, such as the active column.
    header_state *state() { return (header_state *)GetWindowLongPtrA(header, 0); }
};
} // namespace

TEST_F(HeaderTest, ColumnsTheirPlacesAndCells)
{
    add_dialog_columns(0xFFFF);
    int32_t place[2] = {-1, -1};
    ASSERT_EQ(SendMessageA(header, HDR_GETCOLUMN, 2, (LPARAM)place), 1);
    // The left edge is the sum of the widths before it: 145 + 50 = 195.
    EXPECT_EQ(place[0], 195);
    EXPECT_EQ(place[1], 50);
    EXPECT_EQ(SendMessageA(header, HDR_GETCOLUMN, 3, (LPARAM)place), 0) << "no fourth column";
    EXPECT_EQ(SendMessageA(header, HDR_GETCOLUMN, 0, 0), 0) << "no pointer";
    EXPECT_EQ(SendMessageA(header, HDR_SETFLAGS, 3, HDRF_CENTER), 0);
    EXPECT_EQ(SendMessageA(header, HDR_SETFLAGS, (WPARAM)-1, HDRF_CENTER), 0);

    // A cell starts 1 pixel after its column's left edge and ends 5 before the column's right
    // edge, cut off at the right of the row. Column 2 spans 195 to 245 and gives 196 to 240, but a
    // row ending at 220 shortens it to 220. Top and bottom come from the row unchanged.
    struct {
        int column, row_right, left, right;
    } cells[] = {
        {2, 300, 196, 240},
        {2, 220, 196, 220},
        {0, 300, 1, 140},
    };
    for (const auto &c : cells) {
        RECT row = {0, 4, c.row_right, 20};
        RECT cell = header_cell_rect(header, c.column, &row);
        EXPECT_EQ(cell.left, c.left) << c.column << " " << c.row_right;
        EXPECT_EQ(cell.right, c.right) << c.column << " " << c.row_right;
        EXPECT_EQ(cell.top, 4);
        EXPECT_EQ(cell.bottom, 20);
    }

    // Three columns exist already, so this fills the header to its limit; the next one must be
    // refused without changing the count of ten.
    for (int i = 3; i < HEADER_MAX_COLUMNS; i++)
        EXPECT_EQ(SendMessageA(header, HDR_ADDCOLUMN, 10, (LPARAM) ""), 1);
    EXPECT_EQ(SendMessageA(header, HDR_ADDCOLUMN, 10, (LPARAM) "eleventh"), 0);
    EXPECT_EQ(widths().size(), 10u);
}

TEST_F(HeaderTest, WithoutColumnsOneRaisedEmptyCellFillsTheStrip)
{
    run();
    const COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW);
    // The last pixel column and row, 299 and 17. The black edge lies on them, the shadow one pixel
    // further in, and the white highlight starts at (1, 1) and stops short of the shadow.
    const int r = k_header_w - 1, b = k_header_h - 1;
    struct {
        int x, y;
        COLORREF colour;
    } cases[] = {
        {0, 0, face},
        {0, b - 1, face},
        {1, 1, RGB(255, 255, 255)},
        {r - 2, 1, RGB(255, 255, 255)},
        {0, b, RGB(0, 0, 0)},
        {r, 1, RGB(0, 0, 0)},
        {r, b, RGB(0, 0, 0)},
        {1, b - 1, shadow},
        {r - 1, 2, shadow},
        {150, 9, face},
    };
    for (const auto &c : cases)
        EXPECT_EQ(header_at(c.x, c.y), c.colour) << c.x << "," << c.y;
}

TEST_F(HeaderTest, DraggingABoundaryResizesWithinItsRange)
{
    // The widths of column 0 follow from 145 + pointer - press, with the pointer held between 20
    // and 175. Pressed at 140 and released at 300, it counts as 175: 145 + 35 = 180. Pressed at
    // 150 and released at 2, it counts as 20: 145 - 130 = 15. The other columns keep their widths
    // and only shift.
    struct {
        int press;
        std::vector<int> moves;
        int release;
        WORD column_1_flags;
        std::vector<int> widths;
        // The line follows the same sum while the pointer is in range, so press 140 and move 170
        // put it at 175. A following move to 300 does not shift it.
        int line_x; // list x of the resize line after the moves, -1 for none
        size_t commands;
        const char *what;
    } cases[] = {
        {140, {160}, 160, 0, {165, 50, 50}, 165, 0, "right edge zone of column 0"},
        {150,
         {160},
         160,
         0,
         {155, 50, 50},
         155,
         0,
         "left edge zone of column 1 drags the same boundary"},
        {140,
         {170, 300},
         300,
         0,
         {180, 50, 50},
         175,
         0,
         "past the range: the line stays, the width stops"},
        {140,
         {300},
         300,
         0,
         {180, 50, 50},
         145,
         0,
         "a move out of range leaves the line at the boundary"},
        // The pointer is clamped, not the boundary: 5 pixels short of it, the width ends at 15.
        {150, {2}, 2, 0, {15, 50, 50}, 145, 0, "below the range"},
        {190, {200}, 200, 0, {145, 60, 50}, 205, 0, "right edge of column 1"},
        {140,
         {142},
         142,
         HDRF_FIXED,
         {145, 50, 50},
         -1,
         1,
         "next to a fixed column a press is a click"},
        {150, {152}, 152, HDRF_FIXED, {145, 50, 50}, -1, 1, "a fixed column's own edge is a click"},
    };
    for (const auto &c : cases) {
        SetUp();
        add_dialog_columns(0);
        if (c.column_1_flags)
            SendMessageA(header, HDR_SETFLAGS, 1, c.column_1_flags);
        run();
        // The pointer hovers over the spot before the button goes down, so the press meets a
        // header that has already reacted to the move.
        mouse(WM_MOUSEMOVE, c.press, 8);
        mouse(WM_LBUTTONDOWN, c.press, 8);
        for (int x : c.moves)
            mouse(WM_MOUSEMOVE, x, 8);
        // The line's colour is left open: its pixels must only differ from the list's background.
        // It is checked near the top and at y 97, and the next x must be blank, so it cannot be
        // wider to the right.
        if (c.line_x >= 0) {
            EXPECT_NE(list_at(c.line_x, 1), GetSysColor(COLOR_WINDOW)) << c.what;
            EXPECT_NE(list_at(c.line_x, 99 - 2), GetSysColor(COLOR_WINDOW)) << c.what;
            EXPECT_EQ(list_at(c.line_x, 0), GetSysColor(COLOR_WINDOW))
                << "line starts at y 1: " << c.what;
            EXPECT_EQ(list_at(c.line_x + 1, 1), GetSysColor(COLOR_WINDOW)) << c.what;
        }
        // Taken before the release, while the resize line is still on the list.
        if (&c == &cases[0])
            headless_snapshot(owner, "header_control_drag.png");
        // Reset here so that only erasing caused by the release counts.
        g_list_erases = 0;
        mouse(WM_LBUTTONUP, c.release, 8);
        EXPECT_EQ(widths(), c.widths) << c.what;
        EXPECT_EQ(g_commands.size(), c.commands) << c.what;
        if (!c.commands) {
            EXPECT_GE(g_list_erases, 1) << "the list is drawn again: " << c.what;
        }
        // Scans a whole row of the list instead of the last line position, so a line left behind
        // by an earlier move is found too.
        for (int x = 1; x < k_header_w; x++)
            ASSERT_EQ(list_at(x, 50), GetSysColor(COLOR_WINDOW))
                << "no resize line left at " << x << ": " << c.what;
        EXPECT_EQ(GetCapture(), nullptr) << "released after the button came up";
        // The pixel column after each cell belongs to no cell: what the old captions left there
        // is erased with the header's background.
        int gap = -1;
        // For widths 165, 50 and 50 the gap falls on x 164, 214 and 264, the last pixel column of
        // each header column.
        for (int w : widths()) {
            gap += w;
            for (int y = 0; y < k_header_h; y++)
                ASSERT_EQ(header_at(gap, y), GetSysColor(COLOR_BTNFACE))
                    << "between cells at " << gap << ", " << y << ": " << c.what;
        }
        TearDown();
    }
}

TEST_F(HeaderTest, ClicksAreSentToTheOwner)
{
    // The press at x 170 hits column 1, which spans 145 to 194. A release at 230 is over column 2,
    // and one at y 40 is below the 18 pixel high header.
    struct {
        WORD flags;           // of every column
        int leave_x, leave_y; // a move before the release, or -1
        bool pressed_look, notified;
        const char *what;
    } cases[] = {
        {HDRF_NOCLICK, -1, -1, false, true, "no pressed look, still a click"},
        {HDRF_NOCLICK, 170, 40, false, false, "released below the header"},
        {0, -1, -1, true, true, "a clickable column is drawn pressed"},
        {0, 230, 8, true, false, "released over another column"},
    };
    for (const auto &c : cases) {
        SetUp();
        add_dialog_columns(c.flags);
        mouse(WM_LBUTTONDOWN, 170, 8);
        EXPECT_EQ((state()->columns[1]->flags & HDRF_PRESSED) != 0, c.pressed_look) << c.what;
        if (c.pressed_look) {
            // The point (145, 0) is the top-left pixel of column 1; when raised it has the face
            // colour instead.
            EXPECT_EQ(header_at(145, 0), GetSysColor(COLOR_BTNSHADOW))
                << "pressed frame: " << c.what;
        }
        if (c.leave_x >= 0) {
            mouse(WM_MOUSEMOVE, c.leave_x, c.leave_y);
            // Leaving the column with the button still down takes the pressed look away at once,
            // before the release.
            EXPECT_EQ(state()->columns[1]->flags & HDRF_PRESSED, 0) << c.what;
        }
        // Without a move the release comes where the press was; otherwise it comes where the
        // pointer went.
        mouse(WM_LBUTTONUP, c.leave_x >= 0 ? c.leave_x : 170, c.leave_x >= 0 ? c.leave_y : 8);
        if (c.notified) {
            ASSERT_EQ(g_commands.size(), 1u) << c.what;
            EXPECT_EQ(g_commands[0].first, MAKEWPARAM(k_header_id, 0));
            EXPECT_EQ(g_commands[0].second, (LPARAM)header);
        } else {
            EXPECT_TRUE(g_commands.empty()) << c.what;
        }
        // Column 0 is active at the start. Only a completed click on a column that can look
        // pressed moves this to 1; with HDRF_NOCLICK the owner is notified but the active column
        // stays.
        EXPECT_EQ(state()->active_column, c.pressed_look && c.notified ? 1 : 0) << c.what;
        EXPECT_EQ(widths(), (std::vector<int>{145, 50, 50}));
        TearDown();
    }

    // Right of the last column a press is nothing at all.
    SetUp();
    // The columns end at 245, so x 270 is inside the 300 pixel wide header but over no column.
    add_dialog_columns(0);
    mouse(WM_LBUTTONDOWN, 270, 8);
    mouse(WM_LBUTTONUP, 270, 8);
    EXPECT_TRUE(g_commands.empty());
    EXPECT_EQ(state()->active_column, 0);
}

TEST_F(HeaderTest, HoverTakesTheCaptureAndShowsTheResizeCursorOverBoundaries)
{
    add_dialog_columns(0);
    const CURSOR_RESOURCE *picture = nullptr;
    // The cursor comes from the resources set in SetUp and is compared with GetCursor by handle
    // below.
    HCURSOR rsz = LoadCursorA(GetModuleHandleA(nullptr), "RSZ");
    ASSERT_TRUE(rsz);
    ASSERT_EQ(user_cursor_info(rsz, &picture), 0);
    EXPECT_EQ(picture->width, 32);
    EXPECT_EQ(picture->hotspot_x, 15);
    EXPECT_EQ(picture->hotspot_y, 15);

    // The moves run in this order on one header. The points 141 and 149 lie 4 pixels either side
    // of the boundary at 145, and 191 lies 4 before the one at 195. The last point is below the
    // header and must give the capture back, so its cursor is not checked.
    struct {
        int x, y;
        bool over_edge, captured;
    } moves[] = {
        {60, 8, false, true},  {141, 8, true, true}, {149, 8, true, true},
        {170, 8, false, true}, {191, 5, true, true}, {60, 40, false, false},
    };
    for (const auto &m : moves) {
        mouse(WM_MOUSEMOVE, m.x, m.y);
        EXPECT_EQ(GetCapture() == header, m.captured) << m.x << "," << m.y;
        if (m.captured) {
            EXPECT_EQ(GetCursor() == rsz, m.over_edge) << m.x << "," << m.y;
        }
    }
}

TEST_F(HeaderTest, SnapshotLooksLikeAClassicHeader)
{
    add_dialog_columns(0);
    SendMessageA(header, HDR_SETFLAGS, 1, HDRF_CENTER);
    SendMessageA(header, HDR_SETFLAGS, 2, HDRF_RIGHT);
    run();
    ASSERT_TRUE(headless_snapshot(owner, "header_control.png"));
    // Counts purely black pixels. The two rows at top and bottom are skipped, and callers stop
    // short of each column's right edge, because the raised frame has black pixels there that are
    // not text.
    auto ink_between = [&](int from, int to) {
        int ink = 0;
        for (int x = from; x < to; x++)
            for (int y = 2; y < k_header_h - 2; y++)
                ink += header_at(x, y) == RGB(0, 0, 0);
        return ink;
    };
    // Each caption leaves ink inside its cell; the active column 0 is bold, so it loses ink
    // when HDRF_NOCLICK takes the bold away.
    EXPECT_GT(ink_between(2, 142), 10);
    EXPECT_GT(ink_between(147, 192), 10);
    EXPECT_GT(ink_between(197, 242), 10);
    int bold_ink = ink_between(2, 142);
    SendMessageA(header, HDR_SETFLAGS, 0, HDRF_NOCLICK);
    EXPECT_LT(ink_between(2, 142), bold_ink);
    // The alignments, tried on the wide first column ("IP Address", bold, about 65 pixels).
    struct {
        WORD flags;
        int ink_from, ink_to, blank_from, blank_to;
    } alignments[] = {
        {0, 6, 20, 100, 142},
        {HDRF_CENTER, 60, 80, 2, 30},
        {HDRF_CENTER, 60, 80, 115, 142},
        {HDRF_RIGHT, 125, 138, 2, 60},
    };
    // A caption of about 65 pixels centred in 145 spans roughly 40 to 105, so both sides are
    // blank; aligned right it begins around 75. Centring takes two rows because a row holds a
    // single blank range.
    for (const auto &a : alignments) {
        SendMessageA(header, HDR_SETFLAGS, 0, a.flags);
        InvalidateRect(header, nullptr, TRUE);
        EXPECT_GT(ink_between(a.ink_from, a.ink_to), 0) << a.flags;
        EXPECT_EQ(ink_between(a.blank_from, a.blank_to), 0) << a.flags;
    }
}
