// Update regions, WM_PAINT and the device contexts of windows.
#pragma once

#include "platform/user/user_types.h"

typedef struct {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

PLATFORM_API HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
PLATFORM_API BOOL EndPaint(HWND window, const PAINTSTRUCT *paint);
PLATFORM_API BOOL InvalidateRect(HWND window, const RECT *rect,
                                 BOOL erase); // rect in client coordinates
PLATFORM_API BOOL UpdateWindow(HWND window);
// The client area's device context, clipped to the visible part. GetDC(null) is the screen's,
// which draws nowhere.
PLATFORM_API HDC GetDC(HWND window);
PLATFORM_API int ReleaseDC(HWND window, HDC dc);
