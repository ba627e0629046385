// Scroll bars: the SCROLLBAR control and the scroll bars of a window's frame (WS_VSCROLL,
// WS_HSCROLL) share one layout, one look and one tracking rule. A scroll bar never moves its
// own position when clicked: it tells its owner (WM_VSCROLL / WM_HSCROLL), which sets it.
// A SCROLLBAR control with the focus answers the keys the same way: arrows a line, Page Up
// and Page Down a page, Home and End to the ends, each followed by SB_ENDSCROLL on release.
//
//   +---+-----------+=======+--------------+---+
//   | < | page up   | thumb | page down    | > |
//   +---+-----------+=======+--------------+---+
#include <algorithm>
#include <string.h>

#include "platform/user/default_window_proc.h"
#include "platform/user/input.h"
#include "platform/user/message_queue.h"
#include "platform/user/painting.h"
#include "platform/user/scroll_bar.h"
#include "platform/user/timer.h"
#include "platform/user/user_internal.h"
#include "platform/user/window.h"
#include "platform/user/window_data.h"
#include "platform/user/window_placement.h"

namespace {
// Lays out, draws and hit-tests a scroll bar, and turns mouse and key input into WM_VSCROLL or
// WM_HSCROLL messages for the owner. Drawing, hit testing and dragging take their rectangles from
// layout_of, so what is seen and what is clicked agree. Frame bars keep their state in the window
// under g_user_lock and run a modal loop while the button is down. The SCROLLBAR control keeps a
// control_state in its window slot and works from capture, a timer and separate messages. Both
// kinds change range, page and position through apply_scroll_info, which keeps the position within
// limits.
struct bar_layout {
    RECT arrow_up, track, thumb, arrow_down;
    bool has_thumb;
};

int clamp(int v, int lo, int hi)
{
    return std::max(lo, std::min(v, hi));
}

// The last position at which a full page still fits, not simply the maximum: 0..100 with page 10
// gives 100 - 9 = 91. A page of 0 or 1 gives the maximum itself. The result is at least s.minimum,
// so it can serve as an upper limit for clamp and a span from the minimum is not negative.
int max_position(const scroll_bar_state &s)
{
    int page = s.page ? (int)s.page - 1 : 0;
    return std::max(s.minimum, s.maximum - page);
}

// Splits r into arrows, track and thumb. Example: a horizontal bar 200 by 16 at x 0, range 0..100,
// page 10, position 45. Arrows take 16 each, the track 168, the thumb 168 * 10 / 101 = 16, and the
// offset is 152 * 45 / 91 = 75, so the thumb starts at x 91.
bar_layout layout_of(RECT r, bool vertical, const scroll_bar_state &s, int position)
{
    bar_layout l;
    int length = vertical ? r.bottom - r.top : r.right - r.left;
    int thickness = vertical ? r.right - r.left : r.bottom - r.top;
    // Arrows are square until the bar is too short for two of them, then they share its length:
    // length 20 and thickness 16 give 10 each and a track of 0, which leaves no room for a thumb.
    int arrow = std::min(thickness, length / 2);
    int track_len = length - 2 * arrow;
    int range = s.maximum - s.minimum + 1;
    // Without a page size the thumb is as long as an arrow; with one it is proportional, but at
    // least 8 pixels so it can still be grabbed.
    int thumb = arrow;
    if (s.page && range > 0)
        thumb = std::max(8, (int)((long long)track_len * (long long)s.page / range));
    // A true has_thumb also guarantees that the span below is above zero, so the division cannot
    // fail. When it is false the thumb rectangle is still filled in, but may reach past the track,
    // so callers test the flag or the free length first.
    l.has_thumb = track_len >= thumb && s.maximum > s.minimum && max_position(s) > s.minimum &&
                  !(s.page && (int)s.page >= range);
    int offset = 0;
    if (l.has_thumb) {
        int span = max_position(s) - s.minimum;
        // The product is formed in 64 bits, because track pixels times a large position can exceed
        // an int.
        offset = (int)((long long)(track_len - thumb) *
                       (clamp(position, s.minimum, max_position(s)) - s.minimum) / span);
    }
    if (vertical) {
        SetRect(&l.arrow_up, r.left, r.top, r.right, r.top + arrow);
        SetRect(&l.arrow_down, r.left, r.bottom - arrow, r.right, r.bottom);
        SetRect(&l.track, r.left, r.top + arrow, r.right, r.bottom - arrow);
        SetRect(&l.thumb, r.left, l.track.top + offset, r.right, l.track.top + offset + thumb);
    } else {
        SetRect(&l.arrow_up, r.left, r.top, r.left + arrow, r.bottom);
        SetRect(&l.arrow_down, r.right - arrow, r.top, r.right, r.bottom);
        SetRect(&l.track, r.left + arrow, r.top, r.right - arrow, r.bottom);
        SetRect(&l.thumb, l.track.left + offset, r.top, l.track.left + offset + thumb, r.bottom);
    }
    return l;
}

// A bar with nowhere to scroll counts as disabled even when its window is enabled: range 0..9 with
// page 10 has a last position of 0. Disabling a single arrow does not disable the bar.
bool bar_disabled(const scroll_bar_state &s, bool enabled)
{
    return !enabled || s.disabled_arrows == ESB_DISABLE_BOTH || s.maximum <= s.minimum ||
           max_position(s) <= s.minimum;
}

void draw_arrow(HDC dc, RECT box, int direction, bool enabled, bool pressed)
{
    // direction: 0 up, 1 down, 2 left, 3 right
    draw_raised_box(dc, box, pressed, false);
    // A pressed arrow moves one pixel right and down, along with its sunken box.
    int cx = (box.left + box.right) / 2 + (pressed ? 1 : 0);
    int cy = (box.top + box.bottom) / 2 + (pressed ? 1 : 0);
    int size = std::max(2, std::min(box.right - box.left, box.bottom - box.top) / 4);
    auto draw = [&](int ox, int oy, COLORREF color) {
        // Draws the triangle as rows of 1, 3, 5... pixels, starting at the tip. A 16 by 16 box
        // gives size 4, so the last row is 7 pixels wide.
        for (int i = 0; i < size; i++) {
            int half = i;
            for (int j = -half; j <= half; j++) {
                int x, y;
                switch (direction) {
                case 0:
                    x = cx + j;
                    y = cy - size / 2 + i - 1;
                    break;
                case 1:
                    x = cx + j;
                    y = cy + size / 2 - i;
                    break;
                case 2:
                    x = cx - size / 2 + i - 1;
                    y = cy + j;
                    break;
                default:
                    x = cx + size / 2 - i;
                    y = cy + j;
                    break;
                }
                SetPixel(dc, x + ox, y + oy, color);
            }
        }
    };
    if (enabled) {
        draw(0, 0, GetSysColor(COLOR_BTNTEXT));
    } else {
        // The highlight copy, one pixel down and right, must come first: the shadow copy then
        // covers the overlap and leaves an engraved look.
        draw(1, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
        draw(0, 0, GetSysColor(COLOR_BTNSHADOW));
    }
}

void draw_track(HDC dc, RECT r, bool pressed)
{
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    // The classic dither of white and face grey; a pressed page area is dark.
    if (pressed) {
        FillRect(dc, &r, GetSysColorBrush(COLOR_3DDKSHADOW));
        return;
    }
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    COLORREF white = GetSysColor(COLOR_BTNHIGHLIGHT);
    // The start of each row is chosen so that white falls where x + y is even. The pattern thus
    // depends on coordinates rather than on r, and the pieces before and after the thumb line up.
    for (int y = r.top; y < r.bottom; y++)
        for (int x = r.left + ((r.left + y) & 1); x < r.right; x += 2)
            SetPixel(dc, x, y, white);
}
} // namespace

void draw_scroll_bar(HDC dc, RECT r, bool vertical, const scroll_bar_state &s, bool enabled,
                     int pressed, bool focused)
{
    bool disabled = bar_disabled(s, enabled);
    // While the thumb is dragged the bar shows the dragged position, although the owner may not
    // have accepted it yet.
    int position = s.tracking ? s.track_position : s.position;
    bar_layout l = layout_of(r, vertical, s, position);
    bool up_enabled = !disabled && !(s.disabled_arrows & ESB_DISABLE_LTUP);
    bool down_enabled = !disabled && !(s.disabled_arrows & ESB_DISABLE_RTDN);
    draw_arrow(dc, l.arrow_up, vertical ? 0 : 2, up_enabled, pressed == SBP_ARROW_UP);
    draw_arrow(dc, l.arrow_down, vertical ? 1 : 3, down_enabled, pressed == SBP_ARROW_DOWN);
    // Without a thumb there are no page areas, so the whole track is drawn as one piece and the
    // focus is marked by a rectangle inside it.
    if (disabled || !l.has_thumb) {
        draw_track(dc, l.track, false);
        if (focused && !disabled) {
            RECT f = l.track;
            InflateRect(&f, -1, -1);
            DrawFocusRect(dc, &f);
        }
        return;
    }
    // The track is painted in two pieces around the thumb so that one page area can be dark by
    // itself. With the thumb at an end, one piece is empty and draw_track skips it.
    RECT before = l.track, after = l.track;
    if (vertical) {
        before.bottom = l.thumb.top;
        after.top = l.thumb.bottom;
    } else {
        before.right = l.thumb.left;
        after.left = l.thumb.right;
    }
    draw_track(dc, before, pressed == SBP_PAGE_UP);
    draw_track(dc, after, pressed == SBP_PAGE_DOWN);
    draw_raised_box(dc, l.thumb, false, false);
    if (focused) {
        // Solid rather than blinking, so that a picture of the bar never depends on the time.
        RECT face = l.thumb;
        InflateRect(&face, -2, -2);
        if (face.right > face.left && face.bottom > face.top)
            InvertRect(dc, &face);
    }
}

// Names the part under p, using the settled position and not the dragged one. A thumb drag
// therefore has to be handled before asking this, as on_mouse_move does. With no thumb, the track
// gives SBP_NONE.
int scroll_bar_hit(RECT r, bool vertical, const scroll_bar_state &s, POINT p)
{
    if (!PtInRect(&r, p))
        return SBP_NONE;
    bar_layout l = layout_of(r, vertical, s, s.position);
    if (PtInRect(&l.arrow_up, p))
        return SBP_ARROW_UP;
    if (PtInRect(&l.arrow_down, p))
        return SBP_ARROW_DOWN;
    if (!l.has_thumb)
        return SBP_NONE;
    if (PtInRect(&l.thumb, p))
        return SBP_THUMB;
    int at = vertical ? p.y : p.x, thumb_start = vertical ? l.thumb.top : l.thumb.left;
    return at < thumb_start ? SBP_PAGE_UP : SBP_PAGE_DOWN;
}

// The position under a thumb dragged to pointer coordinate `at` (grab is the pointer's offset
// into the thumb).
static int position_for_drag(RECT r, bool vertical, const scroll_bar_state &s, int at, int grab)
{
    // Just the sizes of thumb and track are used here, so the position passed in does not matter.
    bar_layout l = layout_of(r, vertical, s, s.minimum);
    int thumb = vertical ? l.thumb.bottom - l.thumb.top : l.thumb.right - l.thumb.left;
    int start = vertical ? l.track.top : l.track.left;
    int len = (vertical ? l.track.bottom - l.track.top : l.track.right - l.track.left) - thumb;
    if (len <= 0)
        return s.minimum;
    // Clamping lets the pointer run past either end of the track while the thumb stops there.
    int offset = clamp(at - grab - start, 0, len);
    int span = max_position(s) - s.minimum;
    // Reverses the offset in layout_of, rounding to the nearest position by adding half of len.
    // With len 152 and span 91 from 0, offset 75 gives 6901 / 152 = 45, and offset 76 gives 6992 /
    // 152 = 46.
    return s.minimum + (int)(((long long)offset * span + len / 2) / len);
}

static int code_for_part(int part)
{
    switch (part) {
    case SBP_ARROW_UP:
        return SB_LINEUP;
    case SBP_ARROW_DOWN:
        return SB_LINEDOWN;
    case SBP_PAGE_UP:
        return SB_PAGEUP;
    case SBP_PAGE_DOWN:
        return SB_PAGEDOWN;
    }
    // The thumb has no step code; callers deal with SBP_THUMB and SBP_NONE before they come here.
    return -1;
}

// ---- scroll bars of a window's frame: tracked in a loop of their own, as a menu is --------------
static scroll_bar_state *window_bar(user_window *w, int bar)
{
    // Any value but SB_VERT selects the horizontal bar, so the public calls check bar first. The
    // pointer leads into the window's own data: use it while g_user_lock is held.
    return bar == SB_VERT ? &w->vscroll : &w->hscroll;
}

// Dragging the thumb: the bar shows it at the track position and the owner hears
// SB_THUMBTRACK for every new position. Sets the bar's tracking state on or off.
static void set_thumb_tracking(HWND window, int bar, bool on, int position)
{
    user_guard guard(g_user_lock);
    // The handle is looked up again under every lock, because the window can be destroyed between
    // two steps of the drag.
    if (user_window *w = window_from_handle(window)) {
        window_bar(w, bar)->tracking = on;
        if (on)
            window_bar(w, bar)->track_position = position;
    }
}

// The thumb follows the pointer; false when the window went meanwhile.
static bool drag_thumb_to(HWND window, int bar, RECT bar_rect, int grab, POINT at, int *track)
{
    bool vertical = bar == SB_VERT;
    scroll_bar_state s;
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(window);
        if (!w)
            return false;
        // Copies the state so the position can be worked out after the lock is released.
        s = *window_bar(w, bar);
    }
    int pos = position_for_drag(bar_rect, vertical, s, vertical ? at.y : at.x, grab);
    // Pointer moves that stay on the same position send nothing, so the owner hears about real
    // changes.
    if (pos == *track)
        return true;
    *track = pos;
    {
        user_guard guard(g_user_lock);
        if (user_window *w = window_from_handle(window)) {
            window_bar(w, bar)->track_position = pos;
            invalidate_frame_locked(w);
        }
    }
    // Sent with the lock released, since the owner's handler runs here and will often call back
    // into the scroll bar functions. The message carries 16 bits of the position, so 70000 arrives
    // as 4464; the full value can be read with SIF_TRACKPOS, because track_position was stored
    // first.
    SendMessageA(window, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, pos), 0);
    return true;
}

