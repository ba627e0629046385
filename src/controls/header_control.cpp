/*
 * Implements a column header window: it paints captioned cells, lets the user drag boundaries to
 * change widths, and reports clicks to the parent. headctrl_proc fetches the window's own state
 * from its extra memory and hands each message to a helper. A mouse action runs from button down
 * through moves to button up, and its progress lives in the global header_tracking, which all
 * headers of the module share. Hovering takes the mouse capture, and without it mouse moves are
 * ignored. Widths change only on release; until then a dotted line in the attached list shows the
 * new place.
 */
#include "controls/header_control.h"

#include <string.h>

#include "support/tagged_alloc.h"

#define HEADER_STATE_OFFSET 0
// Width of the zone on each side of a boundary in which a press drags the boundary.
#define EDGE_ZONE 10
// A drag never makes a column narrower than this.
#define MINIMUM_WIDTH 20

// The result of hit_test: no column there, a plain press on a cell, or a press near the cell's
// left or right boundary.
enum { EDGE_NONE = -1, EDGE_CLICK = 0, EDGE_LEFT = 1, EDGE_RIGHT = 2 };

header_tracking_state header_tracking;

HFONT header_set_font(HFONT font)
{
    // The font stays the caller's: it is neither copied nor deleted here, so it must outlive its
    // use in painting. Without one, captions are drawn in the font the device context already has.
    HFONT previous = header_tracking.font;
    header_tracking.font = font;
    return previous;
}

ATOM header_register_class(HINSTANCE instance)
{
    // May be null when the resource is not found; on_hover then shows the arrow over boundaries
    // too.
    header_tracking.resize_cursor = LoadCursorA(instance, "RSZ");
    WNDCLASSA wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = headctrl_proc;
    // Room for one pointer per window, the header_state that state_of reads back.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = instance;
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = HEADER_CLASS_NAME;
    return RegisterClassA(&wc);
}

static header_state *state_of(HWND window)
{
    return (header_state *)GetWindowLongPtrA(window, HEADER_STATE_OFFSET);
}

RECT header_cell_rect(HWND header, int column, const RECT *row)
{
    RECT cell = *row;
    int32_t place[2] = {0, 0};
    // On success the cell is inset from the column: left 100 and width 80 give 101 to 175, cut at
    // the row's right edge. For an index the header does not have, the row's full width is
    // returned.
    if (SendMessageA(header, HDR_GETCOLUMN, (WPARAM)column, (LPARAM)place)) {
        cell.left = place[0] + 1;
        cell.right = place[0] + place[1] - 5;
        if (cell.right > row->right)
            cell.right = row->right;
    }
    return cell;
}

// ---- drawing ----------------------------------------------------------------------------

static void draw_cell_frame(HDC dc, const RECT *rect, int pressed)
{
    COLORREF white = GetNearestColor(dc, RGB(255, 255, 255));
    COLORREF black = GetNearestColor(dc, RGB(0, 0, 0));
    COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW);
    // The order is that of draw_frame_lines: outer bottom-right, inner top-left, inner
    // bottom-right, outer top-left. Pressing swaps light and dark on opposite sides, which makes
    // the cell look pushed in.
    const COLORREF raised[4] = {black, white, shadow, face};
    const COLORREF sunken[4] = {white, black, face, shadow};
    draw_frame_lines(dc, rect, pressed ? sunken : raised);
}

static void draw_caption(HDC dc, const RECT *cell, int pressed, uint16_t flags, int bold,
                         const char *text)
{
    HFONT bold_font = nullptr;
    if (bold && header_tracking.font) {
        LOGFONTA lf;
        // The bold variant is made for this one caption from the header font. If either call
        // fails, the plain font is used instead.
        if (GetObjectA(header_tracking.font, sizeof lf, &lf) > 0) {
            lf.lfWeight = FW_BOLD;
            bold_font = CreateFontIndirectA(&lf);
        }
    }
    HFONT font = bold_font ? bold_font : header_tracking.font;
    if (font)
        SelectObject(dc, font);
    TEXTMETRICA metrics;
    GetTextMetricsA(dc, &metrics);
    int line_height = metrics.tmHeight + metrics.tmExternalLeading;

    RECT c = *cell;
    InflateRect(&c, -1, -1);
    SetBkMode(dc, TRANSPARENT);
    int length = (int)strlen(text);
    // x and y are offsets from the inset cell's corner. With a client height of 20, c.bottom is
    // 19, and a line height of 13 gives 3, less 1 for the odd bottom: y = 2.
    int y = (c.bottom - line_height) / 2 - (c.bottom % 2 != 0 ? 1 : 0);
    int x = 5;
    // Centring wins when both flags are set; a right-aligned caption keeps 5 pixels from the edge,
    // as a left-aligned one does.
    if (flags & (HDRF_CENTER | HDRF_RIGHT)) {
        SIZE extent = {0, 0};
        GetTextExtentPoint32A(dc, text, length, &extent);
        if (flags & HDRF_CENTER)
            x = (c.right - c.left - extent.cx) / 2 - (c.right % 2 != 0 ? 1 : 0);
        else
            x = (c.right - c.left) - (extent.cx + 5);
    }
    // The caption moves one pixel right and down together with the pushed-in border.
    if (pressed) {
        x++;
        y++;
    }
    ExtTextOutA(dc, c.left + x, c.top + y, ETO_CLIPPED, &c, text, (UINT)length, nullptr);
    // Takes the caption's font out of the device context, because the bold font must not be
    // deleted while it is selected.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    if (bold_font)
        DeleteObject(bold_font);
}

