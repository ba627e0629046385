// The non-client area the layer draws itself: frame, caption with its close box, a window's
// own scroll bars, hit testing of those parts, and the drag loops that move and size a window.
#include <algorithm>
#include <stdlib.h>
#include <string.h>

#include "platform/user/edge_drawing.h"
#include "platform/user/input.h"
#include "platform/user/message_queue.h"
#include "platform/user/scroll_bar.h"
#include "platform/user/text_drawing.h"
#include "platform/user/user_internal.h"
#include "platform/user/window_placement.h"

// Draws a window's frame, caption and own scroll bars into its surface, names the part under a
// screen point, and runs the drags that start on those parts. Painting and hit testing take their
// geometry from the same helpers, so a box is hit where it is drawn. A press arrives with its hit
// code, the mouse is captured, and the tracker for that part pumps messages until the drag ends.
// The drags run without g_user_lock, since they dispatch to window procedures.
static HFONT caption_font()
{
    static HFONT font = nullptr;
    if (!font)
        font =
            CreateFontA(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
    return font;
}

// The close box of a caption, in window coordinates.
static RECT close_box_rect(user_window *w, int frame)
{
    // Counted in from the right edge: a width of 200, a frame of 4 and a caption of 19 give left
    // 177, top 6, right 194, bottom 20.
    int width = w->rect.right - w->rect.left;
    int cap = GetSystemMetrics(SM_CYCAPTION);
    RECT r = {width - frame - 2 - (cap - 4) - 2, frame + 2, width - frame - 2, frame + cap - 3};
    return r;
}

// The order of the tests decides when several styles are set. WS_CAPTION is WS_DLGFRAME and
// WS_BORDER together, so a captioned window without a sizing frame gets the dialog frame's width.
static int frame_width_of(DWORD style, DWORD ex_style)
{
    if (style & WS_THICKFRAME)
        return GetSystemMetrics(SM_CXFRAME);
    if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME))
        return GetSystemMetrics(SM_CXDLGFRAME);
    if (style & WS_BORDER)
        return GetSystemMetrics(SM_CXBORDER);
    return 0;
}

// Both bars lie just outside the client rectangle. They are computed whatever the style, so the
// caller must know that the window has the bar it uses.
static void window_scroll_bar_rects(user_window *w, RECT *vbar, RECT *hbar)
{
    // In window coordinates.
    RECT c = w->client;
    int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
    SetRect(vbar, c.right, c.top, c.right + cx, c.bottom);
    SetRect(hbar, c.left, c.bottom, c.right, c.bottom + cy);
}

