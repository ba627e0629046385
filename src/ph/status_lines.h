// The status lines: the module's console, the last 100 lines, shown in the history list of the
// status window.
//
// The list and the two print flags are guarded by one lock (re-entrant). Every thread that reads
// the list holds it; the status window gives it to its history list, which holds it while it
// walks the lines. status_print leaves the lock before it tells the service's observers
// (ph/service_observer.h) what changed.
#pragma once

#include "platform/kernel/kernel.h"
#include "support/item_list.h"

#define STATUS_LINES_MAX 100
#define STATUS_WORK_SIZE 256
// First character of a separator line, drawn as a horizontal rule.
#define STATUS_SEPARATOR '\x01'

// The lines, oldest first; node data is the line's text. Use only under status_lines_enter.
extern item_list status_lines;
void status_lines_enter(void);
void status_lines_leave(void);
CRITICAL_SECTION *status_lines_lock(void);

// Formats and adds text to the status lines: text after the last line feed stays an unfinished
// line that the next print continues; a carriage return drops what was collected before it
// unless a line feed follows. Each completed line also goes to OutputDebugStringA. Returns the
// formatting result.
int status_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
int status_vprint(const char *format, va_list args);

// The next status_print begins with a separator line (set after the service banner).
void status_set_first_print(void);

// Frees every line and clears both flags (unloading and tests).
void status_lines_reset(void);
