// Where the lower layers' status lines go. Configuration reports what it finds in the settings
// file as status lines, which belong to the PH layer above it; the frame installs the PH layer's
// printer here at start-up, so the lower layers reach it without including it.
#pragma once

#include <stdarg.h>

typedef int (*status_sink_fn)(const char *format, va_list args);

// Installs the printer (null: lines are dropped).
void status_sink_set(status_sink_fn sink);
// Formats a line for the installed printer; returns its result, 0 when there is none.
int status_sink_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
