// Keyboard, mouse and focus handling of the list control, with input injected into the
// headless display, and the owner's lock held while the control walks the list.
#include "list_test_fixture.h"

#include "platform/user/display_backend.h"
#include "support/watched_section.h"

namespace {
using Rows = std::set<int>;

const uint32_t STATUS_STYLE = 0x127; // border, multiple, press-select, fixed font, 3-D
const uint32_t DIALOG_STYLE = 0x24;  // press-select, fixed font

class ListInputTest : public ListFixture {
  protected:
    // The middle of a visible row (0-based from the top row), in client coordinates.
    int row_y(int row_on_screen)
    {
        // Border, whole rows above, then half a row: with a border of 2 and rows of 10, row 2
        // gives 2 + 20 + 5 = 27. Callers pass the row number less one while the view starts at row
        // 1.
        return state()->border_width + row_on_screen * state()->row_height +
               state()->row_height / 2;
    }
    // The row positions carried by the LDUN_SELECT notes, in the order sent. Comparing the whole
    // vector catches missing, extra and reordered notifications at once.
    std::vector<WPARAM> selects()
    {
        std::vector<WPARAM> out;
        for (const list_note &n : notes_of(LDUN_SELECT))
            out.push_back(n.wparam);
        return out;
    }
};

// ---- keyboard ----------------------------------------------------------------------------------
TEST_F(ListInputTest, KeysMoveTheCaretScrollAndSelect)
{
    struct key_press {
        int vk;
        UINT modifiers;
    };
    // A view of 10 rows is assumed. Page down inside the page goes to its last row, and from there
    // moves on by 9 rows: caret 10 becomes 19 and top 1 becomes 10, so the old caret row stays
    // visible. Page up from the top row goes 10 back, 15 to 5. Moves with Shift or Ctrl send no
    // LDUN_SELECT.
    struct row {
        const char *name;
        uint32_t style;
        int count, caret, top;
        Rows selection;
        std::vector<key_press> keys;
        int caret_after, top_after;
        Rows selection_after;
        std::vector<WPARAM> selects; // LDUN_SELECT positions, in order
    } cases[] = {
        {"down", 0, 20, 1, 1, {1}, {{VK_DOWN, 0}}, 2, 1, {2}, {2}},
        {"down on the last visible row scrolls",
         0,
         20,
         10,
         1,
         {10},
         {{VK_DOWN, 0}},
         11,
         2,
         {11},
         {11}},
        {"down on the last row", 0, 5, 5, 1, {5}, {{VK_DOWN, 0}}, 5, 1, {5}, {}},
        {"up on the top row scrolls", 0, 20, 6, 6, {6}, {{VK_UP, 0}}, 5, 5, {5}, {5}},
        {"up on row 1", 0, 20, 1, 1, {1}, {{VK_UP, 0}}, 1, 1, {1}, {}},
        {"page down on the last visible row",
         0,
         50,
         10,
         1,
         {10},
         {{VK_NEXT, 0}},
         19,
         10,
         {19},
         {19}},
        {"page down inside the page", 0, 50, 3, 1, {3}, {{VK_NEXT, 0}}, 10, 1, {10}, {10}},
        {"page down near the end", 0, 15, 10, 1, {10}, {{VK_NEXT, 0}}, 15, 6, {15}, {15}},
        {"page up on the top row", 0, 50, 15, 15, {15}, {{VK_PRIOR, 0}}, 5, 5, {5}, {5}},
        {"page up inside the page", 0, 50, 18, 15, {18}, {{VK_PRIOR, 0}}, 15, 15, {15}, {15}},
        {"end goes to the last row", 0, 20, 4, 1, {4}, {{VK_END, 0}}, 20, 11, {20}, {20}},
        {"home goes to the first row", 0, 20, 15, 11, {15}, {{VK_HOME, 0}}, 1, 1, {1}, {1}},
        {"home on row 1 with the view elsewhere", 0, 20, 1, 8, {1}, {{VK_HOME, 0}}, 1, 1, {1}, {1}},
        {"end and home in a multiple list",
         STATUS_STYLE,
         30,
         3,
         1,
         {3},
         {{VK_END, 0}, {VK_HOME, 0}},
         1,
         1,
         {1},
         {30, 1}},
        // The wheel took the view away from the caret: the move brings the caret back in view.
        {"down with the caret above the view", 0, 30, 2, 15, {2}, {{VK_DOWN, 0}}, 3, 3, {3}, {3}},
        {"up with the caret below the view", 0, 30, 25, 1, {25}, {{VK_UP, 0}}, 24, 15, {24}, {24}},
        {"shift+down twice, then down",
         STATUS_STYLE,
         20,
         3,
         1,
         {3},
         {{VK_DOWN, USER_MOD_SHIFT}, {VK_DOWN, USER_MOD_SHIFT}},
         5,
         1,
         {3, 4, 5},
         {}},
        {"shift range back over the anchor",
         STATUS_STYLE,
         20,
         5,
         1,
         {5},
         {{VK_DOWN, USER_MOD_SHIFT}, {VK_UP, USER_MOD_SHIFT}, {VK_UP, USER_MOD_SHIFT}},
         4,
         1,
         {4, 5},
         {}},
        {"ctrl moves without selecting",
         STATUS_STYLE,
         20,
         3,
         1,
         {3},
         {{VK_DOWN, USER_MOD_CONTROL}, {VK_DOWN, USER_MOD_CONTROL}},
         5,
         1,
         {3},
         {}},
        {"plain down in a multiple list",
         STATUS_STYLE,
         20,
         3,
         1,
         {2, 3},
         {{VK_DOWN, 0}},
         4,
         1,
         {4},
         {4}},
    };
    for (const row &c : cases) {
        setup_style = c.style;
        fill(c.count);
        create();
        // The focus comes before place(), because gaining it pulls a caret that is out of view
        // back into it. The cases with caret 2 and top 15, or caret 25 and top 1, would otherwise
        // be undone before the first key.
        SetFocus(list);
        run();
        // list_tracking_state() takes no window, so its record outlasts the list of one case. A
        // Shift range leaves an anchor there that the next case's range would start from.
        list_tracking_state()->keyboard_anchor = -1;
        place(c.caret, c.top, c.selection);
        for (const key_press &k : c.keys)
            key(k.vk, k.modifiers);
        EXPECT_EQ(state()->caret, c.caret_after) << c.name;
        EXPECT_EQ(state()->top_row, c.top_after) << c.name;
        EXPECT_EQ(selected(), c.selection_after) << c.name;
        EXPECT_EQ(focused(), Rows{c.caret_after}) << c.name;
        EXPECT_EQ(selects(), c.selects) << c.name;
        // Every list key ends with LDUN_KEY, moved or not; others send nothing.
        std::vector<list_note> keys = notes_of(LDUN_KEY);
        ASSERT_EQ(keys.size(), c.keys.size()) << c.name;
        // A key arrives as its virtual key code times 256, which keeps it apart from a character,
        // sent as its plain code.
        EXPECT_EQ(keys.back().wparam, (WPARAM)c.keys.back().vk * 256) << c.name;
        DestroyWindow(parent);
        parent = nullptr;
    }
}

TEST_F(ListInputTest, PlainKeyAfterAShiftRangeSelectsOnlyTheNewRow)
{
    setup_style = STATUS_STYLE;
    fill(20);
    create();
    SetFocus(list);
    run();
    // Row 3 becomes the fixed end of the range: two Shift moves down select 3 to 5 without telling
    // the parent.
    place(3, 1, {3});
    key(VK_DOWN, USER_MOD_SHIFT);
    key(VK_DOWN, USER_MOD_SHIFT);
    EXPECT_EQ(selected(), (Rows{3, 4, 5}));
    EXPECT_TRUE(selects().empty());
    key(VK_DOWN);
    EXPECT_EQ(selected(), Rows{6});
    EXPECT_EQ(selects(), std::vector<WPARAM>{6});
    // The plain key ends the range. With the anchor back at -1, the next Shift move starts a new
    // range at the caret instead of reaching back to row 3.
    EXPECT_EQ(list_tracking_state()->keyboard_anchor, -1);
}

TEST_F(ListInputTest, SpaceSelectsOrTogglesTheCaretRow)
{
    // The caret is on row 4. A single-selection list moves the selection there, and does nothing
    // if it is there already. A multiple list toggles row 4 and leaves row 2 alone, so each press
    // is a change and is notified.
    struct row {
        uint32_t style;
        Rows selection;
        Rows after;
        bool notified;
    } cases[] = {
        {0, {2}, {4}, true},
        {0, {4}, {4}, false}, // already selected: no notification at all
        {STATUS_STYLE, {2}, {2, 4}, true},
        {STATUS_STYLE, {2, 4}, {2}, true},
    };
    for (const row &c : cases) {
        setup_style = c.style;
        fill(10);
        create();
        SetFocus(list);
        run();
        place(4, 1, c.selection);
        key(VK_SPACE);
        EXPECT_EQ(selected(), c.after);
        EXPECT_EQ(selects(), c.notified ? std::vector<WPARAM>{4} : std::vector<WPARAM>{});
        EXPECT_EQ(notes_of(LDUN_KEY).size(), c.notified ? 1u : 0u);
        DestroyWindow(parent);
        parent = nullptr;
    }
}

TEST_F(ListInputTest, CharactersAndSystemCharactersReachTheParentEncoded)
{
    fill(3);
    create();
    // WM_CHAR reaches the parent as the bare code and WM_SYSCHAR as the code times 256, the form
    // also used for list keys, so the parent can tell Alt+F from a typed f.
    SendMessageA(list, WM_CHAR, 'x', 0);
    SendMessageA(list, WM_SYSCHAR, 'f', 0);
    std::vector<list_note> keys = notes_of(LDUN_KEY);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].wparam, (WPARAM)'x');
    EXPECT_EQ(keys[1].wparam, (WPARAM)'f' * 256);
    EXPECT_EQ(SendMessageA(list, WM_GETDLGCODE, 0, 0), 0x81);
}

