// The list control driven through its messages and through input injected into the headless
// display.
#include "list_test_fixture.h"

#include <string.h>

#include "controls/control_drawing.h"
#include "support/tagged_alloc.h"

namespace {
using Rows = std::set<int>;

class ListTest : public ListFixture {};

// ---- setup, reset, refresh ---------------------------------------------------------------------
TEST_F(ListTest, CreationAsksTheParentAndSelectsTheFirstRowWhenNoneIs)
{
    // Row 1 is selected only when no row came in selected: 3 rows with row 2 preselected keep {2},
    // and an empty list has nothing to select.
    struct row {
        int count;
        Rows preselected, expected;
    } cases[] = {
        {2, {}, {1}},
        {3, {}, {1}},
        {3, {2}, {2}},
        {0, {}, {}},
    };
    for (const row &c : cases) {
        fill(c.count);
        for (int p : c.preselected)
            node(p)->flags |= LDUF_SELECTED;
        // Cleared before the windows are made, so that the single LDU_SETUP counted below belongs
        // to this round's creation.
        notes.clear();
        // Both windows are made directly here to give the list a known control id, 42, which has
        // to come back as the wParam of LDU_SETUP.
        parent = CreateWindowExA(0, "ListTestParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200,
                                 nullptr, nullptr, nullptr, nullptr);
        list = CreateWindowExA(0, LIST_CLASS_NAME, "", WS_CHILD | WS_VISIBLE, 0, 0, 120, 100,
                               parent, (HMENU)42, nullptr, nullptr);
        ASSERT_TRUE(list);
        ASSERT_EQ(notes_of(LDU_SETUP).size(), 1u);
        EXPECT_EQ(notes_of(LDU_SETUP)[0].wparam, 42u);
        EXPECT_EQ(selected(), c.expected) << c.count << " rows";
        list_state *st = state();
        // Rows are numbered from 1, and caret, anchor and top row start at 1 even when the list is
        // empty or when the selected row is another one, as with row 2 in the third case.
        EXPECT_EQ(st->caret, 1);
        EXPECT_EQ(st->anchor, 1);
        EXPECT_EQ(st->top_row, 1);
        EXPECT_EQ(st->user_data, 77);
        EXPECT_TRUE(st->scroll_bar && GetParent(st->scroll_bar) == list);
        EXPECT_EQ(ama_tag_count(AMA_TAG_LIST_STATE), 1u);
        EXPECT_EQ(ama_tag_count(AMA_TAG_LIST_SETUP), 0u)
            << "the setup record lives only during creation";
        DestroyWindow(parent);
        parent = nullptr;
        // Destroying the parent destroys the child list with it, and the list's state has to be
        // freed on that path too. A leak in one round would also upset the count of 1 in the next.
        EXPECT_EQ(ama_tag_count(AMA_TAG_LIST_STATE), 0u);
    }
}

TEST_F(ListTest, ParentWithoutAListLeavesTheControlInert)
{
    // The parent answers the setup request without naming a list. The control must still be
    // created and keep its state, but with a null list pointer that each later message has to cope
    // with.
    setup_gives_list = false;
    fill(3);
    create();
    ASSERT_TRUE(state());
    EXPECT_EQ(state()->list, nullptr);
    EXPECT_EQ(GetWindow(list, GW_CHILD), nullptr) << "no scroll bar";
    SetFocus(list);
    key(VK_DOWN);
    SendMessageA(list, WM_CHAR, 'a', 0);
    // The node is a real one from the fixture's rows, yet the control was never given those rows,
    // so it must not select it.
    SendMessageA(list, LDU_SHOWITEM, 1, (LPARAM)node(2));
    EXPECT_EQ(selected(), Rows{});
    // Characters still reach the parent; nothing else does.
    ASSERT_EQ(notes_of(LDUN_KEY).size(), 1u);
    EXPECT_EQ(notes_of(LDUN_KEY)[0].wparam, (WPARAM)'a');
    EXPECT_TRUE(notes_of(LDUN_SELECT).empty());
    InvalidateRect(list, nullptr, TRUE);
    run();
    EXPECT_FALSE(notes_of(LDUN_PAINT).empty()) << "an inert list still asks before it paints";
    // The setup record has to be freed on this path as well, although the setup brought no list.
    EXPECT_EQ(ama_tag_count(AMA_TAG_LIST_SETUP), 0u);
}

TEST_F(ListTest, RowHeightFromTheFontAndVisibleRowsFromTheHeightLessTheBorder)
{
    HFONT font =
        CreateFontA(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
    // The expected height is measured with the same font on a screen context instead of being
    // written down, so the test holds whatever face the font mapper picks.
    HDC probe = GetDC(nullptr);
    SelectObject(probe, font);
    TEXTMETRICA tm;
    GetTextMetricsA(probe, &tm);
    ReleaseDC(nullptr, probe);
    // Row height is the character height plus the external leading, the gap the font asks for
    // between lines.
    const int h = tm.tmHeight + tm.tmExternalLeading;
    ASSERT_GT(h, 0);
    struct row {
        uint32_t style;
        int border;
    } cases[] = {
        {0, 0},
        {LDUS_BORDER, 1},
        {LDUS_BORDER | LDUS_3D, 2},
        {LDUS_3D, 0}, // the border is subtracted only with LDUS_BORDER
    };
    for (const row &c : cases) {
        // A row height of 0 from the parent makes the control work the height out from the font.
        // Any other value would be used as given and the font would not matter.
        setup_row_height = 0;
        setup_font = font;
        setup_style = c.style;
        fill(40);
        create();
        EXPECT_EQ(state()->row_height, h);
        // The border comes off at top and bottom, and the division drops a partly visible row:
        // with rows of 13 pixels and a border of 2, 96 / 13 gives 7.
        EXPECT_EQ(state()->visible_rows, (100 - 2 * c.border) / h) << "style " << c.style;
        DestroyWindow(parent);
        parent = nullptr;
    }
    // The font is shared by the lists of all four rounds, so it is deleted after the last of them
    // is gone.
    DeleteObject(font);
}

TEST_F(ListTest, FontMessagesChangeTheRowHeightUnlessTheFontIsFixed)
{
    HFONT big =
        CreateFontA(-30, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
    // LDUS_FIXEDFONT makes the control ignore the general WM_SETFONT, while its own LDU_SETFONT
    // still gets through, so an owner can change the font of a list that dialog code cannot.
    struct row {
        UINT message;
        uint32_t style;
        bool changes;
    } cases[] = {
        {WM_SETFONT, 0, true},
        {WM_SETFONT, LDUS_FIXEDFONT, false},
        {LDU_SETFONT, LDUS_FIXEDFONT, true},
    };
    for (const row &c : cases) {
        setup_style = c.style;
        fill(20);
        create();
        SendMessageA(list, c.message, (WPARAM)big, 1);
        EXPECT_EQ((HFONT)SendMessageA(list, WM_GETFONT, 0, 0), c.changes ? big : nullptr);
        // The fixture's rows are 10 pixels high, so any other height shows that the new font was
        // measured. The count of visible rows has to be worked out again with it.
        EXPECT_EQ(state()->row_height != 10, c.changes);
        EXPECT_EQ(state()->visible_rows, 100 / state()->row_height);
        DestroyWindow(parent);
        parent = nullptr;
    }
    DeleteObject(big);
}

TEST_F(ListTest, ScrollBarFollowsTheCountAndTheVisibleRows)
{
    // A height of 100 with rows of 10 shows 10 rows, so 11 is the smallest count that needs the
    // bar and 10 the largest that does not.
    struct row {
        int count;
        bool enabled;
    } cases[] = {{50, true}, {11, true}, {10, false}, {3, false}};
    for (const row &c : cases) {
        fill(c.count);
        create();
        HWND bar = state()->scroll_bar;
        EXPECT_EQ(IsWindowEnabled(bar) != 0, c.enabled) << c.count << " rows";
        if (c.enabled) {
            SCROLLINFO info = {sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
            GetScrollInfo(bar, SB_CTL, &info);
            // Range 1 to 50 with a page of 10 lets the bar travel to 50 - 10 + 1 = 41, which is
            // also the last top row that fills the view.
            EXPECT_EQ(info.nMin, 1);
            EXPECT_EQ(info.nMax, c.count);
            EXPECT_EQ(info.nPage, 10u);
            EXPECT_EQ(info.nPos, 1);
        }
        // The bar sits in the client's right column, the row area ends where it starts.
        RECT br, lr;
        GetWindowRect(bar, &br);
        GetWindowRect(list, &lr);
        EXPECT_EQ(br.right, lr.right);
        EXPECT_EQ(br.right - br.left, GetSystemMetrics(SM_CXVSCROLL));
        DestroyWindow(parent);
        parent = nullptr;
    }
}

TEST_F(ListTest, ThreeDimensionalBorderPutsTheScrollBarInsideIt)
{
    setup_style = LDUS_BORDER | LDUS_3D;
    fill(30);
    create();
    RECT br;
    GetWindowRect(state()->scroll_bar, &br);
    POINT origin = {0, 0};
    // GetWindowRect answers in screen coordinates, so the list's client origin is taken off to
    // compare with client sizes. The 3-D frame is 2 pixels wide, and the bar must leave it free at
    // the right, top and bottom.
    ClientToScreen(list, &origin);
    EXPECT_EQ(br.right - origin.x, client_width - 2);
    EXPECT_EQ(br.top - origin.y, 2);
    EXPECT_EQ(br.bottom - origin.y, client_height - 2);
}

TEST_F(ListTest, ScrollBarRequestBringsAShrunkenListBackToTheTop)
{
    fill(3);
    create();
    // Written straight into the state to stand for a list that lost rows while scrolled down: all
    // 3 rows fit, so a top row of 5 is no longer valid.
    state()->top_row = 5;
    SendMessageA(list, LDU_SCROLLBAR, 0, 0);
    EXPECT_EQ(state()->top_row, 1);
    MSG m;
    // Looked at without removing it, so that the refresh is still in the queue for run() to carry
    // out.
    EXPECT_TRUE(PeekMessageA(&m, list, LDU_REFRESH, LDU_REFRESH, PM_NOREMOVE))
        << "a refresh is posted";
    // The first refresh must be out of the queue before the second request. Otherwise the last
    // check would find the old message and not show that an unchanged top row posts nothing.
    run();
    SendMessageA(list, LDU_SCROLLBAR, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(state()->scroll_bar));
    EXPECT_FALSE(PeekMessageA(&m, list, LDU_REFRESH, LDU_REFRESH, PM_NOREMOVE));
}

TEST_F(ListTest, VerticalScrollCodesMoveTheTopRow)
{
    // With 50 rows and 10 visible the top row stays within 1 to 41. Page down moves by 9, keeping
    // one old row in view (1 to 10), while page up moves by the full 10 (15 to 5). From 38 a page
    // down would reach 47 and stops at 41.
    struct row {
        int start_top;
        WPARAM code;
        int top;
        int bar; // the scroll bar's position afterwards; 0: as before
    } cases[] = {
        {1, SB_LINEDOWN, 2, 2},
        {5, SB_LINEUP, 4, 4},
        {1, SB_LINEUP, 1, 0},
        {41, SB_LINEDOWN, 41, 0}, // the last row is already visible
        {1, SB_PAGEDOWN, 10, 10},
        {38, SB_PAGEDOWN, 41, 41},
        {15, SB_PAGEUP, 5, 5},
        {5, SB_PAGEUP, 1, 1},
        {1, MAKEWPARAM(SB_THUMBPOSITION, 30), 30, 30},
        {1, MAKEWPARAM(SB_THUMBTRACK, 20), 20, 0}, // the bar keeps its own position
        {30, SB_TOP, 1, 1},
        {1, SB_BOTTOM, 41, 41},
        {7, SB_ENDSCROLL, 7, 0},
    };
    fill(50);
    create();
    for (const row &c : cases) {
        state()->top_row = c.start_top;
        // Top row and bar position are set together, since a case with bar 0 expects the bar to be
        // exactly where it was put here.
        SetScrollPos(state()->scroll_bar, SB_CTL, c.start_top, FALSE);
        EXPECT_EQ(SendMessageA(list, WM_VSCROLL, c.code, 0), 0);
        run();
        EXPECT_EQ(state()->top_row, c.top) << "code " << LOWORD(c.code) << " from " << c.start_top;
        EXPECT_EQ(GetScrollPos(state()->scroll_bar, SB_CTL), c.bar ? c.bar : c.start_top)
            << "code " << LOWORD(c.code);
    }
}

TEST_F(ListTest, ShowItemSelectsScrollsIntoViewAndRefreshesWhenItMoved)
{
    fill(50);
    create();
    // Each case starts from the view the one before left. Row 30 lies below rows 1-10 and becomes
    // the last visible, top 30 - 10 + 1 = 21. Row 5 lies above and becomes the top. Row 7 is
    // already in view, so nothing moves, and a refresh is posted only when wParam is 3 instead of
    // 1.
    struct row {
        int position; // 0: lParam 0, the last node
        WPARAM how;
        int top;
        bool refresh_posted;
    } cases[] = {
        {30, 1, 21, true}, {5, 1, 5, true}, {7, 1, 5, false}, {7, 3, 5, true}, {0, 1, 41, true},
    };
    for (const row &c : cases) {
        SendMessageA(list, LDU_SHOWITEM, c.how, c.position ? (LPARAM)node(c.position) : 0);
        int expected = c.position ? c.position : 50;
        MSG m;
        // Checked before run(), which would consume the posted refresh. The run() at the end of
        // the round empties the queue for the next case.
        EXPECT_EQ(PeekMessageA(&m, list, LDU_REFRESH, LDU_REFRESH, PM_NOREMOVE) != 0,
                  c.refresh_posted)
            << "row " << expected;
        EXPECT_EQ(state()->top_row, c.top) << "row " << expected;
        EXPECT_EQ(state()->caret, expected);
        EXPECT_EQ(selected(), Rows{expected});
        EXPECT_EQ(focused(), Rows{expected});
        run();
    }
}

TEST_F(ListTest, ShowItemInAMultipleSelectionListKeepsTheSelectionUnlessExclusive)
{
    setup_style = LDUS_MULTISEL | LDUS_PRESSSELECT;
    fill(20);
    create();
    // place takes the caret, the top row and the selected rows. A wParam of 0 then adds row 8 to
    // these, and a wParam of 1 drops them all in favour of row 9.
    place(2, 1, {2, 3});
    SendMessageA(list, LDU_SHOWITEM, 0, (LPARAM)node(8));
    EXPECT_EQ(selected(), (Rows{2, 3, 8}));
    SendMessageA(list, LDU_SHOWITEM, 1, (LPARAM)node(9));
    EXPECT_EQ(selected(), Rows{9});
}

TEST_F(ListTest, ShowItemForANodeOutsideTheListOrInAnEmptyListDoesNothing)
{
    fill(0);
    create();
    // An lParam of 0 means the last node, and an empty list has none, so the caret has to stay at
    // 1.
    SendMessageA(list, LDU_SHOWITEM, 1, 0);
    EXPECT_EQ(state()->caret, 1);
    // This node lives on the stack and belongs to no list. The control has to find out that it is
    // not among its rows before it moves the caret or writes selection flags into it.
    item_node stranger = {};
    stranger.stamp = 9;
    fill(3);
    SendMessageA(list, LDU_SHOWITEM, 1, (LPARAM)&stranger);
    EXPECT_EQ(state()->caret, 1);
    EXPECT_EQ(stranger.flags, 0);
}

TEST_F(ListTest, RefreshClampsTheCaretAndReselectsTheFocusedCaretRow)
{
    setup_style = LDUS_MULTISEL | LDUS_PRESSSELECT;
    fill(10);
    create();
    SetFocus(list);
    run();
    place(8, 1, {2, 5, 8});
    // Removed from the highest position down, because node() looks rows up by position: taking out
    // row 8 first would turn row 9 into row 8 and the next calls would hit the wrong rows.
    item_list_remove(&rows, node(10));
    item_list_remove(&rows, node(9));
    item_list_remove(&rows, node(8));
    // The caret stood on row 8 and 7 rows are left, so it is clamped to 7. With wParam 0 the
    // selection is left as it is: 2 and 5 survive, and row 8's mark went with its node.
    SendMessageA(list, LDU_REFRESH, 0, 0);
    EXPECT_EQ(state()->caret, 7);
    EXPECT_EQ(selected(), (Rows{2, 5}));
    SendMessageA(list, LDU_REFRESH, 1, 0);
    EXPECT_EQ(selected(), Rows{7}) << "exactly the caret row, even with multiple selection";
    EXPECT_EQ(focused(), Rows{7});

    fill(0);
    SendMessageA(list, LDU_REFRESH, 0, 0);
    // An empty list clamps the caret to 1 and not to its count of 0, so the row numbering from 1
    // still holds.
    EXPECT_EQ(state()->caret, 1);
    EXPECT_FALSE(IsWindowEnabled(state()->scroll_bar));
}

TEST_F(ListTest, ResetStartsAgainFromTheFirstRowOfTheSameOrAnotherList)
{
    fill(50);
    create();
    SendMessageA(list, LDU_SHOWITEM, 1, (LPARAM)node(30));
    run();
    // An lParam of 0 means the list already in use. A pointer to another list, as further down,
    // replaces it.
    SendMessageA(list, LDU_RESET, 0, 0);
    EXPECT_EQ(state()->list, &rows);
    EXPECT_EQ(state()->caret, 1);
    EXPECT_EQ(state()->top_row, 1);

    item_list other = ITEM_LIST_INITIALIZER(sizeof(char *), ITEM_REF, 0);
    item_list_append(&other, "other", 0, 1);
    // Drawings of the old rows are dropped, so that the first one recorded afterwards must come
    // from the new list.
    draws.clear();
    SendMessageA(list, LDU_RESET, 0, (LPARAM)&other);
    run();
    EXPECT_EQ(state()->list, &other);
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws[0].node, other.first);
    // The control holds a pointer to the local list, so it is turned back to the fixture's rows
    // before that list is cleared and goes out of scope.
    SendMessageA(list, LDU_RESET, 0, (LPARAM)&rows);
    item_list_clear(&other);
}

// A list that follows its end (the status history): a new last row is scrolled to only when the
// view was at the end and the user has selected nothing; it is never selected itself.
TEST_F(ListTest, FollowingListScrollsToNewRowsOnlyAtTheEndAndWithoutASelection)
{
    setup_style = LDUS_MULTISEL | LDUS_PRESSSELECT;
    // With 30 rows the end of the view is top row 21. Two new rows make 32, and following them
    // gives 32 - 10 + 1 = 23. A selection, or a view scrolled back to 5, must keep the top row
    // where it was.
    struct row {
        const char *name;
        int top;        // where the user left the view (30 rows, 10 visible)
        Rows selection; // what the user selected
        int added;      // rows appended, each shown as status_print shows it
        int top_after;
    } cases[] = {
        {"at the end, nothing selected: follows", 21, {}, 2, 23},
        {"at the end with a selection: stays", 21, {25}, 2, 21},
        {"scrolled back: stays", 5, {}, 2, 5},
        {"short list fills before it scrolls", 1, {}, 0, 1},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.added || c.top > 1 ? 30 : 4);
        create();
        // Switching following on also drops the selection that creation made. Left in place, it
        // would count as the user's and the list would not follow.
        SendMessageA(list, LDU_FOLLOWEND, 1, 0);
        EXPECT_EQ(selected(), Rows{}) << "the creation's selection is not the user's";
        SendMessageA(list, LDU_SHOWITEM, 1, 0);
        run();
        SendMessageA(list, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, c.top), 0);
        // The caret and top row are passed back unchanged, so only the selection is altered.
        place(state()->caret, state()->top_row, c.selection);
        static const char *const added[] = {"new 1", "new 2"};
        for (int i = 0; i < c.added; i++) {
            item_list_append(&rows, added[i], 0, 1);
            // In a list that does not follow, a wParam of 1 would select the new row and scroll to
            // it regardless. Here the same message may at most scroll, which the unchanged
            // selection below confirms.
            SendMessageA(list, LDU_SHOWITEM, 1, (LPARAM)rows.last);
            run();
        }
        EXPECT_EQ(state()->top_row, c.top_after);
        EXPECT_EQ(selected(), c.selection);
        EXPECT_EQ(GetScrollPos(state()->scroll_bar, SB_CTL), c.top_after);
        DestroyWindow(parent);
        parent = nullptr;
    }
}

// When the oldest rows go (LDU_RESET after they were removed), a following list keeps showing
// the rows it showed, or stays at the end; a plain list starts again at row 1.
TEST_F(ListTest, FollowingListKeepsItsViewWhenTheOldestRowsGo)
{
    // Losing 5 rows at the front shifts the numbers down by 5: top 11 becomes 6, and 31 becomes
    // 26, which is again the end for 35 rows. Top 3 would become -2 and stops at 1.
    struct row {
        const char *name;
        int top;
        int top_after; // 5 of the 40 rows removed from the front
    } cases[] = {
        {"looking at rows 11-20", 11, 6},
        {"at the end", 31, 26},
        {"looking at a row that went", 3, 1},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.name);
        fill(40);
        create();
        SendMessageA(list, LDU_FOLLOWEND, 1, 0);
        SendMessageA(list, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, c.top), 0);
        run();
        for (int i = 0; i < 5; i++)
            item_list_remove(&rows, rows.first);
        // The rows are already gone when the message arrives. The control has to work out the
        // shift by itself, as the message carries no count.
        SendMessageA(list, LDU_RESET, 0, 0);
        run();
        EXPECT_EQ(state()->top_row, c.top_after);
        DestroyWindow(parent);
        parent = nullptr;
    }
}