// Runs one press on a frame bar from button down to release. An arrow or page area sends its step
// once before the loop; a thumb sends SB_THUMBTRACK from within it. The state is copied under the
// lock, and the lock is dropped before messages go out or the loop starts.
void scroll_bar_track_modal(HWND window, int bar, POINT start, RECT bar_rect)
{
    bool vertical = bar == SB_VERT;
    UINT message = vertical ? WM_VSCROLL : WM_HSCROLL;
    scroll_bar_state s;
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(window);
        if (!w || !is_enabled_chain(w))
            return;
        s = *window_bar(w, bar);
    }
    if (bar_disabled(s, true))
        return;
    int part = scroll_bar_hit(bar_rect, vertical, s, start);
    if (part == SBP_NONE)
        return;
    int grab = 0;
    if (part == SBP_THUMB) {
        bar_layout l = layout_of(bar_rect, vertical, s, s.position);
        // Keeps the pointer at the same spot of the thumb: a press at x 95 on a thumb starting at
        // 91 gives grab 4. Without it the thumb's edge would jump to the pointer.
        grab = vertical ? start.y - l.thumb.top : start.x - l.thumb.left;
        set_thumb_tracking(window, bar, true, s.position);
    } else {
        SendMessageA(window, message, (WPARAM)code_for_part(part), 0);
    }
    // Starts at the current position, so a thumb pressed and released without moving reports that
    // position in SB_THUMBPOSITION.
    int track = s.position;
    POINT up;
    drag_end end = drag_until_button_up(
        true,
        [&](POINT at) {
            // For arrows and page areas the loop just waits for the release. For the thumb, false
            // from drag_thumb_to reports that the window is gone.
            return part != SBP_THUMB || drag_thumb_to(window, bar, bar_rect, grab, at, &track);
        },
        &up);
    if (end == DRAG_STOPPED)
        return;
    if (end == DRAG_BUTTON_UP) {
        if (part == SBP_THUMB) {
            // Tracking ends before the owner is told, so from here on the bar draws from
            // s.position. If the owner does not set a new position, the thumb goes back to where
            // it was.
            set_thumb_tracking(window, bar, false, 0);
            SendMessageA(window, message, MAKEWPARAM(SB_THUMBPOSITION, track), 0);
        }
        SendMessageA(window, message, SB_ENDSCROLL, 0);
    }
    user_guard guard(g_user_lock);
    if (user_window *w = window_from_handle(window))
        invalidate_frame_locked(w);
}

