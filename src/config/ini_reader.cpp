/*
 * Turns the text of an INI file into lines of key and value, and value text into range-checked
 * numbers. ini_read_section drives the file side: ini_find_section leaves the file just past the
 * header, then each line up to the next header is read, split and handed to the callback. Both
 * loops take their lines from ini_read_line, so line numbers and the handling of long lines agree.
 * Nothing is kept between calls; the open file's position is the only state the steps share, so
 * the section must be found before its lines are read.
 */
#include "config/ini_reader.h"

#include <stdio.h>
#include <string.h>

namespace {

bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c + ('a' - 'A')) : c;
}

// Trims the trailing line ends, blanks and tabs and the leading white space of [begin, end),
// then copies at most room-1 characters of it to out; true when the text had to be cut.
bool copy_trimmed(const char *begin, const char *end, char *out, size_t room, bool unquote)
{
    while (end > begin && (end[-1] == '\n' || end[-1] == '\r' || end[-1] == ' ' || end[-1] == '\t'))
        end--;
    while (begin < end && is_white(*begin))
        begin++;
    if (unquote && begin < end && *begin == '"') {
        begin++;
        if (begin < end && end[-1] == '"')
            end--;
    }
    size_t length = (size_t)(end - begin);
    bool cut = length > room - 1;
    if (cut)
        length = room - 1;
    memcpy(out, begin, length);
    out[length] = '\0';
    return cut;
}

} // namespace

int ini_read_line(CRT_FILE *file, char *line, size_t *length, int *whole)
{
    size_t n = 0;
    bool any = false;
    bool comment = false;
    *whole = 1;
    for (int c; (c = crt_fgetc(file)) != EOF;) {
        any = true;
        if (n < INI_LINE_MAX)
            line[n++] = (char)c;
        else if (c == '#' && *whole)
            comment = true;
        else if (!comment && c != '\n' && c != ' ' && c != '\t' && c != '\r')
            *whole = 0;
        if (c == '\n')
            break;
    }
    line[n] = '\0';
    *length = n;
    // An empty line still returns 1 because its line end was read, so blank lines do not stop a
    // caller's loop.
    return any;
}

int ini_is_header(const char *line, const char *name)
{
    if (line[0] != '[')
        return 0;
    size_t length = strnlen(line, INI_LINE_MAX);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        length--;
    if (length < 2)
        return 0;
    // "[AB]" and its line end come down to 4 characters, then 3 here, which leaves 2 to compare
    // with the name. A blank after the bracket makes the lengths differ, so no match.
    length--; // the closing bracket, whatever it is
    size_t name_length = strlen(name);
    if (length - 1 != name_length)
        return 0;
    for (size_t i = 0; i < name_length; i++)
        if (fold(line[1 + i]) != fold(name[i]))
            return 0;
    return 1;
}

int ini_ends_section(const char *line)
{
    return line[0] == '[';
}

int ini_find_section(CRT_FILE *file, const char *name, unsigned *lines)
{
    char line[INI_LINE_MAX + 1];
    size_t length;
    int whole;
    crt_fseek(file, 0, CRT_SEEK_SET);
    *lines = 0;
    // Whole lines: the rest of a long line is never taken for a header.
    while (ini_read_line(file, line, &length, &whole)) {
        ++*lines;
        if (ini_is_header(line, name))
            return 1;
    }
    return 0;
}

int ini_split_line(const char *line, char *key_out, char *value_out, char separator,
                   int *value_too_long)
{
    size_t length = strnlen(line, INI_LINE_MAX);
    const char *comment = (const char *)memchr(line, '#', length);
    // The comment goes first, so a ":" behind "#" splits nothing, and a "#" within quotes ends the
    // value too.
    if (comment)
        length = (size_t)(comment - line);
    const char *split = (const char *)memchr(line, separator, length);
    *value_too_long = 0;
    if (!split)
        return 0;
    // Later separators stay in the value: "LOGFILE: C:\x" gives "C:\x". A key that had to be cut
    // is not reported.
    copy_trimmed(line, split, key_out, INI_KEY_MAX + 1, false);
    *value_too_long = copy_trimmed(split + 1, line + length, value_out, INI_VALUE_MAX + 1, true);
    return 1;
}

int ini_read_section(const char *path, const char *name, ini_line_fn each, void *context)
{
    CRT_FILE *file = crt_fopen(path, "rt");
    if (!file)
        return -1;
    unsigned number = 0;
    if (!ini_find_section(file, name, &number)) {
        crt_fclose(file);
        return 0;
    }
    char text[INI_LINE_MAX + 1];
    size_t length;
    int whole;
    while (ini_read_line(file, text, &length, &whole) && !ini_ends_section(text)) {
        ini_line line;
        memset(&line, 0, sizeof line);
        // Counting goes on from the header's own number, and blank or comment lines count and
        // reach the callback too.
        line.number = ++number;
        line.split = ini_split_line(text, line.key, line.value, ':', &line.value_too_long);
        // A comment in the part kept leaves nothing of weight in the part dropped.
        line.cut = !whole && !memchr(text, '#', strnlen(text, length));
        copy_trimmed(text, text + strnlen(text, length), line.start, sizeof line.start, false);
        each(&line, context);
    }
    crt_fclose(file);
    return 1;
}

ini_number_fault ini_read_number(const char *text, int64_t low, int64_t high, int32_t *value)
{
    const char *p = text;
    while (is_white(*p))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    const char *digits = p;
    int64_t number = 0;
    bool too_big = false;
    for (; *p >= '0' && *p <= '9'; p++) {
        number = number * 10 + (*p - '0');
        if (number > (int64_t)UINT32_MAX + 1) {
            too_big = true;
            // Holding the number at 4294967296 keeps the next multiplication by ten within 64
            // bits, however many digits follow.
            number = (int64_t)UINT32_MAX + 1;
        }
    }
    if (p == digits)
        return INI_NUMBER_NONE;
    while (is_white(*p))
        p++;
    if (negative)
        number = -number;
    // On this return, as when there are no digits, *value is left untouched.
    if (too_big || number < low || number > high)
        return INI_NUMBER_RANGE;
    // Above the signed range (a time-out written as unsigned) the value wraps as it always did.
    *value = (int32_t)(uint32_t)number;
    return *p ? INI_NUMBER_TRAILING : INI_NUMBER_OK;
}
