// Update rectangles, WM_PAINT and WM_ERASEBKGND, device contexts of windows and the surfaces of
// top-level windows.
//
// A window's update is one bounding rectangle. Windows paint in z-order from the bottom up,
// parents before children, so a window that paints over another makes that one paint again:
// invalidating a rectangle also invalidates the children under it and the siblings above it.
#include <algorithm>
#include <stdlib.h>
#include <string.h>
#include <unordered_map>

#include "platform/user/input.h"
#include "platform/user/message_queue.h"
#include "platform/user/painting.h"
#include "platform/user/user_internal.h"
#include "platform/user/window_placement.h"

// Tracks what each window has to repaint and hands out device contexts that draw on the surface of
// its top-level window. Invalidating records an update rectangle or a frame flag and wakes the
// window's queue; a search by z-order then finds the window, and BeginPaint takes the update over.
// Ending a paint or releasing a context marks the surface dirty, and present_all_dirty passes the
// dirty rectangle to the display. Window state is guarded by g_user_lock, which is let go before
// WM_PAINT or WM_ERASEBKGND is sent.
const USER_DISPLAY_OPS *g_display = nullptr;

namespace {
// Holds the handle, not a pointer, so a window destroyed while its context is out is noticed when
// the handle is looked up.
struct dc_info {
    HWND window;
    bool paint;
};
std::unordered_map<HDC, dc_info> &g_dcs = *new std::unordered_map<HDC, dc_info>();

// Surfaces kept in memory when no display is installed.
struct memory_surface {
    GDI_SURFACE s;
};

void *memory_create(HWND, int, int, int width, int height, GDI_SURFACE *out)
{
    memory_surface *m = new memory_surface();
    m->s.width = std::max(width, 1);
    m->s.height = std::max(height, 1);
    // The stride counts pixels, not bytes. Sizes are at least 1, so there is a pixel buffer even
    // for an empty window.
    m->s.stride = m->s.width;
    m->s.pixels = (uint32_t *)calloc((size_t)m->s.width * m->s.height, 4);
    *out = m->s;
    return m;
}

int memory_resize(void *surface, int width, int height, GDI_SURFACE *out)
{
    memory_surface *m = (memory_surface *)surface;
    GDI_SURFACE n;
    n.width = std::max(width, 1);
    n.height = std::max(height, 1);
    n.stride = n.width;
    n.pixels = (uint32_t *)calloc((size_t)n.width * n.height, 4);
    // Rows are copied one by one because the strides differ. Going from 100 by 50 to 80 by 60
    // copies 50 rows of 80 pixels; the new rows stay zero.
    for (int y = 0; y < std::min(n.height, m->s.height); y++)
        memcpy(n.pixels + (size_t)y * n.stride, m->s.pixels + (size_t)y * m->s.stride,
               (size_t)std::min(n.width, m->s.width) * 4);
    // Earlier copies of the surface still point at this buffer, so the caller must go on with the
    // one in out.
    free(m->s.pixels);
    m->s = n;
    *out = n;
    return 1;
}

void memory_destroy(void *surface)
{
    memory_surface *m = (memory_surface *)surface;
    free(m->s.pixels);
    delete m;
}

// The null entries are optional operations; callers here test set_title, show_surface and present
// before calling them.
const USER_DISPLAY_OPS g_memory_display = {
    "memory", 0,       memory_create, memory_resize, memory_destroy, nullptr, nullptr,
    nullptr,  nullptr, nullptr,       nullptr,       nullptr,        nullptr, 0};

const USER_DISPLAY_OPS *display()
{
    return g_display ? g_display : &g_memory_display;
}

GDI_SURFACE g_screen_pixels_store[1];
uint32_t g_screen_pixel;

bool rect_empty(const RECT &r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

// r is in client coordinates. The update grows to a bounding box: (0, 0, 10, 10) and (50, 50, 60,
// 60) become (0, 0, 60, 60). A pending erase is kept when a later call asks for none.
void add_update(user_window *w, RECT r, bool erase)
{
    RECT client = {0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    IntersectRect(&r, &r, &client);
    if (rect_empty(r))
        return;
    if (w->has_update)
        UnionRect(&w->update, &w->update, &r);
    else
        w->update = r;
    w->has_update = true;
    if (erase)
        w->erase_pending = true;
    wake_queue(w->queue);
}

// r in the surface coordinates of w's top-level window.
void invalidate_surface_area(user_window *w, RECT r, bool erase)
{
    if (!is_visible_chain(w))
        return;
    RECT wr = surface_rect_of(w);
    RECT part;
    if (!IntersectRect(&part, &r, &wr))
        return;
    RECT cr = surface_client_of(w);
    RECT in_client;
    // With no overlap IntersectRect leaves in_client empty, so the comparison below still has a
    // defined rectangle.
    if (IntersectRect(&in_client, &part, &cr)) {
        OffsetRect(&in_client, -cr.left, -cr.top);
        add_update(w, in_client, erase);
    }
    if (!EqualRect(&part, &in_client) || !EqualRect(&wr, &cr)) {
        RECT nc = part;
        OffsetRect(&nc, -cr.left, -cr.top);
        // The frame is marked only if the window has a non-client area and the damaged part
        // reaches into it.
        if (!EqualRect(&cr, &wr) && !(part.left >= cr.left && part.right <= cr.right &&
                                      part.top >= cr.top && part.bottom <= cr.bottom)) {
            w->frame_dirty = true;
            wake_queue(w->queue);
        }
    }
    // Children get the whole r, as each cuts it down to its own rectangle.
    for (user_window *c : w->children)
        invalidate_surface_area(c, r, erase);
}
} // namespace

HBRUSH brush_from_class_value(HBRUSH value)
{
    uintptr_t v = (uintptr_t)value;
    // A class may give a system colour index plus one in place of a brush: 6 stands for index 5.
    // Null passes through.
    if (v > 0 && v <= 31)
        return GetSysColorBrush((int)v - 1);
    return value;
}

// The caller holds g_user_lock. A null client_rect means the whole client area. The work is done
// in surface coordinates, which the window shares with its siblings and children.
void invalidate_locked(user_window *w, const RECT *client_rect, bool erase, bool children)
{
    if (!w || !is_visible_chain(w))
        return;
    RECT cr = surface_client_of(w);
    RECT r;
    if (client_rect) {
        r = *client_rect;
        OffsetRect(&r, cr.left, cr.top);
        IntersectRect(&r, &r, &cr);
    } else {
        r = cr;
    }
    if (rect_empty(r))
        return;
    RECT local = r;
    OffsetRect(&local, -cr.left, -cr.top);
    add_update(w, local, erase);
    if (children)
        for (user_window *c : w->children)
            invalidate_surface_area(c, r, erase);
    // Siblings above (and above each ancestor) that overlap paint again over it.
    for (user_window *x = w; x->parent; x = x->parent) {
        // Children are listed from the top of the z-order down, so those before x lie above it.
        // The climb ends at the top-level window, which has a surface of its own.
        for (user_window *s : x->parent->children) {
            if (s == x)
                break;
            invalidate_surface_area(s, r, erase);
        }
    }
}

void invalidate_frame_locked(user_window *w)
{
    if (!w)
        return;
    if (!EqualRect(&w->client, &w->rect) || w->parent == nullptr) {
        w->frame_dirty = true;
        wake_queue(w->queue);
    }
}

BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase)
{
    user_guard guard(g_user_lock);
    if (!window) {
        // With no window, all top-level windows are repainted and erased, whatever rect and erase
        // say.
        for (user_window *t : top_level_windows()) {
            invalidate_frame_locked(t);
            invalidate_locked(t, nullptr, true, true);
        }
        return TRUE;
    }
    user_window *w = window_from_handle(window);
    if (!w)
        return FALSE;
    invalidate_locked(w, rect, erase != 0, true);
    return TRUE;
}

// Tests the window before its children, so a parent paints first. A hidden window ends the search
// of its whole subtree, while one that belongs to another queue is only passed over.
static user_window *paint_search(user_window *w, thread_queue *q)
{
    if (!(w->style & WS_VISIBLE))
        return nullptr;
    if (w->queue == q && (w->has_update || w->frame_dirty || w->internal_paint))
        return w;
    // Bottom of the z-order first.
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
        if (user_window *found = paint_search(*it, q))
            return found;
    return nullptr;
}

user_window *find_window_to_paint(thread_queue *q, HWND filter)
{
    if (filter) {
        user_window *w = window_from_handle(filter);
        return w ? paint_search(w, q) : nullptr;
    }
    auto &tops = top_level_windows();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it)
        if (user_window *found = paint_search(*it, q))
            return found;
    return nullptr;
}