TEST_F(ListInputTest, FocusNotifiesAndMovesTheMarkOnlyOnRealChanges)
{
    fill(30);
    create();
    SetFocus(list);
    run();
    SetFocus(parent);
    run();
    std::vector<list_note> f = notes_of(LDUN_FOCUS);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].wparam, (WPARAM)WM_SETFOCUS);
    EXPECT_EQ(f[1].wparam, (WPARAM)WM_KILLFOCUS);
    EXPECT_EQ(f[0].lparam, (LPARAM)list);
    EXPECT_EQ(focused(), Rows{}) << "a visible caret row loses its mark";

    // A caret row out of view keeps its mark until the focus returns.
    SetFocus(list);
    run();
    SendMessageA(list, LDU_SHOWITEM, 1, (LPARAM)node(3));
    run();
    // The view now shows rows 15 to 24, so the marked row 3 is outside it when the focus goes.
    SendMessageA(list, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 15), 0);
    SetFocus(parent);
    run();
    EXPECT_EQ(focused(), Rows{3});
    // Moved behind the control's back to a row in view. On regaining the focus the control must
    // take the mark off row 3, where it was left, and set it on row 16.
    state()->caret = 16;
    SetFocus(list);
    run();
    EXPECT_EQ(focused(), Rows{16});
    clear_notes();
    // Sent by hand while the list has the focus already, to show that the message alone, without a
    // change, is not reported.
    SendMessageA(list, WM_SETFOCUS, 0, 0); // already focused
    EXPECT_TRUE(notes_of(LDUN_FOCUS).empty());

    // The focus is always seen: a caret the view has left comes to the nearest row in view.
    SetFocus(parent);
    run();
    // The view shows rows 2 to 11 and the caret is on row 16, below it, so the nearest visible row
    // is 11. Further down, rows 20 to 29 are in view with the caret above them, and it comes to
    // 20.
    SendMessageA(list, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 2), 0);
    SetFocus(list);
    run();
    EXPECT_EQ(state()->caret, 11);
    EXPECT_EQ(focused(), Rows{11});
    SetFocus(parent);
    run();
    SendMessageA(list, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 20), 0);
    SetFocus(list);
    run();
    EXPECT_EQ(state()->caret, 20);
    EXPECT_EQ(focused(), Rows{20});
}