// A list made taller while it shows its last rows scrolls back, so that no blank rows show
// below the last one while earlier ones are hidden.
TEST_F(ListTest, GrowingTallerAtTheEndBringsEarlierRowsIntoView)
{
    fill(30);
    create();
    SendMessageA(list, WM_VSCROLL, SB_BOTTOM, 0);
    run();
    ASSERT_EQ(state()->top_row, 21);
    // At 150 pixels the list shows 15 rows. Top row 21 would leave 5 blank ones below row 30, so
    // it goes back to 30 - 15 + 1 = 16, and row 30 is drawn at 14 * 10 = 140.
    SetWindowPos(list, nullptr, 0, 0, client_width, client_height + 50, SWP_NOMOVE | SWP_NOZORDER);
    run();
    EXPECT_EQ(state()->visible_rows, 15);
    EXPECT_EQ(state()->top_row, 16);
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws.back().node, node(30)) << "the last row drawn at the bottom";
    EXPECT_EQ(draws.back().rect.top, 140);
}

// An empty list that has the focus shows the focus mark where its first row would be.
TEST_F(ListTest, EmptyListShowsTheFocusWhereItsFirstRowWouldBe)
{
    fill(0);
    create();
    const COLORREF background = GetSysColor(COLOR_WINDOW);
    int right = client_width - GetSystemMetrics(SM_CXVSCROLL);
    // Counts the pixels that differ from the background in the topmost line of the row area. The
    // scroll bar's columns are left out, since they would differ in any case.
    auto marked = [&] {
        int n = 0;
        for (int x = 0; x < right; x++)
            n += pixel(x, 0) != background;
        return n;
    };
    run();
    EXPECT_EQ(marked(), 0);
    SetFocus(list);
    run();
    // The mark is dotted, so only part of the edge changes colour and the count has a lower bound
    // instead of an exact value.
    EXPECT_GT(marked(), 10);
    int left_edge = 0;
    // The left edge is checked as well over the 10 pixels of one row, to tell an outline from a
    // single line along the top.
    for (int y = 0; y < 10; y++)
        left_edge += pixel(0, y) != background;
    EXPECT_GT(left_edge, 2);
    SetFocus(parent);
    run();
    EXPECT_EQ(marked(), 0);
}

