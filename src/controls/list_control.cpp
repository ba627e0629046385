/*
 * Runs a window class that shows a linked item list as rows of equal height beside a vertical
 * scroll bar. WM_CREATE asks the parent for the list, font, style and drawing callback and keeps
 * them in a zeroed record whose address sits in the window's extra bytes. Messages then reach
 * listselect_proc, which holds the owner's lock, if one is set, around handle_message and the on_
 * handlers. Rows are numbered from 1; top_row, visible_rows and caret use those numbers, while
 * selection and focus are flags on the nodes. Handlers also send the control its own messages, so
 * measuring the font must come before sizing, and sizing before refreshing. Mouse and keyboard
 * range state is one record shared by the lists.
 */
#include "controls/list_control.h"

#include <string.h>

#include "controls/control_drawing.h"
#include "support/tagged_alloc.h"
#include "support/watched_section.h"

namespace {

// Set by list_register_class and used for the scroll bar and for the lists made by
// create_list_over_placeholder, so registration has to come first.
HINSTANCE list_instance = nullptr;

// One record serves every list: a press fills it, and the moves and the release that follow read
// it. For keyboard_anchor, -1 means that no keyboard range has been started, since 0 or a positive
// number could be read as a caret row.
list_tracking tracking_state = {0, 0, 0, 0, 0, 0, {0, 0, 0, 0}, 0, -1};

// Changes that a single-row repaint applies to the node before it draws it.
enum {
    ROW_SET_SELECTED = 0x1,
    ROW_TOGGLE_SELECTED = 0x2,
    ROW_TOGGLE_FOCUS = 0x4,
};

// Most handlers end here even after doing their own work, so the system's default handling still
// follows. The ANSI variant matches the class, which is registered with RegisterClassA.
LRESULT pass_on(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcA(window, message, wparam, lparam);
}

// Synchronous: the parent has finished with the message before the handler goes on. With a lock
// set, it runs while this thread still holds that lock. Without a parent the answer is 0.
LRESULT notify_parent(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    HWND parent = GetParent(window);
    return parent ? SendMessageA(parent, message, wparam, lparam) : 0;
}

// False before WM_CREATE has stored the record, after WM_DESTROY has cleared it, and when the
// parent supplied no list at setup. Handlers that touch nodes test this first.
bool active(const list_state *st)
{
    return st && st->list;
}

// Walks from the front and compares positions, so the cost grows with the row number. A position
// outside the list, such as 0 or -1, gives null.
item_node *node_at(const list_state *st, int32_t position)
{
    for (item_node *n = st->list ? st->list->first : nullptr; n; n = n->next)
        if (item_node_position(st->list, n) == position)
            return n;
    return nullptr;
}

// Reduces the flag to exactly 0 or 1, because default_row_draw inverts a row only when selected
// equals 1.
int selected_bit(const item_node *node)
{
    return (node->flags & LDUF_SELECTED) ? 1 : 0;
}

// Every drawing outside WM_PAINT goes through a context of its own with the control's font.
HDC take_context(HWND window, const list_state *st)
{
    HDC dc = GetDC(window);
    if (dc && st->font)
        SelectObject(dc, st->font);
    return dc;
}

// Accepts the null that take_context may have returned, so callers need no test of their own.
void give_context(HWND window, HDC dc)
{
    if (!dc)
        return;
    // The stock font replaces the control's font before release, because a font still selected
    // into a device context cannot be deleted by its owner.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    ReleaseDC(window, dc);
}

// Does nothing without a context or a callback. The callback's result is ignored, and the row's
// flags must already be up to date because the callback may read them from the node.
void draw_row(const list_state *st, item_node *node, HDC dc, const RECT *rect, int selected)
{
    if (dc && st->draw)
        st->draw(node, dc, rect, selected, st->user_data);
}

int scroll_column_width(void)
{
    return GetSystemMetrics(SM_CXVSCROLL);
}

// The area inside the border and left of the scroll bar. With a border width of 2, the 3-D style,
// a 17 pixel bar and a 200 by 100 client area it is left 2, top 2, right 181, bottom 98.
void row_area(HWND window, const list_state *st, RECT *area)
{
    GetClientRect(window, area);
    area->right -= scroll_column_width();
    if (st->style & LDUS_3D)
        area->right -= st->border_width;
    area->left += st->border_width;
    area->top += st->border_width;
    area->bottom -= st->border_width;
}

// The view covers top_row up to, but not including, top_row + visible_rows: with top_row 5 and 10
// visible rows, rows 5 to 14 count and 15 does not.
bool row_visible(const list_state *st, int32_t position)
{
    return position >= st->top_row && position < st->top_row + st->visible_rows;
}

// The rectangle of the row at position, visible or not.
void row_rect(HWND window, const list_state *st, int32_t position, RECT *rect)
{
    row_area(window, st, rect);
    // A row above the view gets a top above the area and a row below it one past the end, so
    // callers that draw check row_visible first. With top_row 5 and a height of 16, row 7 starts
    // 32 pixels down.
    rect->top += (position - st->top_row) * st->row_height;
    rect->bottom = rect->top + st->row_height;
}

// The row under height y of the client area, 0 when none; its rectangle into rect.
int32_t hit_test(HWND window, const list_state *st, int y, RECT *rect)
{
    // A row height of 0 would divide by zero below; it can still be 0 when the font could not be
    // measured.
    if (!active(st) || st->row_height <= 0)
        return 0;
    // With a border of 1, a row height of 16 and top_row 5, y = 40 gives 39 / 16 = 2, which is row
    // 7, and its rectangle runs from 33 to 49. When 0 is returned, rect is left as it was.
    int i = (y - st->border_width) / st->row_height;
    if (i < 0 || i >= st->visible_rows || st->top_row + i > st->list->count)
        return 0;
    if (rect) {
        RECT client;
        GetClientRect(window, &client);
        rect->left = client.left + st->border_width;
        rect->top = st->border_width + i * st->row_height;
        rect->bottom = st->border_width + (i + 1) * st->row_height;
        rect->right = client.right - scroll_column_width();
        if (st->style & LDUS_3D)
            rect->right -= st->border_width;
    }
    return st->top_row + i;
}

// Applies the change to the node's flags before drawing, so the callback sees the new state. A
// change of 0 merely redraws the row as it stands. A position without a node is ignored.
void repaint_one_row(HWND window, list_state *st, int32_t position, const RECT *rect, int change)
{
    item_node *node = node_at(st, position);
    if (!node)
        return;
    if (change & ROW_SET_SELECTED)
        node->flags |= LDUF_SELECTED;
    if (change & ROW_TOGGLE_SELECTED)
        node->flags ^= LDUF_SELECTED;
    if (change & ROW_TOGGLE_FOCUS)
        node->flags ^= LDUF_FOCUS;
    HDC dc = take_context(window, st);
    draw_row(st, node, dc, rect, selected_bit(node));
    give_context(window, dc);
}

// Computes the rectangle from the current top_row. The caller has to know that the row is in view,
// as this does not check.
void repaint_visible_row(HWND window, list_state *st, int32_t position, int change)
{
    RECT rect;
    row_rect(window, st, position, &rect);
    repaint_one_row(window, st, position, &rect, change);
}

// Leaves exactly the row at position selected (none for -1): the visible rows that were
// selected are drawn unselected first, then the new row selected in rect.
void select_exactly(HWND window, list_state *st, int32_t position, const RECT *rect)
{
    HDC dc = take_context(window, st);
    // This pass must come before the flags are changed, since they are what tells which rows now
    // look selected. Rows outside the view need no drawing.
    for (item_node *n = st->list->first; n; n = n->next) {
        if ((n->flags & LDUF_SELECTED) && row_visible(st, item_node_position(st->list, n))) {
            RECT r;
            row_rect(window, st, item_node_position(st->list, n), &r);
            draw_row(st, n, dc, &r, 0);
        }
    }
    // Flags are settled for the whole list, including rows out of view. The matching row is drawn
    // into the caller's rect, so rect may be null only when position matches no row.
    for (item_node *n = st->list->first; n; n = n->next) {
        if (item_node_position(st->list, n) == position) {
            n->flags |= LDUF_SELECTED;
            draw_row(st, n, dc, rect, 1);
        } else {
            n->flags &= (uint16_t)~LDUF_SELECTED;
        }
    }
    give_context(window, dc);
}

// No row has position -1, so the null rectangle is not used and each node ends up unselected.
void clear_selection(HWND window, list_state *st)
{
    select_exactly(window, st, -1, nullptr);
}

// The top row that puts the last row at the bottom of the view: 100 rows with 10 visible give 91.
// A list shorter than the view gives 1, which keeps top_row a valid row number.
int32_t last_top_row(const list_state *st)
{
    int32_t top = st->list->count - st->visible_rows + 1;
    return top < 1 ? 1 : top;
}

bool any_selected(const list_state *st)
{
    for (item_node *n = st->list->first; n; n = n->next)
        if (n->flags & LDUF_SELECTED)
            return true;
    return false;
}

// A following list remembers, whenever the user (or a show) moves the view, whether the last
// row is in it and which node the view starts at.
void note_view(list_state *st)
{
    if (!st->follow_end || !st->list)
        return;
    // With top_row 11 and 10 visible rows the view ends at row 20, so a list of 20 rows is at its
    // end. Appending a row does not alter at_end by itself, which is how the next show knows to
    // follow.
    st->at_end = st->top_row + st->visible_rows - 1 >= st->list->count;
    // Kept as an identity for on_reset, which looks for this node among the remaining ones to find
    // the view again after rows have gone.
    st->top_node = node_at(st, st->top_row);
}

// The bar takes the full height at the right edge. In the 3-D style it moves inside the frame by
// the border width on three sides, which is why row_area takes that width off its right edge too.
void scroll_bar_rect(HWND window, const list_state *st, RECT *rect)
{
    RECT client;
    GetClientRect(window, &client);
    rect->left = client.right - scroll_column_width();
    rect->right = client.right;
    rect->top = client.top;
    rect->bottom = client.bottom;
    if (st->style & LDUS_3D) {
        rect->top += st->border_width;
        rect->bottom -= st->border_width;
        rect->left -= st->border_width;
        rect->right -= st->border_width;
    }
}

void place_scroll_bar(HWND window, const list_state *st)
{
    RECT r;
    scroll_bar_rect(window, st, &r);
    MoveWindow(st->scroll_bar, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

bool key_held(int key)
{
    // The high bit, which makes the value negative, means the key is down now. The low bit,
    // pressed since an earlier call, must not count.
    return GetAsyncKeyState(key) < 0;
}

// ---- creation, layout and the requests of the owner ------------------------------------------
LRESULT on_create(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    list_state *st = (list_state *)ama_alloc_zeroed(sizeof(list_state), AMA_TAG_LIST_STATE);
    // Stored before the parent is asked, because the LDU_ROWHEIGHT sent further down comes back
    // through listselect_proc and finds the record in the window.
    SetWindowLongPtrA(window, 0, (LONG_PTR)st);
    if (!st)
        return pass_on(window, message, wparam, lparam);
    // Zeroed, so whatever the parent leaves unset has a defined meaning: no list, no font, the
    // default drawing callback, or a row height to be measured.
    list_setup *setup = (list_setup *)ama_alloc_zeroed(sizeof(list_setup), AMA_TAG_LIST_SETUP);
    if (!setup)
        return pass_on(window, message, wparam, lparam);
    notify_parent(window, LDU_SETUP, (WPARAM)GetDlgCtrlID(window), (LPARAM)setup);
    // Creation still succeeds without a list. The window then keeps a record whose list is null,
    // and active() makes the row handlers stand aside.
    if (!setup->list) {
        ama_free(setup);
        return 0;
    }
    st->list = setup->list;
    st->font = setup->font;
    st->caret = 1;
    st->anchor = 1;
    st->user_data = setup->user_data;
    st->row_height = setup->row_height;
    // Needs st->font, set above, because the height is measured with that font selected.
    if (st->row_height == 0)
        SendMessageA(window, LDU_ROWHEIGHT, 0, 0);
    st->draw = setup->draw ? setup->draw : default_row_draw;
    st->style = setup->style;
    // Each of the two styles adds one pixel, so the width is 0, 1 or 2.
    st->border_width = ((st->style & LDUS_BORDER) ? 1 : 0) + ((st->style & LDUS_3D) ? 1 : 0);
    st->top_row = 1;

    RECT r;
    scroll_bar_rect(window, st, &r);
    st->scroll_bar = CreateWindowExA(
        0, "SCROLLBAR", "", WS_CHILD | WS_VISIBLE | SBS_VERT | SBS_RIGHTALIGN, r.left, r.top,
        r.right - r.left, r.bottom - r.top, window, (HMENU)0, list_instance, nullptr);
    place_scroll_bar(window, st);

    // A list that arrives without a selection gets its first row selected, which matches the caret
    // starting at 1. An existing selection is kept.
    bool any_selected = false;
    for (item_node *n = st->list->first; n; n = n->next)
        if (n->flags & LDUF_SELECTED)
            any_selected = true;
    if (!any_selected && st->list->first)
        st->list->first->flags |= LDUF_SELECTED;
    // Only the setup record is released. The item list and the font it named stay in use and are
    // not freed by this control.
    ama_free(setup);
    return pass_on(window, message, wparam, lparam);
}

// Turns the new height into visible_rows and then corrects whatever depends on it. WM_SIZE follows
// WM_CREATE when the window is made, which gives the first value; on_set_font sends one itself
// after a change of row height.
LRESULT on_size(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (!active(st))
        return pass_on(window, message, wparam, lparam);
    int height = (int)HIWORD(lparam);
    if (st->style & LDUS_BORDER)
        height -= 2 * st->border_width;
    // Whole rows only: a height of 102 with a border of 1 leaves 100, and rows of 16 give 6. An
    // unknown row height gives 0 instead of a division by zero.
    st->visible_rows = st->row_height > 0 ? height / st->row_height : 0;
    if (st->visible_rows < 0)
        st->visible_rows = 0;
    // Grown taller at the end of the rows: earlier rows come into view instead of blank ones.
    if (st->top_row > last_top_row(st)) {
        // With 20 rows and a view growing from 10 to 15 rows, a top row of 11 would leave five
        // blank rows, so it becomes 6.
        st->top_row = last_top_row(st);
        InvalidateRect(window, nullptr, TRUE);
    }
    // Shrinking needs the opposite move: at the end of 20 rows, going from 10 visible rows to 5
    // moves the top from 11 to 16, so the newest row stays in view.
    if (st->follow_end && st->at_end)
        st->top_row = last_top_row(st);
    note_view(st);
    place_scroll_bar(window, st);
    SendMessageA(window, LDU_SCROLLBAR, 0, 0);
    return pass_on(window, message, wparam, lparam);
}

// Sets the row height to the font's height plus its external leading. It changes neither
// visible_rows nor the picture, so a sender that changes the font must also send WM_SIZE, as
// on_set_font does.
LRESULT on_row_height(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (st) {
        HDC dc = take_context(window, st);
        TEXTMETRICA tm;
        if (dc && GetTextMetricsA(dc, &tm))
            st->row_height = tm.tmHeight + tm.tmExternalLeading;
        give_context(window, dc);
    }
    return pass_on(window, message, wparam, lparam);
}

LRESULT on_scroll_bar(HWND window, list_state *st)
{
    if (!active(st))
        return 0;
    int32_t count = st->list->count;
    // The rows now fit, but the view still starts further down. The view returns to row 1 and a
    // refresh is posted; that refresh sends LDU_SCROLLBAR again, which then finds top_row at 1 and
    // disables the bar.
    if (st->top_row > 1 && count <= st->visible_rows) {
        st->top_row = 1;
        PostMessageA(window, LDU_REFRESH, 0, 0);
    } else if (count > st->visible_rows) {
        EnableWindow(st->scroll_bar, TRUE);
        SCROLLINFO info;
        memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
        // With a page set, the largest thumb position is nMax - nPage + 1. For 100 rows and 10
        // visible that is 91, the same as last_top_row, so thumb positions serve as top rows
        // directly.
        info.nMin = 1;
        info.nMax = count;
        info.nPage = (UINT)st->visible_rows;
        info.nPos = st->top_row;
        SetScrollInfo(st->scroll_bar, SB_CTL, &info, TRUE);
    } else {
        EnableWindow(st->scroll_bar, FALSE);
    }
    return 0;
}

LRESULT on_refresh(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    SendMessageA(window, LDU_SCROLLBAR, 0, 0);
    if (!active(st))
        return pass_on(window, message, wparam, lparam);
    // An empty list brings the caret to 0 here and the next test raises it to 1, so the order of
    // the two matters.
    if (st->caret > st->list->count)
        st->caret = st->list->count;
    if (st->caret == 0)
        st->caret = 1;
    // A nonzero wparam makes the caret's row the only selected and marked one, but just while the
    // control has the focus. Senders that must keep a selection of several rows pass 0.
    if (wparam && st->focused) {
        for (item_node *n = st->list->first; n; n = n->next) {
            if (item_node_position(st->list, n) == st->caret)
                n->flags |= LDUF_SELECTED | LDUF_FOCUS;
            else
                n->flags &= (uint16_t) ~(LDUF_SELECTED | LDUF_FOCUS);
        }
    }
    // UpdateWindow paints at once instead of waiting for the queue, so the rows are drawn before
    // this message returns and under the same lock.
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    return pass_on(window, message, wparam, lparam);
}

// Takes up a list whose rows were removed, or a different list given in lparam. A following list
// keeps its place where it can; otherwise the view and the caret return to row 1.
LRESULT on_reset(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (!st)
        return 0;
    if (!st->list)
        return pass_on(window, message, wparam, lparam);
    if (lparam)
        st->list = (item_list *)lparam;
    // The rows that left the front since the positions were last counted from 1.
    int32_t dropped = lparam ? 0 : st->list->base;
    item_list_renumber(st->list);
    if (st->follow_end && !lparam) {
        // Rows went from the list (the oldest, say): the view stays on the rows it showed, or
        // at the end while it follows; a selection holds the view on its rows, end or not. The
        // caret and the selection stay with their rows (a caret whose row went, on the first).
        if (dropped > 0) {
            // With 5 rows gone from the front, a caret on row 12 is now on row 7, while one on row
            // 3 went with its row and lands on 1. The anchor moves alike.
            st->caret = st->caret - dropped < 1 ? 1 : st->caret - dropped;
            st->anchor = st->anchor - dropped < 1 ? 1 : st->anchor - dropped;
        }
        bool to_end = st->at_end && !any_selected(st);
        int32_t top = 1;
        // top_node is compared by address and not read, since its row may be gone. If it is not
        // found, the view starts at row 1.
        for (item_node *n = st->list->first; n && !to_end; n = n->next)
            if (n == st->top_node)
                top = item_node_position(st->list, n);
        st->top_row = to_end ? last_top_row(st) : top;
        // The refresh below repaints the entire window, so the rows present now count as drawn and
        // a later show starts after them.
        st->drawn_count = st->list->count;
        note_view(st);
        return on_refresh(window, st, LDU_REFRESH, 0, 0);
    }
    st->caret = 1;
    st->top_row = 1;
    return on_refresh(window, st, LDU_REFRESH, 1, 0);
}

// Places or removes the focus mark. LDU_MARKCARET, or LDU_FOCUSMARK with 1, moves it to the
// caret's row; LDU_FOCUSMARK with another value removes it and sets the caret to 0, so the sender
// must then assign a new caret, as the mouse handlers do.
LRESULT on_focus_mark(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (!active(st))
        return pass_on(window, message, wparam, lparam);
    bool place = message == LDU_MARKCARET || wparam == 1;
    HDC dc = take_context(window, st);
    if (place)
        item_list_renumber(st->list);
    for (item_node *n = st->list->first; n; n = n->next) {
        bool redraw = false;
        // The caret's row is redrawn even if it already had the mark. move_caret and on_show_item
        // rely on this to show a selection flag they have just set.
        if (place && item_node_position(st->list, n) == st->caret) {
            n->flags |= LDUF_FOCUS;
            redraw = true;
        } else if (n->flags & LDUF_FOCUS) {
            n->flags &= (uint16_t)~LDUF_FOCUS;
            redraw = true;
        }
        if (redraw && row_visible(st, item_node_position(st->list, n))) {
            RECT r;
            row_rect(window, st, item_node_position(st->list, n), &r);
            draw_row(st, n, dc, &r, selected_bit(n));
        }
    }
    give_context(window, dc);
    if (!place)
        st->caret = 0;
    return pass_on(window, message, wparam, lparam);
}

// A following list scrolls to a new row only when the view was at the end and the user has
// selected nothing; otherwise the view and the selection stay and the scroll bar grows.
LRESULT show_following(HWND window, list_state *st, item_node *node, WPARAM wparam)
{
    // With 20 rows drawn and 23 in the list, drawing starts at row 21. drawn_count moves on at
    // once, so the next show does not draw the same rows again.
    int32_t added_from = st->drawn_count + 1;
    st->drawn_count = st->list->count;
    int32_t top = st->top_row;
    if (st->at_end && !any_selected(st)) {
        int32_t position = item_node_position(st->list, node);
        if (position < st->top_row)
            top = position;
        else if (position >= st->top_row + st->visible_rows)
            top = position - st->visible_rows + 1;
        if (top < 1)
            top = 1;
    }
    bool scrolled = top != st->top_row;
    st->top_row = top;
    // After a scroll the pixels of the old rows are in the wrong place, so a full refresh is
    // posted. Bit 0x2 asks for the same without a scroll.
    if (scrolled || (wparam & 0x2)) {
        note_view(st);
        PostMessageA(window, LDU_REFRESH, 0, 0);
        return 0;
    }
    note_view(st);
    SendMessageA(window, LDU_SCROLLBAR, 0, 0);
    // Rows above the view are skipped by starting at top_row. A change of 0 leaves the flags
    // alone, so the new rows appear without touching the selection.
    for (int32_t p = added_from < st->top_row ? st->top_row : added_from; p <= st->list->count; p++)
        if (row_visible(st, p))
            repaint_visible_row(window, st, p, 0);
    return 0;
}

LRESULT on_follow_end(HWND window, list_state *st, WPARAM wparam)
{
    if (!active(st))
        return 0;
    st->follow_end = wparam ? 1 : 0;
    if (st->follow_end) {
        // A selection would hold the view in place, so it is removed when following starts.
        clear_selection(window, st);
        st->top_node = node_at(st, st->top_row);
        st->at_end = 1; // the first show goes to the end
    }
    return 0;
}

LRESULT on_show_item(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (!active(st))
        return pass_on(window, message, wparam, lparam);
    // The node comes from another thread, which left its lock before sending: by now it may
    // have left the list and been freed, so it is looked for among the list's nodes instead of
    // being read; one that is no longer there is shown as nothing.
    item_node *wanted = lparam ? (item_node *)lparam : st->list->last;
    item_node *node = nullptr;
    for (item_node *n = st->list->first; n && wanted && !node; n = n->next)
        if (n == wanted)
            node = n;
    if (!node)
        return pass_on(window, message, wparam, lparam);
    if (st->follow_end)
        return show_following(window, st, node, wparam);
    int32_t position = item_node_position(st->list, node);
    // Rows appended since the last show (a separator before the newest line, say) have not
    // been drawn yet: only rows whose marks change are drawn below.
    int32_t added_from = st->drawn_count + 1;
    st->drawn_count = st->list->count;
    st->caret = position;
    SendMessageA(window, LDU_FOCUSMARK, 1, 0);
    // Earlier selections survive only in a multiple-selection list when bit 0x1 is not set; in the
    // other cases the new row becomes the only selected one.
    if (!((st->style & LDUS_MULTISEL) && !(wparam & 0x1)))
        clear_selection(window, st);
    // Set before LDU_MARKCARET, which redraws the caret's row, so selection and focus mark are
    // drawn together.
    node->flags |= LDUF_SELECTED;
    SendMessageA(window, LDU_MARKCARET, 0, 0);
    bool scrolled = true;
    if (position < st->top_row) {
        st->top_row = position;
    } else if (position >= st->top_row + st->visible_rows) {
        // Row 15 with 10 visible rows gives a top row of 6, which puts the new row at the bottom
        // of the view.
        st->top_row = position - st->visible_rows + 1;
        if (st->top_row < 1)
            st->top_row = 1;
    } else {
        scrolled = false;
    }
    if (scrolled || (wparam & 0x2)) {
        PostMessageA(window, LDU_REFRESH, 1, 0);
    } else {
        for (int32_t p = added_from < st->top_row ? st->top_row : added_from; p <= st->list->count;
             p++)
            if (row_visible(st, p))
                repaint_visible_row(window, st, p, 0);
    }
    return pass_on(window, message, wparam, lparam);
}

LRESULT on_set_font(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    // WM_SETFONT, which a dialog sends to its controls, is ignored under LDUS_FIXEDFONT.
    // LDU_SETFONT still changes the font in that style.
    if (!st || (message == WM_SETFONT && (st->style & LDUS_FIXEDFONT)))
        return pass_on(window, message, wparam, lparam);
    st->font = (HFONT)wparam;
    // The order counts: the row height comes from the new font, WM_SIZE derives visible_rows from
    // that height, and the optional refresh paints with both.
    SendMessageA(window, LDU_ROWHEIGHT, 0, 0);
    RECT client;
    GetClientRect(window, &client);
    SendMessageA(window, WM_SIZE, 0,
                 MAKELPARAM(client.right - client.left, client.bottom - client.top));
    if (lparam)
        SendMessageA(window, LDU_REFRESH, 0, 0);
    return pass_on(window, message, wparam, lparam);
}

LRESULT on_destroy(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    list_state *st = list_state_of(window);
    // A list destroyed between press and release must not leave the shared tracking to the
    // next list's release.
    if (GetCapture() == window)
        tracking_state.tracking = 0;
    if (st) {
        // Frees the record and clears the window's slot, so messages arriving after WM_DESTROY
        // find no state and fall through to default handling. The item list and the font are left
        // to their owner.
        ama_free(st);
        SetWindowLongPtrA(window, 0, 0);
    }
    return pass_on(window, message, wparam, lparam);
}

// ---- painting and scrolling --------------------------------------------------------------------
LRESULT on_paint(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (!st)
        return pass_on(window, message, wparam, lparam);
    // The parent is asked before BeginPaint, while the update region is still intact. If it
    // reports the painting as handled, the default procedure validates the region, so WM_PAINT
    // does not keep coming.
    if (notify_parent(window, LDUN_PAINT, (WPARAM)window, (LPARAM)st->list) == LDUN_PAINT_HANDLED)
        return pass_on(window, message, wparam, lparam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (st->font)
        SelectObject(dc, st->font);
    RECT r;
    GetClientRect(window, &r);
    if (st->style & LDUS_BORDER) {
        if (st->style & LDUS_3D) {
            draw_sunken_frame(dc, &r);
        } else {
            MoveToEx(dc, r.left, r.top, nullptr);
            LineTo(dc, r.right - 1, r.top);
            LineTo(dc, r.right - 1, r.bottom - 1);
            LineTo(dc, r.left, r.bottom - 1);
            LineTo(dc, r.left, r.top);
        }
        r.left += st->border_width;
        r.top += st->border_width;
        r.bottom -= st->border_width;
        if (st->style & LDUS_3D)
            r.right -= st->border_width;
    }
    if (!st->list) {
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
        EndPaint(window, &ps);
        return pass_on(window, message, wparam, lparam);
    }
    // The top row may no longer exist after rows were removed. Painting then starts at the first
    // row and top_row is corrected to match what is shown.
    item_node *node = node_at(st, st->top_row);
    if (!node) {
        node = st->list->first;
        st->top_row = 1;
    }
    if (node) {
        RECT row = r;
        row.bottom = r.top + st->row_height;
        row.right = r.right - scroll_column_width();
        // Follows the next pointers from the top row instead of looking up each position, so
        // painting costs one walk plus the visible rows.
        for (int i = 0; i < st->visible_rows && node; i++, node = node->next) {
            draw_row(st, node, dc, &row, selected_bit(node));
            OffsetRect(&row, 0, st->row_height);
        }
    }
    // An empty list that has the focus shows it where its first row would be.
    if (st->focused && st->list->count == 0 && st->row_height > 0) {
        RECT row = r;
        row.bottom = r.top + st->row_height;
        row.right = r.right - scroll_column_width();
        DrawFocusRect(dc, &row);
    }
    // A paint shows the current rows, so later shows need to draw only what is appended after this
    // count.
    st->drawn_count = st->list->count;
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    EndPaint(window, &ps);
    return 0;
}

// Invalidates the rows and moves the thumb to top_row. The painting itself comes with the next
// WM_PAINT, so callers must have set top_row before.
void full_repaint(HWND window, list_state *st)
{
    RECT area;
    row_area(window, st, &area);
    InvalidateRect(window, &area, TRUE);
    SetScrollPos(st->scroll_bar, SB_CTL, st->top_row, TRUE);
}

// Moves the visible rows by one with their pixels and paints the row at position, which
// comes into view in the uncovered strip.
void scroll_one_row(HWND window, list_state *st, int shift, int32_t position)
{
    RECT area, uncovered;
    row_area(window, st, &area);
    // Trimmed to whole rows, so a partial strip at the bottom is not shifted into the rows above
    // it.
    area.bottom = area.top + st->visible_rows * st->row_height;
    SetRectEmpty(&uncovered);
    HDC dc = take_context(window, st);
    if (dc) {
        // A shift of 1 moves the pixels down for a scroll towards the start, and -1 moves them up.
        // The strip this uncovers is one row high and serves as the rectangle of the row coming
        // into view.
        ScrollDC(dc, 0, shift * st->row_height, &area, &area, nullptr, &uncovered);
        if (item_node *node = node_at(st, position))
            draw_row(st, node, dc, &uncovered, selected_bit(node));
    }
    give_context(window, dc);
    InvalidateRect(window, &uncovered, FALSE);
    // The thumb moves against the pixels: a shift of 1 lowers its position by one, in step with
    // the top_row the caller has already changed.
    SetScrollPos(st->scroll_bar, SB_CTL, GetScrollPos(st->scroll_bar, SB_CTL) - shift, TRUE);
}

LRESULT on_vscroll(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (!active(st))
        return pass_on(window, message, wparam, lparam);
    int32_t count = st->list->count;
    int32_t visible = st->visible_rows;
    int thumb = (int)HIWORD(wparam);
    switch (LOWORD(wparam)) {
    case SB_LINEUP:
        if (st->top_row > 1) {
            st->top_row--;
            scroll_one_row(window, st, 1, st->top_row);
        }
        break;
    case SB_LINEDOWN:
        if (st->top_row + visible <= count) {
            st->top_row++;
            // The row coming into view is the last one of the moved view: top_row going from 1 to
            // 2 with 10 visible rows uncovers row 11.
            scroll_one_row(window, st, -1, st->top_row + visible - 1);
        }
        break;
    case SB_PAGEUP:
        st->top_row -= visible;
        if (st->top_row < 1)
            st->top_row = 1;
        full_repaint(window, st);
        break;
    case SB_PAGEDOWN:
        if (count >= visible) {
            // d is the distance to the last possible top row, capped at one row less than a page
            // so that a row of the old view stays visible. Of 100 rows with 10 visible, top row 1
            // goes to 10, and 88 goes to 91.
            int32_t d = count - visible - st->top_row + 1;
            if (d > visible - 1)
                d = visible - 1;
            st->top_row += d;
            full_repaint(window, st);
        }
        break;
    case SB_THUMBPOSITION:
        st->top_row = thumb;
        full_repaint(window, st);
        break;
    case SB_THUMBTRACK:
        // While the thumb is dragged the rows are painted immediately and the thumb is not set, as
        // the user is holding it. Repeated messages for the same position cost nothing.
        if (thumb != st->top_row) {
            st->top_row = thumb;
            RECT area;
            row_area(window, st, &area);
            InvalidateRect(window, &area, TRUE);
            UpdateWindow(window);
        }
        break;
    case SB_TOP:
        st->top_row = 1;
        full_repaint(window, st);
        break;
    case SB_BOTTOM:
        st->top_row = last_top_row(st);
        full_repaint(window, st);
        break;
    default:
        break;
    }
    // Reached by every scroll request, so a following list learns whether the user has left the
    // end or come back to it.
    note_view(st);
    return 0;
}

// Rows a notch of the wheel scrolls, as the desktop's own lists do.
const int WHEEL_ROWS = 3;

// The wheel scrolls the view only; the caret and the selection stay where they are.
LRESULT on_mouse_wheel(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (!active(st))
        return pass_on(window, message, wparam, lparam);
    int delta = GET_WHEEL_DELTA_WPARAM(wparam);
    // One notch towards the user's far side, a delta of 120, gives -3 rows. A finer wheel's delta
    // of 30 would round to 0, so the next test makes it one row in the right direction.
    int32_t rows = -delta * WHEEL_ROWS / WHEEL_DELTA;
    if (rows == 0)
        rows = delta > 0 ? -1 : 1;
    int32_t last_top = st->list->count - st->visible_rows + 1;
    if (last_top < 1)
        last_top = 1;
    int32_t top = st->top_row + rows;
    if (top > last_top)
        top = last_top;
    if (top < 1)
        top = 1;
    if (top != st->top_row) {
        st->top_row = top;
        full_repaint(window, st);
    }
    note_view(st);
    return 0;
}

// ---- keyboard ----------------------------------------------------------------------------------
// A caret the view had left (the wheel, or the rows a following list scrolled by) comes back
// into view when it moves, so the mark is never moved unseen.
void keep_caret_in_view(HWND window, list_state *st)
{
    int32_t top = st->top_row;
    if (st->caret < top)
        top = st->caret;
    else if (st->visible_rows > 0 && st->caret >= top + st->visible_rows)
        top = st->caret - st->visible_rows + 1;
    if (top < 1)
        top = 1;
    if (top != st->top_row) {
        st->top_row = top;
        // The top row is computed first and repainted once. With 10 visible rows and top_row 1, a
        // caret on row 15 gives a top row of 6.
        full_repaint(window, st);
        note_view(st);
    }
}

// Moves the caret and adjusts the selection by the keys held. In a multiple-selection list Ctrl
// moves the mark alone and Shift selects a range; a plain move, or a single-selection list,
// selects just the new row and tells the parent with LDUN_SELECT.
void move_caret(HWND window, list_state *st, int32_t from, int32_t to)
{
    list_tracking *t = &tracking_state;
    bool changed = false;
    if (!(st->style & LDUS_MULTISEL)) {
        clear_selection(window, st);
        if (item_node *n = node_at(st, to))
            n->flags |= LDUF_SELECTED;
        changed = true;
    } else if (key_held(VK_CONTROL)) {
        if (t->keyboard_anchor == -1)
            t->keyboard_anchor = from;
    } else if (key_held(VK_SHIFT)) {
        // The range's fixed end is the row the caret left first. With Shift, going from row 4 to 5
        // and 6 selects 4 to 6; going back to 5 keeps the anchor at 4 and unselects row 6.
        if (t->keyboard_anchor == -1)
            t->keyboard_anchor = from;
        int32_t lo = t->keyboard_anchor < to ? t->keyboard_anchor : to;
        int32_t hi = t->keyboard_anchor < to ? to : t->keyboard_anchor;
        HDC dc = take_context(window, st);
        for (item_node *n = st->list->first; n; n = n->next) {
            uint16_t want =
                (item_node_position(st->list, n) >= lo && item_node_position(st->list, n) <= hi)
                    ? LDUF_SELECTED
                    : 0;
            // Rows whose state already fits are skipped, so only the rows that enter or leave the
            // range are redrawn.
            if ((n->flags & LDUF_SELECTED) == want)
                continue;
            n->flags = (uint16_t)((n->flags & ~LDUF_SELECTED) | want);
            if (row_visible(st, item_node_position(st->list, n))) {
                RECT r;
                row_rect(window, st, item_node_position(st->list, n), &r);
                draw_row(st, n, dc, &r, selected_bit(n));
            }
        }
        give_context(window, dc);
    } else {
        // A plain move ends the keyboard range; the next Shift or Ctrl move takes a new anchor
        // from the caret it starts at.
        t->keyboard_anchor = -1;
        clear_selection(window, st);
        if (item_node *n = node_at(st, to))
            n->flags |= LDUF_SELECTED;
        changed = true;
    }
    st->caret = to;
    // Redraws both the row that loses the mark and the one that gains it. The selection flag set
    // above becomes visible through this drawing.
    SendMessageA(window, LDU_MARKCARET, 0, 0);
    keep_caret_in_view(window, st);
    if (changed)
        notify_parent(window, LDUN_SELECT, (WPARAM)to, 0);
}

LRESULT on_key_down(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    static const int keys[] = {VK_UP,     VK_DOWN,   VK_PRIOR,  VK_NEXT, VK_HOME, VK_END,
                               VK_DELETE, VK_INSERT, VK_ESCAPE, VK_LEFT, VK_RIGHT};
    int key = (int)wparam;
    bool known = false;
    for (int k : keys)
        if (k == key)
            known = true;
    // Keys outside the table, and keys pressed while the list is empty, reach neither the caret
    // nor the parent's LDUN_KEY.
    if (!known || !active(st) || st->list->count == 0)
        return pass_on(window, message, wparam, lparam);
    int32_t c = st->caret, count = st->list->count;
    int32_t last_visible = st->top_row + st->visible_rows - 1;
    // Stays 0 when the key moves nothing: at the first or last row, or for keys such as VK_DELETE
    // that are merely reported to the parent.
    int32_t next = 0;
    switch (key) {
    case VK_UP:
        if (c >= 2) {
            // Scrolling before the move lets the rows shift by their pixels. Otherwise
            // keep_caret_in_view would find the caret outside the view and repaint everything.
            if (c == st->top_row)
                SendMessageA(window, WM_VSCROLL, SB_LINEUP, 0);
            next = c - 1;
        }
        break;
    case VK_DOWN:
        if (c < count) {
            if (c == last_visible)
                SendMessageA(window, WM_VSCROLL, SB_LINEDOWN, 0);
            next = c + 1;
        }
        break;
    case VK_PRIOR:
        if (c >= 2) {
            if (c == st->top_row)
                SendMessageA(window, WM_VSCROLL, SB_PAGEUP, 0);
            // Inside the view the caret first goes to the top row. From the top row the view has
            // just moved a page, and the send was synchronous, so top_row is already new: 21
            // becomes 11 with 10 visible rows.
            next = st->top_row;
        }
        break;
    case VK_NEXT:
        if (c < count) {
            if (c == last_visible)
                SendMessageA(window, WM_VSCROLL, SB_PAGEDOWN, 0);
            // Uses the top row after any paging: from row 10 at the bottom of a 10-row view, the
            // top becomes 10 and the caret goes to 19, or to the last row if that is nearer.
            next = st->top_row + st->visible_rows - 1;
            if (next > count)
                next = count;
        }
        break;
    // The first and the last row; the move scrolls them into view.
    case VK_HOME:
        next = 1;
        break;
    case VK_END:
        next = count;
        break;
    default:
        break;
    }
    if (next > 0)
        move_caret(window, st, c, next);
    note_view(st);
    // Keys are sent times 256 and characters from on_char unchanged, so the parent can tell them
    // apart: VK_DELETE and the full stop are both 46, but the key arrives as 11776.
    notify_parent(window, LDUN_KEY, (WPARAM)key * 256, 0);
    return pass_on(window, message, wparam, lparam);
}

LRESULT on_char(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (wparam == ' ') {
        item_node *node = active(st) && st->list->count > 0 ? node_at(st, st->caret) : nullptr;
        if (!node)
            return pass_on(window, message, wparam, lparam);
        // In a single-selection list the space bar selects the caret's row and does not unselect
        // it. With multiple selection it toggles the row and leaves the others.
        if (!(st->style & LDUS_MULTISEL)) {
            if (node->flags & LDUF_SELECTED)
                return pass_on(window, message, wparam, lparam);
            clear_selection(window, st);
            node->flags |= LDUF_SELECTED;
        } else {
            node->flags ^= LDUF_SELECTED;
        }
        if (row_visible(st, st->caret))
            repaint_visible_row(window, st, st->caret, 0);
        notify_parent(window, LDUN_SELECT, (WPARAM)st->caret, 0);
    }
    notify_parent(window, LDUN_KEY, wparam, 0);
    return pass_on(window, message, wparam, lparam);
}

LRESULT on_focus(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    bool gaining = message == WM_SETFOCUS;
    // A repeated focus message is passed on without effect. This matters because losing the focus
    // toggles the mark, and a second toggle would bring it back.
    if (!active(st) || (st->focused != 0) == gaining)
        return pass_on(window, message, wparam, lparam);
    if (gaining) {
        // The focus shows on a row in view: a caret out of view moves to the nearest one.
        int32_t last_visible = st->top_row + st->visible_rows - 1;
        if (last_visible > st->list->count)
            last_visible = st->list->count;
        if (st->list->count > 0 && st->visible_rows > 0) {
            if (st->caret < st->top_row)
                st->caret = st->top_row;
            else if (st->caret > last_visible)
                st->caret = last_visible;
        }
        SendMessageA(window, LDU_MARKCARET, 0, 0);
    } else if (row_visible(st, st->caret)) {
        repaint_visible_row(window, st, st->caret, ROW_TOGGLE_FOCUS);
    }
    st->focused = gaining ? 1 : 0;
    // The frame that stands in for the focus of an empty list is drawn by on_paint from
    // st->focused, so it is invalidated after that field has changed.
    if (st->list->count == 0)
        InvalidateRect(window, nullptr, TRUE);
    // The parent receives the message number, WM_SETFOCUS or WM_KILLFOCUS, to tell which way the
    // focus went.
    notify_parent(window, LDUN_FOCUS, message, (LPARAM)window);
    return 0;
}

// ---- mouse -------------------------------------------------------------------------------------
bool over_scroll_column(HWND window, int x)
{
    RECT client;
    GetClientRect(window, &client);
    return x > client.right - scroll_column_width();
}

// The ends may come in either order. Rows outside the range lose their selection, and nothing is
// drawn, so the caller has to refresh.
void select_range(list_state *st, int32_t a, int32_t b)
{
    int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    for (item_node *n = st->list->first; n; n = n->next) {
        if (item_node_position(st->list, n) >= lo && item_node_position(st->list, n) <= hi)
            n->flags |= LDUF_SELECTED;
        else
            n->flags &= (uint16_t)~LDUF_SELECTED;
    }
}

// Starts a press: it records the row, captures the mouse and, under LDUS_PRESSSELECT, already
// changes the selection. Without that style the selection waits for the release or for the pointer
// to leave the row.
LRESULT on_left_button_down(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (!active(st))
        return pass_on(window, message, wparam, lparam);
    list_tracking *t = &tracking_state;
    int x = (int)LOWORD(lparam), y = (int)HIWORD(lparam);
    if (over_scroll_column(window, x))
        return pass_on(window, message, wparam, lparam);
    DWORD now = GetTickCount();
    // The class is registered without CS_DBLCLKS, so the system sends no double clicks. A second
    // press within the double-click time on the last row is turned into one here, before tracking
    // starts, and its release is then ignored.
    if (now - t->last_press_tick < GetDoubleClickTime()) {
        t->last_press_tick = now;
        int32_t row = hit_test(window, st, y, &t->press_rect);
        if (row && row == t->last_row)
            return SendMessageA(window, WM_LBUTTONDBLCLK, wparam, lparam);
    }
    t->last_press_tick = now;
    t->newly_selected = 0;
    t->moved = 0;
    int32_t row = hit_test(window, st, y, &t->press_rect);
    if (!row) {
        t->last_row = t->press_row = 0;
        t->tracking = 0;
        return pass_on(window, message, wparam, lparam);
    }
    t->press_rect.bottom -= 1;
    t->in_press_row = 1;
    t->tracking = 1;
    // With the capture, moves and the release reach this window even outside its area;
    // on_left_button_up gives it back.
    SetCapture(window);
    t->last_row = t->press_row = row;
    if (!(st->style & LDUS_PRESSSELECT))
        return pass_on(window, message, wparam, lparam);
    item_node *node = node_at(st, row);
    if (node && !(node->flags & LDUF_SELECTED)) {
        // Tells the release that this press did the selecting. Without it, a Ctrl click on an
        // unselected row would select it here and toggle it off again on release.
        t->newly_selected = 1;
        st->caret = row;
        SendMessageA(window, LDU_FOCUSMARK, 1, 0);
        if (wparam & (MK_SHIFT | MK_CONTROL))
            repaint_one_row(window, st, row, &t->press_rect, ROW_SET_SELECTED);
        else
            select_exactly(window, st, row, &t->press_rect);
    }
    if (wparam & MK_SHIFT) {
        // The anchor is the last row pressed without Shift. With anchor 3, a Shift press on row 7
        // selects 3 to 7, and a following one on row 5 selects 3 to 5.
        select_range(st, row, st->anchor);
        SendMessageA(window, LDU_REFRESH, 0, 0);
        t->moved = 1;
    } else {
        st->anchor = row;
    }
    return pass_on(window, message, wparam, lparam);
}

LRESULT on_mouse_move(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    list_tracking *t = &tracking_state;
    if (!t->tracking || !active(st))
        return pass_on(window, message, wparam, lparam);
    // Read as signed values, because with the mouse captured a position above or left of the
    // window is negative.
    POINT p = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    // Leaving the pressed row selects it once; in_press_row is then cleared so later moves do not
    // repeat this.
    if (t->in_press_row && !PtInRect(&t->press_rect, p)) {
        if (row_visible(st, t->press_row))
            repaint_visible_row(window, st, t->press_row, ROW_SET_SELECTED);
        t->in_press_row = 0;
    }
    // Only a multiple-selection list extends a selection by dragging, and under LDUS_PRESSSELECT
    // only with Shift held.
    if (!(st->style & LDUS_MULTISEL) || ((st->style & LDUS_PRESSSELECT) && !(wparam & MK_SHIFT)))
        return pass_on(window, message, wparam, lparam);
    RECT r;
    GetClientRect(window, &r);
    r.right -= scroll_column_width();
    int32_t row = 0;
    if (!PtInRect(&r, p)) {
        if (p.y < r.top) {
            SendMessageA(window, WM_VSCROLL, SB_LINEUP, 0);
            row = st->top_row;
        } else if (st->top_row + st->visible_rows <= st->list->count) {
            SendMessageA(window, WM_VSCROLL, SB_LINEDOWN, 0);
            row = st->top_row + st->visible_rows - 1;
        }
    } else {
        row = hit_test(window, st, p.y, nullptr);
    }
    if (row == 0 || row == t->last_row)
        return pass_on(window, message, wparam, lparam);
    t->moved = 1;
    int32_t last = t->last_row, press = t->press_row, lo, hi;
    // Toggles only the rows between the previous pointer row and this one. A drag from row 5 to 8
    // toggles 6 to 8; coming back to 6 toggles 7 and 8, which restores them. The pressed row
    // itself is left out below.
    if (row > last) {
        lo = last >= press ? last + 1 : last;
        hi = last >= press ? row : row - 1;
    } else {
        lo = last <= press ? row : row + 1;
        hi = last <= press ? last - 1 : last;
    }
    RECT area;
    row_area(window, st, &area);
    HDC dc = take_context(window, st);
    for (item_node *n = st->list->first; n && item_node_position(st->list, n) <= hi; n = n->next) {
        if (item_node_position(st->list, n) < lo || item_node_position(st->list, n) == press)
            continue;
        n->flags ^= LDUF_SELECTED;
        RECT rr = area;
        rr.top = area.top + (item_node_position(st->list, n) - st->top_row) * st->row_height;
        rr.bottom = rr.top + st->row_height;
        draw_row(st, n, dc, &rr, selected_bit(n));
    }
    give_context(window, dc);
    t->last_row = row;
    return pass_on(window, message, wparam, lparam);
}

LRESULT on_left_button_up(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    list_tracking *t = &tracking_state;
    // A release without a tracked press, such as the one after a double click, changes nothing
    // here.
    if (!t->tracking)
        return pass_on(window, message, wparam, lparam);
    t->tracking = 0;
    ReleaseCapture();
    if (!active(st))
        return pass_on(window, message, wparam, lparam);
    RECT rect;
    int32_t row = hit_test(window, st, (int)HIWORD(lparam), &rect);
    if (row) {
        if (GetFocus() != window)
            SetFocus(window);
        // Removes the old mark, which also sets the caret to 0, so the new caret is assigned
        // afterwards and then marked. The focus is taken before this, since on_focus marks the old
        // caret.
        SendMessageA(window, LDU_FOCUSMARK, 0, 0);
        st->caret = row;
        SendMessageA(window, LDU_MARKCARET, 0, 0);
        item_node *node = node_at(st, row);
        if (!(st->style & LDUS_MULTISEL)) {
            select_exactly(window, st, row, &rect);
        } else if (!(st->style & LDUS_PRESSSELECT)) {
            repaint_one_row(window, st, row, &rect, ROW_TOGGLE_SELECTED);
        } else if (wparam & (MK_SHIFT | MK_CONTROL)) {
            // A row selected by this press, or a drag or Shift range, must stay selected; a Ctrl
            // click on a row that was selected before the press takes it out.
            repaint_one_row(window, st, row, &rect,
                            (t->moved || t->newly_selected) ? ROW_SET_SELECTED
                                                            : ROW_TOGGLE_SELECTED);
        } else if (t->newly_selected || (node && !(node->flags & LDUF_SELECTED))) {
            select_exactly(window, st, row, &rect);
        } else {
            // A plain click on a row that was already selected before the press removes the
            // selection altogether.
            clear_selection(window, st);
        }
        t->moved = 0;
    }
    // Sent for a release below the last row too, with row 0.
    notify_parent(window, LDUN_SELECT, (WPARAM)row, 0);
    return pass_on(window, message, wparam, lparam);
}

LRESULT on_double_click(HWND window, list_state *st, UINT message, WPARAM wparam, LPARAM lparam)
{
    RECT rect;
    int32_t row = 0;
    if (active(st) && !over_scroll_column(window, (int)LOWORD(lparam)))
        row = hit_test(window, st, (int)HIWORD(lparam), &rect);
    if (!row)
        return pass_on(window, message, wparam, lparam);
    repaint_one_row(window, st, row, &rect, ROW_SET_SELECTED);
    // The parent receives the node's address instead of a row number. The row has been selected
    // first, so the parent finds it so.
    if (item_node *node = node_at(st, row))
        notify_parent(window, LDUN_DBLCLK, wparam, (LPARAM)node);
    return pass_on(window, message, wparam, lparam);
}

LRESULT on_right_button_down(HWND window, list_state *st, UINT message, WPARAM wparam,
                             LPARAM lparam)
{
    if (!active(st))
        return pass_on(window, message, wparam, lparam);
    RECT rect;
    int32_t row = hit_test(window, st, GET_Y_LPARAM(lparam), &rect);
    item_node *node = row ? node_at(st, row) : nullptr;
    bool take = false;
    // With Shift or Ctrl the row is taken only if nothing is selected yet. Without them it is
    // taken when it is not part of the selection, so a right click inside several selected rows
    // keeps them for the parent to act on.
    if (node && (wparam & (MK_SHIFT | MK_CONTROL))) {
        take = true;
        for (item_node *n = st->list->first; n; n = n->next)
            if (n->flags & LDUF_SELECTED)
                take = false;
    } else if (node) {
        take = !(node->flags & LDUF_SELECTED);
    }
    if (take) {
        SendMessageA(window, LDU_FOCUSMARK, 0, 0);
        st->caret = row;
        select_exactly(window, st, row, &rect);
        SendMessageA(window, LDU_MARKCARET, 0, 0);
    }
    notify_parent(window, LDUN_RBUTTON, wparam, lparam);
    return pass_on(window, message, wparam, lparam);
}

// Fetches the record anew for each message, including those the control sends itself. It may be
// null, which the handlers test before using it.
LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    list_state *st = list_state_of(window);
    switch (message) {
    case WM_CREATE:
        return on_create(window, message, wparam, lparam);
    case WM_DESTROY:
        return on_destroy(window, message, wparam, lparam);
    case WM_SIZE:
        return on_size(window, st, message, wparam, lparam);
    case WM_PAINT:
        return on_paint(window, st, message, wparam, lparam);
    case WM_VSCROLL:
        return on_vscroll(window, st, message, wparam, lparam);
    case WM_MOUSEWHEEL:
        return on_mouse_wheel(window, st, message, wparam, lparam);
    case WM_KEYDOWN:
        return on_key_down(window, st, message, wparam, lparam);
    case WM_CHAR:
        return on_char(window, st, message, wparam, lparam);
    case WM_SYSCHAR:
        notify_parent(window, LDUN_KEY, wparam * 256, 0);
        return pass_on(window, message, wparam, lparam);
    case WM_GETDLGCODE:
        // Inside a dialog this keeps the arrow keys and characters coming to the list; the dialog
        // would otherwise use the arrows to move between controls. Tab is not claimed.
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        return on_focus(window, st, message, wparam, lparam);
    case WM_LBUTTONDOWN:
        return on_left_button_down(window, st, message, wparam, lparam);
    case WM_MOUSEMOVE:
        return on_mouse_move(window, st, message, wparam, lparam);
    case WM_LBUTTONUP:
        return on_left_button_up(window, st, message, wparam, lparam);
    case WM_LBUTTONDBLCLK:
        return on_double_click(window, st, message, wparam, lparam);
    case WM_RBUTTONDOWN:
        return on_right_button_down(window, st, message, wparam, lparam);
    case WM_SETFONT:
    case LDU_SETFONT:
        return on_set_font(window, st, message, wparam, lparam);
    case WM_GETFONT:
        if (!st)
            return pass_on(window, message, wparam, lparam);
        return (LRESULT)st->font;
    case LDU_FOCUSMARK:
    case LDU_MARKCARET:
        return on_focus_mark(window, st, message, wparam, lparam);
    case LDU_ROWHEIGHT:
        return on_row_height(window, st, message, wparam, lparam);
    case LDU_SCROLLBAR:
        return on_scroll_bar(window, st);
    case LDU_REFRESH:
        return on_refresh(window, st, message, wparam, lparam);
    case LDU_RESET:
        return on_reset(window, st, message, wparam, lparam);
    case LDU_SHOWITEM:
        return on_show_item(window, st, message, wparam, lparam);
    case LDU_FOLLOWEND:
        return on_follow_end(window, st, wparam);
    case LDU_SETLOCK:
        if (st) {
            // The lock stays the owner's; only its address is kept. The kind selects how
            // listselect_proc enters it: nonzero for a watched section, 0 for a CRITICAL_SECTION.
            st->lock = (void *)lparam;
            st->lock_kind = wparam ? 1 : 0;
        }
        return 0;
    default:
        return pass_on(window, message, wparam, lparam);
    }
}

} // namespace

list_tracking *list_tracking_state(void)
{
    return &tracking_state;
}

// The slot starts as zero, so the result is null until on_create has stored the record and again
// after on_destroy.
list_state *list_state_of(HWND window)
{
    return (list_state *)GetWindowLongPtrA(window, 0);
}

// Handlers send messages to their own window, so the lock is entered again on the same thread. A
// CRITICAL_SECTION permits that, and a watched section used here has to as well.
LRESULT CALLBACK listselect_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // These two run without the lock: they touch the window's record and the shared tracking but
    // not the nodes, so closing a list does not wait for a thread that holds the lock.
    if (message == LDU_SETLOCK || message == WM_DESTROY)
        return handle_message(window, message, wparam, lparam);
    list_state *st = list_state_of(window);
    // Copied out first, so the lock that is left is the one that was entered, even if the handling
    // replaces the lock or ends in the window's destruction.
    void *lock = st ? st->lock : nullptr;
    int kind = st ? st->lock_kind : 0;
    if (!lock)
        return handle_message(window, message, wparam, lparam);
    if (kind)
        watched_section_enter((watched_section *)lock, LIST_LOCK_THREAD_REFERENCE);
    else
        EnterCriticalSection((CRITICAL_SECTION *)lock);
    LRESULT result = handle_message(window, message, wparam, lparam);
    if (kind)
        watched_section_leave((watched_section *)lock);
    else
        LeaveCriticalSection((CRITICAL_SECTION *)lock);
    return result;
}

int list_register_class(HINSTANCE instance)
{
    list_instance = instance;
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.style = 0;
    wc.lpfnWndProc = listselect_proc;
    wc.cbClsExtra = 0;
    // Room for one pointer at offset 0, where on_create stores it and list_state_of reads it.
    wc.cbWndExtra = (int)sizeof(list_state *); // the state record's address
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = LIST_CLASS_NAME;
    return RegisterClassA(&wc) != 0;
}

// Creates a list with the place and size of an existing dialog control, which itself stays as it
// is. Returns null without a dialog or placeholder, or when the placeholder has no width or
// height.
HWND create_list_over_placeholder(HWND dialog, int placeholder_id, int list_id, int keep_background)
{
    if (!dialog)
        return nullptr;
    HWND placeholder = GetDlgItem(dialog, placeholder_id);
    if (!placeholder)
        return nullptr;
    RECT place, frame, client;
    GetWindowRect(placeholder, &place);
    if (place.left == place.right || place.top == place.bottom)
        return nullptr;
    GetWindowRect(dialog, &frame);
    int left = place.left - frame.left, top = place.top - frame.top;
    // Window rectangles include the frame, but a child is placed relative to the client area. A
    // placeholder 50 below the dialog's top, with a caption of 19 and a frame of 3, belongs at 28.
    // A child dialog gets no such correction.
    if (!(GetWindowLongA(dialog, GWL_STYLE) & WS_CHILD)) {
        top -= GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYDLGFRAME);
        left -= GetSystemMetrics(SM_CXDLGFRAME);
    }
    GetClientRect(placeholder, &client);
    HWND list = CreateWindowExA(0, LIST_CLASS_NAME, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, left,
                                top, client.right - client.left, client.bottom - client.top, dialog,
                                (HMENU)(INT_PTR)list_id, list_instance, nullptr);
    // The brush belongs to the window class, so setting it through one list applies to the others
    // as well.
    if (!keep_background && list)
        SetClassLongPtrA(list, GCLP_HBRBACKGROUND, (LONG_PTR)GetStockObject(WHITE_BRUSH));
    return list;
}

// Draws the node's data as terminated text, with null data shown as an empty row. Returns 1 when
// it drew and 0 when the node, context or rectangle is missing; user_data is not used.
int default_row_draw(item_node *node, HDC dc, const RECT *rect, int selected, LONG_PTR user_data)
{
    if (!node || !dc || !rect)
        return 0;
    const char *text = node->data ? (const char *)node->data : "";
    // ETO_OPAQUE fills the whole rectangle, which wipes the earlier inversion and focus frame.
    // Both are drawn by inverting pixels, so without a fresh background a redraw would undo them.
    ExtTextOutA(dc, rect->left + 2, rect->top, ETO_OPAQUE | ETO_CLIPPED, rect, text,
                (UINT)strlen(text), nullptr);
    if (selected == 1)
        InvertRect(dc, rect);
    if (node->flags & LDUF_FOCUS)
        DrawFocusRect(dc, rect);
    return 1;
}
