// Window lifetime: CreateWindowExA with its WM_NCCREATE, WM_CREATE and first showing, and
// DestroyWindow taking down owned windows, children, timers and surfaces.
#include <algorithm>
#include <string.h>

#include "platform/user/window_lifetime.h"
#include "platform/user/message_queue.h"
#include "platform/user/window.h"
#include "platform/user/window_placement.h"
#include "platform/user/user_internal.h"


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
        handle = new_window_handle_locked();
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
        add_window_handle_locked(handle, w);
        attach_creating_dialog(w);
        if (parent)
            parent->children.push_back(w); // new children go to the bottom: tab order
        else
            top_level_windows().insert(top_level_windows().begin(), w);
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
    for (user_window *t : top_level_windows())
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
        top_level_windows().erase(std::remove(top_level_windows().begin(), top_level_windows().end(), w), top_level_windows().end());
        destroy_surface_of(w);
    }
    for (user_window *t : top_level_windows())
        if (t->owner == w)
            t->owner = nullptr;
    for (thread_queue *q = w->queue; q; q = nullptr) {
        auto &timers = q->timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(),
                                    [&](const user_timer &t) { return t.window == handle; }),
                     timers.end());
    }
    delete w->dialog;
    remove_window_handle_locked(handle);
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

void destroy_thread_windows(thread_queue *queue)
{
    std::vector<HWND> windows;
    {
        user_guard guard(g_user_lock);
        for (user_window *t : top_level_windows())
            if (t->queue == queue)
                windows.push_back(t->handle);
    }
    for (HWND w : windows)
        DestroyWindow(w);
}