// ---- the SCROLLBAR control
// -----------------------------------------------------------------------
namespace {
// Per-window state of a SCROLLBAR control, allocated in WM_CREATE and freed in WM_NCDESTROY. The
// code tests pressed as a truth value, so SBP_NONE has to stay zero.
struct control_state {
    scroll_bar_state bar;
    int pressed = SBP_NONE; // the part held down
    // The pointer's offset into the thumb along the bar, set when a thumb drag starts.
    int grab = 0;
    bool over = false; // the pointer is over the pressed part
    bool focused = false;
    bool key_scrolling = false; // a key scrolled; its release ends the scroll
};

// Null before WM_CREATE and after WM_NCDESTROY, so every handler has to test the result.
control_state *state_of(HWND window)
{
    return (control_state *)GetWindowLongPtrA(window, 0);
}
bool is_vertical(HWND window)
{
    return (GetWindowLongA(window, GWL_STYLE) & SBS_VERT) != 0;
}

// Passes the control's handle in lparam, which is how an owner tells a control from its own frame
// bars, whose messages carry 0. The owner may do anything in its handler, even destroy the
// control, so callers do not touch their control_state after this returns.
void send_to_owner(HWND window, int code, int pos)
{
    HWND parent = GetParent(window);
    if (parent)
        SendMessageA(parent, is_vertical(window) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, pos),
                     (LPARAM)window);
}

