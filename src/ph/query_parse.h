// The parse of a QUERY command's text: its terms and its RETURN list.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define QUERY_TEXT_MAX 4095
#define QUERY_TERMS_MAX 10

struct query_term {
    const char *text; // search text (terminated, inside the caller's work buffer)
    size_t length;
    int field; // row of the field table, or -1: name, else email, else other
};

struct parsed_query {
    query_term terms[QUERY_TERMS_MAX];
    int count;
    uint32_t return_mask; // 0: every field
};

// Splits work (a writable copy of the query, changed in place) into terms and the RETURN list.
// Terms end at a blank or tab; a term with "=" is field=text (qualified when the field exists);
// the word RETURN starts the return list; after nine terms the rest is one tenth term. A search
// text that begins with a double quote runs to the next double quote, blanks included, with a
// backslash taking the next character as it is, and is searched without its quotes; an unclosed
// quote takes the rest of the line.
void parse_query(char *work, parsed_query *query);