// Works from the outside inwards: r starts as the whole window and shrinks past each part drawn,
// so the next edge lands inside it.
void paint_nonclient(HWND window)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(window);
    if (!w || !is_visible_chain(w))
        return;
    w->frame_dirty = false;
    HDC dc = make_dc(w, false, nullptr);
    if (!dc)
        return;
    RECT r = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    DWORD style = w->style, ex = w->ex_style;
    bool active = GetActiveWindow() == window;
    if (style & (WS_THICKFRAME | WS_DLGFRAME) || (ex & WS_EX_DLGMODALFRAME)) {
        int frame = frame_width_of(style, ex);
        // BF_ADJUST moves r inside the two-pixel raised edge, which is why the loop starts at 2.
        // With a frame of 4 it adds two rings and leaves r inset by 4.
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
        for (int i = 2; i < frame; i++) {
            FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
            InflateRect(&r, -1, -1);
        }
        // Both bits must be set; a plain non-zero test would also accept WS_BORDER or WS_DLGFRAME
        // alone.
        if ((style & WS_CAPTION) == WS_CAPTION) {
            int cap = GetSystemMetrics(SM_CYCAPTION);
            RECT bar = {r.left, r.top, r.right, r.top + cap - 1};
            FillRect(dc, &bar,
                     GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
            hline(dc, r.left, r.right, r.top + cap - 1, GetSysColor(COLOR_BTNFACE));
            HGDIOBJ old_font = SelectObject(dc, caption_font());
            SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
            SetBkMode(dc, TRANSPARENT);
            RECT text = bar;
            text.left += 4;
            RECT close = close_box_rect(w, frame);
            if (style & WS_SYSMENU)
                text.right = close.left - 2;
            DrawTextA(dc, w->text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            SelectObject(dc, old_font);
            if (style & WS_SYSMENU) {
                draw_raised_box(dc, close, false, false);
                // The cross of the close box, two pixels thick.
                int size = std::min(close.right - close.left, close.bottom - close.top) - 7;
                // In a box of 17 by 14 size is 7, so the cross starts 5 pixels in and 3 down and
                // covers 8 rows.
                int x0 = close.left + (close.right - close.left - size) / 2;
                int y0 = close.top + (close.bottom - close.top - size) / 2;
                COLORREF black = GetSysColor(COLOR_BTNTEXT);
                for (int i = 0; i <= size; i++) {
                    SetPixel(dc, x0 + i, y0 + i, black);
                    SetPixel(dc, x0 + i + 1, y0 + i, black);
                    SetPixel(dc, x0 + size - i, y0 + i, black);
                    SetPixel(dc, x0 + size - i + 1, y0 + i, black);
                }
            }
            r.top += cap;
        }
    } else if (style & WS_BORDER) {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        InflateRect(&r, -1, -1);
    }
    if (ex & WS_EX_CLIENTEDGE)
        DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    else if (ex & WS_EX_STATICEDGE)
        DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    RECT vbar, hbar;
    window_scroll_bar_rects(w, &vbar, &hbar);
    bool enabled = !(style & WS_DISABLED);
    if (style & WS_VSCROLL)
        draw_scroll_bar(dc, vbar, true, w->vscroll, enabled, 0);
    if (style & WS_HSCROLL)
        draw_scroll_bar(dc, hbar, false, w->hscroll, enabled, 0);
    // Each bar ends at the client's edge, which leaves a corner that neither covers.
    if ((style & WS_VSCROLL) && (style & WS_HSCROLL)) {
        RECT corner = {vbar.left, hbar.top, vbar.right, hbar.bottom};
        FillRect(dc, &corner, GetSysColorBrush(COLOR_BTNFACE));
    }
    // This context came straight from make_dc and is not entered in g_dcs, so ReleaseDC would not
    // know it.
    gdi_delete_dc(dc);
    surface_changed(w, visible_surface_rect(w, false));
}

// Tests from the inside out, with HTBORDER for whatever is left. Caption, close box and sizing
// border count only for windows without a parent; on a child those places give HTBORDER.
LRESULT nonclient_hit_test(HWND window, POINT screen)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(window);
    if (!w)
        return HTNOWHERE;
    RECT wr = surface_rect_of(w);
    user_window *top_level = top_level_of(w);
    // surface_rect_of is relative to the top-level window; adding that window's position gives
    // screen coordinates.
    OffsetRect(&wr, top_level->rect.left, top_level->rect.top);
    if (!PtInRect(&wr, screen))
        return HTNOWHERE;
    POINT p = {screen.x - wr.left, screen.y - wr.top};
    if (PtInRect(&w->client, p))
        return HTCLIENT;
    RECT vbar, hbar;
    window_scroll_bar_rects(w, &vbar, &hbar);
    if ((w->style & WS_VSCROLL) && PtInRect(&vbar, p))
        return HTVSCROLL;
    if ((w->style & WS_HSCROLL) && PtInRect(&hbar, p))
        return HTHSCROLL;
    if ((w->style & WS_CAPTION) == WS_CAPTION && !w->parent) {
        int frame = frame_width_of(w->style, w->ex_style);
        int cap = GetSystemMetrics(SM_CYCAPTION);
        RECT close = close_box_rect(w, frame);
        if ((w->style & WS_SYSMENU) && PtInRect(&close, p))
            return HTCLOSE;
        if (p.y >= frame && p.y < frame + cap && p.x >= frame &&
            p.x < (w->rect.right - w->rect.left) - frame)
            return HTCAPTION;
    }
    if ((w->style & WS_THICKFRAME) && !w->parent) {
        // The sizing border; the corners take a caption's height along each edge.
        int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
        // With a width of 200, a frame of 4 and a corner of 19, the point (10, 2) gives HTTOPLEFT
        // and (50, 2) gives HTTOP. Corners are tested first, as they lie on the sides too.
        int frame = frame_width_of(w->style, w->ex_style), corner = GetSystemMetrics(SM_CYCAPTION);
        bool left = p.x < frame, right = p.x >= width - frame, top = p.y < frame,
             bottom = p.y >= height - frame;
        bool near_left = p.x < corner, near_right = p.x >= width - corner;
        bool near_top = p.y < corner, near_bottom = p.y >= height - corner;
        if ((top && near_left) || (left && near_top))
            return HTTOPLEFT;
        if ((top && near_right) || (right && near_top))
            return HTTOPRIGHT;
        if ((bottom && near_left) || (left && near_bottom))
            return HTBOTTOMLEFT;
        if ((bottom && near_right) || (right && near_bottom))
            return HTBOTTOMRIGHT;
        if (left)
            return HTLEFT;
        if (right)
            return HTRIGHT;
        if (top)
            return HTTOP;
        if (bottom)
            return HTBOTTOM;
    }
    return HTBORDER;
}