static void on_paint(HWND window)
{
    PAINTSTRUCT paint;
    // BeginPaint and EndPaint run even without a state: an update region left unvalidated would
    // bring WM_PAINT again and again.
    HDC dc = BeginPaint(window, &paint);
    header_state *s = state_of(window);
    if (s) {
        RECT client, r;
        GetClientRect(window, &client);
        r = client;
        HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
        // The cells leave a pixel column between them; after a boundary moved it would keep
        // pieces of the old cells and captions.
        FillRect(dc, &client, brush);
        int next_left = client.left;
        bool focused = GetFocus() == window;
        for (int i = 0; i < s->column_count; i++) {
            const header_column *column = s->columns[i];
            r.left = next_left;
            // The cell gives up its last pixel column, but the next one still starts a full width
            // further on: width 50 from 0 fills 0 to 48, and the next cell begins at 50 after the
            // step below.
            r.right = r.left + column->width - 1;
            next_left = r.right + 1;
            FillRect(dc, &r, brush);
            int pressed = (column->flags & HDRF_PRESSED) != 0;
            draw_cell_frame(dc, &r, pressed);
            if (column->caption[0]) {
                // Bold marks the column clicked last, unless that column takes no clicks.
                int bold = i == s->active_column && !(column->flags & HDRF_NOCLICK);
                draw_caption(dc, &r, pressed, column->flags, bold, column->caption);
            }
            // The header is a tab stop: with the focus its active column shows the mark.
            if (focused && i == s->active_column) {
                RECT mark = r;
                InflateRect(&mark, -3, -3);
                DrawFocusRect(dc, &mark);
            }
        }
        // The strip right of the last column looks like one more, empty, cell.
        if (next_left < client.right) {
            r.left = next_left;
            r.right = client.right;
            FillRect(dc, &r, brush);
            draw_cell_frame(dc, &r, 0);
        }
        DeleteObject(brush);
    }
    EndPaint(window, &paint);
}

// Draws the dotted resize line at screen x down the attached list, removing the one drawn
// before; with erase_only, just removes it. XOR drawing makes the second stroke undo the first.
static void draw_resize_line(header_state *s, int screen_x, int erase_only)
{
    // Repeating the stroke at the same x would erase the line, so an unchanged position is left
    // alone. A line_position of 0 means no line is shown, which also ends an erase with screen_x 0
    // early when there is nothing to remove.
    if (screen_x == s->line_position || !s->list)
        return;
    HDC dc = GetDC(s->list);
    if (!dc)
        return;
    HPEN pen = CreatePen(PS_DOT, 1, GetSysColor(COLOR_BTNFACE));
    HGDIOBJ old_pen = SelectObject(dc, pen);
    int old_mode = SetROP2(dc, R2_XORPEN);
    RECT list_client;
    GetClientRect(s->list, &list_client);
    // Positions are kept in screen coordinates because the header and the list have different
    // client origins; each stroke converts to the list's own.
    auto stroke = [&](int x) {
        POINT p = {x, 0};
        ScreenToClient(s->list, &p);
        MoveToEx(dc, p.x, 1, nullptr);
        LineTo(dc, p.x, list_client.bottom - 1);
    };
    if (s->line_position != 0)
        stroke(s->line_position);
    // An erase leaves line_position as it was; on_left_button_down sets it to 0 before the next
    // drag draws.
    if (!erase_only) {
        stroke(screen_x);
        s->line_position = screen_x;
    }
    SetROP2(dc, old_mode);
    SelectObject(dc, old_pen);
    DeleteObject(pen);
    ReleaseDC(s->list, dc);
}

