// The per-thread message queues: sending, posting, taking and dispatching messages.
#pragma once

#include "platform/user/user_types.h"

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

// Within the window's thread a call of its procedure; from another thread the message is queued
// to that thread and the sender waits, handling the messages sent to its own thread meanwhile.
PLATFORM_API LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
PLATFORM_API BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
PLATFORM_API void PostQuitMessage(int exit_code);
// 0 for WM_QUIT, -1 for an invalid window filter, otherwise non-zero.
PLATFORM_API BOOL GetMessageA(LPMSG msg, HWND window, UINT first, UINT last);
PLATFORM_API BOOL PeekMessageA(LPMSG msg, HWND window, UINT first, UINT last, UINT remove);
PLATFORM_API LRESULT DispatchMessageA(const MSG *msg);
PLATFORM_API BOOL InSendMessage(void);
