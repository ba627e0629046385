// Update rectangles, WM_PAINT and WM_ERASEBKGND, device contexts of windows, the non-client
// area (frame, caption, window scroll bars) and the surfaces of top-level windows.
//
// A window's update is one bounding rectangle. Windows paint in z-order from the bottom up,
// parents before children, so a window that paints over another makes that one paint again:
// invalidating a rectangle also invalidates the children under it and the siblings above it.
#include <algorithm>
#include <stdlib.h>
#include <string.h>
#include <unordered_map>

#include "platform/user/user_internal.h"

const USER_DISPLAY_OPS *g_display = nullptr;

namespace {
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
    for (int y = 0; y < std::min(n.height, m->s.height); y++)
        memcpy(n.pixels + (size_t)y * n.stride, m->s.pixels + (size_t)y * m->s.stride,
               (size_t)std::min(n.width, m->s.width) * 4);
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

const USER_DISPLAY_OPS g_memory_display = {
    "memory", 0, memory_create, memory_resize, memory_destroy, nullptr, nullptr, nullptr,
    nullptr,  nullptr, nullptr, nullptr, nullptr, 0};

const USER_DISPLAY_OPS *display() { return g_display ? g_display : &g_memory_display; }

GDI_SURFACE g_screen_pixels_store[1];
uint32_t g_screen_pixel;

bool rect_empty(const RECT &r) { return r.right <= r.left || r.bottom <= r.top; }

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
    if (IntersectRect(&in_client, &part, &cr)) {
        OffsetRect(&in_client, -cr.left, -cr.top);
        add_update(w, in_client, erase);
    }
    if (!EqualRect(&part, &in_client) || !EqualRect(&wr, &cr)) {
        RECT nc = part;
        OffsetRect(&nc, -cr.left, -cr.top);
        if (!EqualRect(&cr, &wr) && !(part.left >= cr.left && part.right <= cr.right &&
                                      part.top >= cr.top && part.bottom <= cr.bottom)) {
            w->frame_dirty = true;
            wake_queue(w->queue);
        }
    }
    for (user_window *c : w->children)
        invalidate_surface_area(c, r, erase);
}
} // namespace

HBRUSH brush_from_class_value(HBRUSH value)
{
    uintptr_t v = (uintptr_t)value;
    if (v > 0 && v <= 31)
        return GetSysColorBrush((int)v - 1);
    return value;
}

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

BOOL ValidateRect(HWND window, const RECT *rect)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(window);
    if (!w)
        return FALSE;
    if (!rect || (w->has_update && rect->left <= w->update.left && rect->top <= w->update.top &&
                  rect->right >= w->update.right && rect->bottom >= w->update.bottom)) {
        w->has_update = false;
        w->erase_pending = false;
    }
    return TRUE;
}

BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(window);
    if (!w)
        return FALSE;
    if (rect) {
        if (w->has_update)
            *rect = w->update;
        else
            SetRectEmpty(rect);
    }
    return w->has_update;
}

BOOL RedrawWindow(HWND window, const RECT *rect, HRGN, UINT flags)
{
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(window);
        if (!w)
            return FALSE;
        if (flags & RDW_INVALIDATE)
            invalidate_locked(w, rect, (flags & RDW_ERASE) != 0, (flags & RDW_ALLCHILDREN) != 0 || true);
        if (flags & RDW_FRAME)
            invalidate_frame_locked(w);
        if (flags & RDW_INTERNALPAINT) {
            w->internal_paint = true;
            wake_queue(w->queue);
        }
        if (flags & RDW_VALIDATE) {
            w->has_update = false;
            w->erase_pending = false;
        }
    }
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
        UpdateWindow(window);
    return TRUE;
}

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
        HWND target = nullptr;
        bool frame_only = false;
        {
            user_guard guard(g_user_lock);
            user_window *w = window_from_handle(window);
            if (!w || w->queue != current_queue())
                return w != nullptr;
            user_window *p = paint_search(w, w->queue);
            if (!p)
                break;
            target = p->handle;
            frame_only = p->frame_dirty && !p->has_update && !p->internal_paint;
            if (frame_only)
                p->frame_dirty = false;
            p->internal_paint = false;
        }
        if (frame_only)
            paint_nonclient(target);
        else {
            SendMessageA(target, WM_PAINT, 0, 0);
            user_guard guard(g_user_lock);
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
    w->surface = d->create_surface(w->handle, w->rect.left, w->rect.top, w->rect.right - w->rect.left,
                                   w->rect.bottom - w->rect.top, &w->pixels);
    if (w->surface && d->set_title)
        d->set_title(w->surface, w->text.c_str());
}

