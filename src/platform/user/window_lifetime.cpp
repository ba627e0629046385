// Window lifetime: CreateWindowExA with its WM_NCCREATE, WM_CREATE and first showing, and
// DestroyWindow taking down owned windows, children, timers and surfaces.
#include <algorithm>
#include <string.h>

#include "platform/user/message_queue.h"
#include "platform/user/user_internal.h"
#include "platform/user/window.h"
#include "platform/user/window_lifetime.h"
#include "platform/user/window_placement.h"

namespace {
// What CreateWindowExA was asked for; the size and position as the window gets them.
struct create_request {
    DWORD ex_style;
    LPCSTR class_name;
    LPCSTR title;
    // Keeps WS_VISIBLE as requested, though the window's own style starts without it. WM_CREATE
    // sees the bit here, and CreateWindowExA tests its own argument.
    DWORD style;
    // apply_default_geometry rewrites these in place, so the creation messages report the final
    // numbers and not CW_USEDEFAULT.
    int x, y, width, height;
    HWND parent;
    HMENU menu;
    HINSTANCE instance;
    LPVOID param;
};

// A child window's parent, or a top-level window's owner (the top-level window of the one
// named). False, with the error set, when the handle is bad or a child has none.
bool resolve_parent_locked(const create_request &r, user_window **parent, user_window **owner)
{
    *parent = *owner = nullptr;
    // HWND_MESSAGE counts as naming no window: a top-level window gets no owner, and a child is
    // refused.
    if (r.parent && r.parent != HWND_MESSAGE) {
        user_window *p = window_from_handle(r.parent);
        if (!p) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        // WS_CHILD decides the role of the same handle. If a non-child names a control as its
        // parent, the owner becomes the top-level window above that control.
        if (r.style & WS_CHILD)
            *parent = p;
        else
            *owner = top_level_of(p);
    } else if (r.style & WS_CHILD) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

void apply_default_geometry(create_request &r)
{
    // The horizontal value decides for both: x as CW_USEDEFAULT with y 500 gives 40, 40, and a
    // default width likewise replaces the height.
    if (r.x == CW_USEDEFAULT) {
        r.x = 40;
        r.y = 40;
    }
    if (r.width == CW_USEDEFAULT) {
        r.width = 400;
        r.height = 300;
    }
    if (r.width < 0)
        r.width = 0;
    if (r.height < 0)
        r.height = 0;
}

// The window's record, entered in the handle table and the tree (hidden: WS_VISIBLE comes
// with ShowWindow after WM_CREATE). Null, with the error set, when it cannot be made.
HWND make_window_record(create_request &r, thread_queue *queue)
{
    // Held until the record is complete and linked, so other threads taking the lock do not see a
    // half-built window.
    user_guard guard(g_user_lock);
    register_standard_classes();
    user_class *cls = find_class(r.class_name, r.instance);
    if (!cls) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    user_window *parent, *owner;
    // The failure checks come before the allocation, so there is nothing to free and no handle
    // number is used up.
    if (!resolve_parent_locked(r, &parent, &owner))
        return nullptr;
    user_window *w = new user_window();
    HWND handle = new_window_handle_locked();
    w->handle = handle;
    w->cls = cls;
    w->style = r.style & ~WS_VISIBLE;
    w->ex_style = r.ex_style;
    // WS_CAPTION is two bits, so the comparison asks for both. WS_BORDER alone gives 0x00800000
    // and does not count as a caption.
    if (!(r.style & WS_CHILD) && (r.style & WS_CAPTION) == WS_CAPTION)
        w->style |= WS_CLIPSIBLINGS;
    w->parent = parent;
    w->owner = owner;
    apply_default_geometry(r);
    SetRect(&w->rect, r.x, r.y, r.x + r.width, r.y + r.height);
    w->text = r.title ? r.title : "";
    // Copied, so a later change to the class or to this window does not affect the other.
    w->proc = cls->proc;
    w->instance = r.instance;
    // For a child the menu argument is its control id; a top-level window starts with 0.
    w->id = parent ? (LONG_PTR)r.menu : 0;
    w->extra.assign((size_t)cls->window_extra_size, 0);
    w->queue = queue;
    w->thread_id = queue->thread_id;
    // Comes after the style and rectangle are set, since the client area depends on them.
    compute_client_rect(w);
    add_window_handle_locked(handle, w);
    attach_creating_dialog(w);
    if (parent)
        parent->children.push_back(w); // new children go to the bottom: tab order
    else
        top_level_windows().insert(top_level_windows().begin(), w);
    // Surfaces belong to parentless windows, and destroy_recursive releases them under the same
    // condition.
    if (!parent)
        create_surface_for(w);
    return handle;
}

// WM_NCCREATE and WM_CREATE; false (the window destroyed) when the procedure refuses.
bool send_create_messages(HWND handle, const create_request &r)
{
    CREATESTRUCTA cs;
    cs.lpCreateParams = r.param;
    cs.hInstance = r.instance;
    cs.hMenu = r.menu;
    cs.hwndParent = r.parent;
    cs.cy = r.height;
    cs.cx = r.width;
    cs.y = r.y;
    cs.x = r.x;
    cs.style = (LONG)r.style;
    cs.lpszName = r.title;
    cs.lpszClass = r.class_name;
    cs.dwExStyle = r.ex_style;
    // The two refusals differ: 0 from WM_NCCREATE, -1 from WM_CREATE. After the first, WM_CREATE
    // is not sent. The messages go out without the lock held here, and cs lives on the stack, so
    // its address is good only during these calls.
    if (!SendMessageA(handle, WM_NCCREATE, 0, (LPARAM)&cs) ||
        SendMessageA(handle, WM_CREATE, 0, (LPARAM)&cs) == -1) {
        DestroyWindow(handle);
        return false;
    }
    return true;
}
} // namespace

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent_handle, HMENU menu, HINSTANCE instance,
                     LPVOID param)
{
    create_request r = {ex_style, class_name, title,         style, x,        y,
                        width,    height,     parent_handle, menu,  instance, param};
    HWND handle = make_window_record(r, current_queue());
    if (!handle || !send_create_messages(handle, r) || !IsWindow(handle))
        return nullptr;
    RECT client;
    GetClientRect(handle, &client);
    SendMessageA(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    SendMessageA(handle, WM_MOVE, 0, MAKELPARAM(r.x, r.y));
    if (style & WS_VISIBLE)
        ShowWindow(handle, SW_SHOW);
    return handle;
}

static void collect_owned(HWND handle, std::vector<HWND> &out)
{
    user_window *w = window_from_handle(handle);
    if (!w)
        return;
    // Finds directly owned windows; deeper levels are found when DestroyWindow runs on these. The
    // caller holds the lock.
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
        top_level_windows().erase(
            std::remove(top_level_windows().begin(), top_level_windows().end(), w),
            top_level_windows().end());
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
        // A visible child is hidden below while it is still linked to its parent. A top-level
        // window disappears with its surface.
        visible_child = w->parent && (w->style & WS_VISIBLE);
    }
    // Owned windows go first, while their owner still exists. If one of their handlers destroys
    // this window too, destroy_recursive finds no record and returns.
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
        // Children are not listed, as they go down with their top-level window. Handles are
        // collected first because destroying changes the list, and an owned window may already be
        // gone when its turn comes.
        for (user_window *t : top_level_windows())
            if (t->queue == queue)
                windows.push_back(t->handle);
    }
    for (HWND w : windows)
        DestroyWindow(w);
}
