// The STATIC class: text with or without a mnemonic, filled rectangles and frames.
#include "platform/user/static_control.h"
#include "platform/user/default_window_proc.h"
#include "platform/user/painting.h"
#include "platform/user/text_drawing.h"
#include "platform/user/user_internal.h"
#include "platform/user/window_data.h"
#include "platform/user/window_placement.h"

namespace {
// How a text static's type and style lay its text out.
UINT text_format(UINT type, DWORD style)
{
    // The type is one value out of a list, so it is compared whole; SS_NOPREFIX is a separate bit
    // and combines with any type. Plain left-aligned text falls to the last branch and wraps.
    UINT format = 0;
    if (type == SS_CENTER)
        format |= DT_CENTER | DT_WORDBREAK;
    else if (type == SS_RIGHT)
        format |= DT_RIGHT | DT_WORDBREAK;
    else if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP)
        format |= DT_SINGLELINE;
    else
        format |= DT_WORDBREAK;
    if (style & SS_NOPREFIX)
        format |= DT_NOPREFIX;
    return format;
}

void paint_text(HWND window, HDC dc, RECT r, UINT type, DWORD style)
{
    // The font set by WM_SETFONT; while none is set, the text uses the one already in the device
    // context.
    HFONT font = (HFONT)GetWindowLongPtrA(window, 0);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    HBRUSH bg = control_brush(window, dc, WM_CTLCOLORSTATIC);
    // The background is filled here because WM_ERASEBKGND does nothing for this class.
    FillRect(dc, &r, bg);
    // Text beyond 1023 characters is not drawn, as the buffer also holds the final zero.
    char text[1024];
    GetWindowTextA(window, text, sizeof text);
    draw_text_with_mnemonic(dc, text, r, text_format(type, style), IsWindowEnabled(window) != 0);
    // Puts the previous font back before on_paint gives the device context back.
    if (old)
        SelectObject(dc, old);
}

void on_paint(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT r;
    GetClientRect(window, &r);
    DWORD style = (DWORD)GetWindowLongA(window, GWL_STYLE);
    UINT type = style & SS_TYPEMASK;
    switch (type) {
    case SS_BLACKRECT:
        FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        break;
    case SS_GRAYRECT:
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
        break;
    case SS_WHITERECT:
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
        break;
    case SS_BLACKFRAME:
        // Frames paint just their border, so the inside keeps what was already on the screen.
        FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        break;
    case SS_GRAYFRAME:
        FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
        break;
    case SS_WHITEFRAME:
        FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
        break;
    // All types without a case of their own are painted as text.
    default:
        paint_text(window, dc, r, type, style);
        break;
    }
    EndPaint(window, &ps);
}

bool notifies(HWND window)
{
    return (GetWindowLongA(window, GWL_STYLE) & SS_NOTIFY) != 0;
}
} // namespace

// Handles painting, font, text and mouse for STATIC windows. It keeps the font handle in slot 0
// without copying or deleting it, so the caller must keep the font alive while the control uses
// it.
LRESULT static_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_PAINT:
        on_paint(window);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_SETFONT:
        SetWindowLongPtrA(window, 0, (LONG_PTR)wparam);
        if (lparam)
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return GetWindowLongPtrA(window, 0);
    case WM_SETTEXT: {
        // The default procedure stores the new text first; the repaint then reads it back with
        // GetWindowTextA.
        LRESULT r = DefWindowProcA(window, message, wparam, lparam);
        InvalidateRect(window, nullptr, TRUE);
        return r;
    }
    case WM_ENABLE:
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_NCHITTEST:
        // Without SS_NOTIFY a static lets the mouse through to what lies below.
        if (!notifies(window))
            return HTTRANSPARENT;
        // With SS_NOTIFY the default hit test applies, so clicks reach WM_LBUTTONDOWN below and
        // are reported to the parent.
        break;
    case WM_LBUTTONDOWN:
        if (notifies(window))
            notify_parent(window, 0);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}
