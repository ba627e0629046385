// Layout of the address book file, shared by the query engine and the abook tool.
//
//   offset 0      128-byte header, never read
//   offset 128    458-byte records, one after another; a shorter tail is not a record
//
// Each text starts at its offset and ends at its first zero byte or at the end of its place.
#pragma once

#include <stddef.h>

enum {
    ABOOK_HEADER_SIZE = 128,
    ABOOK_RECORD_SIZE = 458,
};

// Places of the eight texts inside one record, in record order (other comes before email).
struct abook_place {
    const char *field; // field name as the PH service knows it
    int offset;        // from the start of the record
    int size;          // bytes of the place
};

enum abook_text {
    ABOOK_NAME,
    ABOOK_DEPARTMENT,
    ABOOK_ADDRESS,
    ABOOK_POSTAL,
    ABOOK_PHONE,
    ABOOK_FAX,
    ABOOK_OTHER,
    ABOOK_EMAIL,
    ABOOK_TEXT_COUNT
};

inline constexpr abook_place abook_places[ABOOK_TEXT_COUNT] = {
    {"name", 2, 40},    {"department", 42, 52}, {"address", 94, 60}, {"postal", 154, 60},
    {"phone", 214, 24}, {"fax", 238, 24},       {"other", 262, 80},  {"email", 342, 116},
};

static_assert(abook_places[ABOOK_EMAIL].offset + abook_places[ABOOK_EMAIL].size ==
                  ABOOK_RECORD_SIZE,
              "the email place ends the record");
