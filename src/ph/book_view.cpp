// The book's view: one shared read-only mapping of the address book's current version, kept
// while its identity holds, and the report of a book that cannot be read.
#include "ph/book_view.h"

#include <string.h>

#include <atomic>

#include "ph/status_lines.h"
#include "support/tagged_alloc.h"

namespace query_internal {

namespace {

book_view *current_view = nullptr;

// Told once, and again only after the book has been read in between.
std::atomic<uint8_t> book_failing{0};

} // namespace

bool same_identity(const PLATFORM_FILE_IDENTITY &a, const PLATFORM_FILE_IDENTITY &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns && a.regular == b.regular;
}

void release_view(book_view *view)
{
    if (!view)
        return;
    engine_enter();
    bool last = --view->users == 0;
    engine_leave();
    if (last) {
        platform_view_unmap(view->bytes, view->size);
        ama_free(view);
    }
}

book_view *matching_view(const PLATFORM_FILE_IDENTITY &identity)
{
    engine_enter();
    book_view *view = current_view;
    if (view && same_identity(view->identity, identity))
        view->users++;
    else
        view = nullptr;
    engine_leave();
    return view;
}

book_view *map_view(int file, const PLATFORM_FILE_IDENTITY &identity)
{
    book_view *view = (book_view *)ama_alloc((uint32_t)sizeof(book_view), AMA_TAG_QUERY_VIEW);
    if (!view)
        return nullptr;
    view->bytes = (const unsigned char *)platform_view_map(file, identity.size);
    if (!view->bytes) {
        ama_free(view);
        return nullptr;
    }
    view->identity = identity;
    view->size = identity.size;
    view->users = 2; // this query and the current-view slot
    engine_enter();
    book_view *old = current_view;
    if (old && same_identity(old->identity, identity)) {
        // Queries that met the new version at once each mapped it: one mapping is kept.
        old->users++;
        engine_leave();
        platform_view_unmap(view->bytes, view->size);
        ama_free(view);
        return old;
    }
    current_view = view;
    engine_leave();
    release_view(old);
    return view;
}

void release_current_view()
{
    engine_enter();
    book_view *view = current_view;
    current_view = nullptr;
    engine_leave();
    release_view(view);
}

void book_opened()
{
    book_failing.store(0, std::memory_order_relaxed);
}

void book_failed(const char *path, int error)
{
    if (book_failing.exchange(1) != 0)
        return;
    char reason[128];
    const char *text = strerror_r(error, reason, sizeof reason);
    status_print("Address book %s cannot be read: %s.\n", path, text);
}

} // namespace query_internal
