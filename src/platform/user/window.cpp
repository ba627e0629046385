// Window classes, the window tree, styles, geometry and the window's own data.
#include <algorithm>
#include <string.h>
#include <strings.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/user/user_internal.h"

std::recursive_mutex g_user_lock;

void attach_creating_dialog(user_window *w);

namespace {
// Kept for the life of the process (never torn down at exit, so late callers find them).
std::vector<user_class *> &g_classes = *new std::vector<user_class *>();
std::unordered_map<HWND, user_window *> &g_windows = *new std::unordered_map<HWND, user_window *>();
std::vector<user_window *> &g_top_level = *new std::vector<user_window *>();
uintptr_t g_next_handle = 0x10000;
ATOM g_next_atom = 0xC000;

bool class_name_equal(const std::string &a, LPCSTR b)
{
    if (IS_INTRESOURCE(b)) {
        char name[16];
        snprintf(name, sizeof name, "#%u", (unsigned)(uintptr_t)b);
        return strcasecmp(a.c_str(), name) == 0;
    }
    return strcasecmp(a.c_str(), b) == 0;
}

user_class *class_of_window(HWND handle)
{
    user_window *w = window_from_handle(handle);
    return w ? w->cls : nullptr;
}
} // namespace

std::vector<user_window *> &top_level_windows() { return g_top_level; }

static bool is_owned_by(user_window *w, user_window *owner)
{
    for (user_window *o = w->owner; o; o = o->owner)
        if (o == owner)
            return true;
    return false;
}

void raise_owned_windows_locked(user_window *window)
{
    std::vector<user_window *> owned;
    for (user_window *t : g_top_level)
        if (t != window && is_owned_by(t, window))
            owned.push_back(t);
    if (owned.empty())
        return;
    auto &tops = g_top_level;
    tops.erase(std::remove_if(tops.begin(), tops.end(),
                              [&](user_window *t) { return std::find(owned.begin(), owned.end(), t) != owned.end(); }),
               tops.end());
    auto at = std::find(tops.begin(), tops.end(), window);
    tops.insert(at, owned.begin(), owned.end());
}

user_window *window_from_handle(HWND handle)
{
    if (!handle)
        return nullptr;
    auto it = g_windows.find(handle);
    return it == g_windows.end() ? nullptr : it->second;
}

// ---- classes -------------------------------------------------------------------------------
user_class *find_class(LPCSTR name, HINSTANCE instance)
{
    if (!name)
        return nullptr;
    if (IS_INTRESOURCE(name)) {
        for (user_class *c : g_classes)
            if (c->atom == (ATOM)(uintptr_t)name)
                return c;
    }
    for (user_class *c : g_classes)
        if (class_name_equal(c->name, name))
            return c;
    return nullptr;
}