// ---- painting ----------------------------------------------------------------------------------
TEST_F(ListTest, PaintCallsTheDrawRoutineForEachVisibleRowInItsRectangle)
{
    // The single border takes nothing off the right edge of a row beyond the scroll bar. The 3-D
    // frame takes 2 pixels more, because the bar itself stands inside the frame.
    struct row {
        uint32_t style;
        int border;
        int right_inset; // besides the scroll bar
    } cases[] = {
        {0, 0, 0},
        {LDUS_BORDER, 1, 0},
        {LDUS_BORDER | LDUS_3D, 2, 2},
    };
    for (const row &c : cases) {
        setup_style = c.style;
        fill(25);
        create();
        state()->top_row = 4;
        InvalidateRect(list, nullptr, TRUE);
        run();
        // Only whole rows are drawn: 100 pixels give 10, while 98 or 96 within a border give 9.
        int visible = (100 - 2 * c.border) / 10;
        ASSERT_EQ(draws.size(), (size_t)visible) << "style " << c.style;
        for (int i = 0; i < visible; i++) {
            // Drawing starts at the top row, set to 4 above, and goes down the list. The
            // rectangles start at the border and join without gaps.
            EXPECT_EQ(draws[i].node, node(4 + i));
            EXPECT_EQ(draws[i].rect.left, c.border);
            EXPECT_EQ(draws[i].rect.top, c.border + 10 * i);
            EXPECT_EQ(draws[i].rect.bottom, c.border + 10 * (i + 1));
            EXPECT_EQ(draws[i].rect.right,
                      client_width - GetSystemMetrics(SM_CXVSCROLL) - c.right_inset);
        }
        DestroyWindow(parent);
        parent = nullptr;
    }
}

