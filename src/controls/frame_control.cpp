/*
 * Implements a child window that paints a border and, unless its flag word forbids it, a
 * button-coloured background. The flag word sits in the window's extra memory, so windows of the
 * class share no state.
 */
#include "controls/frame_control.h"

#define FRAME_FLAGS_OFFSET 0

ATOM frame_register_class(HINSTANCE instance)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = frame3d_proc;
    // Room for the flag word; SetWindowLongPtrA at offset 0 needs these bytes reserved.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = FRAME_CLASS_NAME;
    return RegisterClassA(&wc);
}

static void on_paint(HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    draw_sunken_frame(dc, &client);
    EndPaint(window, &paint);
}

static void on_erase_background(HWND window, HDC dc)
{
    // The flag is read at every erase, so a change by FRAME_SETFLAGS shows only when the
    // background is next erased.
    if (GetWindowLongPtrA(window, FRAME_FLAGS_OFFSET) & FRAMEF_NOERASE)
        return;
    RECT client;
    GetClientRect(window, &client);
    HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    FillRect(dc, &client, brush);
    DeleteObject(brush);
}

CONTROL_EXPORT LRESULT CALLBACK frame3d_proc(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam)
{
    switch (message) {
    case WM_CREATE:
        SetWindowLongPtrA(window, FRAME_FLAGS_OFFSET, 0);
        ShowWindow(window, SW_SHOW);
        break;
    case WM_SIZE:
        InvalidateRect(window, nullptr, FALSE);
        break;
    case WM_PAINT:
        on_paint(window);
        break;
    case WM_ERASEBKGND:
        on_erase_background(window, (HDC)wparam);
        // Nonzero tells the system that the erase is dealt with, even when FRAMEF_NOERASE left the
        // pixels alone.
        return 1;
    case FRAME_SETFLAGS:
        SetWindowLongPtrA(window, FRAME_FLAGS_OFFSET, lparam);
        break;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}
