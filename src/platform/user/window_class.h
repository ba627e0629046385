// Window classes: registering them, their procedures, brushes and class extra memory.
#pragma once

#include "platform/user/user_types.h"

#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u
#define CS_OWNDC 0x0020u
#define CS_CLASSDC 0x0040u
#define CS_PARENTDC 0x0080u
#define CS_NOCLOSE 0x0200u
#define CS_SAVEBITS 0x0800u
#define CS_GLOBALCLASS 0x4000u

typedef struct {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground; // a brush, or (HBRUSH)(COLOR_xxx + 1)
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA;

// Returns the class atom, 0 when the name is taken (ERROR_CLASS_ALREADY_EXISTS) or invalid.
PLATFORM_API ATOM RegisterClassA(const WNDCLASSA *window_class);
PLATFORM_API BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance);
PLATFORM_API BOOL GetClassInfoA(HINSTANCE instance, LPCSTR class_name, WNDCLASSA *out);
PLATFORM_API int GetClassNameA(HWND window, LPSTR buffer, int size);

#define GCL_MENUNAME (-8)
#define GCLP_HBRBACKGROUND (-10)
#define GCLP_HCURSOR (-12)
#define GCLP_HICON (-14)
#define GCLP_HMODULE (-16)
#define GCL_CBWNDEXTRA (-18)
#define GCL_CBCLSEXTRA (-20)
#define GCLP_WNDPROC (-24)
#define GCL_STYLE (-26)
// Non-negative indexes are byte offsets into the class extra memory.
PLATFORM_API ULONG_PTR GetClassLongPtrA(HWND window, int index);
PLATFORM_API ULONG_PTR SetClassLongPtrA(HWND window, int index, LONG_PTR value);