void destroy_surface_of(user_window *w)
{
    if (w->surface)
        display()->destroy_surface(w->surface);
    w->surface = nullptr;
    w->pixels = GDI_SURFACE{};
}

void user_set_display(const USER_DISPLAY_OPS *ops)
{
    user_guard guard(g_user_lock);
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

const USER_DISPLAY_OPS *user_get_display(void) { return display(); }

const GDI_SURFACE *user_window_pixels(HWND window)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(window);
    if (!w || w->parent || !w->surface)
        return nullptr;
    return &w->pixels;
}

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
static HDC make_dc(user_window *w, bool client, const RECT *limit_client)
{
    user_window *top = top_level_of(w);
    RECT clip = visible_surface_rect(w, client);
    RECT origin_rect = client ? surface_client_of(w) : surface_rect_of(w);
    if (limit_client) {
        RECT l = *limit_client;
        OffsetRect(&l, origin_rect.left, origin_rect.top);
        IntersectRect(&clip, &clip, &l);
    }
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

HDC GetWindowDC(HWND window)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(window);
    if (!w)
        return GetDC(nullptr);
    HDC dc = make_dc(w, false, nullptr);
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
    FillRect(dc, &r, brush);
}

// ---- drawing helpers -------------------------------------------------------------------------
static void hline(HDC dc, int x1, int x2, int y, COLORREF color)
{
    RECT r = {x1, y, x2, y + 1};
    HBRUSH b = CreateSolidBrush(color);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

static void vline(HDC dc, int x, int y1, int y2, COLORREF color)
{
    RECT r = {x, y1, x + 1, y2};
    HBRUSH b = CreateSolidBrush(color);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// One ring of a 3-D edge: top and left in one colour, bottom and right in the other.
static void edge_ring(HDC dc, RECT &r, COLORREF top_left, COLORREF bottom_right, UINT flags)
{
    if (flags & BF_TOP)
        hline(dc, r.left, r.right - 1, r.top, top_left);
    if (flags & BF_LEFT)
        vline(dc, r.left, r.top, r.bottom - 1, top_left);
    if (flags & BF_BOTTOM)
        hline(dc, r.left, r.right, r.bottom - 1, bottom_right);
    if (flags & BF_RIGHT)
        vline(dc, r.right - 1, r.top, r.bottom - 1, bottom_right);
    if (flags & BF_TOP)
        r.top++;
    if (flags & BF_LEFT)
        r.left++;
    if (flags & BF_BOTTOM)
        r.bottom--;
    if (flags & BF_RIGHT)
        r.right--;
}

BOOL DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags)
{
    if (!rect)
        return FALSE;
    RECT r = *rect;
    COLORREF light = GetSysColor(COLOR_3DLIGHT), high = GetSysColor(COLOR_BTNHIGHLIGHT);
    COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), dark = GetSysColor(COLOR_3DDKSHADOW);
    if (edge & BDR_RAISEDOUTER)
        edge_ring(dc, r, light, dark, flags);
    else if (edge & BDR_SUNKENOUTER)
        edge_ring(dc, r, shadow, high, flags);
    if (edge & BDR_RAISEDINNER)
        edge_ring(dc, r, high, shadow, flags);
    else if (edge & BDR_SUNKENINNER)
        edge_ring(dc, r, dark, light, flags);
    if (flags & BF_ADJUST)
        *rect = r;
    return TRUE;
}

void draw_raised_box(HDC dc, RECT r, bool pressed, bool default_frame)
{
    if (default_frame) {
        HBRUSH black = (HBRUSH)GetStockObject(BLACK_BRUSH);
        FrameRect(dc, &r, black);
        InflateRect(&r, -1, -1);
    }
    if (pressed) {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
        InflateRect(&r, -1, -1);
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    } else {
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
    }
}

