// The book's view: one shared read-only mapping of the address book's current version, kept
// while its identity holds, and the report of a book that cannot be read.
#pragma once

#include "ph/query_internal.h"
#include "platform/kernel/kernel.h"

namespace query_internal {

// The mapping of the book's current version, shared by every query. It is a view of the file's
// own pages, so a write in place that keeps the size and both times (within one tick of the
// clock) is still seen by the next query: the page cache holds the new bytes and the view shows
// the page cache. Any other change (a file renamed into place, a new size, a later time, a new
// mode or owner) gives another identity, and the next query maps the file anew; the old view
// goes when the last query that scans it ends, so one query scans one version throughout.
struct book_view {
    PLATFORM_FILE_IDENTITY identity;
    const unsigned char *bytes;
    uint64_t size;
    int users; // queries scanning it, and 1 while it is the current one; under the engine's lock
};

bool same_identity(const PLATFORM_FILE_IDENTITY &a, const PLATFORM_FILE_IDENTITY &b);
// Lets go of one user of a view; the last one unmaps it.
void release_view(book_view *view);
// The current view when the path still names its version.
book_view *matching_view(const PLATFORM_FILE_IDENTITY &identity);
// A new view of an open regular file, made the current one; null when it cannot be mapped.
book_view *map_view(int file, const PLATFORM_FILE_IDENTITY &identity);
// Gives up the current view (at unload).
void release_current_view();
// A book that cannot be opened is told once, and again only after it has been read in between.
void book_opened();
void book_failed(const char *path, int error);

} // namespace query_internal