RECT client_of(HWND window)
{
    RECT r;
    GetClientRect(window, &r);
    return r;
}

POINT point_of(LPARAM lparam)
{
    return POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
}

void on_paint(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    control_state *s = state_of(window);
    // A pressed part is shown as pressed while the pointer is over it; dragging off it releases
    // the look but not the press.
    if (s)
        draw_scroll_bar(dc, client_of(window), is_vertical(window), s->bar,
                        IsWindowEnabled(window) != 0, s->over ? s->pressed : SBP_NONE, s->focused);
    EndPaint(window, &ps);
}

void on_button_down(HWND window, POINT p)
{
    control_state *s = state_of(window);
    if (!s || bar_disabled(s->bar, IsWindowEnabled(window) != 0))
        return;
    int part = scroll_bar_hit(client_of(window), is_vertical(window), s->bar, p);
    if (part == SBP_NONE)
        return;
    // A bar in the tab order takes the focus, so the keys go on where the mouse left off.
    if ((GetWindowLongA(window, GWL_STYLE) & WS_TABSTOP) && GetFocus() != window) {
        SetFocus(window);
        // SetFocus runs other handlers, which may destroy this control, so the pointer read before
        // it can no longer be used.
        s = state_of(window);
        if (!s)
            return;
    }
    // With the capture, moves and the release arrive here even when the pointer leaves the bar.
    SetCapture(window);
    s->pressed = part;
    s->over = true;
    if (part == SBP_THUMB) {
        bar_layout l = layout_of(client_of(window), is_vertical(window), s->bar, s->bar.position);
        s->grab = is_vertical(window) ? p.y - l.thumb.top : p.x - l.thumb.left;
        s->bar.tracking = true;
        // Starting from the current position keeps the thumb still until the pointer moves.
        s->bar.track_position = s->bar.position;
    } else {
        send_to_owner(window, code_for_part(part), 0);
        // The first step was just sent; repeats begin after 400 ms, and on_timer then shortens the
        // interval to 50 ms.
        SetTimer(window, 1, 400, nullptr);
    }
    InvalidateRect(window, nullptr, FALSE);
}

