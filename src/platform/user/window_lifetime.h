// Creating and destroying windows.
#pragma once

#include "platform/user/user_types.h"

PLATFORM_API HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style,
                                  int x, int y, int width, int height, HWND parent, HMENU menu,
                                  HINSTANCE instance, LPVOID param);
#define CreateWindowA(cls, title, style, x, y, w, h, parent, menu, inst, param)                    \
    CreateWindowExA(0, cls, title, style, x, y, w, h, parent, menu, inst, param)
PLATFORM_API BOOL DestroyWindow(HWND window);