// Pumps messages until the button comes up, WM_QUIT arrives or on_move returns false. up is
// written only for DRAG_BUTTON_UP, so check the result before reading it.
drag_end drag_until_button_up(bool hold_nonclient_clicks, const std::function<bool(POINT)> &on_move,
                              POINT *up)
{
    MSG msg;
    for (;;) {
        if (!GetMessageA(&msg, nullptr, 0, 0)) {
            // This loop has taken the WM_QUIT that the outer loop needs to end, so it is posted
            // again with its exit code.
            PostQuitMessage((int)msg.wParam);
            return DRAG_QUIT;
        }
        if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP) {
            *up = msg.pt;
            return DRAG_BUTTON_UP;
        }
        if (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE) {
            if (!on_move(msg.pt))
                return DRAG_STOPPED;
            continue;
        }
        if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST)
            continue;
        // Moves and the button-up were handled above, so this drops the left button's non-client
        // press and double click.
        if (hold_nonclient_clicks && msg.message >= WM_NCMOUSEMOVE &&
            msg.message <= WM_NCLBUTTONDBLCLK)
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

namespace {
// The tracking loops below hold the mouse, as the pointer may leave the window.
struct capture_while_tracking {
    explicit capture_while_tracking(HWND window) { SetCapture(window); }
    ~capture_while_tracking() { ReleaseCapture(); }
};

bool is_frame_edge(WPARAM hit)
{
    return hit >= HTLEFT && hit <= HTBOTTOMRIGHT;
}

void track_window_scroll_bar(HWND window, WPARAM hit, POINT start)
{
    RECT vbar, hbar;
    {
        // The lock covers the reading of the rectangles and is let go before the modal tracking,
        // which lasts as long as the drag.
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(window);
        if (!w)
            return;
        window_scroll_bar_rects(w, &vbar, &hbar);
        RECT wr;
        GetWindowRect(window, &wr);
        OffsetRect(&vbar, wr.left, wr.top);
        OffsetRect(&hbar, wr.left, wr.top);
    }
    scroll_bar_track_modal(window, hit == HTVSCROLL ? SB_VERT : SB_HORZ, start,
                           hit == HTVSCROLL ? vbar : hbar);
}

// Closes when the button comes up over the box.
void track_close_box(HWND window)
{
    POINT up;
    // The drag's result is tested first, as up is set only when the button came up. Releasing off
    // the box cancels. The close is posted, so this tracking can return and let go of the mouse
    // before it is handled.
    if (drag_until_button_up(
            true, [](POINT) { return true; }, &up) == DRAG_BUTTON_UP &&
        nonclient_hit_test(window, up) == HTCLOSE)
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Sizes the window with the pointer until the button comes up, no smaller than the window's
// minimum tracking size.
void size_by_frame(HWND window, WPARAM hit, POINT p)
{
    RECT start;
    GetWindowRect(window, &start);
    MINMAXINFO mm = {};
    // Filled in before WM_GETMINMAXINFO is sent, so a procedure that leaves the structure alone
    // still yields the system minimum.
    mm.ptMinTrackSize.x = GetSystemMetrics(SM_CXMINTRACK);
    mm.ptMinTrackSize.y = GetSystemMetrics(SM_CYMINTRACK);
    mm.ptMaxTrackSize.x = mm.ptMaxTrackSize.y = 32767;
    SendMessageA(window, WM_GETMINMAXINFO, 0, (LPARAM)&mm);
    bool left = hit == HTLEFT || hit == HTTOPLEFT || hit == HTBOTTOMLEFT;
    bool right = hit == HTRIGHT || hit == HTTOPRIGHT || hit == HTBOTTOMRIGHT;
    bool top = hit == HTTOP || hit == HTTOPLEFT || hit == HTTOPRIGHT;
    bool bottom = hit == HTBOTTOM || hit == HTBOTTOMLEFT || hit == HTBOTTOMRIGHT;
    POINT up;
    drag_until_button_up(
        false,
        [&](POINT at) {
            // Each move starts again from the first rectangle, so a clamped step does not carry
            // into the next. With left 100, right 300 and a minimum width of 112, pulling the left
            // edge by 150 gives min(250, 188) = 188, and the right side stays put.
            RECT r = start;
            int dx = at.x - p.x, dy = at.y - p.y;
            if (left)
                r.left = std::min<LONG>(start.left + dx, start.right - mm.ptMinTrackSize.x);
            if (right)
                r.right = std::max<LONG>(start.right + dx, start.left + mm.ptMinTrackSize.x);
            if (top)
                r.top = std::min<LONG>(start.top + dy, start.bottom - mm.ptMinTrackSize.y);
            if (bottom)
                r.bottom = std::max<LONG>(start.bottom + dy, start.top + mm.ptMinTrackSize.y);
            SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return true;
        },
        &up);
}

// Moves the window with the pointer until the button comes up.
void move_by_caption(HWND window, POINT p)
{
    RECT start;
    GetWindowRect(window, &start);
    POINT up;
    drag_until_button_up(
        false,
        [&](POINT at) {
            // Keeps the pointer on the spot where it was pressed: a window at 100, pressed at 120
            // and dragged to 150, goes to 130.
            SetWindowPos(window, nullptr, start.left + at.x - p.x, start.top + at.y - p.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            return true;
        },
        &up);
}
} // namespace

LRESULT default_nonclient_button(HWND window, WPARAM hit, LPARAM lparam)
{
    POINT p = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    // Other hit codes return before the mouse is captured, so they leave the capture as it was.
    if (hit != HTVSCROLL && hit != HTHSCROLL && hit != HTCLOSE && hit != HTCAPTION &&
        !is_frame_edge(hit))
        return 0;
    capture_while_tracking capture(window);
    if (hit == HTVSCROLL || hit == HTHSCROLL)
        track_window_scroll_bar(window, hit, p);
    else if (hit == HTCLOSE)
        track_close_box(window);
    else if (is_frame_edge(hit))
        size_by_frame(window, hit, p);
    else
        move_by_caption(window, p);
    return 0;
}
