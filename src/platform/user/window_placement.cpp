// Where windows are and whether they show: the non-client insets, rectangles on the screen
// and on surfaces, hit testing, showing, enabling, moving and sizing.
#include <algorithm>
#include <string.h>

#include "platform/user/input.h"
#include "platform/user/message_queue.h"
#include "platform/user/user_internal.h"
#include "platform/user/window.h"
#include "platform/user/window_placement.h"

// ---- geometry ------------------------------------------------------------------------------
void nonclient_sizes(DWORD style, DWORD ex_style, bool child, RECT *in)
{
    // Only the first matching frame style counts. WS_CAPTION includes the WS_BORDER and
    // WS_DLGFRAME bits, so a captioned window without WS_THICKFRAME takes the dialog frame, not
    // the thin border.
    int frame = 0;
    if (style & WS_THICKFRAME)
        frame = GetSystemMetrics(SM_CXFRAME);
    else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME))
        frame = GetSystemMetrics(SM_CXDLGFRAME);
    else if (style & WS_BORDER)
        frame = GetSystemMetrics(SM_CXBORDER);
    // An edge style adds to the frame already chosen instead of replacing it, and the client edge
    // wins when both edge bits are set.
    if (ex_style & WS_EX_CLIENTEDGE)
        frame += GetSystemMetrics(SM_CXEDGE);
    else if (ex_style & WS_EX_STATICEDGE)
        frame += GetSystemMetrics(SM_CXBORDER);
    in->left = in->right = in->top = in->bottom = frame;
    // WS_CAPTION is two bits, so the whole mask is compared: with a plain non-zero test a window
    // that has just WS_BORDER would gain a caption's height.
    if ((style & WS_CAPTION) == WS_CAPTION)
        in->top += GetSystemMetrics(SM_CYCAPTION);
    if (style & WS_VSCROLL)
        in->right += GetSystemMetrics(SM_CXVSCROLL);
    if (style & WS_HSCROLL)
        in->bottom += GetSystemMetrics(SM_CYHSCROLL);
}

void compute_client_rect(user_window *w)
{
    RECT in;
    nonclient_sizes(w->style, w->ex_style, w->parent != nullptr, &in);
    int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    // The client rectangle is kept relative to the window's own top left corner. The clamps stop
    // it turning inside out in a tiny window: with insets of 4 and a width of 5, left is 4 and
    // right is max(4, 5 - 4) = 4, which is an empty client area.
    w->client.left = std::min<LONG>(in.left, width);
    w->client.top = std::min<LONG>(in.top, height);
    w->client.right = std::max<LONG>(w->client.left, width - in.right);
    w->client.bottom = std::max<LONG>(w->client.top, height - in.bottom);
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style)
{
    if (!rect)
        return FALSE;
    RECT in;
    // The scroll bar bits are masked out, so the result leaves no room for them; a caller that
    // wants scroll bars adds their sizes itself.
    nonclient_sizes(style & ~(WS_VSCROLL | WS_HSCROLL), ex_style, (style & WS_CHILD) != 0, &in);
    rect->left -= in.left;
    rect->top -= in.top;
    rect->right += in.right;
    rect->bottom += in.bottom;
    if (menu)
        rect->top -= GetSystemMetrics(SM_CYMENU);
    return TRUE;
}

user_window *top_level_of(user_window *w)
{
    while (w && w->parent)
        w = w->parent;
    return w;
}

// Surface coordinates start at the top left corner of the top-level window, so its screen position
// drops out. A child's rect is relative to its parent's client area, and this function and
// surface_client_of call each other up the parent chain to add the offsets. With the parent's
// client area at 4,23 on the surface, a child at 10,10 lands at 14,33.
RECT surface_rect_of(user_window *w)
{
    if (!w->parent) {
        RECT r = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
        return r;
    }
    RECT pc = surface_client_of(w->parent);
    RECT r = w->rect;
    OffsetRect(&r, pc.left, pc.top);
    return r;
}

RECT surface_client_of(user_window *w)
{
    RECT r = surface_rect_of(w);
    RECT c = w->client;
    OffsetRect(&c, r.left, r.top);
    return c;
}

