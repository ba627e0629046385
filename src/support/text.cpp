/*
 * Turns day and month numbers into names, prints local times with them, and trims text. Both time
 * formatters use the same two lookups, whose modulo keeps any number inside its table. Results are
 * constant strings or point into the caller's buffer.
 */
#include "support/text.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "platform/kernel/kernel.h"

namespace {

const char day_names[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char month_names[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

const char *text_day_name(unsigned day)
{
    return day_names[day % 7];
}

const char *text_month_name(unsigned month)
{
    // Adding 11 instead of subtracting 1 keeps month 0 from wrapping below zero: 6 gives index 5,
    // Jun, and 0 gives 11, Dec.
    return month_names[(month + 11) % 12];
}

char *format_time_text(uint32_t seconds, char *out)
{
    time_t moment = (time_t)seconds;
    struct tm local;
    if (!localtime_r(&moment, &local))
        memset(&local, 0, sizeof local);
    // A 32-bit count of seconds ends in 2106: four digits always hold the year.
    unsigned year = (unsigned)(local.tm_year + 1900) % 10000;
    // The modulos fix each number's width, so the text is 25 characters plus the terminator; a
    // failed conversion prints as Sun Jan 00 00:00:00 1900.
    snprintf(out, TIME_TEXT_SIZE, "%.3s %.3s %02u %02u:%02u:%02u %04u\n",
             text_day_name((unsigned)local.tm_wday), text_month_name((unsigned)local.tm_mon + 1),
             (unsigned)local.tm_mday % 32, (unsigned)local.tm_hour % 24,
             (unsigned)local.tm_min % 60, (unsigned)local.tm_sec % 62, year);
    return out;
}

char *format_local_time_now(char *out, size_t size)
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    snprintf(out, size, "%s %s %02d %02d:%02d:%02d %04d", text_day_name(t.wDayOfWeek),
             text_month_name(t.wMonth), t.wDay, t.wHour, t.wMinute, t.wSecond, t.wYear);
    return out;
}

void text_strip_line_end(char *text)
{
    size_t length = strlen(text);
    // Testing length first stops a text made only of line ends from being read before its start.
    while (length && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = '\0';
}

const char *text_skip_white(const char *text)
{
    while (is_white(*text))
        ++text;
    return text;
}

char *text_skip_white(char *text)
{
    while (is_white(*text))
        ++text;
    return text;
}
