// The window tree: parents, owners, children in z-order, and the handle table that every other
// part of the layer looks windows up in.
#include <algorithm>
#include <string.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/user/user_internal.h"
#include "platform/user/window.h"

// Holds the handle table and the z-order of top-level windows, and answers questions about how
// windows relate. window_from_handle turns a handle into a record, and the answer is then read
// from that record's parent, owner and children. Top-level windows sit in one vector and child
// windows in their parent's, topmost first in both. g_user_lock guards this state and is
// recursive, so a thread holding it may take it again. The _locked helpers, window_from_handle and
// class_in_use take no lock themselves and rely on the caller holding it. The enumerations copy
// handles under the lock and run callbacks after releasing it.
std::recursive_mutex g_user_lock;

namespace {
// Kept for the life of the process (never torn down at exit, so late callers find them).
std::unordered_map<HWND, user_window *> &g_windows = *new std::unordered_map<HWND, user_window *>();
std::vector<user_window *> &g_top_level = *new std::vector<user_window *>();
uintptr_t g_next_handle = 0x10000;
} // namespace

std::vector<user_window *> &top_level_windows()
{
    return g_top_level;
}

static bool is_owned_by(user_window *w, user_window *owner)
{
    // Ownership is transitive: the walk climbs the owner chain, so a dialog owned by a dialog of
    // the owner counts too. A window does not count as owned by itself.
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
                              [&](user_window *t) {
                                  return std::find(owned.begin(), owned.end(), t) != owned.end();
                              }),
               tops.end());
    auto at = std::find(tops.begin(), tops.end(), window);
    tops.insert(at, owned.begin(), owned.end());
}

user_window *window_from_handle(HWND handle)
{
    if (!handle)
        return nullptr;
    // The pointer is good only while the lock is held, since another thread may destroy the window
    // afterwards. Code that lets go of the lock keeps the handle and looks it up again.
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

HWND new_window_handle_locked()
{
    HWND handle = (HWND)g_next_handle;
    // Numbers run 0x10000, 0x10004, 0x10008 and are not handed back when a window dies, so a stale
    // handle does not come to name a newer window. The start also keeps them clear of small
    // special values such as HWND_BOTTOM.
    g_next_handle += 4;
    return handle;
}

void add_window_handle_locked(HWND handle, user_window *window)
{
    g_windows[handle] = window;
}

void remove_window_handle_locked(HWND handle)
{
    g_windows.erase(handle);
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

HWND GetDesktopWindow(void)
{
    return desktop_window_marker();
}

BOOL IsChild(HWND parent, HWND child)
{
    user_guard guard(g_user_lock);
    user_window *c = window_from_handle(child);
    // Starts at the child's parent, so a window is not its own child. An unknown handle gives an
    // empty walk and FALSE; owners are not followed.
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
    case GW_HWNDFIRST:
        return list.empty() ? nullptr : list.front()->handle;
    case GW_HWNDLAST:
        return list.empty() ? nullptr : list.back()->handle;
    case GW_HWNDNEXT:
        return (it != list.end() && it + 1 != list.end()) ? (*(it + 1))->handle : nullptr;
    case GW_HWNDPREV:
        return (it != list.end() && it != list.begin()) ? (*(it - 1))->handle : nullptr;
    case GW_OWNER:
        return w->owner ? w->owner->handle : nullptr;
    case GW_CHILD:
        return w->children.empty() ? nullptr : w->children.front()->handle;
    }
    return nullptr;
}

static void collect_descendants(user_window *w, std::vector<HWND> &out)
{
    for (user_window *c : w->children) {
        // Added before its own children are visited: for A with child A1, then B, the order is A,
        // A1, B.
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
    // The callback runs without the lock and may destroy windows still in the list, so each handle
    // is checked again just before its call.
    for (HWND h : list)
        if (IsWindow(h) && !proc(h, lparam))
            return FALSE;
    return TRUE;
}

static HMENU menu_of(user_window *w)
{
    return (HMENU)w->id;
}

HMENU user_menu_of_window(HWND handle)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    return w ? menu_of(w) : nullptr;
}