// Cuts the window, or its client area, to the client area of each ancestor, since a child's
// rectangle may reach beyond its parent. Siblings lying on top are not subtracted. A window hidden
// by itself or by an ancestor yields an empty rectangle.
RECT visible_surface_rect(user_window *w, bool client_only)
{
    RECT r = client_only ? surface_client_of(w) : surface_rect_of(w);
    for (user_window *p = w->parent; p; p = p->parent) {
        RECT pc = surface_client_of(p);
        IntersectRect(&r, &r, &pc);
    }
    if (!is_visible_chain(w))
        SetRectEmpty(&r);
    return r;
}

POINT client_origin_on_screen(user_window *w)
{
    RECT c = surface_client_of(w);
    user_window *top = top_level_of(w);
    // The surface's 0,0 is the top-level window's corner, so adding that window's screen position
    // is enough: a client area at 14,33 on the surface of a window at 100,100 starts at 114,133 on
    // the screen.
    POINT p = {c.left + top->rect.left, c.top + top->rect.top};
    return p;
}

bool is_visible_chain(user_window *w)
{
    // One hidden ancestor hides the whole branch. A null window skips the loop and counts as
    // visible, so callers test the handle first, as IsWindowVisible does.
    for (; w; w = w->parent)
        if (!(w->style & WS_VISIBLE))
            return false;
    return true;
}

// Takes disabled ancestors into account, unlike IsWindowEnabled, which reads just the window's own
// bit.
bool is_enabled_chain(user_window *w)
{
    for (; w; w = w->parent)
        if (w->style & WS_DISABLED)
            return false;
    return true;
}

// Descends from parent to the deepest child under a screen point. A point outside the parent's
// client area, on its frame or caption, belongs to the parent itself. A child that is hidden,
// excluded or skipped as disabled lets the point through to the sibling below it, or to the parent
// when no child takes it.
static user_window *hit_child(user_window *parent, POINT screen, bool skip_disabled,
                              const std::vector<HWND> &excluded)
{
    POINT origin = client_origin_on_screen(parent);
    POINT p = {screen.x - origin.x, screen.y - origin.y};
    RECT client = parent->client;
    // The client rectangle is moved to 0,0 to match p, which is already relative to the client
    // origin: with the origin at 110,130, the screen point 150,140 becomes 40,10.
    OffsetRect(&client, -client.left, -client.top);
    if (!PtInRect(&client, p))
        return parent;
    for (user_window *c : parent->children) {
        if (!(c->style & WS_VISIBLE))
            continue;
        if (skip_disabled && (c->style & WS_DISABLED))
            continue;
        if (std::find(excluded.begin(), excluded.end(), c->handle) != excluded.end())
            continue;
        // Children are listed front to back and their rectangles use the same client coordinates
        // as p, so the first hit is the one on top. The search does not come back to try siblings
        // below it.
        if (PtInRect(&c->rect, p))
            return hit_child(c, screen, skip_disabled, excluded);
    }
    return parent;
}

user_window *hit_test_point(POINT screen, bool skip_disabled, const std::vector<HWND> &excluded)
{
    // Top-level windows are filtered by visibility alone; skip_disabled and excluded take effect
    // among their children. Their rectangles are already in screen coordinates.
    for (user_window *top : top_level_windows()) {
        if (!(top->style & WS_VISIBLE))
            continue;
        if (PtInRect(&top->rect, screen))
            return hit_child(top, screen, skip_disabled, excluded);
    }
    return nullptr;
}

user_window *hit_test_point(POINT screen, bool skip_disabled)
{
    return hit_test_point(screen, skip_disabled, std::vector<HWND>());
}