BOOL UpdateWindow(HWND window)
{
    // Paints the window and its children that wait for it, at once, on this thread.
    for (int guard_count = 0; guard_count < 10000; guard_count++) {
        // Each pass picks one window under the lock and paints it after letting go. The pass limit
        // ends the loop if painting keeps invalidating.
        HWND target = nullptr;
        bool frame_only = false;
        {
            user_guard guard(g_user_lock);
            user_window *w = window_from_handle(window);
            // A window of another thread is not painted here, yet the call returns TRUE; an
            // invalid handle gives FALSE.
            if (!w || w->queue != current_queue())
                return w != nullptr;
            user_window *p = paint_search(w, w->queue);
            if (!p)
                break;
            target = p->handle;
            frame_only = p->frame_dirty && !p->has_update && !p->internal_paint;
            // Cleared here because paint_nonclient can return early with the flag still set, and
            // the search would then find the same window again.
            if (frame_only)
                p->frame_dirty = false;
            p->internal_paint = false;
        }
        if (frame_only)
            paint_nonclient(target);
        else {
            SendMessageA(target, WM_PAINT, 0, 0);
            user_guard guard(g_user_lock);
            // Looked up again, as the procedure may have destroyed the window. An update left
            // standing would be found on the next pass; a frame flag left standing gets a
            // frame-only pass.
            user_window *p = window_from_handle(target);
            if (p && p->has_update) // the procedure did not validate it
                p->has_update = false;
        }
    }
    present_all_dirty();
    return TRUE;
}