char mnemonic_of(const char *text)
{
    for (const char *p = text; p && *p; p++) {
        if (*p == '&') {
            if (p[1] == '&') {
                p++;
                continue;
            }
            return p[1];
        }
    }
    return 0;
}

// Text without the "&" marks, and where the underlined character is.
static std::string strip_prefix(const char *text, int count, int *underline)
{
    std::string out;
    *underline = -1;
    for (int i = 0; i < count; i++) {
        if (text[i] == '&' && i + 1 < count) {
            if (text[i + 1] != '&')
                *underline = (int)out.size();
            i++;
        }
        out += text[i];
    }
    return out;
}

static void draw_line_text(HDC dc, const std::string &line, int underline, int x, int y,
                           const RECT &clip, bool clipped)
{
    ExtTextOutA(dc, x, y, clipped ? ETO_CLIPPED : 0, &clip, line.c_str(), (UINT)line.size(), nullptr);
    if (underline >= 0 && underline < (int)line.size()) {
        SIZE before, ch;
        TEXTMETRICA tm;
        GetTextMetricsA(dc, &tm);
        GetTextExtentPoint32A(dc, line.c_str(), underline, &before);
        GetTextExtentPoint32A(dc, line.c_str() + underline, 1, &ch);
        int uy = y + tm.tmAscent + 1;
        if (uy >= clip.bottom && clipped)
            uy = clip.bottom - 1;
        hline(dc, x + before.cx, x + before.cx + ch.cx, uy, GetTextColor(dc));
    }
}

int DrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format)
{
    if (!text || !rect)
        return 0;
    if (count < 0)
        count = (int)strlen(text);
    int underline = -1;
    std::string plain = (format & DT_NOPREFIX) ? std::string(text, (size_t)count)
                                               : strip_prefix(text, count, &underline);
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    int line_height = tm.tmHeight + tm.tmExternalLeading;
    // Break into lines: at line breaks, and at spaces with DT_WORDBREAK.
    struct line {
        std::string text;
        int underline;
    };
    std::vector<line> lines;
    int width = rect->right - rect->left;
    size_t pos = 0;
    while (pos <= plain.size()) {
        size_t end = (format & DT_SINGLELINE) ? plain.size() : plain.find('\n', pos);
        if (end == std::string::npos)
            end = plain.size();
        std::string para = plain.substr(pos, end - pos);
        if (!para.empty() && para.back() == '\r')
            para.pop_back();
        int para_start = (int)pos;
        if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE)) {
            size_t start = 0;
            while (start < para.size() || (start == 0 && para.empty())) {
                size_t best = std::string::npos, i = start;
                while (i <= para.size()) {
                    size_t next = para.find(' ', i);
                    if (next == std::string::npos)
                        next = para.size();
                    SIZE sz;
                    GetTextExtentPoint32A(dc, para.c_str() + start, (int)(next - start), &sz);
                    if (sz.cx > width && best != std::string::npos)
                        break;
                    best = next;
                    if (next >= para.size())
                        break;
                    i = next + 1;
                }
                if (best == std::string::npos)
                    best = para.size();
                int u = underline - para_start - (int)start;
                lines.push_back({para.substr(start, best - start), (u >= 0 && u < (int)(best - start)) ? u : -1});
                start = best + 1;
                if (para.empty())
                    break;
            }
        } else {
            int u = underline - para_start;
            lines.push_back({para, (u >= 0 && u < (int)para.size()) ? u : -1});
        }
        if (end >= plain.size())
            break;
        pos = end + 1;
    }
    int total = (int)lines.size() * line_height;
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (auto &l : lines) {
            SIZE sz;
            GetTextExtentPoint32A(dc, l.text.c_str(), (int)l.text.size(), &sz);
            widest = std::max<int>(widest, sz.cx);
        }
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }
    int y = rect->top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            y = rect->top + (rect->bottom - rect->top - line_height) / 2;
        else if (format & DT_BOTTOM)
            y = rect->bottom - line_height;
    }
    UINT old_align = SetTextAlign(dc, TA_LEFT | TA_TOP);
    for (auto &l : lines) {
        SIZE sz;
        GetTextExtentPoint32A(dc, l.text.c_str(), (int)l.text.size(), &sz);
        int x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + (width - sz.cx) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - sz.cx;
        draw_line_text(dc, l.text, l.underline, x, y, *rect, !(format & DT_NOCLIP));
        y += line_height;
    }
    SetTextAlign(dc, old_align);
    return total;
}

