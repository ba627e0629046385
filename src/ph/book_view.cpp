// The book's view: one shared read-only mapping of the address book's current version, kept
// while its identity holds, and the report of a book that cannot be read.
#include "ph/book_view.h"

#include <string.h>

#include <atomic>
#include <new>

#include "ph/book_index.h"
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
        // No query holds the view, so none uses its index either.
        if (view->index_attached.load())
            index_free(view->index.load());
        platform_view_unmap(view->bytes, view->size);
        view->~book_view();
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
    void *block = ama_alloc((uint32_t)sizeof(book_view), AMA_TAG_QUERY_VIEW);
    if (!block)
        return nullptr;
    book_view *view = new (block) book_view{};
    view->bytes = (const unsigned char *)platform_view_map(file, identity.size);
    if (!view->bytes) {
        view->~book_view();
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
        view->~book_view();
        ama_free(view);
        return old;
    }
    current_view = view;
    engine_leave();
    if (old)
        view_index_detach(old);
    release_view(old);
    return view;
}

void release_current_view()
{
    engine_enter();
    book_view *view = current_view;
    current_view = nullptr;
    engine_leave();
    if (view)
        view_index_detach(view);
    release_view(view);
}

book_index *view_index_enter(book_view *view)
{
    // Taken only while some holder remains: at 0 the index is being freed.
    int users = view->index_users.load(std::memory_order_acquire);
    while (users > 0 && !view->index_users.compare_exchange_weak(users, users + 1))
        ;
    return users > 0 ? view->index.load(std::memory_order_acquire) : nullptr;
}

void view_index_leave(book_view *view)
{
    if (view->index_users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        index_free(view->index.exchange(nullptr));
        view->index_attached.store(false);
    }
}

bool view_index_attach(book_view *view, book_index *index)
{
    engine_enter();
    bool current = view == current_view && !view->index_attached.load();
    if (current) {
        // The count first: a detach that sees the flag finds the attachment counted.
        view->index.store(index, std::memory_order_release);
        view->index_users.store(1, std::memory_order_release);
        view->index_attached.store(true);
    }
    engine_leave();
    return current;
}

void view_index_detach(book_view *view)
{
    // Once: the attachment's count is given back by the one who clears the flag first.
    bool attached = true;
    if (view->index_attached.compare_exchange_strong(attached, false))
        view_index_leave(view);
}

book_view *current_view_taken()
{
    engine_enter();
    book_view *view = current_view;
    if (view)
        view->users++;
    engine_leave();
    return view;
}

void book_opened()
{
    book_failing.store(0, std::memory_order_relaxed);
}

void book_failed(const char *path, int error)
{
    // The book is gone: its index goes with it (the mapping stays for the queries that hold it).
    book_view *gone = current_view_taken();
    if (gone)
        view_index_detach(gone);
    release_view(gone);
    if (book_failing.exchange(1) != 0)
        return;
    char reason[128];
    const char *text = strerror_r(error, reason, sizeof reason);
    status_print("Address book %s cannot be read: %s.\n", path, text);
}

} // namespace query_internal