void user_flush_painting(void)
{
    thread_queue *q = current_queue();
    for (int i = 0; i < 100000; i++) {
        HWND target = nullptr;
        {
            user_guard guard(g_user_lock);
            user_window *w = find_window_to_paint(q, nullptr);
            if (!w)
                break;
            // Updating from the top-level window takes in the waiting windows below it as well.
            target = top_level_of(w)->handle;
        }
        UpdateWindow(target);
    }
    present_all_dirty();
}

// ---- surfaces --------------------------------------------------------------------------------
void create_surface_for(user_window *w)
{
    const USER_DISPLAY_OPS *d = display();
    w->surface =
        d->create_surface(w->handle, w->rect.left, w->rect.top, w->rect.right - w->rect.left,
                          w->rect.bottom - w->rect.top, &w->pixels);
    if (w->surface && d->set_title)
        d->set_title(w->surface, w->text.c_str());
}

void destroy_surface_of(user_window *w)
{
    if (w->surface)
        display()->destroy_surface(w->surface);
    // Cleared so that make_dc falls back to the one-pixel surface instead of using freed pixels.
    w->surface = nullptr;
    w->pixels = GDI_SURFACE{};
}

void user_set_display(const USER_DISPLAY_OPS *ops)
{
    user_guard guard(g_user_lock);
    // Surfaces must go back to the display that made them, so they are destroyed before g_display
    // changes. The new ones hold no drawing yet, hence the full invalidation below.
    for (user_window *t : top_level_windows())
        destroy_surface_of(t);
    g_display = ops;
    for (user_window *t : top_level_windows()) {
        create_surface_for(t);
        if ((t->style & WS_VISIBLE) && display()->show_surface)
            display()->show_surface(t->surface, 1);
        invalidate_frame_locked(t);
        invalidate_locked(t, nullptr, true, true);
    }
}

const USER_DISPLAY_OPS *user_get_display(void)
{
    return display();
}

// The result points into the window's own record, so it must not be used after the window is gone.
// Child windows give null.
const GDI_SURFACE *user_window_pixels(HWND window)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(window);
    if (!w || w->parent || !w->surface)
        return nullptr;
    return &w->pixels;
}

// r is in surface coordinates; the dirty area is one bounding box per top-level window.
void surface_changed(user_window *w, RECT r)
{
    user_window *top = top_level_of(w);
    if (!top || !top->surface)
        return;
    if (top->has_dirty)
        UnionRect(&top->dirty, &top->dirty, &r);
    else
        top->dirty = r;
    top->has_dirty = true;
}

void present_all_dirty()
{
    // Each thread presents its own windows: a display may insist on the thread that made them.
    thread_queue *q = current_queue();
    user_guard guard(g_user_lock);
    for (user_window *t : top_level_windows()) {
        if (!t->has_dirty || t->queue != q)
            continue;
        t->has_dirty = false;
        if (t->surface && display()->present && (t->style & WS_VISIBLE))
            display()->present(t->surface, &t->dirty);
    }
}

