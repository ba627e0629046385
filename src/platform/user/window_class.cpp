// Window classes: registration, lookup by name or atom, and the class's own data.
// Classes live for the process, so late callers at exit still find them.
#include <algorithm>
#include <string.h>
#include <strings.h>

#include "platform/user/user_internal.h"
#include "platform/user/window_class.h"

namespace {
// Holds pointers, not objects, because windows keep a user_class pointer in cls and growth of the
// vector must not move the class.
std::vector<user_class *> &g_classes = *new std::vector<user_class *>();
// The next atom for a class registered under a text name. Integer names use their own number
// instead.
ATOM g_next_atom = 0xC000;

bool class_name_equal(const std::string &a, LPCSTR b)
{
    if (IS_INTRESOURCE(b)) {
        char name[16];
        // An integer name is compared in its text form, so 123 matches a class registered as the
        // string "#123". The longest form, "#65535", fits the buffer easily.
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
// ---- classes -------------------------------------------------------------------------------
user_class *find_class(LPCSTR name, HINSTANCE instance)
{
    // Tested first because null would also pass IS_INTRESOURCE, as the integer 0.
    if (!name)
        return nullptr;
    if (IS_INTRESOURCE(name)) {
        // An integer is tried as an atom before it is tried as a name, so the value RegisterClassA
        // returned finds its class again. The caller must hold g_user_lock, as the list can
        // change.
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
    // Negative sizes are turned away here because the cast to size_t further down would make them
    // enormous.
    if (!name || !proc || cls_extra < 0 || wnd_extra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    user_guard guard(g_user_lock);
    // Run before the lookup so that whatever it registers takes part in the duplicate check.
    register_standard_classes();
    if (find_class(name, instance)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    user_class *c = new user_class;
    // The integer 123 gives name "#123" and atom 123. Text names draw from the counter: 0xC000 for
    // the first, 0xC001 for the next.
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
    // Class extra memory starts zeroed, and its size stays fixed at cls_extra; the setters below
    // write within it but do not grow it.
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
    return register_class(wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                          wc->hCursor, wc->hbrBackground, wc->lpszClassName);
}

BOOL UnregisterClassA(LPCSTR name, HINSTANCE instance)
{
    user_guard guard(g_user_lock);
    user_class *c = find_class(name, instance);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Windows point straight at their class, so deleting one in use would leave those pointers
    // dangling. The lock is held from this test to the delete, which keeps a new window from
    // appearing in between.
    if (class_in_use(c))
        return FALSE;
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
    // Clearing the whole record gives the fields not copied below, such as hIcon and lpszMenuName,
    // a defined zero value.
    memset(out, 0, sizeof *out);
    out->style = c->style;
    out->lpfnWndProc = c->proc;
    out->cbClsExtra = c->class_extra_size;
    out->cbWndExtra = c->window_extra_size;
    out->hInstance = c->instance;
    out->hCursor = c->cursor;
    out->hbrBackground = c->background;
    // Hands back the caller's own pointer, or the atom it passed, rather than the class's string,
    // which would die with the class.
    out->lpszClassName = name;
    return TRUE;
}

int GetClassNameA(HWND window, LPSTR buffer, int size)
{
    user_guard guard(g_user_lock);
    user_class *c = class_of_window(window);
    if (!c || !buffer || size <= 0)
        return 0;
    // A long name is cut to fit and still terminated. "Button" with size 4 stores "But", and the
    // length counted afterwards is 3.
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
    case GCLP_HBRBACKGROUND:
        return (ULONG_PTR)c->background;
    case GCLP_HCURSOR:
        return (ULONG_PTR)c->cursor;
    case GCLP_HICON:
        return 0;
    case GCLP_HMODULE:
        return (ULONG_PTR)c->instance;
    case GCL_CBWNDEXTRA:
        return (ULONG_PTR)c->window_extra_size;
    case GCL_CBCLSEXTRA:
        return (ULONG_PTR)c->class_extra_size;
    case GCLP_WNDPROC:
        return (ULONG_PTR)c->proc;
    case GCL_STYLE:
        return c->style;
    }
    LONG_PTR v;
    if (extra_memory_access(c->extra, index, sizeof(LONG_PTR), nullptr, &v))
        return (ULONG_PTR)v;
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
    case GCLP_HBRBACKGROUND:
        old = (ULONG_PTR)c->background;
        c->background = (HBRUSH)value;
        return old;
    case GCLP_HCURSOR:
        old = (ULONG_PTR)c->cursor;
        c->cursor = (HCURSOR)value;
        return old;
    case GCLP_WNDPROC:
        old = (ULONG_PTR)c->proc;
        c->proc = (WNDPROC)value;
        return old;
    case GCL_STYLE:
        old = c->style;
        c->style = (UINT)value;
        return old;
    }
    LONG_PTR previous;
    if (extra_memory_access(c->extra, index, sizeof(LONG_PTR), &value, &previous))
        return (ULONG_PTR)previous;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}
