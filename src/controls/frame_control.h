// The sunken 3-D frame control (class Frame3DH): a passive child window that draws a sunken
// border round its client area. Its one flag word lives in its window extra memory.
#pragma once

#include "controls/control_drawing.h"
#include "platform/user/user.h"

#define FRAME_CLASS_NAME "Frame3DH"

// lParam becomes the frame's flag word.
#define FRAME_SETFLAGS 1231
// The frame leaves its background unpainted, so that what lies inside stays visible.
#define FRAMEF_NOERASE 0x01

// Registers Frame3DH for the module's instance; the result is RegisterClassA's.
ATOM frame_register_class(HINSTANCE instance);

CONTROL_EXPORT LRESULT CALLBACK frame3d_proc(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);