void on_mouse_move(HWND window, POINT p)
{
    control_state *s = state_of(window);
    if (!s || !s->pressed || GetCapture() != window)
        return;
    bool vertical = is_vertical(window);
    if (s->pressed == SBP_THUMB) {
        int pos =
            position_for_drag(client_of(window), vertical, s->bar, vertical ? p.y : p.x, s->grab);
        if (pos != s->bar.track_position) {
            // Stored before the owner is told, so that a handler asking for SIF_TRACKPOS gets this
            // position.
            s->bar.track_position = pos;
            InvalidateRect(window, nullptr, FALSE);
            send_to_owner(window, SB_THUMBTRACK, pos);
        }
        return;
    }
    bool over = scroll_bar_hit(client_of(window), vertical, s->bar, p) == s->pressed;
    if (over != s->over) {
        s->over = over;
        InvalidateRect(window, nullptr, FALSE);
    }
}

// Ends a press, both on release and when the capture is lost. A drag cut short by losing the
// capture therefore still reports its last position through SB_THUMBPOSITION, followed by
// SB_ENDSCROLL.
void on_button_up(HWND window)
{
    control_state *s = state_of(window);
    if (!s || !s->pressed)
        return;
    int part = s->pressed;
    // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back to this control. With
    // pressed still set, that handler would come in here again and end the scroll twice.
    s->pressed = SBP_NONE;
    KillTimer(window, 1);
    if (GetCapture() == window)
        ReleaseCapture();
    if (part == SBP_THUMB) {
        s->bar.tracking = false;
        send_to_owner(window, SB_THUMBPOSITION, s->bar.track_position);
    }
    send_to_owner(window, SB_ENDSCROLL, 0);
    InvalidateRect(window, nullptr, FALSE);
}