TEST_F(ListTest, ParentThatPaintsItselfGetsNoRowsDrawn)
{
    fill(5);
    create();
    // With this reply the parent claims the painting for itself. It gets the list window and the
    // item list in the message, all it needs to draw the rows, and the draw routine must not be
    // called.
    paint_reply = LDUN_PAINT_HANDLED;
    InvalidateRect(list, nullptr, TRUE);
    run();
    ASSERT_EQ(notes_of(LDUN_PAINT).size(), 1u);
    EXPECT_EQ(notes_of(LDUN_PAINT)[0].wparam, (WPARAM)list);
    EXPECT_EQ(notes_of(LDUN_PAINT)[0].lparam, (LPARAM)&rows);
    EXPECT_TRUE(draws.empty());
}

TEST_F(ListTest, PixelsOfSelectedRowsFocusMarkBordersAndTheEmptyArea)
{
    setup_style = LDUS_BORDER;
    fill(4);
    create();
    place(3, 1, {2});
    // place changes only the recorded state, so a refresh is needed before the pixels can show it.
    SendMessageA(list, LDU_REFRESH, 0, 0);
    const COLORREF white = RGB(255, 255, 255), blue = RGB(0, 0, 128);
    // Row p spans y = 1 + 10 (p - 1) .. 10 p, x = 1 .. right of the rows.
    int right = client_width - GetSystemMetrics(SM_CXVSCROLL);
    EXPECT_EQ(pixel(0, 0), RGB(0, 0, 0)) << "the outline in the context's pen";
    EXPECT_EQ(pixel(0, 50), RGB(0, 0, 0));
    EXPECT_EQ(pixel(1, 5), white);
    EXPECT_EQ(pixel(1, 11), blue) << "row 2 selected";
    EXPECT_EQ(pixel(right - 1, 20), blue);
    EXPECT_EQ(pixel(right - 1, 15), blue);
    EXPECT_EQ(pixel(right - 3, 23), white) << "row 3 starts below";
    // The focus mark of row 3: a dotted outline, so some pixels of its edges differ.
    int marked = 0, interior = 0;
    for (int x = 1; x < right; x++) {
        marked += pixel(x, 21) != white;
        interior += x > 2 && x < right - 2 && pixel(x, 25) != white;
    }
    EXPECT_NE(pixel(1, 25), white) << "left edge of the mark";
    EXPECT_GT(marked, 10);
    EXPECT_EQ(interior, 0);
    EXPECT_EQ(pixel(30, 60), GetSysColor(COLOR_WINDOW)) << "below the last row: the class brush";

    // Losing the focus takes the mark off; gaining it puts it back.
    SetFocus(list);
    run();
    SetFocus(parent);
    run();
    EXPECT_EQ(focused(), Rows{});
    marked = 0;
    for (int x = 1; x < right; x++)
        marked += pixel(x, 21) != white;
    EXPECT_EQ(marked, 0);
}

