// Small text helpers that several layers need: the names of days and months, the date formats
// of the logs, and the trimming of lines read from files and sockets.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define TIME_TEXT_SIZE 26 // 24 characters, a line feed and the terminator

// "Sun" .. "Sat" for 0 .. 6; any other day is taken modulo 7.
const char *text_day_name(unsigned day);
// "Jan" .. "Dec" for 1 .. 12 (a SYSTEMTIME's wMonth); 0 is December, others wrap modulo 12.
const char *text_month_name(unsigned month);

// The local time of a moment as "Mon Jun 03 14:05:09 2024\n"; out holds TIME_TEXT_SIZE bytes.
// Returns out.
char *format_time_text(uint32_t seconds, char *out);
// The local time now as "Mon Jun 03 14:05:09 2024", cut to size - 1 characters. Returns out.
char *format_local_time_now(char *out, size_t size);

// Removes every carriage return and line feed at the end of text.
void text_strip_line_end(char *text);
// The first character of text that is not C white space (blank, tab, line feed, vertical tab,
// form feed, carriage return).
const char *text_skip_white(const char *text);
char *text_skip_white(char *text);
