// What a window procedure gets for the messages it passes on: text, painting of the
// background and the frame, cursors, activation, closing, and notifications to the parent.
#include "platform/user/default_window_proc.h"
#include "platform/user/input.h"
#include "platform/user/message_queue.h"
#include "platform/user/painting.h"
#include "platform/user/user_internal.h"
#include "platform/user/window.h"
#include "platform/user/window_data.h"
#include "platform/user/window_lifetime.h"

namespace {
// A child asks its parent first; otherwise the cursor of the part under the pointer is set.
// TRUE over the client area (and when the parent took it).
LRESULT on_set_cursor(HWND window, WPARAM wparam, LPARAM lparam)
{
    HWND parent = GetParent(window);
    if (parent && (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) &&
        SendMessageA(parent, WM_SETCURSOR, wparam, lparam))
        return TRUE;
    int hit = (short)LOWORD(lparam);
    update_cursor_for(window, hit);
    return hit == HTCLIENT;
}

// The classic colours of controls: window colours for edit fields and lists, the scroll bar
// colour for scroll bars, the face colour for everything else.
LRESULT control_color(UINT message, HDC dc)
{
    if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX) {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return (LRESULT)GetSysColorBrush(COLOR_WINDOW);
    }
    if (message == WM_CTLCOLORSCROLLBAR)
        return (LRESULT)GetSysColorBrush(COLOR_SCROLLBAR);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return (LRESULT)GetSysColorBrush(COLOR_BTNFACE);
}

void validate_without_painting(HWND window)
{
    PAINTSTRUCT ps;
    BeginPaint(window, &ps);
    EndPaint(window, &ps);
}
} // namespace

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
        return default_text_message(window, message, wparam, lparam);
    case WM_PAINT:
        validate_without_painting(window);
        return 0;
    case WM_ERASEBKGND:
        fill_background(window, (HDC)wparam);
        return 1;
    case WM_NCPAINT:
        paint_nonclient(window);
        return 0;
    case WM_NCHITTEST:
        return nonclient_hit_test(window, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
        return default_nonclient_button(window, wparam, lparam);
    case WM_SETCURSOR:
        return on_set_cursor(window, wparam, lparam);
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_SYSCOMMAND:
        if ((wparam & 0xFFF0) == SC_CLOSE)
            SendMessageA(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wparam) != WA_INACTIVE && !(GetWindowLongA(window, GWL_STYLE) & WS_DISABLED))
            SetFocus(window);
        return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return control_color(message, (HDC)wparam);
    case WM_GETDLGCODE:
        return 0;
    case WM_MOUSEACTIVATE:
        return 1;
    case WM_MOUSEWHEEL:
        // A window that does not scroll hands the wheel to its parent (a list's scroll bar, a
        // label over a list).
        if (GetWindowLongA(window, GWL_STYLE) & WS_CHILD)
            if (HWND parent = GetParent(window))
                return SendMessageA(parent, message, wparam, lparam);
        return 0;
    case WM_SYSKEYDOWN:
        // Alt+F4 closes the top-level window the key was pressed in, as its close box does
        // (without a window manager nobody else takes the key).
        if (wparam == VK_F4 && (GetKeyState(VK_MENU) < 0)) {
            HWND top = window;
            while ((GetWindowLongA(top, GWL_STYLE) & WS_CHILD) && GetParent(top))
                top = GetParent(top);
            PostMessageA(top, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        return 0;
    }
    return 0;
}