void on_timer(HWND window)
{
    control_state *s = state_of(window);
    if (!s || !s->pressed || s->pressed == SBP_THUMB) {
        KillTimer(window, 1);
        return;
    }
    // Setting the same timer id again replaces the 400 ms delay with the repeat interval.
    SetTimer(window, 1, 50, nullptr);
    POINT p;
    GetCursorPos(&p);
    ScreenToClient(window, &p);
    // The hit test uses the position the owner has set by now. Once paging brings the thumb under
    // the pointer, the part no longer matches and the steps stop. They resume if the pointer
    // returns to the pressed part.
    if (scroll_bar_hit(client_of(window), is_vertical(window), s->bar, p) == s->pressed)
        send_to_owner(window, code_for_part(s->pressed), 0);
}

// The scroll code of a key; -1 for a key the bar does not take. Either pair of arrows works on
// either bar (the codes of up and left, down and right are the same).
int code_for_key(WPARAM key)
{
    switch (key) {
    case VK_UP:
    case VK_LEFT:
        return SB_LINEUP;
    case VK_DOWN:
    case VK_RIGHT:
        return SB_LINEDOWN;
    case VK_PRIOR:
        return SB_PAGEUP;
    case VK_NEXT:
        return SB_PAGEDOWN;
    case VK_HOME:
        return SB_TOP;
    case VK_END:
        return SB_BOTTOM;
    }
    return -1;
}

// Keyboard auto-repeat comes through here as further key-down messages, each sending another step.
// Keys are ignored while the mouse holds a part, so the two kinds of scrolling do not mix.
void on_key_down(HWND window, WPARAM key)
{
    control_state *s = state_of(window);
    int code = code_for_key(key);
    if (!s || code < 0 || s->pressed || bar_disabled(s->bar, IsWindowEnabled(window) != 0))
        return;
    s->key_scrolling = true;
    send_to_owner(window, code, 0);
}

void on_key_up(HWND window, WPARAM key)
{
    control_state *s = state_of(window);
    if (!s || code_for_key(key) < 0 || !s->key_scrolling)
        return;
    // Cleared before sending, so one scroll ends with one SB_ENDSCROLL even if the handler moves
    // the focus and on_focus runs.
    s->key_scrolling = false;
    send_to_owner(window, SB_ENDSCROLL, 0);
}