static ATOM register_class(UINT style, WNDPROC proc, int cls_extra, int wnd_extra,
                           HINSTANCE instance, HCURSOR cursor, HBRUSH background, LPCSTR name)
{
    if (!name || !proc || cls_extra < 0 || wnd_extra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    user_guard guard(g_user_lock);
    register_standard_classes();
    if (find_class(name, instance)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    user_class *c = new user_class;
    if (IS_INTRESOURCE(name)) {
        char text[16];
        snprintf(text, sizeof text, "#%u", (unsigned)(uintptr_t)name);
        c->name = text;
        c->atom = (ATOM)(uintptr_t)name;
    } else {
        c->name = name;
        c->atom = g_next_atom++;
    }
    c->style = style;
    c->proc = proc;
    c->class_extra_size = cls_extra;
    c->window_extra_size = wnd_extra;
    c->instance = instance;
    c->cursor = cursor;
    c->background = background;
    c->extra.assign((size_t)cls_extra, 0);
    g_classes.push_back(c);
    return c->atom;
}

ATOM RegisterClassA(const WNDCLASSA *wc)
{
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return register_class(wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra,
                          wc->hInstance, wc->hCursor, wc->hbrBackground, wc->lpszClassName);
}

ATOM RegisterClassExA(const WNDCLASSEXA *wc)
{
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return register_class(wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra,
                          wc->hInstance, wc->hCursor, wc->hbrBackground, wc->lpszClassName);
}

BOOL UnregisterClassA(LPCSTR name, HINSTANCE instance)
{
    user_guard guard(g_user_lock);
    user_class *c = find_class(name, instance);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    for (auto &entry : g_windows)
        if (entry.second->cls == c)
            return FALSE; // still in use
    g_classes.erase(std::find(g_classes.begin(), g_classes.end(), c));
    delete c;
    return TRUE;
}

BOOL GetClassInfoA(HINSTANCE instance, LPCSTR name, WNDCLASSA *out)
{
    user_guard guard(g_user_lock);
    register_standard_classes();
    user_class *c = find_class(name, instance);
    if (!c || !out) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    memset(out, 0, sizeof *out);
    out->style = c->style;
    out->lpfnWndProc = c->proc;
    out->cbClsExtra = c->class_extra_size;
    out->cbWndExtra = c->window_extra_size;
    out->hInstance = c->instance;
    out->hCursor = c->cursor;
    out->hbrBackground = c->background;
    out->lpszClassName = name;
    return TRUE;
}

int GetClassNameA(HWND window, LPSTR buffer, int size)
{
    user_guard guard(g_user_lock);
    user_class *c = class_of_window(window);
    if (!c || !buffer || size <= 0)
        return 0;
    snprintf(buffer, (size_t)size, "%s", c->name.c_str());
    return (int)strlen(buffer);
}

ULONG_PTR GetClassLongPtrA(HWND window, int index)
{
    user_guard guard(g_user_lock);
    user_class *c = class_of_window(window);
    if (!c)
        return 0;
    switch (index) {
    case GCLP_HBRBACKGROUND: return (ULONG_PTR)c->background;
    case GCLP_HCURSOR: return (ULONG_PTR)c->cursor;
    case GCLP_HICON: return 0;
    case GCLP_HMODULE: return (ULONG_PTR)c->instance;
    case GCL_CBWNDEXTRA: return (ULONG_PTR)c->window_extra_size;
    case GCL_CBCLSEXTRA: return (ULONG_PTR)c->class_extra_size;
    case GCLP_WNDPROC: return (ULONG_PTR)c->proc;
    case GCL_STYLE: return c->style;
    }
    if (index >= 0 && (size_t)index + sizeof(ULONG_PTR) <= c->extra.size()) {
        ULONG_PTR v;
        memcpy(&v, &c->extra[(size_t)index], sizeof v);
        return v;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

ULONG_PTR SetClassLongPtrA(HWND window, int index, LONG_PTR value)
{
    user_guard guard(g_user_lock);
    user_class *c = class_of_window(window);
    if (!c)
        return 0;
    ULONG_PTR old = 0;
    switch (index) {
    case GCLP_HBRBACKGROUND: old = (ULONG_PTR)c->background; c->background = (HBRUSH)value; return old;
    case GCLP_HCURSOR: old = (ULONG_PTR)c->cursor; c->cursor = (HCURSOR)value; return old;
    case GCLP_WNDPROC: old = (ULONG_PTR)c->proc; c->proc = (WNDPROC)value; return old;
    case GCL_STYLE: old = c->style; c->style = (UINT)value; return old;
    }
    if (index >= 0 && (size_t)index + sizeof(ULONG_PTR) <= c->extra.size()) {
        memcpy(&old, &c->extra[(size_t)index], sizeof old);
        memcpy(&c->extra[(size_t)index], &value, sizeof value);
        return old;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

DWORD GetClassLongA(HWND window, int index) { return (DWORD)GetClassLongPtrA(window, index); }
DWORD SetClassLongA(HWND window, int index, LONG value)
{
    return (DWORD)SetClassLongPtrA(window, index, value);
}

// ---- geometry ------------------------------------------------------------------------------
void nonclient_sizes(DWORD style, DWORD ex_style, bool child, RECT *in)
{
    int frame = 0;
    if (style & WS_THICKFRAME)
        frame = GetSystemMetrics(SM_CXFRAME);
    else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME))
        frame = GetSystemMetrics(SM_CXDLGFRAME);
    else if (style & WS_BORDER)
        frame = GetSystemMetrics(SM_CXBORDER);
    if (ex_style & WS_EX_CLIENTEDGE)
        frame += GetSystemMetrics(SM_CXEDGE);
    else if (ex_style & WS_EX_STATICEDGE)
        frame += GetSystemMetrics(SM_CXBORDER);
    in->left = in->right = in->top = in->bottom = frame;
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
    POINT p = {c.left + top->rect.left, c.top + top->rect.top};
    return p;
}

bool is_visible_chain(user_window *w)
{
    for (; w; w = w->parent)
        if (!(w->style & WS_VISIBLE))
            return false;
    return true;
}

bool is_enabled_chain(user_window *w)
{
    for (; w; w = w->parent)
        if (w->style & WS_DISABLED)
            return false;
    return true;
}

static user_window *hit_child(user_window *parent, POINT screen, bool skip_disabled,
                              const std::vector<HWND> &excluded)
{
    POINT origin = client_origin_on_screen(parent);
    POINT p = {screen.x - origin.x, screen.y - origin.y};
    RECT client = parent->client;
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
        if (PtInRect(&c->rect, p))
            return hit_child(c, screen, skip_disabled, excluded);
    }
    return parent;
}

user_window *hit_test_point(POINT screen, bool skip_disabled, const std::vector<HWND> &excluded)
{
    for (user_window *top : g_top_level) {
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

// ---- creation and destruction ----------------------------------------------------------------
static HMENU menu_of(user_window *w) { return (HMENU)w->id; }

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent_handle, HMENU menu, HINSTANCE instance,
                     LPVOID param)
{
    thread_queue *queue = current_queue();
    HWND handle;
    {
        user_guard guard(g_user_lock);
        register_standard_classes();
        user_class *cls = find_class(class_name, instance);
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        user_window *parent = nullptr, *owner = nullptr;
        if (parent_handle && parent_handle != HWND_MESSAGE) {
            user_window *p = window_from_handle(parent_handle);
            if (!p) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (style & WS_CHILD)
                parent = p;
            else
                owner = top_level_of(p);
        } else if (style & WS_CHILD) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        user_window *w = new user_window();
        handle = (HWND)g_next_handle;
        g_next_handle += 4;
        w->handle = handle;
        w->cls = cls;
        w->style = style & ~WS_VISIBLE;
        w->ex_style = ex_style;
        if (!(style & WS_CHILD) && (style & WS_CAPTION) == WS_CAPTION)
            w->style |= WS_CLIPSIBLINGS;
        w->parent = parent;
        w->owner = owner;
        if (x == CW_USEDEFAULT) {
            x = 40;
            y = 40;
        }
        if (width == CW_USEDEFAULT) {
            width = 400;
            height = 300;
        }
        if (width < 0)
            width = 0;
        if (height < 0)
            height = 0;
        SetRect(&w->rect, x, y, x + width, y + height);
        w->text = title ? title : "";
        w->proc = cls->proc;
        w->instance = instance;
        w->id = parent ? (LONG_PTR)menu : 0;
        int extra = cls->window_extra_size;
        w->extra.assign((size_t)extra, 0);
        w->queue = queue;
        w->thread_id = queue->thread_id;
        compute_client_rect(w);
        g_windows[handle] = w;
        attach_creating_dialog(w);
        if (parent)
            parent->children.push_back(w); // new children go to the bottom: tab order
        else
            g_top_level.insert(g_top_level.begin(), w);
        if (!parent)
            create_surface_for(w);
    }

    CREATESTRUCTA cs;
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent_handle;
    cs.cy = height;
    cs.cx = width;
    cs.y = y;
    cs.x = x;
    cs.style = (LONG)style;
    cs.lpszName = title;
    cs.lpszClass = class_name;
    cs.dwExStyle = ex_style;

    if (!SendMessageA(handle, WM_NCCREATE, 0, (LPARAM)&cs) ||
        SendMessageA(handle, WM_CREATE, 0, (LPARAM)&cs) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    if (!IsWindow(handle))
        return nullptr;
    RECT client;
    GetClientRect(handle, &client);
    SendMessageA(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    SendMessageA(handle, WM_MOVE, 0, MAKELPARAM(x, y));
    if (style & WS_VISIBLE)
        ShowWindow(handle, SW_SHOW);
    return handle;
}

static void collect_owned(HWND handle, std::vector<HWND> &out)
{
    user_window *w = window_from_handle(handle);
    if (!w)
        return;
    for (user_window *t : g_top_level)
        if (t->owner == w)
            out.push_back(t->handle);
}

static void destroy_recursive(HWND handle)
{
    std::vector<HWND> children;
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(handle);
        if (!w || w->destroying)
            return;
        w->destroying = true;
    }
    SendMessageA(handle, WM_DESTROY, 0, 0);
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(handle);
        if (w)
            for (user_window *c : w->children)
                children.push_back(c->handle);
    }
    for (HWND c : children)
        destroy_recursive(c);
    SendMessageA(handle, WM_NCDESTROY, 0, 0);
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (!w)
        return;
    forget_window_input(w);
    if (w->parent) {
        auto &sib = w->parent->children;
        sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
    } else {
        g_top_level.erase(std::remove(g_top_level.begin(), g_top_level.end(), w), g_top_level.end());
        destroy_surface_of(w);
    }
    for (user_window *t : g_top_level)
        if (t->owner == w)
            t->owner = nullptr;
    for (thread_queue *q = w->queue; q; q = nullptr) {
        auto &timers = q->timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(),
                                    [&](const user_timer &t) { return t.window == handle; }),
                     timers.end());
    }
    delete w->dialog;
    g_windows.erase(handle);
    delete w;
}

BOOL DestroyWindow(HWND handle)
{
    std::vector<HWND> owned;
    bool visible_child = false;
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(handle);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->destroying)
            return TRUE;
        collect_owned(handle, owned);
        visible_child = w->parent && (w->style & WS_VISIBLE);
    }
    for (HWND o : owned)
        DestroyWindow(o);
    if (visible_child)
        ShowWindow(handle, SW_HIDE);
    destroy_recursive(handle);
    return TRUE;
}

