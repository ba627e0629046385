// Keyboard focus, activation, mouse capture, the state of the keys, the pointer's position
// and the caret. The input path from a display is in display_backend.h.
#pragma once

#include "platform/user/user_types.h"

PLATFORM_API HWND SetFocus(HWND window);
PLATFORM_API HWND GetFocus(void);
PLATFORM_API HWND SetActiveWindow(HWND window);
PLATFORM_API HWND GetActiveWindow(void);
PLATFORM_API BOOL SetForegroundWindow(HWND window);
PLATFORM_API HWND SetCapture(HWND window);
PLATFORM_API BOOL ReleaseCapture(void);
PLATFORM_API HWND GetCapture(void);
// Bit 15 set while the key is down; bit 0 when it was pressed since the last call.
PLATFORM_API SHORT GetAsyncKeyState(int key);
// The state as of the message being handled: bit 15 down, bit 0 toggled.
PLATFORM_API SHORT GetKeyState(int key);
PLATFORM_API UINT GetDoubleClickTime(void);
PLATFORM_API BOOL SetDoubleClickTime(UINT milliseconds);
// The time between the caret's turning on and off (530 ms until set; 0 sets it back, INFINITE
// keeps the caret steady). The caret blinks only on a display a person looks at.
PLATFORM_API UINT GetCaretBlinkTime(void);
PLATFORM_API BOOL SetCaretBlinkTime(UINT milliseconds);
PLATFORM_INTERNAL BOOL GetCursorPos(LPPOINT point);

// The caret of the window that has the focus (a blinking bar drawn by the layer).
PLATFORM_INTERNAL BOOL CreateCaret(HWND window, HBITMAP shape, int width, int height);
PLATFORM_INTERNAL BOOL DestroyCaret(void);
PLATFORM_INTERNAL BOOL ShowCaret(HWND window);
PLATFORM_INTERNAL BOOL HideCaret(HWND window);
PLATFORM_INTERNAL BOOL SetCaretPos(int x, int y);
PLATFORM_API BOOL GetCaretPos(LPPOINT point);

// Posts WM_CHAR for a WM_KEYDOWN that makes a character, as the keyboard state says.
PLATFORM_API BOOL TranslateMessage(const MSG *msg);