void draw_text_with_mnemonic(HDC dc, LPCSTR text, RECT rect, UINT format, bool enabled)
{
    int old_mode = SetBkMode(dc, TRANSPARENT);
    if (enabled) {
        DrawTextA(dc, text, -1, &rect, format);
    } else {
        // The classic engraved look: a white copy one pixel down and right, then grey.
        COLORREF old = SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        RECT r = rect;
        OffsetRect(&r, 1, 1);
        DrawTextA(dc, text, -1, &r, format);
        SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
        DrawTextA(dc, text, -1, &rect, format);
        SetTextColor(dc, old);
    }
    SetBkMode(dc, old_mode);
}

// ---- the non-client area ---------------------------------------------------------------------
static HFONT caption_font()
{
    static HFONT font = nullptr;
    if (!font)
        font = CreateFontA(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
    return font;
}

// The close box of a caption, in window coordinates.
static RECT close_box_rect(user_window *w, int frame)
{
    int width = w->rect.right - w->rect.left;
    int cap = GetSystemMetrics(SM_CYCAPTION);
    RECT r = {width - frame - 2 - (cap - 4) - 2, frame + 2, width - frame - 2, frame + cap - 3};
    return r;
}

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

void window_scroll_bar_rects(user_window *w, RECT *vbar, RECT *hbar)
{
    // In window coordinates.
    RECT c = w->client;
    int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
    SetRect(vbar, c.right, c.top, c.right + cx, c.bottom);
    SetRect(hbar, c.left, c.bottom, c.right, c.bottom + cy);
}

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
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
        for (int i = 2; i < frame; i++) {
            FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
            InflateRect(&r, -1, -1);
        }
        if ((style & WS_CAPTION) == WS_CAPTION) {
            int cap = GetSystemMetrics(SM_CYCAPTION);
            RECT bar = {r.left, r.top, r.right, r.top + cap - 1};
            FillRect(dc, &bar, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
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
    if ((style & WS_VSCROLL) && (style & WS_HSCROLL)) {
        RECT corner = {vbar.left, hbar.top, vbar.right, hbar.bottom};
        FillRect(dc, &corner, GetSysColorBrush(COLOR_BTNFACE));
    }
    gdi_delete_dc(dc);
    surface_changed(w, visible_surface_rect(w, false));
}

LRESULT nonclient_hit_test(HWND window, POINT screen)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(window);
    if (!w)
        return HTNOWHERE;
    RECT wr = surface_rect_of(w);
    user_window *top = top_level_of(w);
    OffsetRect(&wr, top->rect.left, top->rect.top);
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
        if (p.y >= frame && p.y < frame + cap && p.x >= frame && p.x < (w->rect.right - w->rect.left) - frame)
            return HTCAPTION;
    }
    if ((w->style & WS_THICKFRAME) && !w->parent) {
        // The sizing border; the corners take a caption's height along each edge.
        int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
        int frame = frame_width_of(w->style, w->ex_style), corner = GetSystemMetrics(SM_CYCAPTION);
        bool left = p.x < frame, right = p.x >= width - frame, top = p.y < frame, bottom = p.y >= height - frame;
        bool near_left = p.x < corner, near_right = p.x >= width - corner;
        bool near_top = p.y < corner, near_bottom = p.y >= height - corner;
        if ((top && near_left) || (left && near_top)) return HTTOPLEFT;
        if ((top && near_right) || (right && near_top)) return HTTOPRIGHT;
        if ((bottom && near_left) || (left && near_bottom)) return HTBOTTOMLEFT;
        if ((bottom && near_right) || (right && near_bottom)) return HTBOTTOMRIGHT;
        if (left) return HTLEFT;
        if (right) return HTRIGHT;
        if (top) return HTTOP;
        if (bottom) return HTBOTTOM;
    }
    return HTBORDER;
}

namespace {
// The tracking loops below hold the mouse, as the pointer may leave the window.
struct capture_while_tracking {
    explicit capture_while_tracking(HWND window) { SetCapture(window); }
    ~capture_while_tracking() { ReleaseCapture(); }
};
} // namespace