TEST_F(ListTest, DefaultRowRoutineInvertsSelectedRows)
{
    setup_draw = default_row_draw;
    fill(3);
    create();
    int right = client_width - GetSystemMetrics(SM_CXVSCROLL);
    COLORREF window = GetSysColor(COLOR_WINDOW);
    // Inverting turns each colour channel c into 255 - c, so the expected colour follows from the
    // window colour whatever the system colours are.
    COLORREF inverted =
        RGB(255 - GetRValue(window), 255 - GetGValue(window), 255 - GetBValue(window));
    // Sampled next to the scroll bar, where the short row texts do not reach, so the pixel shows
    // the background alone.
    EXPECT_EQ(pixel(right - 2, 5), inverted) << "row 1, selected at creation";
    EXPECT_EQ(pixel(right - 2, 15), window);
    int ink = 0;
    for (int x = 0; x < 40; x++)
        for (int y = 10; y < 20; y++)
            ink += pixel(x, y) != window;
    EXPECT_GT(ink, 5) << "the text of row 2";
}

TEST_F(ListTest, SnapshotOfAStatusStyleList)
{
    setup_style = 0x127;
    // A lambda without captures converts to the plain function pointer the control expects. It
    // fills the row first, which sets the colours, and draws the focus rectangle last so that the
    // text's opaque background does not cover it.
    setup_draw = [](item_node *node, HDC dc, const RECT *rect, int selected, LONG_PTR) -> int {
        fill_row_background(dc, rect, selected);
        const char *text = (const char *)node->data;
        ExtTextOutA(dc, rect->left, rect->top, ETO_OPAQUE | ETO_CLIPPED, rect, text,
                    (UINT)strlen(text), nullptr);
        if (node->flags & LDUF_FOCUS)
            DrawFocusRect(dc, rect);
        return 1;
    };
    setup_row_height = 0;
    setup_font =
        CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
    client_width = 200;
    fill(20);
    create();
    SendMessageA(list, LDU_SHOWITEM, 1, (LPARAM)node(4));
    run();
    // Row 6 is marked directly in its node, as a second selected row next to row 4, which
    // LDU_SHOWITEM selected. The refresh then brings it to the screen.
    node(6)->flags |= LDUF_SELECTED;
    SendMessageA(list, LDU_REFRESH, 0, 0);
    ASSERT_TRUE(headless_snapshot(list, "ui_list.png"));
    // The sunken frame: shadow top-left, white bottom-right; the highlighted row 4.
    EXPECT_EQ(pixel(0, 0), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(pixel(5, client_height - 1), RGB(255, 255, 255));
    // Row 4 starts 3 row heights below the 2 pixel frame. One pixel further down and far to the
    // right is clear of the focus rectangle's top edge and of the text.
    EXPECT_EQ(pixel(client_width - 30, 2 + 3 * state()->row_height + 1),
              GetSysColor(COLOR_HIGHLIGHT));
    DeleteObject(setup_font);
}
} // namespace

