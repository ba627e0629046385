// The windowing layer's view of a display: a small table of operations that the display layer
// installs (headless memory surfaces, or real windows), and the input path through which a
// display hands mouse and keyboard events to the windows.
//
// Each top-level window has one surface covering its whole window rectangle. The windowing
// layer draws into the surface's pixels and tells the backend which rectangles changed.
#pragma once

#include "platform/user/user_types.h"

// Modifier state that comes with every input event.
#define USER_MOD_SHIFT 0x0001u
#define USER_MOD_CONTROL 0x0002u
#define USER_MOD_ALT 0x0004u
#define USER_MOD_LBUTTON 0x0010u
#define USER_MOD_RBUTTON 0x0020u
#define USER_MOD_MBUTTON 0x0040u

typedef struct {
    const char *name;
    // 1 when a person can answer a dialog (message boxes then wait for an answer).
    int interactive;
    // A surface for a top-level window of the given size at a screen position; returns the
    // backend's handle and fills *out with the pixels, or null.
    void *(*create_surface)(HWND window, int x, int y, int width, int height, GDI_SURFACE *out);
    // New size; the old pixels are kept where they fit. Fills *out.
    int (*resize_surface)(void *surface, int width, int height, GDI_SURFACE *out);
    void (*destroy_surface)(void *surface);
    void (*move_surface)(void *surface, int x, int y);
    void (*show_surface)(void *surface, int visible);
    void (*set_title)(void *surface, const char *title);
    // The rectangle (surface coordinates) has new pixels.
    void (*present)(void *surface, const RECT *dirty);
    // Called by a waiting message loop of a thread that owns top-level windows: takes what the
    // display has for it (through the input path below) without blocking; may be null.
    void (*poll_input)(void);
    // The text of the desktop's clipboard when it was changed outside, or null (the caller
    // frees it with free()); and the text set here, handed to the desktop. Both may be null.
    char *(*get_clipboard_text)(void);
    void (*set_clipboard_text)(const char *text);
    void (*set_cursor)(HCURSOR cursor);
    // 1 when the caret of a focused field blinks. A display that keeps pictures for tests
    // leaves it 0, so that what it holds never depends on the time it was taken.
    int caret_blinks;
    // The window became the active one: the desktop raises it and gives it the keyboard, which
    // a window that has just gone (a dialog that ended) would otherwise take with it. May be null.
    void (*activate_surface)(void *surface);
    // Blocks the thread that takes the display's input until the display has an event for it,
    // wake_input is called, or the milliseconds (INFINITE: no limit) pass; 0 when it cannot wait
    // on this thread (the caller then polls). wake_input may be called from any thread, also
    // before the wait begins, which then returns at once. Both may be null.
    int (*wait_input)(DWORD milliseconds);
    void (*wake_input)(void);
    // Before a window owned by another top-level window is shown: the desktop keeps it above
    // its owner (owner_surface), and with modal 1 treats it as the owner's modal dialog. May be
    // null.
    void (*set_owner)(void *surface, void *owner_surface, int modal);
} USER_DISPLAY_OPS;

// Installs the display; existing top-level windows get surfaces of the new one.
PLATFORM_API void user_set_display(const USER_DISPLAY_OPS *ops);
PLATFORM_API const USER_DISPLAY_OPS *user_get_display(void);
// The pixels of a top-level window (its whole window area), or null.
PLATFORM_API const GDI_SURFACE *user_window_pixels(HWND top_level);
// Paints every window whose update is pending (all threads' windows are painted by their own
// threads; this handles the calling thread's) and presents what changed.
PLATFORM_API void user_flush_painting(void);

// The input path. Mouse events carry screen coordinates; message is WM_MOUSEMOVE,
// WM_LBUTTONDOWN/UP, WM_RBUTTONDOWN/UP or WM_MBUTTONDOWN/UP. Keys are virtual keys with
// message WM_KEYDOWN or WM_KEYUP; characters come from TranslateMessage. The event goes to the
// thread that owns the given top-level window (any, when it is null); which window gets it is
// decided when that thread takes it from its queue (capture, focus, the window under the
// pointer at that moment).
PLATFORM_API void user_input_mouse(HWND top_level, UINT message, int screen_x, int screen_y,
                                   UINT modifiers);
PLATFORM_API void user_input_key(HWND top_level, UINT message, int key, UINT modifiers);
// A turn of the wheel at a point of the screen, in WHEEL_DELTA units a notch (positive away
// from the user); it goes to the window under the pointer as WM_MOUSEWHEEL.
PLATFORM_API void user_input_wheel(HWND top_level, int screen_x, int screen_y, int delta,
                                   UINT modifiers);
// Tests move the input clock forward (double clicks need time between the clicks to be two
// single clicks).
PLATFORM_API void user_input_advance_time(DWORD milliseconds);
// Whether the calling thread's queues are empty (sent, posted, input, paint).
PLATFORM_INTERNAL BOOL user_thread_idle(void);
// What a cursor looks like: returns its IDC_ number for a standard cursor (picture null), or 0
// with *picture set for a cursor made from a resource; -1 for none.
PLATFORM_API int user_cursor_info(HCURSOR cursor, const CURSOR_RESOURCE **picture);