void on_focus(HWND window, bool focused)
{
    control_state *s = state_of(window);
    if (!s)
        return;
    s->focused = focused;
    if (!focused && s->key_scrolling) {
        // The key's release goes to the new focus; the scroll ends here.
        s->key_scrolling = false;
        send_to_owner(window, SB_ENDSCROLL, 0);
    }
    InvalidateRect(window, nullptr, FALSE);
}
} // namespace

// Shared by SetScrollInfo and SBM_SETSCROLLINFO: returns the new position.
static int apply_scroll_info(scroll_bar_state &s, const SCROLLINFO *info)
{
    // The order matters: the page is limited by the new range, and the position by both. With
    // 0..100, a page of 500 becomes 101; with page 10, a position of 95 becomes 91.
    if (info->fMask & SIF_RANGE) {
        s.minimum = info->nMin;
        s.maximum = info->nMax;
    }
    if (info->fMask & SIF_PAGE)
        s.page = std::min<UINT>(info->nPage, (UINT)std::max(0, s.maximum - s.minimum + 1));
    if (info->fMask & SIF_POS)
        s.position = info->nPos;
    // Done even when SIF_POS is absent, because a new range or page can leave the old position
    // outside the limits.
    s.position = clamp(s.position, s.minimum, max_position(s));
    return s.position;
}

static void read_scroll_info(const scroll_bar_state &s, SCROLLINFO *info)
{
    // Fields not asked for in fMask keep what the caller put there; SetScrollPos and GetScrollPos
    // rely on this for their default of 0.
    if (info->fMask & SIF_RANGE) {
        info->nMin = s.minimum;
        info->nMax = s.maximum;
    }
    if (info->fMask & SIF_PAGE)
        info->nPage = s.page;
    if (info->fMask & SIF_POS)
        info->nPos = s.position;
    if (info->fMask & SIF_TRACKPOS)
        info->nTrackPos = s.tracking ? s.track_position : s.position;
}

// The SBM_ messages; *handled stays false for any other. They do nothing before WM_CREATE.
static LRESULT on_scroll_bar_message(HWND window, control_state *s, UINT message, WPARAM wparam,
                                     LPARAM lparam, bool *handled)
{
    *handled = true;
    switch (message) {
    case SBM_SETSCROLLINFO: {
        if (!s || !lparam)
            return 0;
        // This message returns the new position, while SBM_SETPOS and the range messages below
        // return the old one.
        int pos = apply_scroll_info(s->bar, (const SCROLLINFO *)lparam);
        if (wparam)
            InvalidateRect(window, nullptr, FALSE);
        return pos;
    }
    case SBM_GETSCROLLINFO:
        if (!s || !lparam)
            return FALSE;
        read_scroll_info(s->bar, (SCROLLINFO *)lparam);
        return TRUE;
    case SBM_SETPOS: {
        if (!s)
            return 0;
        int old = s->bar.position;
        SCROLLINFO info = {sizeof info, SIF_POS, 0, 0, 0, (int)wparam, 0};
        apply_scroll_info(s->bar, &info);
        if (lparam)
            InvalidateRect(window, nullptr, FALSE);
        return old;
    }
    case SBM_GETPOS:
        return s ? s->bar.position : 0;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
        if (!s)
            return 0;
        int old = s->bar.position;
        // The mask leaves the page alone, but the position is still pulled into the new range.
        SCROLLINFO info = {sizeof info, SIF_RANGE, (int)wparam, (int)lparam, 0, 0, 0};
        apply_scroll_info(s->bar, &info);
        if (message == SBM_SETRANGEREDRAW)
            InvalidateRect(window, nullptr, FALSE);
        return old;
    }
    case SBM_GETRANGE:
        if (s && wparam)
            *(LPINT)wparam = s->bar.minimum;
        if (s && lparam)
            *(LPINT)lparam = s->bar.maximum;
        return 0;
    case SBM_ENABLE_ARROWS:
        if (s) {
            s->bar.disabled_arrows = (UINT)wparam;
            InvalidateRect(window, nullptr, FALSE);
        }
        return TRUE;
    }
    *handled = false;
    return 0;
}

static void on_nc_destroy(HWND window, control_state *s)
{
    delete s;
    // Messages that arrive after this find null in the slot instead of a freed pointer.
    SetWindowLongPtrA(window, 0, 0);
}

