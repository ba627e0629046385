/*
 * Maps field names to rows of field_table, searches text without regard to case, and builds the
 * "-200:" reply lines that carry one field each. A field list becomes a mask in which bit i stands
 * for row i, so the table's order fixes the meaning of the bits. Name lookup and text search both
 * compare bytes through field_fold. Reply lines are built in a stack buffer, and one too long for
 * it goes through net_printf in the same layout.
 */
#include "ph/field_table.h"

#include <string.h>

#include "net/net_conn.h"

// Only the typed name is folded, so the table's names must already be in folded form. The name
// needs no terminator; -1 means no row matches.
int field_lookup(const char *name, size_t length)
{
    for (int i = 0; i < FIELD_COUNT; i++) {
        const char *candidate = field_table[i].name;
        if (strlen(candidate) != length)
            continue;
        size_t j = 0;
        while (j < length && field_fold[(unsigned char)name[j]] == (unsigned char)candidate[j])
            j++;
        if (j == length)
            return i;
    }
    return -1;
}

// Unknown words are skipped and repeated ones set the same bit again; a list naming no field gives
// 0.
uint32_t parse_field_list(const char *text)
{
    uint32_t mask = 0;
    const char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            break;
        // Field names are short: a longer word is read to its end but names nothing.
        char word[16];
        // No terminator is stored, so 16 characters fit; a 17th sets too_long, which keeps the cut
        // word from matching.
        size_t length = 0;
        bool too_long = false;
        auto take = [&](char c) {
            if (length < sizeof word)
                word[length++] = c;
            else
                too_long = true;
        };
        if (*p == '"') {
            p++;
            while (*p && *p != '"') {
                // A backslash takes the next character literally, so \" does not end the word.
                if (*p == '\\' && p[1])
                    p++;
                take(*p++);
            }
            if (!*p)
                break; // an unclosed quoted word ends the list unused
            p++;
        } else {
            while (*p && *p != ' ' && *p != '\t')
                take(*p++);
        }
        int row = too_long ? -1 : field_lookup(word, length);
        if (row >= 0)
            mask |= 1u << row;
    }
    return mask;
}

bool field_contains(const char *text, const char *search)
{
    size_t needle = strlen(search);
    if (!needle)
        return false;
    size_t length = strlen(text);
    // Adding rather than subtracting keeps a search longer than the text from wrapping around.
    for (size_t start = 0; start + needle <= length; start++) {
        size_t j = 0;
        while (j < needle &&
               field_fold[(unsigned char)text[start + j]] == field_fold[(unsigned char)search[j]])
            j++;
        if (j == needle)
            return true;
    }
    return false;
}

// Returns the length without the terminator, or 0 with nothing written when room is too small.
size_t format_field_line(char *out, size_t room, int n, const char *name, const char *text,
                         size_t length)
{
    size_t name_length = strlen(name);
    // Right-aligns names to 16 columns: a 5-letter name gets 11 spaces, a longer one none.
    size_t pad = name_length < 16 ? 16 - name_length : 0;
    // "-200:" number ":" pad name ": " text CR LF and the terminator.
    if (5 + 11 + 1 + pad + name_length + 2 + length + 3 > room)
        return 0;
    char *start = out;
    memcpy(out, "-200:", 5);
    out += 5;
    char digits[12];
    int count = 0;
    // Negated as unsigned, because the lowest int has no positive counterpart.
    unsigned value = n < 0 ? 0u - (unsigned)n : (unsigned)n;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    if (n < 0)
        *out++ = '-';
    while (count)
        *out++ = digits[--count];
    *out++ = ':';
    memset(out, ' ', pad);
    out += pad;
    memcpy(out, name, name_length);
    out += name_length;
    *out++ = ':';
    *out++ = ' ';
    memcpy(out, text, length);
    out += length;
    *out++ = '\r';
    *out++ = '\n';
    *out = '\0';
    return (size_t)(out - start);
}

int send_field_line_n(net_conn *conn, int n, const char *name, const char *text, size_t length)
{
    // An empty field sends no line and returns 1.
    if (!length)
        return 1;
    char line[512];
    if (format_field_line(line, sizeof line, n, name, text, length))
        return net_write(conn, line);
    size_t name_length = strlen(name);
    int pad = name_length < 16 ? (int)(16 - name_length) : 0;
    return net_printf(conn, "-200:%d:%*s%s: %.*s\r\n", n, pad, "", name, (int)length, text);
}

int send_field_line(net_conn *conn, int n, const char *name, const char *text)
{
    return send_field_line_n(conn, n, name, text, strlen(text));
}
