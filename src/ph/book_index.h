// The derived index of one version of the address book: for each of the record's eight texts,
// the records whose folded text holds each trigram.
//
//   place p (name, department, ... email), key = class(b0) << 12 | class(b1) << 6 | class(b2)
//     keys[k]    sorted keys that occur       first[hi]  the first k with keys[k] >> 6 >= hi
//     counts[k]  records holding key k        starts[k]  where its postings start in bytes
//     bytes      postings: the gaps between record numbers (+1), 7 bits a byte, high bit "more"
//
// A byte's class folds ASCII case as the scan does; letters, digits and the usual punctuation
// each have a class of their own and the other bytes share 15. Two trigrams of one class share
// their postings, so an index only ever names too many records, never too few: every record it
// names is checked with the scan's own matching, and what the index changes is what a query
// costs, never what it answers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "ph/query_scan.h"

namespace query_internal {

struct book_index;

// The shortest search text the index can narrow down.
constexpr size_t INDEX_TERM_MIN = 3;

// The index of count records (458 bytes each, from records on), or null: stop became true,
// the index would take more than bound bytes (*over_bound), memory ran out, or a fault cut
// the reading short (a book truncated under it). Reads the records under a guard, so the
// records may be a mapping. counters, when not null, is INDEX_COUNTERS_BYTES of zeroes, and
// zeroes again afterwards: a builder that keeps one saves clearing 4 MiB per build.
constexpr size_t INDEX_COUNTERS_BYTES = 4u << 20;
book_index *index_build(const unsigned char *records, size_t count, uint64_t bound,
                        const std::atomic<bool> *stop, bool *over_bound, uint32_t *counters);
void index_free(book_index *index);
// Bytes the index holds, and the records it covers.
uint64_t index_memory(const book_index *index);
size_t index_records(const book_index *index);

// The records (ascending) that may satisfy the plan: those whose texts hold every trigram of
// its most selective term. False when the index cannot narrow the plan down: no term of
// INDEX_TERM_MIN bytes or more, a term that would leave more than a quarter of the records, or
// no memory for the list. The list is freed with index_candidates_free.
struct index_candidates {
    uint32_t *records;
    size_t count;
};
bool index_lookup(const book_index *index, const scan_plan &plan, index_candidates *out);
void index_candidates_free(index_candidates *candidates);

} // namespace query_internal
