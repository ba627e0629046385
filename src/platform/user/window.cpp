// The window tree: creation and destruction, parents, owners, children in z-order, and the
// handle table that every other part of the layer looks windows up in.
#include <algorithm>
#include <string.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/user/window.h"
#include "platform/user/dialog.h"
#include "platform/user/message_queue.h"
#include "platform/user/window_class.h"
#include "platform/user/window_placement.h"
#include "platform/user/user_internal.h"

std::recursive_mutex g_user_lock;

namespace {
// Kept for the life of the process (never torn down at exit, so late callers find them).
std::unordered_map<HWND, user_window *> &g_windows = *new std::unordered_map<HWND, user_window *>();
std::vector<user_window *> &g_top_level = *new std::vector<user_window *>();
uintptr_t g_next_handle = 0x10000;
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

bool class_in_use(const user_class *cls)
{
    for (auto &entry : g_windows)
        if (entry.second->cls == cls)
            return true;
    return false;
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


HWND GetDesktopWindow(void) { return desktop_window_marker(); }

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
    if (!handle || handle == desktop_window_marker()) {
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

HMENU user_menu_of_window(HWND handle)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    return w ? menu_of(w) : nullptr;
}