// ---- showing, enabling, moving ---------------------------------------------------------------
BOOL ShowWindow(HWND handle, int command)
{
    bool show = command != SW_HIDE && command != SW_MINIMIZE;
    bool was;
    bool top;
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(handle);
        if (!w)
            return FALSE;
        was = (w->style & WS_VISIBLE) != 0;
        // No change means no message, no repaint and no activation.
        if (was == show)
            return was;
        // Remembered because w must not be used once the lock is released.
        top = !w->parent;
    }
    // Sent without the lock and before the style changes, so a handler still sees the old state.
    // The handler may destroy the window, hence the second lookup below.
    SendMessageA(handle, WM_SHOWWINDOW, show, 0);
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(handle);
        if (!w)
            return was;
        if (show) {
            w->style |= WS_VISIBLE;
            invalidate_frame_locked(w);
            invalidate_locked(w, nullptr, true, true);
        } else {
            // What was under it must paint again.
            if (w->parent) {
                RECT r = w->rect;
                user_window *p = w->parent;
                // The bit is cleared before the parent is invalidated, so the window already
                // counts as hidden when its parent repaints.
                w->style &= ~WS_VISIBLE;
                OffsetRect(&r, 0, 0);
                invalidate_locked(p, &r, true, true);
            } else {
                w->style &= ~WS_VISIBLE;
            }
        }
        const USER_DISPLAY_OPS *d = user_get_display();
        // An owned window (a dialog, a message box) tells the desktop whose it is before it is
        // shown, so that a window manager keeps it above its owner.
        if (top && show && w->surface && w->owner && w->owner->surface && d->set_owner)
            d->set_owner(w->surface, w->owner->surface, w->dialog && w->dialog->modal ? 1 : 0);
        if (top && w->surface && d->show_surface)
            d->show_surface(w->surface, show);
    }
    if (top && show && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE) {
        // A window made active while it was hidden (its dialog gave a control the focus) is
        // handed to the desktop now that it can take the keyboard there.
        bool was_active = GetActiveWindow() == handle;
        // Activation runs after the lock is released and after the surface is shown. The earlier
        // active state has to be read first, because this call changes it.
        SetActiveWindow(handle);
        if (was_active)
            activate_on_display(handle);
    }
    if (!show) {
        HWND focus = GetFocus();
        // Focus must not stay inside a hidden branch: it goes to the parent of a hidden child, and
        // to no window when a top-level window is hidden.
        if (focus && (focus == handle || IsChild(handle, focus))) {
            HWND parent = GetParent(handle);
            SetFocus(top ? nullptr : parent);
        }
        // Hiding the active window hands activation on: first to its owner if that is visible and
        // enabled, then to the frontmost other top-level window that is, and otherwise to none.
        if (top && GetActiveWindow() == handle) {
            user_window *next = nullptr;
            {
                user_guard guard(g_user_lock);
                user_window *w = window_from_handle(handle);
                // A disabled window is never made active: a dialog ending inside another modal run
                // with the same owner leaves that owner disabled.
                if (w && w->owner && (w->owner->style & WS_VISIBLE) &&
                    !(w->owner->style & WS_DISABLED))
                    next = w->owner;
                else
                    for (user_window *t : top_level_windows())
                        if (t->handle != handle && (t->style & WS_VISIBLE) &&
                            !(t->style & WS_DISABLED)) {
                            next = t;
                            break;
                        }
            }
            SetActiveWindow(next ? next->handle : nullptr);
        }
    }
    return was;
}

BOOL IsWindowVisible(HWND handle)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    return w && is_visible_chain(w);
}

BOOL EnableWindow(HWND handle, BOOL enable)
{
    bool was_disabled;
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(handle);
        if (!w)
            return FALSE;
        was_disabled = (w->style & WS_DISABLED) != 0;
        // Both sides say "disabled": for enable = TRUE on an enabled window, false equals !TRUE,
        // so the call returns 0 without sending WM_ENABLE.
        if (was_disabled == !enable)
            return was_disabled;
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        if (!w->parent)
            invalidate_frame_locked(w);
    }
    // A disabled window may not keep the keyboard or the mouse, so focus on it or on a child is
    // dropped, and so is its capture, before WM_ENABLE arrives.
    if (!enable) {
        HWND focus = GetFocus();
        if (focus == handle || IsChild(handle, focus))
            SetFocus(nullptr);
        if (GetCapture() == handle)
            ReleaseCapture();
    }
    SendMessageA(handle, WM_ENABLE, enable, 0);
    return was_disabled;
}

BOOL IsWindowEnabled(HWND handle)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    return w && !(w->style & WS_DISABLED);
}