static int screen_x_of(HWND window, int x)
{
    POINT p = {x, 0};
    ClientToScreen(window, &p);
    return p.x;
}

// ---- input ------------------------------------------------------------------------------

// Which column x (client coordinates) falls in, its rectangle, and the kind of press there.
static int hit_test(HWND window, const header_state *s, int x, int *column, RECT *rect)
{
    // Walks the columns summing widths. With widths 100 and 80, x = 95 is the right edge of column
    // 0, x = 105 the left edge of column 1, and x = 90 a plain click, as 10 pixels away is already
    // outside the zone.
    int left = 0;
    for (int i = 0; i < s->column_count; i++) {
        const header_column *c = s->columns[i];
        if (x < left + c->width) {
            *column = i;
            GetClientRect(window, rect);
            rect->left = left;
            rect->right = left + c->width;
            if (c->flags & HDRF_FIXED)
                return EDGE_CLICK;
            // The boundary on the left belongs to the column before it, so that column must exist
            // and not be fixed.
            if (x - left < EDGE_ZONE)
                return i > 0 && !(s->columns[i - 1]->flags & HDRF_FIXED) ? EDGE_LEFT : EDGE_CLICK;
            if (left + c->width - x < EDGE_ZONE) {
                // A fixed neighbour on the right also locks the boundary between the two.
                if (i + 1 < s->column_count && (s->columns[i + 1]->flags & HDRF_FIXED))
                    return EDGE_CLICK;
                return EDGE_RIGHT;
            }
            return EDGE_CLICK;
        }
        left += c->width;
    }
    return EDGE_NONE;
}

static LRESULT on_set_cursor(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (header_tracking.captured)
        return DefWindowProcA(window, message, wparam, lparam);
    // Holding the capture while the pointer is over the header lets mouse moves choose the
    // cursor and notice when the pointer leaves.
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    // From here on_hover gets the moves, until the pointer leaves the header or the capture is
    // lost.
    SetCapture(window);
    header_tracking.captured = 1;
    return TRUE;
}

static void on_left_button_down(HWND window, header_state *s, LPARAM lparam)
{
    header_tracking_state *t = &header_tracking;
    int x = LOWORD(lparam);
    int column = 0;
    // Besides the kind, this stores the column's rectangle in the shared tracking state; on_drag
    // later tests the pointer against it.
    int kind = hit_test(window, s, x, &column, &t->column_rect);
    if (kind == EDGE_NONE)
        return;
    t->press_position = lparam;
    t->column = column;
    t->button_down = 1;
    header_column *hit = s->columns[column];
    if (kind == EDGE_CLICK) {
        // Set for columns without HDRF_NOCLICK and with it alike; the flag only keeps the cell
        // from looking pressed and from becoming the active column.
        t->click_pending = 1;
        t->resizing = 0;
        if (!(hit->flags & HDRF_NOCLICK)) {
            hit->flags |= HDRF_PRESSED;
            InvalidateRect(window, nullptr, FALSE);
        }
        return;
    }
    t->click_pending = 0;
    t->resizing = 1;
    // Forgets the position of the last drag, otherwise the first stroke would try to undo a line
    // that is no longer there.
    s->line_position = 0;
    int boundary;
    // The limits bound the pointer's x. With widths 100 and 80 and a press at 105, the boundary is
    // 100, smallest_x is 100 - 100 + 20 = 20 and largest_x is 180 - 20 = 160. A press at 95, on
    // the other side, gives the same two numbers.
    if (kind == EDGE_LEFT) {
        boundary = t->column_rect.left;
        t->largest_x = t->column_rect.right - MINIMUM_WIDTH;
        t->smallest_x = boundary - s->columns[column - 1]->width + MINIMUM_WIDTH;
    } else {
        boundary = t->column_rect.right;
        t->smallest_x = t->column_rect.left + MINIMUM_WIDTH;
        if (column + 1 < s->column_count) {
            t->largest_x = s->columns[column + 1]->width + boundary - MINIMUM_WIDTH;
        } else {
            // The last column has no neighbour to limit it, so it may be dragged as far as the
            // header's right edge.
            RECT client;
            GetClientRect(window, &client);
            t->largest_x = client.right;
        }
    }
    // Keeps the line on the boundary and not under the pointer: a press at 105 on boundary 100
    // gives -5, added to each later position.
    t->offset = boundary - x;
    draw_resize_line(s, screen_x_of(window, boundary), 0);
    t->edge_kind = kind;
}

