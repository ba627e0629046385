// What a window keeps for its owner: styles, id, procedure, user data, extra memory, text.
#include <string.h>

#include "platform/user/message_queue.h"
#include "platform/user/user_internal.h"
#include "platform/user/window_data.h"

// ---- window data -----------------------------------------------------------------------------
bool extra_memory_access(std::vector<unsigned char> &extra, int index, size_t width,
                         const LONG_PTR *value, LONG_PTR *old)
{
    // The sign is tested before the cast, which would turn -1 into a huge offset. With 12 bytes of
    // extra memory and width 8, index 4 ends at 12 and fits, while index 8 would end at 16 and is
    // refused. On refusal neither the slot nor old is touched.
    if (index < 0 || (size_t)index + width > extra.size())
        return false;
    unsigned char *slot = &extra[(size_t)index];
    if (width == sizeof(LONG_PTR)) {
        // The old value is read before the new one goes in, so one call can swap. memcpy is used
        // because an offset need not be aligned for the type. A null value makes the call a plain
        // read.
        memcpy(old, slot, sizeof *old);
        if (value)
            memcpy(slot, value, sizeof *value);
    } else if (width == sizeof(LONG)) {
        // The narrower widths are widened into old: a LONG keeps its sign, a WORD comes back as 0
        // to 65535. On writing, the value is cut to the low bytes.
        LONG o;
        memcpy(&o, slot, sizeof o);
        *old = o;
        if (value) {
            LONG v = (LONG)*value;
            memcpy(slot, &v, sizeof v);
        }
    } else {
        WORD o;
        memcpy(&o, slot, sizeof o);
        *old = o;
        if (value) {
            WORD v = (WORD)*value;
            memcpy(slot, &v, sizeof v);
        }
    }
    return true;
}

// A window's extra memory is read and written a pointer at a time; at its last 4 bytes, where
// no pointer fits, a LONG at a time.
static bool window_extra_access(user_window *w, int index, const LONG_PTR *value, LONG_PTR *old)
{
    // With 12 bytes and 8-byte pointers, index 4 takes the pointer path. Index 8 fails it, since 8
    // + 8 exceeds 12, and succeeds as a LONG because 8 + 4 is exactly 12.
    return extra_memory_access(w->extra, index, sizeof(LONG_PTR), value, old) ||
           extra_memory_access(w->extra, index, sizeof(LONG), value, old);
}

LONG_PTR GetWindowLongPtrA(HWND handle, int index)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(handle);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    case GWLP_WNDPROC:
        return (LONG_PTR)w->proc;
    case GWLP_HINSTANCE:
        return (LONG_PTR)w->instance;
    case GWLP_HWNDPARENT:
        return (LONG_PTR)(w->parent ? w->parent->handle : w->owner ? w->owner->handle : nullptr);
    case GWLP_ID:
        return w->id;
    case GWL_STYLE:
        return (LONG_PTR)(LONG)w->style;
    case GWL_EXSTYLE:
        return (LONG_PTR)(LONG)w->ex_style;
    case GWLP_USERDATA:
        return w->user_data;
    }
    LONG_PTR v;
    if (window_extra_access(w, index, nullptr, &v))
        return v;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

static void style_changed(user_window *w, DWORD old_style)
{
    DWORD frame_bits =
        WS_CAPTION | WS_THICKFRAME | WS_VSCROLL | WS_HSCROLL | WS_BORDER | WS_DLGFRAME;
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
    case GWLP_WNDPROC:
        old = (LONG_PTR)w->proc;
        w->proc = (WNDPROC)value;
        return old;
    case GWLP_HINSTANCE:
        old = (LONG_PTR)w->instance;
        w->instance = (HINSTANCE)value;
        return old;
    case GWLP_ID:
        old = w->id;
        w->id = value;
        return old;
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
    case GWLP_USERDATA:
        old = w->user_data;
        w->user_data = value;
        return old;
    }
    if (window_extra_access(w, index, &value, &old))
        return old;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

LONG GetWindowLongA(HWND window, int index)
{
    return (LONG)GetWindowLongPtrA(window, index);
}
LONG SetWindowLongA(HWND window, int index, LONG value)
{
    return (LONG)SetWindowLongPtrA(window, index, value);
}

BOOL SetWindowTextA(HWND window, LPCSTR text)
{
    // Sent as a message so the window's procedure can handle the text its own way;
    // default_text_message stores it otherwise. Null becomes the empty string.
    return (BOOL)SendMessageA(window, WM_SETTEXT, 0, (LPARAM)(text ? text : ""));
}

int GetWindowTextA(HWND window, LPSTR buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    // Leaves an empty string in the buffer if the procedure does not answer WM_GETTEXT.
    buffer[0] = 0;
    return (int)SendMessageA(window, WM_GETTEXT, (WPARAM)size, (LPARAM)buffer);
}

int GetWindowTextLengthA(HWND window)
{
    return (int)SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
}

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
    case WM_GETTEXTLENGTH:
        return (LRESULT)w->text.size();
    }
    return 0;
}