// ---- creation over a placeholder and registration ---------------------------------------------
namespace {
const DIALOG_ITEM k_placeholder_items[] = {
    {"STATIC", "", 87, 4, 30, 100, 40, SS_WHITERECT | WS_BORDER, 0}, // hidden, with a border
    {"STATIC", "", 88, 4, 4, 0, 20, SS_WHITERECT, 0},                // empty
};

// Plays the parent for lists made inside a dialog. A dialog procedure has no object of its own, so
// it reaches the running test through ListFixture::current to record the request and hand over the
// rows.
INT_PTR CALLBACK placeholder_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message == LDU_SETUP && ListFixture::current) {
        ListFixture::current->notes.push_back({message, wparam, lparam});
        ((list_setup *)lparam)->list = &ListFixture::current->rows;
        ((list_setup *)lparam)->row_height = 10;
        return TRUE;
    }
    return FALSE;
}
} // namespace

TEST_F(ListTest, ListOverAPlaceholderTakesItsPlaceInChildAndCaptionedDialogs)
{
    fill(3);
    create();
    struct row {
        const char *name;
        DWORD style;
    } cases[] = {
        {"child dialog", WS_CHILD | WS_VISIBLE | DS_SETFONT},
        {"captioned popup", WS_POPUP | WS_CAPTION | DS_MODALFRAME | WS_VISIBLE | DS_SETFONT},
    };
    for (const row &c : cases) {
        DIALOG_TEMPLATE t = {
            c.style, 0, 0, 0, 200, 100, nullptr, "Places", 8, "MS Sans Serif", k_placeholder_items,
            2};
        HWND dialog = CreateDialogIndirectParamA(nullptr, &t, parent, placeholder_dialog_proc, 0);
        ASSERT_TRUE(dialog) << c.name;
        // The list made by create() has already sent its own LDU_SETUP. It is dropped here so that
        // the count below covers the new list only.
        notes.clear();
        HWND made = create_list_over_placeholder(dialog, 87, 100, 1);
        ASSERT_TRUE(made) << c.name;
        EXPECT_EQ(GetParent(made), dialog);
        EXPECT_EQ(GetDlgCtrlID(made), 100);
        ASSERT_EQ(notes_of(LDU_SETUP).size(), 1u) << "the dialog is asked during creation";
        EXPECT_EQ(notes_of(LDU_SETUP)[0].wparam, 100u);
        RECT place, client, got;
        GetWindowRect(GetDlgItem(dialog, 87), &place);
        // The border of placeholder 87 makes its client area smaller than its window. The new list
        // starts at the outer corner but takes the inner size, so the two rectangles are both
        // needed.
        GetClientRect(GetDlgItem(dialog, 87), &client);
        GetWindowRect(made, &got);
        EXPECT_EQ(got.left, place.left) << c.name;
        EXPECT_EQ(got.top, place.top) << c.name;
        EXPECT_EQ(got.right - got.left, client.right) << "the placeholder's client width";
        EXPECT_EQ(got.bottom - got.top, client.bottom);
        EXPECT_TRUE(GetWindowLongA(made, GWL_STYLE) & WS_TABSTOP);
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, 87))) << "the placeholder stays as it was";
        // A placeholder of zero width, like one that does not exist, has no place to offer: the
        // result is null and no list is made.
        EXPECT_EQ(create_list_over_placeholder(dialog, 88, 101, 1), nullptr) << "empty placeholder";
        EXPECT_EQ(create_list_over_placeholder(dialog, 89, 101, 1), nullptr) << "no placeholder";
        DestroyWindow(dialog);
    }
    EXPECT_EQ(create_list_over_placeholder(nullptr, 87, 100, 1), nullptr);
}

