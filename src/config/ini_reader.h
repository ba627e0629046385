// The one reader of CORVANE.INI: how a section is found, where it ends, how a line is cut, split
// into key and value and trimmed, and how a number is read. It keeps no state and tells nothing
// itself: the module's settings (settings.cpp) and the host (--check, the metrics, the rewrite of
// a section) read the file through it, each saying what it finds in its own words, so that for
// any file they agree on what it holds.
//
// The file as read: text-mode lines (CR LF read as LF). A section starts after a line whose first
// character is "[" and whose text, without its line end and one more character (the closing
// bracket, whatever it is), is "[" NAME, case ignored; the first such header counts. It ends at
// the end of the file or at the next line whose first character is "[". Each line is read up to
// INI_LINE_MAX characters; a "#" starts a comment; the first ":" splits key from value; both lose
// their leading white space and trailing blanks, tabs and line ends, and a value its enclosing
// double quotes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/kernel/kernel.h"

#define INI_LINE_MAX 179
#define INI_KEY_MAX 59
#define INI_VALUE_MAX 119

// One line of a section as the reader makes it.
struct ini_line {
    unsigned number; // in the file, from 1
    int split;       // 1 when the line holds a ":" before any "#": key and value are filled
    char key[INI_KEY_MAX + 1];
    char value[INI_VALUE_MAX + 1];
    int value_too_long; // the value is longer than INI_VALUE_MAX: value holds its start only
    // The line is longer than INI_LINE_MAX and what lies beyond is more than blanks or a comment.
    // The line is read as its first INI_LINE_MAX characters all the same; the rest is dropped,
    // never read as a line of its own (nor as the next header).
    int cut;
    char start[21]; // the line's first 20 characters, trimmed: names a line that has no key
};

typedef void (*ini_line_fn)(const ini_line *line, void *context);

// Calls each for every line of section name of the file path, in order. 1 when the section was
// read, 0 when the file has no such section, -1 when the file cannot be opened (errno says why).
int ini_read_section(const char *path, const char *name, ini_line_fn each, void *context);

// The pieces, for readers of an open file or of lines in memory.
// Reads one line: its first INI_LINE_MAX characters (the line end included when it fits) into
// line (INI_LINE_MAX + 1 bytes), the rest read and dropped. 0 at the end of the file; *whole
// says whether nothing of weight was dropped (only blanks, or blanks and then a "#" comment);
// *length how many bytes line holds (a NUL byte may be among them).
int ini_read_line(CRT_FILE *file, char *line, size_t *length, int *whole);
// 1 when line (as read, its line end may be there) is the header of section name.
int ini_is_header(const char *line, const char *name);
// 1 when line ends the section it stands in (a header of any section).
int ini_ends_section(const char *line);
// From the start of the file to the line after the header of name: 1, with the lines read
// (the header's included) in *lines; 0 at the end of the file.
int ini_find_section(CRT_FILE *file, const char *name, unsigned *lines);
// Splits a line as read into key and value (sizes as in ini_line). 1 when it holds a separator
// before any "#"; *value_too_long says whether the value had to be cut.
int ini_split_line(const char *line, char *key_out, char *value_out, char separator,
                   int *value_too_long);

// A number as the settings read it: white space, an optional sign, decimal digits, white space.
enum ini_number_fault {
    INI_NUMBER_OK,
    INI_NUMBER_TRAILING, // a number within range, then other text: the number is used
    INI_NUMBER_NONE,     // no digits
    INI_NUMBER_RANGE,    // outside [low, high]
};
// *value holds the number when the fault is OK or TRAILING; one above INT32_MAX (high allowing)
// is given as the signed number of the same 32 bits.
ini_number_fault ini_read_number(const char *text, int64_t low, int64_t high, int32_t *value);
