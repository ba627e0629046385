// What a window stores: styles, id, procedure, user data, window extra memory and its text.
#pragma once

#include "platform/user/user_types.h"

#define GWLP_WNDPROC (-4)
#define GWL_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
// Non-negative indexes are byte offsets into the window extra memory.
PLATFORM_API LONG_PTR GetWindowLongPtrA(HWND window, int index);
PLATFORM_API LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
PLATFORM_API LONG GetWindowLongA(HWND window, int index);
PLATFORM_INTERNAL LONG SetWindowLongA(HWND window, int index, LONG value);

PLATFORM_API BOOL SetWindowTextA(HWND window, LPCSTR text);
PLATFORM_API int GetWindowTextA(HWND window, LPSTR buffer, int size);
PLATFORM_API int GetWindowTextLengthA(HWND window);
