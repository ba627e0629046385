// A display that lives in a library of its own, loaded only when a program asks for it: the SDL
// display and the desktop libraries it needs stay out of every process that shows no window (a
// server's package then depends on none of them). The library exports one routine,
// DISPLAY_PLUGIN_ENTRY, that returns this table.
#pragma once

#include <stddef.h>

#include "platform/user/display_backend.h"

// Raised when the table changes, so that a library of another build is refused, not misread.
#define DISPLAY_PLUGIN_VERSION 1
#define DISPLAY_PLUGIN_ENTRY "corvane_display_plugin"

typedef struct {
    int version;
    // Opens the desktop, or returns null with the reason written to why.
    const USER_DISPLAY_OPS *(*open)(char *why, size_t size);
    void (*close)(void);
    // 1 when the desktop went away under the open display.
    int (*lost)(void);
} DISPLAY_PLUGIN;

typedef const DISPLAY_PLUGIN *(*display_plugin_entry_fn)(void);
