// The record scanners: a search text prepared once per query as a needle, the scanners that look
// for it in runs of records.
#pragma once

#include "ph/query_internal.h"
#include "ph/query_parse.h"

namespace query_internal {

// A search text folded once, with what the record scan compares. The scan looks at runs of
// adjacent places as one region (other and email lie side by side), takes every position where
// the first and the last byte of the needle both fit as a candidate, and checks the candidates
// exactly: inside one place, before that place's terminator, and the middle bytes.
struct needle {
    unsigned char folded[QUERY_TEXT_MAX + 1];
    size_t length;
    unsigned char first, last;       // folded
    unsigned char first_or, last_or; // 0x20 when that byte is a letter: compare (byte | 0x20)
    struct span {
        int offset, size;
    };
    span places[3]; // in record order
    int place_count;
    span regions[3]; // runs of adjacent places; size counts the positions a match may start at
    int region_count;
    // The block scan's pieces of a record, place by place: where each starts, and which of
    // its lanes are positions a match may start at. group_end[g] ends the pieces of place g.
    int chunk_count;
    int group_count;
    int group_end[3];
    int chunk_offsets[CHUNKS_MAX];
    unsigned char chunk_valid[CHUNKS_MAX][32];
};

using candidate_finder = size_t (*)(const unsigned char *, size_t, const needle *, uint16_t *);
using record_checker = bool (*)(const unsigned char *, const needle *);

struct scanner {
    const char *name;
    int width; // of the first pass's pieces
    candidate_finder candidates;
    record_checker check;
};

// One query's plan.
struct scan_plan {
    needle needles[QUERY_TERMS_MAX];
    int terms;
    int lead;
    scanner scan;
    uint32_t mask;
};

// A term's needle, and its pieces for a first pass of the given width.
void prepare_needle(needle *n, const query_term &term);
void plan_chunks(needle *n, int width);
// The scanner chosen now (the default one, at the first call).
const scanner &pick_scanner();

// The indices of the records of a run that satisfy every needle; returns their count (at most
// STEP_RECORDS records). The lead needle's first pass narrows the run down; each record left is
// then checked exactly against every needle.
size_t scan_records(const scan_plan &plan, const unsigned char *records, size_t count,
                    uint16_t *found);

// The scanners by index, the choice of one by name, and the search of one text (query_engine.h).
const char *scanner_name(int index);
int select_scanner(const char *name);
bool search_text(const unsigned char *text, size_t size, const char *search, size_t search_length);

} // namespace query_internal
