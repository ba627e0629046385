// A step of a scan, which finds the hits of a run of records and formats them into a piece, and
// a run of steps over a mapping sent as it goes.
#pragma once

#include "ph/book_view.h"
#include "ph/query_reply.h"
#include "ph/query_scan.h"

namespace query_internal {

// One step of a scan: up to STEP_RECORDS records from first on, their hits added to out (which
// has room for HIT_MAX bytes per record). The records lie in a mapping or a read buffer; the
// scanners read up to 31 bytes past a record, which the last record of a mapping may not have,
// so that one is scanned from a copy. Nothing here allocates or locks: a fault in reading the
// mapping may end it at any byte, and out->fill then still ends at a whole hit.
struct scan_step {
    const scan_plan *plan;
    const unsigned char *records;
    size_t first, count;
    size_t total; // records of the mapping; SIZE_MAX for a read buffer
    piece *out;
    int number;   // of the step's first hit when the lines are numbered here; else 0
    size_t added; // hits added
};

void run_step(void *context);
// A step over a mapping runs guarded: a book truncated under the scan raises a fault past its
// new end, which ends the step (false) instead of the server.
bool guarded_step(scan_step *step, const unsigned char *view, uint64_t view_size);

// Records [from, end) of a mapping of total records, in steps, each step's piece sent before
// the next step. false when a write failed; *cut when the book was cut short under the scan.
bool scan_range_alone(const scan_plan &plan, const book_view *view, size_t from, size_t end,
                      size_t total, reply_writer *reply, unsigned char *piece_bytes, bool *cut);

} // namespace query_internal
