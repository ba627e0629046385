// The window tree: parents, owners, children and their z-order.
#pragma once

#include "platform/user/user_types.h"

PLATFORM_API BOOL IsWindow(HWND window);
PLATFORM_API HWND GetParent(HWND window); // the parent of a child, else the owner
PLATFORM_API HWND GetDesktopWindow(void);
PLATFORM_API BOOL IsChild(HWND parent, HWND window);
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
PLATFORM_API HWND GetWindow(HWND window, UINT relation);
// Calls proc for every descendant, depth first in z-order, until it returns 0.
PLATFORM_API BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lparam);
