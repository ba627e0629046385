// The default answers to messages a window procedure leaves alone.
#pragma once

#include "platform/user/user_types.h"

PLATFORM_API LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