// ---- mouse -------------------------------------------------------------------------------------
TEST_F(ListInputTest, StatusListClicksWithCtrlAndShift)
{
    setup_style = STATUS_STYLE;
    fill(12);
    create();
    // The steps build on each other. Ctrl adds row 5 and then takes it away, leaving row 3 alone,
    // so the plain click on it clears the selection. That click still leaves row 3 as the start
    // from which Shift selects up to 7.
    struct row {
        int row;
        UINT modifiers;
        Rows after;
    } steps[] = {
        {3, 0, {3}},
        {5, USER_MOD_CONTROL, {3, 5}},
        {5, USER_MOD_CONTROL, {3}},
        {3, 0, {}}, // a plain click on the selected row leaves nothing selected
        {7, USER_MOD_SHIFT, {3, 4, 5, 6, 7}},
    };
    for (const row &s : steps) {
        clear_notes();
        click_row(s.row - 1, s.modifiers);
        EXPECT_EQ(selected(), s.after) << "click on " << s.row;
        EXPECT_EQ(state()->caret, s.row);
        EXPECT_EQ(focused(), Rows{s.row});
        // Each click is reported once with its row, also when it takes a selection away, so the
        // parent cannot read the note as meaning that the row is selected.
        EXPECT_EQ(selects(), std::vector<WPARAM>{(WPARAM)s.row});
        EXPECT_EQ(GetFocus(), list);
    }
}

