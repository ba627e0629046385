// The eight fields of the PH service, the parsing of field lists and the matching of texts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ph/abook_record.h"

struct net_conn;

enum {
    FIELD_PUBLIC = 0x01,
    FIELD_LOOKUP = 0x02,
    FIELD_UNIQUE = 0x04,
    FIELD_INDEXED = 0x08,
    FIELD_DEFAULT = 0x10,
};

struct field_def {
    const char *name;        // as clients use it
    const char *description; // reported by FIELDS
    uint32_t flags;          // reported by FIELDS only
    int32_t max_length;      // reported by FIELDS as "max"; not enforced
    int abook_text;          // which text of an address book record (abook_record.h)
};

#define FIELD_COUNT 8
// Row n (1-based) has the bit 1 << (n - 1) in a field_mask. Constant data, so that tables made
// from it are built at compile time.
inline constexpr field_def field_table[FIELD_COUNT] = {
    {"name", "Familiar name", 0x1F, 40, ABOOK_NAME},
    {"department", "User's department or company", 0x13, 40, ABOOK_DEPARTMENT},
    {"address", "Street or delivery address", 0x13, 60, ABOOK_ADDRESS},
    {"postal", "Postal address", 0x13, 60, ABOOK_POSTAL},
    {"phone", "Contact telephone number", 0x13, 24, ABOOK_PHONE},
    {"fax", "Contact facsimile number", 0x13, 24, ABOOK_FAX},
    {"email", "Electronic mail address", 0x13, 100, ABOOK_EMAIL},
    {"other", "Other related information", 0x13, 80, ABOOK_OTHER},
};

// The row of a field name (ASCII case ignored, whole name), or -1.
int field_lookup(const char *name, size_t length);
// Words separated by blanks and tabs; a word beginning with a double quote runs to the next
// double quote (blanks included, a backslash takes the next character as it is); an unclosed
// quoted word ends the list unused. Returns the bits of the words that name fields, 0 for none.
uint32_t parse_field_list(const char *text);
// Whether search occurs in text, ASCII letters compared without case; an empty search is never
// found.
bool field_contains(const char *text, const char *search);
// Sends "-200:n:" + blanks so that the name ends in column 16 after it + "name: text\r\n"; an
// empty text sends nothing and gives 1. Otherwise the write's result.
int send_field_line(net_conn *conn, int n, const char *name, const char *text);
// The same for a text of a given length (not terminated), as it lies in a record.
int send_field_line_n(net_conn *conn, int n, const char *name, const char *text, size_t length);
// Builds that line into out (room bytes, terminator included); returns its length, or 0 when it
// does not fit.
size_t format_field_line(char *out, size_t room, int n, const char *name, const char *text,
                         size_t length);

// ASCII letters folded to lower case, every other byte unchanged.
struct field_fold_table {
    unsigned char bytes[256];
    constexpr field_fold_table() : bytes()
    {
        for (int c = 0; c < 256; c++)
            bytes[c] = (unsigned char)((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c);
    }
    unsigned char operator[](unsigned char c) const { return bytes[c]; }
};
inline constexpr field_fold_table field_fold{};
