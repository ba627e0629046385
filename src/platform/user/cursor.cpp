// Mouse cursors: the standard ones by number, and pictures from a module's resources; the
// display is told whenever the one shown changes.
#include <vector>

#include "platform/user/cursor.h"
#include "platform/user/user_internal.h"

// Hands out mouse cursors as shared pointers and tracks which one is current. Loading looks for an
// existing entry in one list before adding another, so equal requests yield equal handles and
// SetCursor can detect a change by comparing pointers. Hit-test results pass through
// update_cursor_for, which picks a cursor and gives it to SetCursor. The list, current cursor and
// show count are accessed under g_user_lock.
struct user_cursor {
    int standard; // IDC_ number, or 0 for a picture
    const CURSOR_RESOURCE *picture;
};

namespace {
std::vector<user_cursor *> &g_cursors = *new std::vector<user_cursor *>();
HCURSOR g_current_cursor = nullptr;
} // namespace

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name)
{
    user_guard guard(g_user_lock);
    if (!instance || IS_INTRESOURCE(name)) {
        if (IS_INTRESOURCE(name)) {
            int id = (int)(uintptr_t)name;
            bool standard = id == 32512 || id == 32513 || id == 32514 || id == 32515 ||
                            id == 32644 || id == 32645;
            if (standard || !instance) {
                if (!standard)
                    return nullptr;
                for (user_cursor *c : g_cursors)
                    if (c->standard == id)
                        return c;
                user_cursor *c = new user_cursor{id, nullptr};
                g_cursors.push_back(c);
                return c;
            }
        }
        if (!instance)
            return nullptr;
    }
    HRSRC res = FindResourceA(instance, name, RT_CURSOR);
    if (!res) {
        SetLastError(ERROR_RESOURCE_NOT_FOUND);
        return nullptr;
    }
    const CURSOR_RESOURCE *picture =
        (const CURSOR_RESOURCE *)LockResource(LoadResource(instance, res));
    if (!picture || !picture->rows)
        return nullptr;
    for (user_cursor *c : g_cursors)
        if (c->picture == picture)
            return c;
    user_cursor *c = new user_cursor{0, picture};
    g_cursors.push_back(c);
    return c;
}

HCURSOR SetCursor(HCURSOR cursor)
{
    HCURSOR old;
    {
        user_guard guard(g_user_lock);
        old = g_current_cursor;
        g_current_cursor = cursor;
    }
    // Runs after the guard's scope ends, so the display is not called with this lock held.
    if (old != cursor && g_display && g_display->set_cursor)
        g_display->set_cursor(cursor);
    return old;
}

HCURSOR GetCursor(void)
{
    user_guard guard(g_user_lock);
    return g_current_cursor;
}

// Returns -1 for null, leaving *picture untouched, and 0 for a resource picture.
int user_cursor_info(HCURSOR cursor, const CURSOR_RESOURCE **picture)
{
    if (!cursor)
        return -1;
    if (picture)
        *picture = cursor->picture;
    return cursor->standard;
}

void update_cursor_for(HWND window, int hit)
{
    HCURSOR cursor = nullptr;
    if (hit == HTCLIENT) {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(window);
        // Without a class cursor the current one stays, leaving the window's own choice in place.
        if (!w || !w->cls->cursor)
            return;
        cursor = w->cls->cursor;
    } else if (hit == HTLEFT || hit == HTRIGHT) {
        cursor = LoadCursorA(nullptr, IDC_SIZEWE);
    } else if (hit == HTTOP || hit == HTBOTTOM) {
        // HTBOTTOM (15) lies between HTTOPLEFT (13) and HTBOTTOMRIGHT (17), so it must be tested
        // before the corner range.
        cursor = LoadCursorA(nullptr, IDC_SIZENS);
    } else if (hit >= HTTOPLEFT && hit <= HTBOTTOMRIGHT) {
        cursor = LoadCursorA(nullptr, IDC_CROSS);
    } else {
        cursor = LoadCursorA(nullptr, IDC_ARROW);
    }
    SetCursor(cursor);
}