static void on_drag(HWND window, header_state *s, LPARAM lparam)
{
    header_tracking_state *t = &header_tracking;
    int x = LOWORD(lparam), y = HIWORD(lparam);
    if (t->resizing) {
        if (x >= t->smallest_x && x <= t->largest_x)
            draw_resize_line(s, screen_x_of(window, x) + t->offset, 0);
        return;
    }
    // The tracked index is checked against this window's own columns before it is used.
    if (t->column >= s->column_count)
        return;
    header_column *hit = s->columns[t->column];
    POINT p = {x, y};
    // Sliding off the pressed cell cancels the click and sliding back arms it again, so a release
    // outside the cell neither activates the column nor notifies the parent.
    int inside = PtInRect(&t->column_rect, p);
    if (inside && !t->click_pending) {
        t->click_pending = 1;
        if (!(hit->flags & HDRF_NOCLICK))
            hit->flags |= HDRF_PRESSED;
        InvalidateRect(window, &t->column_rect, FALSE);
    } else if (!inside && t->click_pending) {
        t->click_pending = 0;
        hit->flags &= (uint16_t)~HDRF_PRESSED;
        InvalidateRect(window, &t->column_rect, FALSE);
    }
}

static void on_hover(HWND window, const header_state *s, LPARAM lparam)
{
    // Signed coordinates are needed: under capture, moves also arrive from left of or above the
    // header, where they are negative.
    POINT p = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ClientToScreen(window, &p);
    RECT bounds;
    GetWindowRect(window, &bounds);
    if (PtInRect(&bounds, p)) {
        int column = 0;
        RECT rect;
        int kind = hit_test(window, s, GET_X_LPARAM(lparam), &column, &rect);
        int edge = kind == EDGE_LEFT || kind == EDGE_RIGHT;
        SetCursor(edge && header_tracking.resize_cursor ? header_tracking.resize_cursor
                                                        : LoadCursorA(nullptr, IDC_ARROW));
        return;
    }
    // The pointer has left the header, so the capture is given back and other windows get the
    // mouse again; the next WM_SETCURSOR takes it anew.
    header_tracking.captured = 0;
    ReleaseCapture();
}

static void on_left_button_up(HWND window, header_state *s, LPARAM lparam)
{
    header_tracking_state *t = &header_tracking;
    int x = LOWORD(lparam);
    t->button_down = 0;
    if (t->resizing) {
        // The line is erased first, while line_position still tells where it was drawn.
        draw_resize_line(s, 0, 1);
        t->resizing = 0;
        if (x < t->smallest_x)
            x = t->smallest_x;
        if (x > t->largest_x)
            x = t->largest_x;
        // The width changes by the distance from press to release. A press at 105 and a release at
        // 125 widen column 0 from 100 to 120; either kind of edge changes the column left of the
        // boundary, and those after it shift.
        int change = x - (int)LOWORD(t->press_position);
        if (change != 0 && t->column < s->column_count) {
            if (t->edge_kind == EDGE_LEFT && t->column > 0)
                s->columns[t->column - 1]->width =
                    (int16_t)(s->columns[t->column - 1]->width + change);
            else if (t->edge_kind == EDGE_RIGHT)
                s->columns[t->column]->width = (int16_t)(s->columns[t->column]->width + change);
        }
        if (s->list)
            InvalidateRect(s->list, nullptr, TRUE);
    }
    // A cell still marked pressed becomes the active column, and the one before it is remembered.
    // This happens before the parent is told, so its handler already finds the new active column.
    for (int i = 0; i < s->column_count; i++) {
        if (s->columns[i]->flags & HDRF_PRESSED) {
            s->columns[i]->flags &= (uint16_t)~HDRF_PRESSED;
            s->previous_active_column = s->active_column;
            s->active_column = (int16_t)i;
        }
    }
    InvalidateRect(window, nullptr, FALSE);
    // The capture is dropped before the notification, so that the parent's handler does not run
    // while this header holds the mouse.
    if (t->captured) {
        t->captured = 0;
        ReleaseCapture();
    }
    if (t->click_pending) {
        // Cleared before the call, because SendMessageA returns only after the parent has handled
        // the click, and other messages may reach the header meanwhile.
        t->click_pending = 0;
        SendMessageA(GetParent(window), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), 0),
                     (LPARAM)window);
    }
}

// ---- columns ----------------------------------------------------------------------------