// Reads the state once for all messages; it is null during WM_CREATE, which fills the slot.
// Messages not listed go to on_scroll_bar_message and, if that does not take them, to
// DefWindowProcA.
LRESULT scroll_bar_control_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    control_state *s = state_of(window);
    switch (message) {
    case WM_CREATE:
        SetWindowLongPtrA(window, 0, (LONG_PTR) new control_state());
        return 0;
    case WM_NCDESTROY:
        on_nc_destroy(window, s);
        return 0;
    case WM_PAINT:
        on_paint(window);
        return 0;
    case WM_ERASEBKGND:
        // Claims the erase is done: painting covers the whole client area, and erasing first would
        // flicker.
        return 1;
    case WM_LBUTTONDOWN:
    // The class has CS_DBLCLKS, so the second of two quick clicks arrives as a double click.
    // Without this case, fast clicking would lose every other step.
    case WM_LBUTTONDBLCLK:
        on_button_down(window, point_of(lparam));
        return 0;
    case WM_MOUSEMOVE:
        on_mouse_move(window, point_of(lparam));
        return 0;
    case WM_LBUTTONUP:
        on_button_up(window);
        return 0;
    case WM_CAPTURECHANGED:
        if (s && s->pressed && (HWND)lparam != window)
            on_button_up(window);
        return 0;
    case WM_TIMER:
        on_timer(window);
        return 0;
    case WM_ENABLE:
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_KEYDOWN:
        on_key_down(window, wparam);
        return 0;
    case WM_KEYUP:
        on_key_up(window, wparam);
        return 0;
    case WM_SETFOCUS:
        on_focus(window, true);
        return 0;
    case WM_KILLFOCUS:
        on_focus(window, false);
        return 0;
    case WM_GETDLGCODE:
        // Asks the dialog code to leave the arrow keys to the bar; otherwise they would move the
        // focus between controls.
        return DLGC_WANTARROWS;
    default: {
        bool handled;
        LRESULT result = on_scroll_bar_message(window, s, message, wparam, lparam, &handled);
        if (handled)
            return result;
    }
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

// ---- the scroll bar calls
// --------------------------------------------------------------------------
int SetScrollInfo(HWND window, int bar, LPCSCROLLINFO info, BOOL redraw)
{
    if (!info)
        return 0;
    // The control answers through its own message, sent before the lock is taken.
    if (bar == SB_CTL)
        return (int)SendMessageA(window, SBM_SETSCROLLINFO, redraw, (LPARAM)info);
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(window);
    if (!w || (bar != SB_VERT && bar != SB_HORZ))
        return 0;
    int pos = apply_scroll_info(*window_bar(w, bar), info);
    if (redraw)
        invalidate_frame_locked(w);
    return pos;
}

BOOL GetScrollInfo(HWND window, int bar, LPSCROLLINFO info)
{
    if (!info)
        return FALSE;
    if (bar == SB_CTL)
        return (BOOL)SendMessageA(window, SBM_GETSCROLLINFO, 0, (LPARAM)info);
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(window);
    if (!w || (bar != SB_VERT && bar != SB_HORZ))
        return FALSE;
    read_scroll_info(*window_bar(w, bar), info);
    return TRUE;
}

int SetScrollPos(HWND window, int bar, int position, BOOL redraw)
{
    // nPos starts at 0, so that is the old position returned when the bar cannot be read.
    SCROLLINFO info = {sizeof info, SIF_POS, 0, 0, 0, 0, 0};
    GetScrollInfo(window, bar, &info);
    int old = info.nPos;
    info.fMask = SIF_POS;
    info.nPos = position;
    SetScrollInfo(window, bar, &info, redraw);
    return old;
}

int GetScrollPos(HWND window, int bar)
{
    SCROLLINFO info = {sizeof info, SIF_POS, 0, 0, 0, 0, 0};
    return GetScrollInfo(window, bar, &info) ? info.nPos : 0;
}

BOOL SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL redraw)
{
    SCROLLINFO info = {sizeof info, SIF_RANGE, minimum, maximum, 0, 0, 0};
    SetScrollInfo(window, bar, &info, redraw);
    return TRUE;
}
