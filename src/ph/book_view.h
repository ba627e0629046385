// The book's view: one shared read-only mapping of the address book's current version, kept
// while its identity holds, and the report of a book that cannot be read.
#pragma once

#include <atomic>

#include "ph/query_internal.h"
#include "platform/kernel/kernel.h"

namespace query_internal {

struct book_index;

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
    // The index of this version once it is built (book_index.h). index_users counts 1 while it
    // is attached and 1 for each query using it; the last one frees it, so a view that stops
    // being the current one lets its index go as soon as no query uses it, although idle
    // sessions may keep the view itself.
    std::atomic<book_index *> index;
    std::atomic<int> index_users;
    std::atomic<bool> index_attached;
    std::atomic<bool> index_asked; // a build of this version has been asked for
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
// The view's index for one query (null when it has none), given back with view_index_leave.
book_index *view_index_enter(book_view *view);
void view_index_leave(book_view *view);
// Gives the view its index when it is still the current version: false (the index is not
// taken) otherwise. view_index_detach lets it go once no query uses it.
bool view_index_attach(book_view *view, book_index *index);
void view_index_detach(book_view *view);
// A view of the current version, for a build of its index (null when none); release_view ends it.
book_view *current_view_taken();
// A book that cannot be opened is told once, and again only after it has been read in between.
void book_opened();
void book_failed(const char *path, int error);

} // namespace query_internal