TEST_F(ListInputTest, DialogListSelectsOnPressAndMakesTheCaretOnRelease)
{
    setup_style = DIALOG_STYLE;
    fill(6);
    create();
    // The work is split over the two halves of a click: the press selects and takes the capture,
    // and the release moves the caret, notifies the parent and gives the capture back.
    press(20, row_y(2));
    EXPECT_EQ(selected(), Rows{3}) << "at once, on the press";
    EXPECT_TRUE(selects().empty());
    // With the capture the list gets the release even if the pointer has left it by then.
    EXPECT_EQ(GetCapture(), list);
    release(20, row_y(2));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(state()->caret, 3);
    EXPECT_EQ(selected(), Rows{3});
    EXPECT_EQ(selects(), std::vector<WPARAM>{3});
}

TEST_F(ListInputTest, PressesOutsideTheRowsChangeNothingAndNotifyNothing)
{
    // Five rows of 10 below a border of 2 end at 52, so y = 55 is just past them. The x of 0 is a
    // marker, replaced below by a column inside the scroll bar, whose width is known only at run
    // time.
    struct row {
        const char *name;
        int x, y;
    } cases[] = {
        {"scroll bar column", 0, 0},
        {"below the last row", 20, 55},
    };
    for (const row &c : cases) {
        setup_style = STATUS_STYLE;
        fill(5);
        create();
        place(2, 1, {2});
        int x = c.x ? c.x : client_width - GetSystemMetrics(SM_CXVSCROLL) + 1;
        // Sent straight to the list, since the scroll bar is a window of its own and lies over the
        // first of these points.
        SendMessageA(list, WM_LBUTTONDOWN, 0, MAKELPARAM(x, c.y));
        SendMessageA(list, WM_LBUTTONUP, 0, MAKELPARAM(x, c.y));
        EXPECT_EQ(selected(), Rows{2}) << c.name;
        EXPECT_EQ(state()->caret, 2) << c.name;
        EXPECT_TRUE(notes.empty()) << c.name;
        DestroyWindow(parent);
        parent = nullptr;
        later();
    }
}

TEST_F(ListInputTest, TwoQuickPressesOnOneRowAreADoubleClick)
{
    setup_style = STATUS_STYLE;
    fill(8);
    create();
    UINT saved = GetDoubleClickTime();
    SetDoubleClickTime(3600000); // quick enough on any machine
    press(20, row_y(3));
    release(20, row_y(3));
    // The first click selects row 4 and notifies as usual. Its notes are dropped so that what
    // follows belongs to the second click alone.
    clear_notes();
    press(20, row_y(3));
    release(20, row_y(3));
    // The double-click time is a system setting. It is put back before the ASSERT below, which
    // could leave the function early.
    SetDoubleClickTime(saved);
    later();
    std::vector<list_note> d = notes_of(LDUN_DBLCLK);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].lparam, (LPARAM)node(4));
    EXPECT_TRUE(selects().empty()) << "the second release sends nothing";
    // A plain click on the selected row would clear the selection in this kind of list. As the
    // second half of a double click it must not, so that the row acted on stays selected.
    EXPECT_EQ(selected(), Rows{4});

    // Quick presses on two different rows are two clicks.
    SetDoubleClickTime(3600000);
    clear_notes();
    press(20, row_y(1));
    release(20, row_y(1));
    press(20, row_y(5));
    release(20, row_y(5));
    SetDoubleClickTime(saved);
    EXPECT_TRUE(notes_of(LDUN_DBLCLK).empty());
    EXPECT_EQ(selects(), (std::vector<WPARAM>{2, 6}));
}

