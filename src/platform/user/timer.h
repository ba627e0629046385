// Timers that post WM_TIMER to a window or call a procedure.
#pragma once

#include "platform/user/user_types.h"

PLATFORM_API UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
PLATFORM_API BOOL KillTimer(HWND window, UINT_PTR id);