BOOL IsWindow(HWND handle)
{
    user_guard guard(g_user_lock);
    return window_from_handle(handle) != nullptr;
}

HWND GetParent(HWND handle)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (!w)
        return nullptr;
    if (w->parent)
        return w->parent->handle;
    return w->owner ? w->owner->handle : nullptr;
}

HWND SetParent(HWND handle, HWND parent_handle)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle), *p = window_from_handle(parent_handle);
    if (!w || !w->parent || !p)
        return nullptr;
    HWND old = w->parent->handle;
    auto &sib = w->parent->children;
    sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
    w->parent = p;
    p->children.insert(p->children.begin(), w);
    invalidate_locked(p, nullptr, true, true);
    return old;
}

static HWND g_desktop_marker = (HWND)(uintptr_t)0x8000;
HWND GetDesktopWindow(void) { return g_desktop_marker; }

BOOL IsChild(HWND parent, HWND child)
{
    user_guard guard(g_user_lock);
    user_window *c = window_from_handle(child);
    for (user_window *p = c ? c->parent : nullptr; p; p = p->parent)
        if (p->handle == parent)
            return TRUE;
    return FALSE;
}

HWND GetWindow(HWND handle, UINT relation)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (!w)
        return nullptr;
    std::vector<user_window *> &list = w->parent ? w->parent->children : g_top_level;
    auto it = std::find(list.begin(), list.end(), w);
    switch (relation) {
    case GW_HWNDFIRST: return list.empty() ? nullptr : list.front()->handle;
    case GW_HWNDLAST: return list.empty() ? nullptr : list.back()->handle;
    case GW_HWNDNEXT: return (it != list.end() && it + 1 != list.end()) ? (*(it + 1))->handle : nullptr;
    case GW_HWNDPREV: return (it != list.end() && it != list.begin()) ? (*(it - 1))->handle : nullptr;
    case GW_OWNER: return w->owner ? w->owner->handle : nullptr;
    case GW_CHILD: return w->children.empty() ? nullptr : w->children.front()->handle;
    }
    return nullptr;
}

