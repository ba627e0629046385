// The clipboard: text in global memory blocks, shared with the desktop when a display has one.
#pragma once

#include "platform/user/user_types.h"

#define CF_TEXT 1
#define CF_OEMTEXT 7
// SetClipboardData takes over a GlobalAlloc block; the layer frees it on the next empty.
PLATFORM_API BOOL OpenClipboard(HWND owner);
PLATFORM_API BOOL CloseClipboard(void);
PLATFORM_API BOOL EmptyClipboard(void);
PLATFORM_API HANDLE SetClipboardData(UINT format, HANDLE data);
PLATFORM_API HANDLE GetClipboardData(UINT format);
PLATFORM_API HWND GetClipboardOwner(void);