TEST_F(ListInputTest, DraggingSelectsTheRangeInAMultipleList)
{
    // The press lands on row 2. In the two downward cases row 1 is there from creation: dragging
    // to 5 adds rows 2 to 5, and coming back to 3 takes 4 and 5 off again.
    struct row {
        const char *name;
        uint32_t style;
        UINT modifiers;
        std::vector<int> moves; // rows dragged over, 1-based
        Rows after_drag;
    } cases[] = {
        // Plain toggling list: leaving the press row selects it, the band flips as it grows
        // and shrinks.
        {"toggle list, down", LDUS_MULTISEL, 0, {5}, {1, 2, 3, 4, 5}},
        {"toggle list, down and back", LDUS_MULTISEL, 0, {5, 3}, {1, 2, 3}},
        {"toggle list, up over the press row", LDUS_MULTISEL, 0, {4, 1}, {1, 2}},
        // Extended list: only with Shift held.
        {"extended list without shift", STATUS_STYLE, 0, {5}, {2}},
    };
    for (const row &c : cases) {
        setup_style = c.style;
        fill(10);
        create();
        press(20, row_y(1), c.modifiers);
        for (int r : c.moves)
            headless_mouse(list, WM_MOUSEMOVE, 20, row_y(r - 1), c.modifiers | USER_MOD_LBUTTON);
        run();
        // Checked before the release, so that only the effect of the drag is seen.
        EXPECT_EQ(selected(), c.after_drag) << c.name;
        release(20, row_y(c.moves.back() - 1), c.modifiers);
        DestroyWindow(parent);
        parent = nullptr;
        later();
    }
}

TEST_F(ListInputTest, DraggingBelowTheListScrollsItOneRowAtATime)
{
    setup_style = LDUS_MULTISEL;
    fill(30);
    create();
    press(20, row_y(8));
    // Each move below the client area scrolls by one row, so two moves take the top row from 1 to
    // 3 and the band's last row to 3 + 10 - 1 = 12.
    headless_mouse(list, WM_MOUSEMOVE, 20, client_height + 5, USER_MOD_LBUTTON);
    headless_mouse(list, WM_MOUSEMOVE, 20, client_height + 6, USER_MOD_LBUTTON);
    run();
    EXPECT_EQ(state()->top_row, 3);
    EXPECT_EQ(list_tracking_state()->last_row, 12);
    EXPECT_EQ(GetScrollPos(state()->scroll_bar, SB_CTL), 3);
    release(20, client_height + 6);
    // Position 0 tells the parent that the button came up over no row. A handler must not look it
    // up as a row number, since rows start at 1.
    EXPECT_TRUE(selects() == std::vector<WPARAM>{0}) << "released outside the rows";
}

// The wheel scrolls the list under the pointer by three rows a notch (over its rows or its
// scroll bar, focused or not), within the rows there are, and leaves caret and selection alone.
TEST_F(ListInputTest, WheelScrollsTheListUnderThePointerThreeRowsANotch)
{
    // A notch is three rows, kept within 1 to 21 for 30 rows: from 19 two notches down would reach
    // 25 and stop at 21. Five rows all fit, so the view cannot move.
    struct row {
        const char *name;
        int count, top;
        std::vector<int> notches; // positive: away from the user, up the list
        bool over_scroll_bar;
        int top_after;
    } cases[] = {
        {"one notch down", 30, 1, {-1}, false, 4},
        {"two notches down", 30, 1, {-1, -1}, false, 7},
        {"up from the top stays", 30, 1, {1}, false, 1},
        {"up from row 8", 30, 8, {1}, false, 5},
        {"down stops with the last row at the bottom", 30, 19, {-1, -1}, false, 21},
        {"fewer rows than fit", 5, 1, {-1}, false, 1},
        {"over the scroll bar", 30, 1, {-1}, true, 4},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.name);
        setup_style = LDUS_MULTISEL;
        fill(c.count);
        create();
        place(2, c.top, {2});
        clear_notes();
        int x = c.over_scroll_bar ? client_width - GetSystemMetrics(SM_CXVSCROLL) / 2 : 20;
        for (int n : c.notches)
            headless_wheel(list, x, row_y(1), n * WHEEL_DELTA, 0);
        run();
        EXPECT_EQ(state()->top_row, c.top_after);
        // At top row 19 or 8 the caret on row 2 is out of view, and it must stay there. Only a key
        // or the focus brings it back.
        EXPECT_EQ(state()->caret, 2);
        EXPECT_EQ(selected(), Rows{2});
        EXPECT_TRUE(selects().empty());
        EXPECT_EQ(!draws.empty(), c.top_after != c.top) << "repainted only when it moved";
        DestroyWindow(parent);
        parent = nullptr;
    }
}