HWND GetTopWindow(HWND handle)
{
    if (!handle || handle == g_desktop_marker) {
        user_guard guard(g_user_lock);
        return g_top_level.empty() ? nullptr : g_top_level.front()->handle;
    }
    return GetWindow(handle, GW_CHILD);
}

static void collect_descendants(user_window *w, std::vector<HWND> &out)
{
    for (user_window *c : w->children) {
        out.push_back(c->handle);
        collect_descendants(c, out);
    }
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lparam)
{
    std::vector<HWND> list;
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(parent);
        if (!w || !proc)
            return FALSE;
        collect_descendants(w, list);
    }
    for (HWND h : list)
        if (IsWindow(h) && !proc(h, lparam))
            return FALSE;
    return TRUE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lparam)
{
    std::vector<HWND> list;
    {
        user_guard guard(g_user_lock);
        for (user_window *t : g_top_level)
            list.push_back(t->handle);
    }
    for (HWND h : list)
        if (IsWindow(h) && !proc(h, lparam))
            return FALSE;
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND handle, DWORD *process_id)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (process_id)
        *process_id = (DWORD)getpid();
    return w ? w->thread_id : 0;
}

// ---- window data -----------------------------------------------------------------------------
LONG_PTR GetWindowLongPtrA(HWND handle, int index)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    case GWLP_WNDPROC: return (LONG_PTR)w->proc;
    case GWLP_HINSTANCE: return (LONG_PTR)w->instance;
    case GWLP_HWNDPARENT: return (LONG_PTR)(w->parent ? w->parent->handle : w->owner ? w->owner->handle : nullptr);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return (LONG_PTR)(LONG)w->style;
    case GWL_EXSTYLE: return (LONG_PTR)(LONG)w->ex_style;
    case GWLP_USERDATA: return w->user_data;
    }
    if (index >= 0 && (size_t)index + sizeof(LONG_PTR) <= w->extra.size()) {
        LONG_PTR v;
        memcpy(&v, &w->extra[(size_t)index], sizeof v);
        return v;
    }
    if (index >= 0 && (size_t)index + sizeof(LONG) <= w->extra.size()) {
        LONG v;
        memcpy(&v, &w->extra[(size_t)index], sizeof v);
        return v;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

static void style_changed(user_window *w, DWORD old_style)
{
    DWORD frame_bits = WS_CAPTION | WS_THICKFRAME | WS_VSCROLL | WS_HSCROLL | WS_BORDER | WS_DLGFRAME;
    if ((old_style ^ w->style) & frame_bits) {
        compute_client_rect(w);
        invalidate_frame_locked(w);
        invalidate_locked(w, nullptr, true, true);
    }
}

LONG_PTR SetWindowLongPtrA(HWND handle, int index, LONG_PTR value)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    switch (index) {
    case GWLP_WNDPROC: old = (LONG_PTR)w->proc; w->proc = (WNDPROC)value; return old;
    case GWLP_HINSTANCE: old = (LONG_PTR)w->instance; w->instance = (HINSTANCE)value; return old;
    case GWLP_ID: old = w->id; w->id = value; return old;
    case GWL_STYLE: {
        old = (LONG)w->style;
        DWORD before = w->style;
        // Visibility and enabled state keep going through ShowWindow and EnableWindow.
        w->style = ((DWORD)value & ~(WS_VISIBLE)) | (before & WS_VISIBLE);
        style_changed(w, before);
        return old;
    }
    case GWL_EXSTYLE: {
        old = (LONG)w->ex_style;
        DWORD before = w->style;
        w->ex_style = (DWORD)value;
        compute_client_rect(w);
        style_changed(w, before ^ WS_BORDER);
        return old;
    }
    case GWLP_USERDATA: old = w->user_data; w->user_data = value; return old;
    }
    if (index >= 0 && (size_t)index + sizeof(LONG_PTR) <= w->extra.size()) {
        memcpy(&old, &w->extra[(size_t)index], sizeof old);
        memcpy(&w->extra[(size_t)index], &value, sizeof value);
        return old;
    }
    if (index >= 0 && (size_t)index + sizeof(LONG) <= w->extra.size()) {
        LONG o, v = (LONG)value;
        memcpy(&o, &w->extra[(size_t)index], sizeof o);
        memcpy(&w->extra[(size_t)index], &v, sizeof v);
        return o;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

LONG GetWindowLongA(HWND window, int index) { return (LONG)GetWindowLongPtrA(window, index); }
LONG SetWindowLongA(HWND window, int index, LONG value)
{
    return (LONG)SetWindowLongPtrA(window, index, value);
}

WORD GetWindowWord(HWND handle, int index)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (!w || index < 0 || (size_t)index + 2 > w->extra.size())
        return 0;
    WORD v;
    memcpy(&v, &w->extra[(size_t)index], 2);
    return v;
}

WORD SetWindowWord(HWND handle, int index, WORD value)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (!w || index < 0 || (size_t)index + 2 > w->extra.size())
        return 0;
    WORD old;
    memcpy(&old, &w->extra[(size_t)index], 2);
    memcpy(&w->extra[(size_t)index], &value, 2);
    return old;
}

