// A query answered from the book's index: the candidate records it names, each checked with
// the scan's own matching on a copy of the record, in file order, numbered as the scan numbers.
#pragma once

#include "ph/book_view.h"
#include "ph/query_reply.h"
#include "ph/query_scan.h"

#include <atomic>

namespace query_internal {

// Queries answered from an index since the start.
extern std::atomic<uint64_t> index_answers;

// Answers the plan from the view's index when it has one that narrows the plan down (*done);
// otherwise asks for an index of the view's version and leaves the answer to the scan
// (*done false, nothing sent). false when a write failed.
bool scan_indexed(const scan_plan &plan, book_view *view, size_t total, reply_writer *reply,
                  unsigned char *piece_bytes, bool *done);

} // namespace query_internal
