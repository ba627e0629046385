// The background build of the book's index: a query that meets a version of the book without
// an index asks for one, and one builder thread (started and joined with the scan workers)
// builds it from that version's mapping and attaches it to that view.
#pragma once

#include "ph/book_view.h"
#include "platform/kernel/kernel.h"

namespace query_internal {

// Asks for an index of the view's version when it has none yet, memory is allowed for one
// (the Index_memory setting) and the book has settled: its change time is at least the settle
// time old, so a file still being written in place is never indexed half-written. Cheap when
// there is nothing to ask: one flag of the view.
void index_ask(book_view *view);

// The builder thread: started with the scan workers, stopped and joined with them. Stop gives 0
// when the thread did not end within timeout_ms.
int index_builder_start();
int index_builder_stop(DWORD timeout_ms);

// Builds the current version's index on this thread, whatever its age (tests); 1 when it has one.
int index_build_current();
// Milliseconds a book's change time must lie in the past (below 0: the default, 2,000).
void index_set_settle(long ms);
// Whether queries take their candidates from an index (the scan answers otherwise).
void index_set_use(bool use);
bool index_in_use();

} // namespace query_internal