BOOL SetWindowTextA(HWND window, LPCSTR text)
{
    return (BOOL)SendMessageA(window, WM_SETTEXT, 0, (LPARAM)(text ? text : ""));
}

int GetWindowTextA(HWND window, LPSTR buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = 0;
    return (int)SendMessageA(window, WM_GETTEXT, (WPARAM)size, (LPARAM)buffer);
}

int GetWindowTextLengthA(HWND window) { return (int)SendMessageA(window, WM_GETTEXTLENGTH, 0, 0); }

// The default handling of the window's own text (used by DefWindowProcA).
LRESULT default_text_message(HWND handle, UINT message, WPARAM wparam, LPARAM lparam)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (!w)
        return 0;
    switch (message) {
    case WM_SETTEXT:
        w->text = lparam ? (const char *)lparam : "";
        if (!w->parent) {
            const USER_DISPLAY_OPS *d = user_get_display();
            if (d->set_title && w->surface)
                d->set_title(w->surface, w->text.c_str());
            invalidate_frame_locked(w);
        }
        return TRUE;
    case WM_GETTEXT: {
        if (!wparam || !lparam)
            return 0;
        size_t n = std::min(w->text.size(), (size_t)wparam - 1);
        memcpy((char *)lparam, w->text.data(), n);
        ((char *)lparam)[n] = 0;
        return (LRESULT)n;
    }
    case WM_GETTEXTLENGTH: return (LRESULT)w->text.size();
    }
    return 0;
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
        if (was == show)
            return was;
        top = !w->parent;
    }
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
                w->style &= ~WS_VISIBLE;
                OffsetRect(&r, 0, 0);
                invalidate_locked(p, &r, true, true);
            } else {
                w->style &= ~WS_VISIBLE;
            }
        }
        const USER_DISPLAY_OPS *d = user_get_display();
        if (top && w->surface && d->show_surface)
            d->show_surface(w->surface, show);
    }
    if (top && show && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE) {
        // A window made active while it was hidden (its dialog gave a control the focus) is
        // handed to the desktop now that it can take the keyboard there.
        bool was_active = GetActiveWindow() == handle;
        SetActiveWindow(handle);
        if (was_active)
            activate_on_display(handle);
    }
    if (!show) {
        HWND focus = GetFocus();
        if (focus && (focus == handle || IsChild(handle, focus))) {
            HWND parent = GetParent(handle);
            SetFocus(top ? nullptr : parent);
        }
        if (top && GetActiveWindow() == handle) {
            user_window *next = nullptr;
            {
                user_guard guard(g_user_lock);
                user_window *w = window_from_handle(handle);
                // A disabled window is never made active: a dialog ending inside another modal run
                // with the same owner leaves that owner disabled.
                if (w && w->owner && (w->owner->style & WS_VISIBLE) && !(w->owner->style & WS_DISABLED))
                    next = w->owner;
                else
                    for (user_window *t : top_level_windows())
                        if (t->handle != handle && (t->style & WS_VISIBLE) && !(t->style & WS_DISABLED)) {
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
        if (was_disabled == !enable)
            return was_disabled;
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        if (!w->parent)
            invalidate_frame_locked(w);
    }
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
        if (!(flags & SWP_NOMOVE))
            OffsetRect(&r, x - r.left, y - r.top);
        if (!(flags & SWP_NOSIZE)) {
            r.right = r.left + std::max(0, width);
            r.bottom = r.top + std::max(0, height);
        }
        moved = r.left != old.left || r.top != old.top;
        sized = (r.right - r.left) != (old.right - old.left) || (r.bottom - r.top) != (old.bottom - old.top);
        bool redraw = !(flags & SWP_NOREDRAW);
        if ((moved || sized) && w->parent && redraw && is_visible_chain(w))
            invalidate_locked(w->parent, &old, true, true);
        w->rect = r;
        if (sized || (flags & SWP_FRAMECHANGED))
            compute_client_rect(w);
        if (!(flags & SWP_NOZORDER)) {
            std::vector<user_window *> &list = w->parent ? w->parent->children : top_level_windows();
            list.erase(std::remove(list.begin(), list.end(), w), list.end());
            if (after == HWND_BOTTOM)
                list.push_back(w);
            else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST)
                list.insert(list.begin(), w);
            else {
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
        client = w->client;
    }
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(handle, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW)
        ShowWindow(handle, SW_HIDE);
    if (moved)
        SendMessageA(handle, WM_MOVE, 0, MAKELPARAM(x, y));
    if (sized)
        SendMessageA(handle, WM_SIZE, SIZE_RESTORED,
                     MAKELPARAM(client.right - client.left, client.bottom - client.top));
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint)
{
    return SetWindowPos(window, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL BringWindowToTop(HWND window)
{
    return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL GetWindowRect(HWND handle, LPRECT rect)
{
    if (!rect)
        return FALSE;
    if (handle == g_desktop_marker) {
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
    if (handle == g_desktop_marker)
        return GetWindowRect(handle, rect);
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (!w)
        return FALSE;
    SetRect(rect, 0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top);
    return TRUE;
}

BOOL ClientToScreen(HWND handle, LPPOINT point)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (!point)
        return FALSE;
    if (!w)
        return handle == g_desktop_marker;
    POINT o = client_origin_on_screen(w);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND handle, LPPOINT point)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (!point)
        return FALSE;
    if (!w)
        return handle == g_desktop_marker;
    POINT o = client_origin_on_screen(w);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count)
{
    POINT a = {0, 0}, b = {0, 0};
    if (from)
        ClientToScreen(from, &a);
    if (to)
        ClientToScreen(to, &b);
    int dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; i < count; i++) {
        points[i].x += dx;
        points[i].y += dy;
    }
    return MAKELONG((WORD)(short)dx, (WORD)(short)dy);
}

HWND WindowFromPoint(POINT point)
{
    user_guard guard(g_user_lock);
    user_window *w = hit_test_point(point, true);
    return w ? w->handle : nullptr;
}

HWND ChildWindowFromPoint(HWND parent, POINT point)
{
    user_guard guard(g_user_lock);
    user_window *p = window_from_handle(parent);
    if (!p)
        return nullptr;
    RECT client = p->client;
    OffsetRect(&client, -client.left, -client.top);
    if (!PtInRect(&client, point))
        return nullptr;
    for (user_window *c : p->children)
        if (PtInRect(&c->rect, point))
            return c->handle;
    return parent;
}

HMENU user_menu_of_window(HWND handle)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    return w ? menu_of(w) : nullptr;
}
