// The query engine: answers a QUERY command from the address book file.
//
// Every query opens the file named by the addressbook setting, scans all of its records and
// closes it again, so a change made by the maintaining program is seen by the next query. The
// file is read in large blocks of whole records; nothing is cached or indexed between queries.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct net_conn;

#define QUERY_TEXT_MAX 4095
#define QUERY_TERMS_MAX 10

struct query_term {
    const char *text; // search text (terminated, inside the caller's work buffer)
    size_t length;
    int field;        // row of the field table, or -1: name, else email, else other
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

// The engine's search: whether search (search_length bytes, no zero byte among them) occurs in
// the text of a place of size bytes, which ends at its first zero byte or at the end of the
// place, with ASCII letters compared without case. The place must stay readable 31 bytes past
// its end. The same answer as field_contains, found faster.
bool query_search(const unsigned char *text, size_t size, const char *search,
                  size_t search_length);

// Answers one query (the text after QUERY, leading white space skipped). 1 when the session may
// go on, 0 when a write failed.
int run_query(net_conn *conn, const char *query);