BOOL SetWindowPos(HWND handle, HWND after, int x, int y, int width, int height, UINT flags)
{
    bool moved = false, sized = false;
    RECT client;
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(handle);
        if (!w)
            return FALSE;
        RECT old = w->rect;
        RECT r = old;
        // x and y are parent client coordinates for a child and screen coordinates for a top-level
        // window. Shifting the whole rectangle keeps its size.
        if (!(flags & SWP_NOMOVE))
            OffsetRect(&r, x - r.left, y - r.top);
        if (!(flags & SWP_NOSIZE)) {
            r.right = r.left + std::max(0, width);
            r.bottom = r.top + std::max(0, height);
        }
        moved = r.left != old.left || r.top != old.top;
        sized = (r.right - r.left) != (old.right - old.left) ||
                (r.bottom - r.top) != (old.bottom - old.top);
        bool redraw = !(flags & SWP_NOREDRAW);
        // The area being left is invalidated while the window still has its old rectangle; the new
        // place is invalidated further down, once the geometry is final.
        if ((moved || sized) && w->parent && redraw && is_visible_chain(w))
            invalidate_locked(w->parent, &old, true, true);
        w->rect = r;
        // A move alone needs no new client rectangle, because it is relative to the window's
        // corner.
        if (sized || (flags & SWP_FRAMECHANGED))
            compute_client_rect(w);
        if (!(flags & SWP_NOZORDER)) {
            // The front of the list is the top of the Z order. The window is taken out first so
            // that it is never listed twice.
            std::vector<user_window *> &list =
                w->parent ? w->parent->children : top_level_windows();
            list.erase(std::remove(list.begin(), list.end(), w), list.end());
            if (after == HWND_BOTTOM)
                list.push_back(w);
            else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST)
                list.insert(list.begin(), w);
            else {
                // Goes directly behind the given window: with A, B, C, placing C after A gives A,
                // C, B. A window that is not in this list, such as one with another parent, puts w
                // at the front.
                user_window *a = window_from_handle(after);
                auto it = std::find(list.begin(), list.end(), a);
                list.insert(it == list.end() ? list.begin() : it + 1, w);
            }
            if (!w->parent)
                raise_owned_windows_locked(w);
        }
        const USER_DISPLAY_OPS *d = user_get_display();
        if (!w->parent && w->surface) {
            if (sized && d->resize_surface)
                d->resize_surface(w->surface, r.right - r.left, r.bottom - r.top, &w->pixels);
            if (moved && d->move_surface)
                d->move_surface(w->surface, r.left, r.top);
        }
        if ((moved || sized || (flags & SWP_FRAMECHANGED)) && redraw) {
            invalidate_frame_locked(w);
            invalidate_locked(w, nullptr, true, true);
        }
        // Copied under the lock for WM_SIZE below, since ShowWindow sends messages and its
        // handlers may destroy the window.
        client = w->client;
    }
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(handle, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW)
        ShowWindow(handle, SW_HIDE);
    if (moved)
        SendMessageA(handle, WM_MOVE, 0, MAKELPARAM(x, y));
    // WM_SIZE carries the client size, not the window's: a client rectangle from 4,23 to 204,123
    // is sent as 200 by 100.
    if (sized)
        SendMessageA(handle, WM_SIZE, SIZE_RESTORED,
                     MAKELPARAM(client.right - client.left, client.bottom - client.top));
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint)
{
    // SWP_NOZORDER makes the null second argument harmless; without it null would mean HWND_TOP
    // and raise the window.
    return SetWindowPos(window, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL GetWindowRect(HWND handle, LPRECT rect)
{
    if (!rect)
        return FALSE;
    if (handle == desktop_window_marker()) {
        SetRect(rect, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        return TRUE;
    }
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (!w)
        return FALSE;
    RECT r = surface_rect_of(w);
    user_window *top = top_level_of(w);
    OffsetRect(&r, top->rect.left, top->rect.top);
    *rect = r;
    return TRUE;
}

BOOL GetClientRect(HWND handle, LPRECT rect)
{
    if (!rect)
        return FALSE;
    if (handle == desktop_window_marker())
        return GetWindowRect(handle, rect);
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (!w)
        return FALSE;
    SetRect(rect, 0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top);
    return TRUE;
}

// Moves a point by the window's client origin on the screen, towards the screen (sign 1) or
// towards the client area (sign -1); the desktop's client area is the screen.
static BOOL shift_by_client_origin(HWND handle, LPPOINT point, int sign)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (!point)
        return FALSE;
    // The desktop needs no shift, so its point is left alone and the call succeeds; for another
    // handle that names no window it fails.
    if (!w)
        return handle == desktop_window_marker();
    POINT o = client_origin_on_screen(w);
    point->x += sign * o.x;
    point->y += sign * o.y;
    return TRUE;
}

BOOL ClientToScreen(HWND handle, LPPOINT point)
{
    return shift_by_client_origin(handle, point, 1);
}

BOOL ScreenToClient(HWND handle, LPPOINT point)
{
    return shift_by_client_origin(handle, point, -1);
}

HWND WindowFromPoint(POINT point)
{
    user_guard guard(g_user_lock);
    // Disabled children are passed over, so a point on one reports the sibling below or the
    // parent.
    user_window *w = hit_test_point(point, true);
    return w ? w->handle : nullptr;
}
