// Session transcripts: one file per connection, one time-stamped line per line received
// (">> "), text sent ("<< "), failure and close.
//
// File names are "%sTCP%04.4X.%s" (directory, number, extension); the number comes from a
// counter advanced atomically, so two connections never share a file. Each line is written by
// opening the file for appending in text mode and closing it again, so a transcript is complete
// on disk after every line. Carriage returns and line feeds inside a message are written as
// "<cr>" and "<lf>".
#pragma once

#include <stdarg.h>
#include <stdint.h>

struct net_conn;

// directory: null leaves it; stored cut to 125 characters, with a backslash added when it is
// not empty and ends in neither "\" nor "/". extension: null leaves it. mode: -1 leaves it;
// 0 = off, anything else = new connections keep transcripts.
void net_transcript_set(const char *directory, const char *extension, int mode);
// Copies the directory into out (at least 128 characters) without its final separator when it
// is longer than 3 characters; returns the session logging mode.
int net_transcript_get(char *out);
// The session logging mode alone.
int net_transcript_mode(void);
// Writes one line to the connection's transcript (a regular file only, opened without waiting;
// every write, the flush and the close checked); returns the message characters written, or 0
// when nothing was written (transcript off, no directory, file not openable or not written).
int net_transcript_line(net_conn *conn, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
int net_transcript_vline(net_conn *conn, const char *format, va_list args);
// The number the next transcript file will take (for tests and diagnostics).
uint32_t net_transcript_next_number(void);

// Where a transcript file that cannot be written is told: once, with the file and the reason,
// and again only after a transcript has been written in between. Without a reporter it is
// silent.
typedef void (*net_transcript_reporter)(const char *file, const char *reason);
void net_transcript_set_reporter(net_transcript_reporter reporter);
