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
PLATFORM_API BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase); // rect in client coordinates
PLATFORM_API BOOL ValidateRect(HWND window, const RECT *rect);
PLATFORM_API BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
PLATFORM_API BOOL UpdateWindow(HWND window);
#define RDW_INVALIDATE 0x0001u
#define RDW_INTERNALPAINT 0x0002u
#define RDW_ERASE 0x0004u
#define RDW_VALIDATE 0x0008u
#define RDW_NOERASE 0x0020u
#define RDW_ALLCHILDREN 0x0080u
#define RDW_UPDATENOW 0x0100u
#define RDW_ERASENOW 0x0200u
#define RDW_FRAME 0x0400u
PLATFORM_API BOOL RedrawWindow(HWND window, const RECT *rect, HRGN region, UINT flags);
// The client area's device context (GetDC) or the whole window's (GetWindowDC), clipped to
// the visible part. GetDC(null) is the screen's, which draws nowhere.
PLATFORM_API HDC GetDC(HWND window);
PLATFORM_API HDC GetWindowDC(HWND window);
PLATFORM_API int ReleaseDC(HWND window, HDC dc);
