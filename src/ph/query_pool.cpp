// The parallel scan of a large book: the worker pool, its idle workers woken one per free slot,
// and the budget that bounds the pieces of reply formatted ahead of their send.
#include "ph/query_pool.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "support/tagged_alloc.h"

namespace query_internal {

namespace {

// ---- many threads -------------------------------------------------------------------------------
// A large book is cut into chunks of CHUNK_RECORDS records. The pool's workers and the query's
// own thread take chunks in file order; each chunk is scanned and formatted into a piece of its
// own, and the query's thread sends the pieces in file order as they are done. At most `window`
// chunks are taken ahead of the one sent next, so a query holds at most window pieces, each at
// most CHUNK_RECORDS * HIT_MAX bytes (1.3 MiB; a selective query's pieces stay at their first
// 16 KiB): with a window of 32, 41 MiB for a query that returns every field of every record,
// about 0.5 MiB for a typical one.
//
// Pieces formatted ahead of their send are held in memory, and a client that does not read
// would let its query hold all of them: every parallel scan shares one budget for its pieces.
// A worker takes a chunk only while its scan holds less than its fair share (the budget over
// the scans running) and all of them less than the budget; a scan over its share formats its
// next chunk on the query's own thread, straight into the reply as the one-thread scan does,
// so a query whose client does not read waits for its own send before it formats more.
constexpr size_t PIECE_BUDGET = 64u * 1024 * 1024;
std::atomic<size_t> piece_budget{PIECE_BUDGET};
// A sent piece larger than this is given back rather than kept for the slot's next chunk.
constexpr size_t PIECE_KEEP = 64 * 1024;

std::atomic<size_t> pieces_held{0}; // bytes of the pieces of every parallel scan
std::atomic<int> scans_running{0};

enum { SLOT_EMPTY, SLOT_BUSY, SLOT_DONE };

struct chunk_slot {
    std::atomic<int> state;
    piece out;
    bool cut;     // the book ended under the scan: the reply ends after it
    bool no_room; // memory ran out for the piece: the query's thread scans the chunk again
};

struct parallel_scan {
    const scan_plan *plan;
    const book_view *view;
    size_t total; // records
    size_t chunk_count;
    size_t window;
    std::atomic<size_t> next;    // next chunk to take
    std::atomic<size_t> sent;    // chunks sent; chunk c may be taken while c < sent + window
    std::atomic<bool> abandoned; // the query's thread is leaving: take nothing more
    std::atomic<bool> waiting;   // the query's thread waits for chunk_done
    std::atomic<size_t> held;    // bytes of this scan's pieces
    std::atomic<bool> refused;   // a worker found the scan over its share
    int helpers;                 // workers inside this scan; under the pool's lock
    HANDLE chunk_done;           // set whenever a chunk is done
    chunk_slot slots[WINDOW_MAX];
};

// Whether the scan may have one more piece formatted ahead of its send.
bool within_share(const parallel_scan *scan)
{
    int running = scans_running.load(std::memory_order_relaxed);
    size_t budget = piece_budget.load(std::memory_order_relaxed);
    size_t share = budget / (size_t)(running > 0 ? running : 1);
    return scan->held.load(std::memory_order_relaxed) < share &&
           pieces_held.load(std::memory_order_relaxed) < budget;
}

// A chunk to scan into its slot: within the window, and within the scan's share of the budget.
bool take_chunk(parallel_scan *scan, size_t *chunk)
{
    size_t c = scan->next.load();
    for (;;) {
        if (scan->abandoned.load() || c >= scan->chunk_count ||
            c >= scan->sent.load(std::memory_order_acquire) + scan->window)
            return false;
        if (!within_share(scan)) {
            scan->refused.store(true, std::memory_order_relaxed);
            return false;
        }
        if (scan->next.compare_exchange_weak(c, c + 1)) {
            *chunk = c;
            return true;
        }
    }
}

// Makes room for one more step in a piece (outside any guarded step: it may allocate); what it
// grows by counts against the budget.
bool piece_room(parallel_scan *scan, piece *out)
{
    size_t need = out->fill + STEP_RECORDS * HIT_MAX;
    if (need <= out->capacity)
        return true;
    size_t grown = out->capacity ? out->capacity * 2 : 16 * 1024;
    while (grown < need)
        grown *= 2;
    void *bytes = ama_resize(out->bytes, (uint32_t)grown, AMA_TAG_QUERY_PARALLEL);
    if (!bytes)
        return false;
    scan->held.fetch_add(grown - out->capacity, std::memory_order_relaxed);
    pieces_held.fetch_add(grown - out->capacity, std::memory_order_relaxed);
    out->bytes = (unsigned char *)bytes;
    out->capacity = grown;
    return true;
}

// Gives a piece's memory back to the budget.
void piece_free(parallel_scan *scan, piece *out)
{
    scan->held.fetch_sub(out->capacity, std::memory_order_relaxed);
    pieces_held.fetch_sub(out->capacity, std::memory_order_relaxed);
    ama_free(out->bytes);
    *out = {nullptr, 0, 0};
}

void do_chunk(parallel_scan *scan, size_t chunk)
{
    chunk_slot &slot = scan->slots[chunk % scan->window];
    slot.state.store(SLOT_BUSY, std::memory_order_relaxed);
    slot.out.fill = 0;
    slot.cut = false;
    slot.no_room = false;
    const unsigned char *records = scan->view->bytes + ABOOK_HEADER_SIZE;
    size_t end = (chunk + 1) * CHUNK_RECORDS;
    if (end > scan->total)
        end = scan->total;
    for (size_t first = chunk * CHUNK_RECORDS; first < end; first += STEP_RECORDS) {
        if (!piece_room(scan, &slot.out)) {
            slot.no_room = true;
            break;
        }
        scan_step step = {
            scan->plan,  records,   first, end - first < STEP_RECORDS ? end - first : STEP_RECORDS,
            scan->total, &slot.out, 0,     0};
        if (!guarded_step(&step, scan->view->bytes, scan->view->size)) {
            slot.cut = true;
            break;
        }
    }
    slot.state.store(SLOT_DONE, std::memory_order_seq_cst);
    // Only a waiting query's thread needs the event: setting it for every chunk costs a wake-up
    // of nobody, under the event's lock.
    if (scan->waiting.load(std::memory_order_seq_cst))
        SetEvent(scan->chunk_done);
}

// The worker pool: created when the service starts, joined when it stops. A worker with
// nothing to take waits on an event of its own and is listed as idle; each slot that frees in
// a scan wakes exactly one idle worker (a new scan as many as it has chunks to hand out), so
// a slot never waits for a worker's time-out and no worker is woken for nothing.
struct worker_pool {
    HANDLE *threads;
    HANDLE *wakes; // auto reset, one per worker
    int count;
    std::atomic<bool> ending;
    int idle[64]; // workers waiting on their wake event; under the engine's lock
    int idle_count;
    parallel_scan *scans[64]; // published scans; under the engine's lock
    int scan_count;
    unsigned round;
};

struct worker_start {
    worker_pool *pool;
    int index;
};

worker_pool *pool = nullptr; // changed only by the service's start and stop

// Read without the lock by a query's thread when a slot frees: workers between counting
// themselves as looking and sleeping, and workers listed as idle (changed under the lock).
std::atomic<int> workers_looking{0};
std::atomic<int> workers_idle{0};

// A published scan with a chunk that may be taken now, joined as a helper; under the engine's lock.
parallel_scan *find_scan(worker_pool *p)
{
    for (int i = 0; i < p->scan_count; i++) {
        parallel_scan *scan = p->scans[(p->round + (unsigned)i) % (unsigned)p->scan_count];
        size_t c = scan->next.load();
        if (!scan->abandoned.load() && c < scan->chunk_count &&
            c < scan->sent.load(std::memory_order_seq_cst) + scan->window && within_share(scan)) {
            p->round++;
            scan->helpers++;
            return scan;
        }
    }
    return nullptr;
}

// Wakes up to n idle workers, one each; under the engine's lock.
void wake_idle(worker_pool *p, size_t n)
{
    for (; n && p->idle_count; n--)
        SetEvent(p->wakes[p->idle[--p->idle_count]]);
    workers_idle.store(p->idle_count, std::memory_order_seq_cst);
}

// Takes a worker off the idle list (it woke by its time-out); under the engine's lock.
void unlist_idle(worker_pool *p, int index)
{
    for (int i = 0; i < p->idle_count; i++) {
        if (p->idle[i] == index) {
            p->idle[i] = p->idle[--p->idle_count];
            workers_idle.store(p->idle_count, std::memory_order_seq_cst);
            return;
        }
    }
}

// How long an idle worker sleeps before it looks again on its own: only a safety net, as every
// freed slot wakes one.
constexpr DWORD WORKER_NAP_MS = 1000;

DWORD worker_main(LPVOID arg)
{
    worker_start start = *(worker_start *)arg;
    ama_free(arg);
    worker_pool *p = start.pool;
    while (!p->ending.load()) {
        // Counted as looking before the scans are looked at: a slot freed meanwhile is then
        // seen either here or by the query's thread, which wakes an idle worker for it.
        workers_looking.fetch_add(1, std::memory_order_seq_cst);
        engine_enter();
        parallel_scan *scan = find_scan(p);
        if (!scan) {
            p->idle[p->idle_count++] = start.index;
            workers_idle.store(p->idle_count, std::memory_order_seq_cst);
        }
        engine_leave();
        workers_looking.fetch_sub(1, std::memory_order_seq_cst);
        if (!scan) {
            if (WaitForSingleObject(p->wakes[start.index], WORKER_NAP_MS) != WAIT_OBJECT_0) {
                engine_enter();
                unlist_idle(p, start.index);
                engine_leave();
            }
            continue;
        }
        size_t chunk;
        while (!p->ending.load() && take_chunk(scan, &chunk))
            do_chunk(scan, chunk);
        // Under the lock: once the count is 0 the query's thread may free the scan at once.
        engine_enter();
        scan->helpers--;
        SetEvent(scan->chunk_done);
        engine_leave();
    }
    return 0;
}

void publish(parallel_scan *scan)
{
    engine_enter();
    worker_pool *p = pool;
    if (p && p->scan_count < (int)(sizeof p->scans / sizeof p->scans[0])) {
        p->scans[p->scan_count++] = scan;
        // The query's own thread takes one of the chunks open to it.
        size_t open = scan->window < scan->chunk_count ? scan->window : scan->chunk_count;
        wake_idle(p, open - 1);
    }
    engine_leave();
}

// Withdraws a scan and waits until no worker is inside it.
void withdraw(parallel_scan *scan)
{
    scan->abandoned.store(true);
    for (;;) {
        engine_enter();
        worker_pool *p = pool;
        if (p) {
            for (int i = 0; i < p->scan_count; i++) {
                if (p->scans[i] == scan) {
                    p->scans[i] = p->scans[--p->scan_count];
                    break;
                }
            }
        }
        int helpers = scan->helpers;
        engine_leave();
        if (!helpers)
            return;
        WaitForSingleObject(scan->chunk_done, 10);
    }
}

// One slot of a scan has freed: one idle worker takes the chunk it opens. Busy workers take it
// themselves after their chunk, so with none idle (or looking) the lock is not taken.
void slot_freed()
{
    // Looking first: a worker that stopped looking has listed itself as idle by then.
    if (workers_looking.load(std::memory_order_seq_cst) == 0 &&
        workers_idle.load(std::memory_order_seq_cst) == 0)
        return;
    engine_enter();
    if (pool)
        wake_idle(pool, 1);
    engine_leave();
}

// Measured on 15 cores: from about 5 MiB a parallel scan answers one client sooner (0.51 ms
// against 1.8 ms at 5 MiB), but under 8 clients at once the one-thread scans still give more
// queries a second up to about 6 MiB, and at 8 MiB the parallel one wins both ways (0.53 ms
// against 2.4 ms; 5,500 against 3,350 queries a second). Below that the book stays in the cache
// that one core sees, and handing chunks around costs more than it saves.
size_t parallel_threshold_bytes()
{
    static const size_t threshold = [] {
        char text[32];
        DWORD n = GetEnvironmentVariableA("CORVANE_QUERY_PARALLEL_BYTES", text, sizeof text);
        return n > 0 && n < sizeof text ? (size_t)strtoull(text, nullptr, 10)
                                        : (size_t)8 * 1024 * 1024;
    }();
    return threshold;
}

std::atomic<size_t> forced_threshold{0};

} // namespace

bool worth_parallel(uint64_t size)
{
    size_t forced = forced_threshold.load(std::memory_order_relaxed);
    size_t threshold = forced ? forced : parallel_threshold_bytes();
    return size >= threshold && size - ABOOK_HEADER_SIZE >= 2 * CHUNK_RECORDS * ABOOK_RECORD_SIZE;
}

namespace {

// Chunk c, not taken by anyone, claimed by the query's own thread.
bool claim_chunk(parallel_scan *scan, size_t c)
{
    size_t expected = c;
    return scan->next.compare_exchange_strong(expected, c + 1);
}

} // namespace

bool scan_view_parallel(const scan_plan &plan, const book_view *view, size_t total,
                        reply_writer *reply, unsigned char *piece_bytes, bool *done)
{
    parallel_scan *scan =
        (parallel_scan *)ama_alloc((uint32_t)sizeof(parallel_scan), AMA_TAG_QUERY_PARALLEL);
    HANDLE chunk_done = scan ? CreateEventA(nullptr, FALSE, FALSE, nullptr) : nullptr;
    if (!chunk_done) {
        ama_free(scan);
        *done = false; // the one-thread scan answers instead
        return true;
    }
    *done = true;
    new (scan) parallel_scan{};
    scan->plan = &plan;
    scan->view = view;
    scan->total = total;
    scan->chunk_count = (total + CHUNK_RECORDS - 1) / CHUNK_RECORDS;
    int workers = 0;
    engine_enter();
    workers = pool ? pool->count : 0;
    engine_leave();
    scan->window = (size_t)(2 * (workers + 1));
    if (scan->window > WINDOW_MAX)
        scan->window = WINDOW_MAX;
    scan->chunk_done = chunk_done;
    scans_running.fetch_add(1, std::memory_order_relaxed);
    publish(scan);

    bool result = true;
    for (size_t c = 0; c < scan->chunk_count;) {
        chunk_slot &slot = scan->slots[c % scan->window];
        if (slot.state.load(std::memory_order_acquire) == SLOT_DONE) {
            bool cut = slot.cut;
            if (slot.no_room) {
                // Hits cut short for want of memory would be a false answer: the query's own
                // thread scans the chunk again, straight into the reply, as over its share.
                size_t end = (c + 1) * CHUNK_RECORDS < total ? (c + 1) * CHUNK_RECORDS : total;
                result = scan_range_alone(plan, view, c * CHUNK_RECORDS, end, total, reply,
                                          piece_bytes, &cut);
            } else {
                result = reply->hits(slot.out.bytes, slot.out.fill);
            }
            if (slot.out.capacity > PIECE_KEEP)
                piece_free(scan, &slot.out);
            slot.state.store(SLOT_EMPTY, std::memory_order_relaxed);
            // Workers held back by the window, or by the budget, may take one more chunk now.
            bool held_back = scan->next.load() >= c + scan->window;
            bool refused = scan->refused.exchange(false, std::memory_order_relaxed);
            scan->sent.store(++c, std::memory_order_release);
            if (!result || cut)
                break;
            if ((held_back && c - 1 + scan->window < scan->chunk_count) ||
                (refused && scan->next.load() < scan->chunk_count))
                slot_freed();
            continue;
        }
        if (stopping())
            break;
        size_t chunk;
        if (take_chunk(scan, &chunk)) {
            do_chunk(scan, chunk);
            continue;
        }
        // Over its share of the budget, with its next chunk not begun: the query's thread
        // scans that chunk straight into the reply.
        if (!within_share(scan) && claim_chunk(scan, c)) {
            size_t end = (c + 1) * CHUNK_RECORDS < total ? (c + 1) * CHUNK_RECORDS : total;
            bool cut = false;
            result = scan_range_alone(plan, view, c * CHUNK_RECORDS, end, total, reply, piece_bytes,
                                      &cut);
            scan->sent.store(++c, std::memory_order_release);
            if (!result || cut || stopping())
                break;
            continue;
        }
        scan->waiting.store(true, std::memory_order_seq_cst);
        if (slot.state.load(std::memory_order_seq_cst) != SLOT_DONE)
            WaitForSingleObject(scan->chunk_done, 100);
        scan->waiting.store(false, std::memory_order_relaxed);
    }
    withdraw(scan);
    for (size_t i = 0; i < WINDOW_MAX; i++)
        piece_free(scan, &scan->slots[i].out);
    scans_running.fetch_sub(1, std::memory_order_relaxed);
    CloseHandle(scan->chunk_done);
    scan->~parallel_scan();
    ama_free(scan);
    return result;
}

namespace {

// Start and stop one at a time: two starts at once would each make a pool.
std::mutex pool_change;

} // namespace

int pool_start(int workers)
{
    if (workers < 0) {
        unsigned cores = std::thread::hardware_concurrency();
        // The query's own thread scans too.
        workers = cores > 1 ? (int)cores - 1 : 0;
    }
    if (workers > 64)
        workers = 64;
    std::lock_guard<std::mutex> changing(pool_change);
    engine_enter();
    bool running = pool != nullptr;
    engine_leave();
    if (running || workers == 0)
        return 1;
    worker_pool *p = (worker_pool *)ama_alloc((uint32_t)sizeof(worker_pool), AMA_TAG_QUERY_POOL);
    HANDLE *threads =
        p ? (HANDLE *)ama_alloc((uint32_t)(2 * workers * sizeof(HANDLE)), AMA_TAG_QUERY_POOL)
          : nullptr;
    if (!threads) {
        ama_free(p);
        return 0;
    }
    new (p) worker_pool{};
    p->threads = threads;
    p->wakes = threads + workers;
    for (int i = 0; i < workers; i++) {
        HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        worker_start *start =
            wake ? (worker_start *)ama_alloc((uint32_t)sizeof(worker_start), AMA_TAG_QUERY_POOL)
                 : nullptr;
        if (start) {
            *start = {p, p->count};
            p->wakes[p->count] = wake;
        }
        HANDLE thread =
            start ? CreateThread(nullptr, 65536, worker_main, start, 0, nullptr) : nullptr;
        if (!thread) {
            ama_free(start);
            if (wake)
                CloseHandle(wake);
            break;
        }
        p->threads[p->count++] = thread;
    }
    engine_enter();
    pool = p;
    engine_leave();
    return 1;
}

int pool_stop(DWORD timeout_ms)
{
    std::lock_guard<std::mutex> changing(pool_change);
    engine_enter();
    worker_pool *p = pool;
    pool = nullptr;
    engine_leave();
    if (!p)
        return 1;
    p->ending.store(true);
    for (int i = 0; i < p->count; i++)
        SetEvent(p->wakes[i]);
    DWORD start = GetTickCount();
    bool all = true;
    for (int i = 0; i < p->count; i++) {
        DWORD spent = GetTickCount() - start;
        if (WaitForSingleObject(p->threads[i], spent < timeout_ms ? timeout_ms - spent : 0) !=
            WAIT_OBJECT_0)
            all = false;
    }
    if (!all)
        return 0; // a worker still runs: its pool stays, and so must the module
    for (int i = 0; i < p->count; i++) {
        CloseHandle(p->threads[i]);
        CloseHandle(p->wakes[i]);
    }
    workers_idle.store(0);
    ama_free(p->threads);
    p->~worker_pool();
    ama_free(p);
    return 1;
}

int pool_size()
{
    engine_enter();
    int count = pool ? pool->count : 0;
    engine_leave();
    return count;
}

void set_parallel_threshold(size_t bytes)
{
    forced_threshold.store(bytes);
}

void set_piece_budget(size_t bytes)
{
    piece_budget.store(bytes ? bytes : PIECE_BUDGET);
}

size_t pieces_held_now()
{
    return pieces_held.load();
}

} // namespace query_internal