TEST_F(ListInputTest, RightButtonSelectsAnUnselectedRowAndNotifies)
{
    // An unselected row replaces the selection, while a row within it keeps all of it, so that a
    // command can apply to several rows. With Ctrl an existing selection is left alone even if the
    // row is outside it, and the row is selected only when there is none.
    struct row {
        Rows selection;
        int row;
        UINT modifiers;
        Rows after;
    } cases[] = {
        {{2}, 4, 0, {4}},
        {{4, 5}, 4, 0, {4, 5}},
        {{2}, 4, USER_MOD_CONTROL, {2}},
        {{}, 4, USER_MOD_CONTROL, {4}},
    };
    for (const row &c : cases) {
        setup_style = STATUS_STYLE;
        fill(10);
        create();
        place(1, 1, c.selection);
        headless_mouse(list, WM_RBUTTONDOWN, 20, row_y(c.row - 1), c.modifiers);
        headless_mouse(list, WM_RBUTTONUP, 20, row_y(c.row - 1), c.modifiers);
        run();
        EXPECT_EQ(selected(), c.after);
        ASSERT_EQ(notes_of(LDUN_RBUTTON).size(), 1u);
        EXPECT_EQ(GET_Y_LPARAM(notes_of(LDUN_RBUTTON)[0].lparam), row_y(c.row - 1));
        DestroyWindow(parent);
        parent = nullptr;
    }
}

// ---- the owner's lock --------------------------------------------------------------------------
struct probe {
    CRITICAL_SECTION *section;
    // A pair of auto-reset events: the draw routine sets the first and waits on the second, the
    // helper thread does the reverse. Each resets when its wait is met, so the same pair serves
    // both rounds.
    HANDLE asked, answered;
    BOOL other_thread_entered;
};

// Runs on a second thread, because a critical section lets its owner enter again and a try from
// the painting thread would prove nothing. It tries instead of waiting: the draw routine stands
// still until the answer comes, so waiting for the lock would hang both.
DWORD try_the_lock(LPVOID arg)
{
    probe *p = (probe *)arg;
    WaitForSingleObject(p->asked, INFINITE);
    p->other_thread_entered = TryEnterCriticalSection(p->section);
    if (p->other_thread_entered)
        LeaveCriticalSection(p->section);
    SetEvent(p->answered);
    return 0;
}

// The probe for the next row drawn, or null when drawing should not stop. It is a global so that
// the draw routine, a plain function, can reach it.
probe *g_probe = nullptr;

int probing_draw(item_node *, HDC, const RECT *, int, LONG_PTR)
{
    if (g_probe) {
        SetEvent(g_probe->asked);
        WaitForSingleObject(g_probe->answered, INFINITE);
        // Only the first row asks. The helper thread answers once and ends, so a second row would
        // wait forever.
        g_probe = nullptr;
    }
    return 1;
}