TEST_F(ListTest, ListOverAPlaceholderWithoutKeepingTheBackgroundWhitensTheClass)
{
    fill(1);
    create();
    DIALOG_TEMPLATE t = {WS_CHILD | WS_VISIBLE | DS_SETFONT,
                         0,
                         0,
                         0,
                         200,
                         100,
                         nullptr,
                         "",
                         8,
                         "MS Sans Serif",
                         k_placeholder_items,
                         2};
    HWND dialog = CreateDialogIndirectParamA(nullptr, &t, parent, placeholder_dialog_proc, 0);
    HWND made = create_list_over_placeholder(dialog, 87, 100, 0);
    ASSERT_TRUE(made);
    // The brush is read through the fixture's list, created before the call, since a class
    // attribute is shared by all windows of the class.
    EXPECT_EQ((HBRUSH)GetClassLongPtrA(list, GCLP_HBRBACKGROUND), GetStockObject(WHITE_BRUSH))
        << "the class changed, so every list has it";
    // The class outlives this test, so its brush is put back. The registration test below expects
    // exactly this value.
    SetClassLongPtrA(list, GCLP_HBRBACKGROUND, (LONG_PTR)(COLOR_WINDOW + 1));
    DestroyWindow(dialog);
}

TEST_F(ListTest, RegistrationOfTheListAndTheFrameClasses)
{
    // The fixture registered LDUwin already: a second registration fails before the frame.
    EXPECT_EQ(list_register_classes(nullptr), 0);
    WNDCLASSA wc;
    ASSERT_TRUE(GetClassInfoA(nullptr, LIST_CLASS_NAME, &wc));
    EXPECT_EQ(wc.lpfnWndProc, listselect_proc);
    EXPECT_EQ(wc.style, 0u);
    EXPECT_EQ(wc.hbrBackground, (HBRUSH)(COLOR_WINDOW + 1));
    // Each window needs extra bytes for at least one pointer.
    EXPECT_GE(wc.cbWndExtra, (int)sizeof(void *));
    EXPECT_FALSE(GetClassInfoA(nullptr, "Frame3DH", &wc)) << "not attempted after the list failed";
    // With the list class gone the next call can register both classes. Windows refuses to
    // unregister a class that still has windows, so no list may be created before this point.
    UnregisterClassA(LIST_CLASS_NAME, nullptr);
    EXPECT_NE(list_register_classes(nullptr), 0);
    EXPECT_TRUE(GetClassInfoA(nullptr, "Frame3DH", &wc));
    // Only the frame class is removed. The list class, registered anew by the call above, stays in
    // place as it was when the test began.
    UnregisterClassA("Frame3DH", nullptr);
}
