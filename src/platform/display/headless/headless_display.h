// The headless display: every top-level window's pixels live in memory. Tests look at them,
// write them as PNG files and drive windows with input injected at client coordinates.
#pragma once

#include "platform/display/display.h"
#include "platform/display/headless/headless_ops.h"

// The top-level window the windowing layer last asked the display to activate (raise and give
// the keyboard), or null when none was asked since the previous call; the record is cleared.
PLATFORM_API HWND headless_activated_window(void);

// Paints what is pending and writes the whole window area of the top-level window that holds
// window as a PNG file. Returns 1 on success.
PLATFORM_API BOOL headless_snapshot(HWND window, const char *path);

// Mouse input at a point of window's client area: message is WM_MOUSEMOVE, WM_LBUTTONDOWN,
// WM_LBUTTONUP, WM_RBUTTONDOWN or WM_RBUTTONUP; modifiers are USER_MOD_* bits.
PLATFORM_API void headless_mouse(HWND window, UINT message, int x, int y, UINT modifiers);
// A turn of the wheel (WHEEL_DELTA a notch, positive away from the user) with the pointer at a
// point of window's client area.
PLATFORM_API void headless_wheel(HWND window, int x, int y, int delta, UINT modifiers);
// A press and release of the left button, and time enough after it that the next click is a
// click of its own.
PLATFORM_API void headless_click(HWND window, int x, int y, UINT modifiers);
// A key pressed and released (WM_KEYDOWN then WM_KEYUP) with the modifiers held; it goes to
// the focus of the thread that owns window.
PLATFORM_API void headless_key(HWND window, int key, UINT modifiers);
PLATFORM_API void headless_key_event(HWND window, UINT message, int key, UINT modifiers);
// Types text as key strokes (letters, digits, punctuation, space, Enter for "\n").
PLATFORM_API void headless_type(HWND window, const char *text);
// Handles the calling thread's messages until there are none left, as a message loop would
// (dialog keyboard interface included for the given dialog, which may be null).
PLATFORM_API void headless_run_until_idle(HWND dialog);