TEST_F(ListInputTest, OwnersLockIsHeldWhileTheControlPaints)
{
    setup_draw = probing_draw;
    fill(5);
    create();
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // A wParam of 0 names a plain critical section. A watched section is passed with 1, as in the
    // last test.
    EXPECT_EQ(SendMessageA(list, LDU_SETLOCK, 0, (LPARAM)&section), 0);
    // The result starts as TRUE, the failing value, so the check passes only if the helper thread
    // really ran and was kept out.
    probe p = {&section, CreateEventA(nullptr, FALSE, FALSE, nullptr),
               CreateEventA(nullptr, FALSE, FALSE, nullptr), TRUE};
    HANDLE thread = CreateThread(nullptr, 0, try_the_lock, &p, 0, nullptr);
    g_probe = &p;
    // The rows must be drawn before this call returns. The wait that follows ends only after a row
    // has signalled the helper thread.
    SendMessageA(list, LDU_REFRESH, 0, 0);
    WaitForSingleObject(thread, INFINITE);
    EXPECT_FALSE(p.other_thread_entered) << "another thread got the lock while a row was drawn";
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    LeaveCriticalSection(&section);
    // Without the lock the same probe gets in.
    SendMessageA(list, LDU_SETLOCK, 0, 0);
    HANDLE again = CreateThread(nullptr, 0, try_the_lock, &p, 0, nullptr);
    g_probe = &p;
    SendMessageA(list, LDU_REFRESH, 0, 0);
    WaitForSingleObject(again, INFINITE);
    EXPECT_TRUE(p.other_thread_entered);
    CloseHandle(thread);
    CloseHandle(again);
    CloseHandle(p.asked);
    CloseHandle(p.answered);
    DeleteCriticalSection(&section);
}

struct mutator {
    item_list *rows;
    watched_section *lock;
    HWND list;
    int rounds;
};

// Rows refer to these three strings, and the drawing check compares addresses, so a row with any
// other data pointer stands out at once.
const char *const k_texts[] = {"alpha", "beta", "gamma"};

// Adds one row a round and takes the first away above six, so the list changes at both ends while
// the other thread draws it. Append and remove happen under one hold of the lock, so seven rows
// are never seen outside it.
DWORD change_the_list(LPVOID arg)
{
    mutator *m = (mutator *)arg;
    for (int i = 0; i < m->rounds; i++) {
        watched_section_enter(m->lock, 7);
        item_list_append(m->rows, k_texts[i % 3], 0, 1);
        if (m->rows->count > 6)
            item_list_remove(m->rows, m->rows->first);
        watched_section_leave(m->lock);
        // The lock is let go before the message: the control's thread takes it to answer.
        SendMessageA(m->list, i % 2 ? LDU_REFRESH : LDU_SHOWITEM, 1, 0);
    }
    return 0;
}

int checking_draw(item_node *node, HDC dc, const RECT *rect, int selected, LONG_PTR)
{
    const char *text = (const char *)node->data;
    // A node that a concurrent remove freed would show here (and to the sanitizers).
    EXPECT_TRUE(text == k_texts[0] || text == k_texts[1] || text == k_texts[2]);
    return default_row_draw(node, dc, rect, selected, 0);
}

TEST_F(ListInputTest, ListChangedByAnotherThreadUnderAWatchedSection)
{
    setup_draw = checking_draw;
    fill(0);
    create();
    watched_section lock;
    watched_section_init(&lock, 0, nullptr, 0);
    // From here on the control takes this lock itself when it walks the rows, so the owner's
    // changes and the drawing exclude each other.
    SendMessageA(list, LDU_SETLOCK, 1, (LPARAM)&lock);
    EXPECT_EQ(state()->lock_kind, 1);
    mutator m = {&rows, &lock, list, 300};
    HANDLE thread = CreateThread(nullptr, 0, change_the_list, &m, 0, nullptr);
    // The thread is polled with a timeout of 0 and not waited for. Its messages are answered on
    // this thread, so a blocking wait here would stop both.
    while (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) {
        run();
        // This thread competes for the lock as well and asks for a full repaint each time round,
        // so that drawing often meets a change in progress.
        watched_section_enter(&lock, 8);
        InvalidateRect(list, nullptr, TRUE);
        watched_section_leave(&lock);
        Sleep(0);
    }
    run();
    CloseHandle(thread);
    // 300 rounds append 300 rows, and the limit leaves the last 6 of them.
    EXPECT_EQ(rows.count, 6);
    // Zero means that no thread is left holding the section: each enter, by the worker, this loop
    // or the control, was matched by a leave.
    EXPECT_EQ(lock.owner_reference, 0);
    // The section is a local variable and the window outlives it, so the control has to let go of
    // it before the function ends.
    SendMessageA(list, LDU_SETLOCK, 0, 0);
}
} // namespace
