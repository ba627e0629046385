// The parallel scan of a large book: the worker pool, its idle workers woken one per free slot,
// and the budget that bounds the pieces of reply formatted ahead of their send.
#pragma once

#include "ph/query_step.h"

namespace query_internal {

// A book this large is scanned by many threads.
bool worth_parallel(uint64_t size);
// A scan of a view by the worker pool and the query's own thread; false when a write failed.
// *done is false when it could not start, and the one-thread scan answers instead.
bool scan_view_parallel(const scan_plan &plan, const book_view *view, size_t total,
                        reply_writer *reply, unsigned char *piece_bytes, bool *done);

// The pool and the budget of the parallel scans (query_engine.h).
int pool_start(int workers);
int pool_stop(DWORD timeout_ms);
int pool_size();
void set_parallel_threshold(size_t bytes);
void set_piece_budget(size_t bytes);
size_t pieces_held_now();

} // namespace query_internal
