// The background build of the book's index: one thread, one version asked for at a time (a
// newer ask replaces an older one not begun), the build stopped between blocks of records when
// the service stops.
#include "ph/index_builder.h"

#include <time.h>

#include <atomic>

#include "config/settings.h"
#include "ph/book_index.h"
#include "ph/status_lines.h"
#include "support/tagged_alloc.h"

namespace query_internal {

namespace {

constexpr DWORD SETTLE_MS = 2000;
std::atomic<DWORD> settle_ms{SETTLE_MS};
std::atomic<bool> use_index{true};

// Under the engine's lock: the thread, and the view waiting for its build (one user of it).
struct index_builder {
    HANDLE thread;
    HANDLE wake;
    // build_for also passes this flag's address to index_build, so setting it ends a build under
    // way as well as the loop in builder_main.
    std::atomic<bool> ending;
    // Whoever takes this pointer out under the lock sets it to null and then owes the view one
    // release_view.
    book_view *wanted;
};
index_builder builder_state = {nullptr, nullptr, {false}, nullptr};
bool builder_running = false; // under the engine's lock

int64_t now_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

bool settled(const PLATFORM_FILE_IDENTITY &identity)
{
    // A change time in the future gives a negative age and counts as unsettled, even with a settle
    // time of 0. With the default, 2000 ms * 1000000 makes the age needed 2,000,000,000 ns.
    int64_t age = now_ns() - identity.changed_ns;
    return age >= (int64_t)settle_ms.load(std::memory_order_relaxed) * 1000000;
}

void build_for(book_view *view, uint64_t bound, uint32_t *counters)
{
    // Whole records only: the division drops a partial record at the end. index_ask has already
    // turned away a book no longer than its header, so the subtraction leaves something to divide.
    size_t count = (size_t)((view->size - ABOOK_HEADER_SIZE) / ABOOK_RECORD_SIZE);
    DWORD start = GetTickCount();
    bool over = false;
    book_index *index = index_build(view->bytes + ABOOK_HEADER_SIZE, count, bound,
                                    &builder_state.ending, &over, counters);
    // Unsigned subtraction, so the duration stays right when the tick count wraps during the
    // build.
    DWORD took = GetTickCount() - start;
    if (over)
        status_print("The address book's index would need more than Index_memory (%u MiB); "
                     "queries scan it.\n",
                     (unsigned)(bound >> 20));
    if (!index)
        return;
    // Read before the attach, because on success the index goes with the view and is no longer
    // freed here.
    uint64_t memory = index_memory(index);
    if (!view_index_attach(view, index)) {
        index_free(index); // the book changed meanwhile
        return;
    }
    status_print("Address book indexed: %zu records, %.1f MiB, in %u ms.\n", count,
                 (double)memory / (1024.0 * 1024.0), (unsigned)took);
}

DWORD builder_main(LPVOID)
{
    // Kept for the thread's life: a book replaced often is indexed often.
    uint32_t *counters =
        (uint32_t *)ama_alloc_zeroed((uint32_t)INDEX_COUNTERS_BYTES, AMA_TAG_QUERY_INDEX);
    while (!builder_state.ending.load()) {
        // The wait's result is not looked at: a wake and a timeout both lead to a look at wanted,
        // and a round that finds none starts over.
        WaitForSingleObject(builder_state.wake, 1000);
        engine_enter();
        book_view *view = builder_state.wanted;
        builder_state.wanted = nullptr;
        engine_leave();
        if (!view)
            continue;
        uint64_t bound = settings_index_memory();
        if (bound && !builder_state.ending.load())
            build_for(view, bound, counters);
        // Gives back the user index_ask added. index_asked stays set whatever the build gave, so a
        // version whose index exceeded the bound is not queued again by later queries.
        release_view(view);
    }
    ama_free(counters);
    return 0;
}

} // namespace

void index_ask(book_view *view)
{
    if (view->index_asked.load(std::memory_order_relaxed) || !settled(view->identity) ||
        !settings_index_memory() || view->size <= ABOOK_HEADER_SIZE)
        return;
    // Several queries may pass the relaxed look above together; the exchange lets one of them
    // through, so a view is queued once.
    if (view->index_asked.exchange(true))
        return;
    engine_enter();
    book_view *older = nullptr;
    if (builder_running) {
        older = builder_state.wanted;
        // The builder's own user, counted under the lock before the pointer is published, keeps
        // the view alive after the asking query has let go of it.
        view->users++;
        builder_state.wanted = view;
    } else {
        view->index_asked.store(false); // asked again once the builder runs
    }
    bool wake = builder_running;
    engine_leave();
    if (wake)
        SetEvent(builder_state.wake);
    if (older) {
        // The replaced view was not built, so it may be asked for again. The flag is cleared
        // before the release, after which the view may be gone.
        older->index_asked.store(false);
        release_view(older);
    }
}

int index_builder_start()
{
    // Under the lock from the look to the start: starts that meet make one thread.
    engine_enter();
    bool started = builder_running;
    if (!started) {
        builder_state.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        // Cleared before the thread exists; left set by an earlier stop, it would end the new
        // thread's loop at once.
        builder_state.ending.store(false);
        builder_state.wanted = nullptr;
        builder_state.thread = builder_state.wake
                                   ? CreateThread(nullptr, 65536, builder_main, nullptr, 0, nullptr)
                                   : nullptr;
        started = builder_running = builder_state.thread != nullptr;
        if (!started && builder_state.wake) {
            CloseHandle(builder_state.wake);
            builder_state.wake = nullptr;
        }
    }
    engine_leave();
    return started ? 1 : 0;
}

int index_builder_stop(DWORD timeout_ms)
{
    engine_enter();
    bool running = builder_running;
    // Cleared in the same locked step that takes the waiting view, so a later index_ask cannot
    // leave a view behind that nobody would release.
    builder_running = false;
    book_view *wanted = builder_state.wanted;
    builder_state.wanted = nullptr;
    engine_leave();
    if (wanted) {
        wanted->index_asked.store(false);
        release_view(wanted);
    }
    if (!running)
        return 1;
    // Set before the wake, so that the woken thread finds it when it tests its loop again.
    builder_state.ending.store(true);
    SetEvent(builder_state.wake);
    if (WaitForSingleObject(builder_state.thread, timeout_ms) != WAIT_OBJECT_0)
        return 0; // the thread stays, and so must the module
    CloseHandle(builder_state.thread);
    CloseHandle(builder_state.wake);
    builder_state.thread = nullptr;
    builder_state.wake = nullptr;
    return 1;
}

int index_build_current()
{
    // Runs beside the builder without touching wanted or index_asked. It passes no ending flag, so
    // a stop does not cut this build short, and no counters buffer.
    book_view *view = current_view_taken();
    bool ready = view && view->index_attached.load();
    if (view && !ready && view->size > ABOOK_HEADER_SIZE) {
        size_t count = (size_t)((view->size - ABOOK_HEADER_SIZE) / ABOOK_RECORD_SIZE);
        bool over = false;
        book_index *index = index_build(view->bytes + ABOOK_HEADER_SIZE, count,
                                        settings_index_memory(), nullptr, &over, nullptr);
        ready = index && view_index_attach(view, index);
        if (index && !ready)
            index_free(index);
    }
    release_view(view);
    return ready ? 1 : 0;
}

void index_set_settle(long ms)
{
    settle_ms.store(ms < 0 ? SETTLE_MS : (DWORD)ms);
}

void index_set_use(bool use)
{
    use_index.store(use);
}

bool index_in_use()
{
    return use_index.load(std::memory_order_relaxed);
}

} // namespace query_internal
