// The display layer: picks the backend that shows the windows and installs it in the
// windowing layer. "headless" keeps every top-level window's pixels in memory (tests,
// servers); "sdl" shows each top-level window as a real window on the desktop.
#pragma once

#include "platform/user/user.h"

// Opens the named display ("headless" or "sdl"); null or "" takes CORVANE_DISPLAY, and
// headless when that is not set. Returns 1 when the display is ready, 0 with a line on
// stderr that says why not (for instance that there is no desktop to show windows on).
PLATFORM_API int platform_display_open(const char *name);
// Closes the display; the windows keep their pixels in memory.
PLATFORM_API void platform_display_close(void);
// 1 when the desktop went away under the open display (its X server ended, its connection
// dropped). The windows live on in memory; the message loop of the thread that shows them was
// sent a quit (exit code 1) so that the program can end as it would on a signal.
PLATFORM_API int platform_display_lost(void);