LRESULT default_nonclient_button(HWND window, WPARAM hit, LPARAM lparam)
{
    POINT p = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    if (hit != HTVSCROLL && hit != HTHSCROLL && hit != HTCLOSE && hit != HTCAPTION &&
        !(hit >= HTLEFT && hit <= HTBOTTOMRIGHT))
        return 0;
    capture_while_tracking capture(window);
    if (hit == HTVSCROLL || hit == HTHSCROLL) {
        RECT vbar, hbar;
        {
            user_guard guard(g_user_lock);
            user_window *w = window_from_handle(window);
            if (!w)
                return 0;
            window_scroll_bar_rects(w, &vbar, &hbar);
            RECT wr;
            GetWindowRect(window, &wr);
            OffsetRect(&vbar, wr.left, wr.top);
            OffsetRect(&hbar, wr.left, wr.top);
        }
        scroll_bar_track_modal(window, hit == HTVSCROLL ? SB_VERT : SB_HORZ, p,
                               hit == HTVSCROLL ? vbar : hbar);
        return 0;
    }
    if (hit == HTCLOSE) {
        // Closes when the button comes up over the box.
        MSG msg;
        for (;;) {
            if (!GetMessageA(&msg, nullptr, 0, 0)) {
                PostQuitMessage((int)msg.wParam);
                return 0;
            }
            if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP) {
                POINT up = msg.pt;
                if (nonclient_hit_test(window, up) == HTCLOSE)
                    PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
                return 0;
            }
            if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST)
                continue;
            if (msg.message >= WM_NCMOUSEMOVE && msg.message <= WM_NCLBUTTONDBLCLK)
                continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    if (hit >= HTLEFT && hit <= HTBOTTOMRIGHT) {
        // Sizes the window with the pointer until the button comes up, no smaller than the
        // window's minimum tracking size.
        RECT start;
        GetWindowRect(window, &start);
        MINMAXINFO mm = {};
        mm.ptMinTrackSize.x = GetSystemMetrics(SM_CXMINTRACK);
        mm.ptMinTrackSize.y = GetSystemMetrics(SM_CYMINTRACK);
        mm.ptMaxTrackSize.x = mm.ptMaxTrackSize.y = 32767;
        SendMessageA(window, WM_GETMINMAXINFO, 0, (LPARAM)&mm);
        bool left = hit == HTLEFT || hit == HTTOPLEFT || hit == HTBOTTOMLEFT;
        bool right = hit == HTRIGHT || hit == HTTOPRIGHT || hit == HTBOTTOMRIGHT;
        bool top = hit == HTTOP || hit == HTTOPLEFT || hit == HTTOPRIGHT;
        bool bottom = hit == HTBOTTOM || hit == HTBOTTOMLEFT || hit == HTBOTTOMRIGHT;
        MSG msg;
        for (;;) {
            if (!GetMessageA(&msg, nullptr, 0, 0)) {
                PostQuitMessage((int)msg.wParam);
                return 0;
            }
            if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP)
                return 0;
            if (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE) {
                RECT r = start;
                int dx = msg.pt.x - p.x, dy = msg.pt.y - p.y;
                if (left) r.left = std::min<LONG>(start.left + dx, start.right - mm.ptMinTrackSize.x);
                if (right) r.right = std::max<LONG>(start.right + dx, start.left + mm.ptMinTrackSize.x);
                if (top) r.top = std::min<LONG>(start.top + dy, start.bottom - mm.ptMinTrackSize.y);
                if (bottom) r.bottom = std::max<LONG>(start.bottom + dy, start.top + mm.ptMinTrackSize.y);
                SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
                continue;
            }
            if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST)
                continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    if (hit == HTCAPTION) {
        // Moves the window with the pointer until the button comes up.
        RECT start;
        GetWindowRect(window, &start);
        MSG msg;
        for (;;) {
            if (!GetMessageA(&msg, nullptr, 0, 0)) {
                PostQuitMessage((int)msg.wParam);
                return 0;
            }
            if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP)
                return 0;
            if (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE) {
                SetWindowPos(window, nullptr, start.left + msg.pt.x - p.x, start.top + msg.pt.y - p.y,
                             0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                continue;
            }
            if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST)
                continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return 0;
}
