// The shared drawing routines and the frame control's procedure that the list control calls.
// They live with the frame control; this header only names them for the list's sources.
#pragma once

#include "platform/user/user.h"

// A two-pixel sunken 3-D border just inside rect.
void draw_sunken_frame(HDC dc, const RECT *rect);
// Fills rect in the selected or normal row colours and leaves those colours as the context's
// text and background colours.
void fill_row_background(HDC dc, const RECT *rect, int selected);

#define FRAME_CLASS_NAME "Frame3DH"
PLATFORM_EXPORT LRESULT CALLBACK frame3d_proc(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam);
