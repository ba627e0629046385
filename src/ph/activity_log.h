// Activity lines (admissions, refusals, sessions turned away): into the session's history, or
// onto the status lines when there is no session, and appended to the general log file when the
// logfile setting names one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/item_list.h"
#include "support/text.h" // format_time_text, TIME_TEXT_SIZE

#define ACTIVITY_TEXT_SIZE 1024

// node is a session_list node or null. The formatted text (at most 1,023 characters) goes to the
// node's history without its final line ends, or to status_print ("%.80s\n") without a node,
// then to the log file.
void log_activity(item_node *node, const char *format, ...) __attribute__((format(printf, 2, 3)));

// At the end of a session: its history lines go to the status lines, the node leaves
// session_list (freeing the entry) and the connections list is refreshed.
void flush_session_history(item_node *node);
// The session's history lines go to the status lines now, while its node stays listed (so that
// a stop of all sessions still reaches its socket); flush_session_history removes it later.
void move_session_history(item_node *node);

// Appends text to the log file named by the logfile setting (expanded by the host), leaving out
// carriage returns and 0x01 characters and showing other control bytes as "?". The file is
// opened for appending and created when missing, a regular file only and without waiting;
// appends of different threads never interleave. A log that cannot be opened or written whole
// is told on a status line once, and again only after an append succeeded in between; silent
// when its expanded path is longer than 127 characters.
void activity_log_append(const char *text);