// ---- device contexts -------------------------------------------------------------------------
HDC make_dc(user_window *w, bool client, const RECT *limit_client)
{
    user_window *top = top_level_of(w);
    RECT clip = visible_surface_rect(w, client);
    RECT origin_rect = client ? surface_client_of(w) : surface_rect_of(w);
    if (limit_client) {
        // The limit comes in client coordinates: with the client at (4, 23), a limit of (10, 10,
        // 50, 50) becomes (14, 33, 54, 73).
        RECT l = *limit_client;
        OffsetRect(&l, origin_rect.left, origin_rect.top);
        IntersectRect(&clip, &clip, &l);
    }
    // Without a surface the caller still gets a context, on a shared single pixel with an empty
    // clip rectangle.
    if (!top->surface || !top->pixels.pixels) {
        g_screen_pixels_store[0].pixels = &g_screen_pixel;
        g_screen_pixels_store[0].width = g_screen_pixels_store[0].height = 1;
        g_screen_pixels_store[0].stride = 1;
        RECT none = {0, 0, 0, 0};
        return gdi_create_dc(&g_screen_pixels_store[0], 0, 0, &none);
    }
    return gdi_create_dc(&top->pixels, origin_rect.left, origin_rect.top, &clip);
}

HDC GetDC(HWND window)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(window);
    HDC dc;
    if (!w) {
        g_screen_pixels_store[0].pixels = &g_screen_pixel;
        g_screen_pixels_store[0].width = g_screen_pixels_store[0].height = 1;
        g_screen_pixels_store[0].stride = 1;
        RECT none = {0, 0, 0, 0};
        dc = gdi_create_dc(&g_screen_pixels_store[0], 0, 0, &none);
    } else {
        dc = make_dc(w, true, nullptr);
    }
    if (dc)
        g_dcs[dc] = {window, false};
    return dc;
}

int ReleaseDC(HWND window, HDC dc)
{
    user_guard guard(g_user_lock);
    auto it = g_dcs.find(dc);
    if (it == g_dcs.end())
        return 0;
    // The window recorded by GetDC counts, not the argument. What was drawn is not tracked, so its
    // whole visible area is marked dirty.
    user_window *w = window_from_handle(it->second.window);
    if (w)
        surface_changed(w, visible_surface_rect(w, false));
    g_dcs.erase(it);
    gdi_delete_dc(dc);
    return 1;
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT ps)
{
    if (!ps)
        return nullptr;
    memset(ps, 0, sizeof *ps);
    bool frame, erase;
    RECT update;
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(window);
        if (!w)
            return nullptr;
        // The state is taken and reset before anything is drawn, so an invalidation made during
        // the paint starts a new update instead of being lost.
        frame = w->frame_dirty;
        w->frame_dirty = false;
        erase = w->erase_pending;
        update = w->has_update ? w->update : RECT{0, 0, 0, 0};
        w->has_update = false;
        w->erase_pending = false;
        w->internal_paint = false;
    }
    if (frame)
        paint_nonclient(window);
    HDC dc;
    {
        user_guard guard(g_user_lock);
        // The lock was let go for the frame, so the window may be gone by now.
        user_window *w = window_from_handle(window);
        if (!w)
            return nullptr;
        dc = make_dc(w, true, &update);
        if (!dc)
            return nullptr;
        g_dcs[dc] = {window, true};
    }
    ps->hdc = dc;
    ps->rcPaint = update;
    ps->fErase = TRUE;
    // A zero answer means that the procedure did not erase, and fErase then tells the painter to
    // do it.
    if (erase && !rect_empty(update))
        ps->fErase = SendMessageA(window, WM_ERASEBKGND, (WPARAM)dc, 0) ? FALSE : TRUE;
    else
        ps->fErase = FALSE;
    HideCaret(window);
    return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT *ps)
{
    if (!ps || !ps->hdc)
        return FALSE;
    {
        user_guard guard(g_user_lock);
        auto it = g_dcs.find(ps->hdc);
        if (it == g_dcs.end())
            return FALSE;
        user_window *w = window_from_handle(window);
        // The context is dropped even if the window has been destroyed in the meantime.
        if (w) {
            RECT r = ps->rcPaint;
            RECT c = surface_client_of(w);
            OffsetRect(&r, c.left, c.top);
            surface_changed(w, r);
        }
        g_dcs.erase(it);
        gdi_delete_dc(ps->hdc);
    }
    ShowCaret(window);
    return TRUE;
}

void fill_background(HWND window, HDC dc)
{
    HBRUSH brush;
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(window);
        if (!w || !w->cls->background)
            return;
        brush = brush_from_class_value(w->cls->background);
    }
    RECT r;
    GetClientRect(window, &r);
    // The whole client area is given, but a context from BeginPaint clips the fill to the update
    // rectangle.
    FillRect(dc, &r, brush);
}