static LRESULT on_add_column(HWND window, header_state *s, WPARAM wparam, LPARAM lparam)
{
    if (s->column_count >= HEADER_MAX_COLUMNS)
        return 0;
    const char *caption = lparam ? (const char *)lparam : "";
    // A null caption counts as empty, and a longer one than HEADER_MAX_CAPTION is cut without
    // notice.
    size_t length = strnlen(caption, HEADER_MAX_CAPTION);
    // Fields and caption share one block: 4 bytes for the 16-bit flags and width, the text, and 1
    // byte for the closing zero, so a caption of 4 characters takes 9. on_destroy frees it.
    header_column *column = (header_column *)ama_alloc((uint32_t)length + 5, AMA_TAG_HEADER_TEXT);
    if (!column)
        return 0;
    column->flags = 0;
    column->width = (int16_t)LOWORD(wparam);
    memcpy(column->caption, caption, length);
    column->caption[length] = 0;
    s->columns[s->column_count++] = column;
    InvalidateRect(window, nullptr, FALSE);
    return 1;
}

static LRESULT on_get_column(const header_state *s, WPARAM index, LPARAM lparam)
{
    int32_t *out = (int32_t *)lparam;
    // The index is unsigned, so a negative column passed by a caller turns into a huge number and
    // is refused here.
    if (!out || index >= (WPARAM)s->column_count)
        return 0;
    int32_t left = 0;
    // The left edge is not stored but summed from the widths before it: with widths 100, 80 and
    // 60, index 2 gives left 180 and width 60.
    for (WPARAM i = 0; i < index; i++)
        left += s->columns[i]->width;
    out[0] = left;
    out[1] = s->columns[index]->width;
    return 1;
}

static LRESULT on_set_flags(HWND window, header_state *s, WPARAM index, LPARAM lparam)
{
    if (index >= (WPARAM)s->column_count)
        return 0;
    // Replaces the whole flag word, HDRF_PRESSED included, so a caller has to pass each flag it
    // wants to keep.
    s->columns[index]->flags = LOWORD(lparam);
    InvalidateRect(window, nullptr, FALSE);
    return 1;
}

static void on_destroy(HWND window, header_state *s)
{
    if (!s)
        return;
    for (int i = 0; i < s->column_count; i++)
        ama_free(s->columns[i]);
    ama_free(s);
    // Messages still arrive after WM_DESTROY; with the pointer zeroed they find no state instead
    // of freed memory.
    SetWindowLongPtrA(window, HEADER_STATE_OFFSET, 0);
}

CONTROL_EXPORT LRESULT CALLBACK headctrl_proc(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam)
{
    // Null before WM_CREATE, after WM_DESTROY and when the allocation failed, so each use of it
    // below is guarded. A header without state still exists, but it paints no cells and answers 0
    // to the HDR_ messages.
    header_state *s = state_of(window);
    switch (message) {
    case WM_CREATE:
        SetWindowLongPtrA(window, HEADER_STATE_OFFSET,
                          (LONG_PTR)ama_alloc_zeroed(sizeof(header_state), AMA_TAG_HEADER_DATA));
        break;
    case WM_DESTROY:
        on_destroy(window, s);
        break;
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // The focus mark is part of the painted cell, so gaining or losing the focus needs a
        // repaint.
        InvalidateRect(window, nullptr, FALSE);
        break;
    case WM_PAINT:
        on_paint(window);
        return 0;
    case WM_SETCURSOR:
        return on_set_cursor(window, message, wparam, lparam);
    case WM_CAPTURECHANGED:
        // The capture went elsewhere (another window took it): the next entry takes it again.
        if ((HWND)lparam != window)
            header_tracking.captured = 0;
        break;
    case WM_MOUSEMOVE:
        if (!s || !header_tracking.captured)
            break;
        if (header_tracking.button_down)
            on_drag(window, s, lparam);
        else
            on_hover(window, s, lparam);
        break;
    case WM_LBUTTONDOWN:
        if (s)
            on_left_button_down(window, s, lparam);
        break;
    case WM_LBUTTONUP:
        if (s)
            on_left_button_up(window, s, lparam);
        break;
    case HDR_ADDCOLUMN:
        return s ? on_add_column(window, s, wparam, lparam) : 0;
    case HDR_GETCOLUMN:
        return s ? on_get_column(s, wparam, lparam) : 0;
    case HDR_SETFLAGS:
        return s ? on_set_flags(window, s, wparam, lparam) : 0;
    case HDR_SETLIST:
        if (!s)
            return 0;
        // The list is only referred to, not owned. While it is null, drags still change widths but
        // draw no line.
        s->list = (HWND)wparam;
        break;
    }
    // Cases that break also get the default handling; those that return have answered the message
    // completely.
    return DefWindowProcA(window, message, wparam, lparam);
}
