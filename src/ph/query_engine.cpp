// A query from its text to its last reply line: the book opened, the plan made, the scans on the
// query's own thread, and what a session keeps between its queries.
#include "ph/query_engine.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "config/settings.h"
#include "net/net_conn.h"
#include "ph/book_view.h"
#include "ph/index_builder.h"
#include "ph/query_indexed.h"
#include "ph/query_pool.h"
#include "ph/query_reply.h"
#include "ph/query_scan.h"
#include "ph/query_step.h"
#include "ph/status_lines.h"
#include "support/tagged_alloc.h"

using namespace query_internal;

namespace {

// ---- working blocks, kept for the next query ----------------------------------------------------
// A query's needles, its reply text and one piece. A block freed by one query is taken by the
// next, so a query allocates nothing of its own on the common path, and memory stays flat after
// a burst of queries (at most SPARE_WORK_MAX blocks of about 190 KiB wait).
struct query_work {
    scan_plan plan;
    char reply[REPLY_BUFFER];
    unsigned char piece[PIECE_BUFFER];
    query_work *next_spare;
};

query_work *spare_work = nullptr;
int spare_count = 0;

query_work *take_work()
{
    engine_enter();
    query_work *work = spare_work;
    if (work) {
        spare_work = work->next_spare;
        spare_count--;
    }
    engine_leave();
    if (!work)
        work = (query_work *)ama_alloc((uint32_t)sizeof(query_work), AMA_TAG_QUERY_BUFFER);
    return work;
}

void give_work(query_work *work)
{
    engine_enter();
    if (spare_count < SPARE_WORK_MAX) {
        work->next_spare = spare_work;
        spare_work = work;
        spare_count++;
        work = nullptr;
    }
    engine_leave();
    ama_free(work);
}

int reply_result(int written)
{
    return written >= 1 ? 1 : 0;
}

// A query that cannot get the memory it needs is not answered as one that matched nothing: the
// client is told to ask again, the status lines say why, and the session goes on.
int answer_without_memory(net_conn *conn, const char *what)
{
    status_print("Query not answered: no memory for %s.\n", what);
    return reply_result(
        net_printf(conn, "505:Not enough memory for this query; try again later.\r\n"));
}

} // namespace

namespace {

bool scan_view_alone(const scan_plan &plan, const book_view *view, size_t total,
                     reply_writer *reply, unsigned char *piece_bytes)
{
    bool cut = false;
    return scan_range_alone(plan, view, 0, total, total, reply, piece_bytes, &cut);
}

// A book that cannot be mapped (a FIFO, a device, a mapping that failed) is read in blocks of
// whole records. The read never waits without a bound: the scan ends when the service stops,
// or once the connection's time-out has passed since the query began, so a FIFO or a device
// that never ends cannot hold the session. false when a write failed; *no_memory when nothing
// could be read for want of a buffer (and nothing was sent).
bool scan_read(const scan_plan &plan, int file, bool regular, net_conn *conn, reply_writer *reply,
               unsigned char *piece_bytes, bool *unreadable, bool *no_memory)
{
    const size_t capacity = RECORDS_PER_BLOCK * ABOOK_RECORD_SIZE;
    unsigned char *buffer =
        (unsigned char *)ama_alloc((uint32_t)(capacity + SEARCH_SLACK), AMA_TAG_QUERY_READ);
    if (!buffer) {
        *no_memory = true;
        return true;
    }
    memset(buffer + capacity, 0, SEARCH_SLACK);
    DWORD start = GetTickCount();
    DWORD limit = conn->timeout_ms ? conn->timeout_ms : 1000;
    size_t skip = ABOOK_HEADER_SIZE, held = 0;
    bool result = true;
    piece out = {piece_bytes, 0, PIECE_BUFFER};
    for (;;) {
        if (stopping() || (!regular && net_deadline_reached(start, limit, GetTickCount())))
            break;
        long got = platform_file_read(file, buffer + held, capacity - held, 100);
        if (got == -2)
            continue;
        if (got < 0) {
            *unreadable = held == 0 && skip == ABOOK_HEADER_SIZE;
            break;
        }
        if (got == 0)
            break;
        size_t fresh = (size_t)got;
        if (skip) {
            size_t dropped = fresh < skip ? fresh : skip;
            memmove(buffer + held, buffer + held + dropped, fresh - dropped);
            skip -= dropped;
            fresh -= dropped;
        }
        held += fresh;
        size_t whole = held / ABOOK_RECORD_SIZE;
        for (size_t first = 0; first < whole && result; first += STEP_RECORDS) {
            scan_step step = {&plan,
                              buffer,
                              first,
                              whole - first < STEP_RECORDS ? whole - first : STEP_RECORDS,
                              SIZE_MAX,
                              &out,
                              reply->by_line ? 0 : reply->matched + 1,
                              0};
            out.fill = 0;
            run_step(&step);
            result = step.number ? reply->numbered(out.bytes, out.fill, step.added)
                                 : reply->hits(out.bytes, out.fill);
        }
        if (!result)
            break;
        size_t used = whole * ABOOK_RECORD_SIZE;
        memmove(buffer, buffer + used, held - used);
        held -= used;
    }
    ama_free(buffer);
    return result;
}

} // namespace

void query_engine_release(void)
{
    release_current_view();
    engine_enter();
    query_work *spares = spare_work;
    spare_work = nullptr;
    spare_count = 0;
    engine_leave();
    while (spares) {
        query_work *next = spares->next_spare;
        ama_free(spares);
        spares = next;
    }
}

namespace {

// The address book at path: the view of its mapped version (*view), or else its descriptor
// (*file), with its identity. False when it cannot be opened (after telling so once). A view
// the session kept from its last query is used when the path still names that version; one
// that no longer fits is let go.
bool open_book(const char *path, PLATFORM_FILE_IDENTITY *identity, book_view **view, int *file,
               query_keep *keep)
{
    // One stat tells whether the path still names the version already mapped; only a new
    // version is opened (a descriptor, not a stream: no process-wide stream lock is taken).
    *view = nullptr;
    *file = -1;
    book_view *kept = (book_view *)keep->view;
    bool named = platform_file_identity(path, identity) != 0;
    if (kept && named && identity->regular && same_identity(kept->identity, *identity)) {
        *view = kept;
        return true;
    }
    keep->view = nullptr;
    release_view(kept);
    if (named && identity->regular)
        *view = matching_view(*identity);
    if (*view)
        return true;
    *file = platform_file_open_read(path, identity);
    if (*file < 0) {
        book_failed(path, errno);
        return false;
    }
    if (identity->regular && identity->size > ABOOK_HEADER_SIZE) {
        // Another query may have mapped this version since the stat.
        *view = matching_view(*identity);
        if (!*view)
            *view = map_view(*file, *identity);
        if (*view) {
            platform_file_close(*file);
            *file = -1;
        }
    }
    return true;
}

// Parses the query text into the work block's scan plan.
void plan_query(query_work *work, const char *query)
{
    char text[QUERY_TEXT_MAX + 1];
    snprintf(text, sizeof text, "%s", query);
    parsed_query parsed;
    parse_query(text, &parsed);
    scan_plan &plan = work->plan;
    plan.mask = parsed.return_mask ? parsed.return_mask : (1u << FIELD_COUNT) - 1;
    plan.scan = pick_scanner();
    plan.terms = parsed.count;
    // The longest search text leads: it is usually the rarest.
    plan.lead = 0;
    for (int i = 0; i < parsed.count; i++) {
        prepare_needle(&plan.needles[i], parsed.terms[i]);
        plan_chunks(&plan.needles[i], plan.scan.width);
        if (plan.needles[i].length > plan.needles[plan.lead].length)
            plan.lead = i;
    }
}

// Scans the book (its view, else its file, which is closed here) into the reply; false when
// the reply could not be sent; *no_memory as scan_read says. The view stays with the session
// for its next query.
bool scan_book(query_work *work, const char *path, const PLATFORM_FILE_IDENTITY &identity,
               book_view *view, int file, reply_writer *reply, query_keep *keep, bool *no_memory)
{
    const scan_plan &plan = work->plan;
    bool written = true;
    if (view) {
        book_opened();
        keep->view = view;
        // Bounded by this query's size: a book that grows meanwhile is the next query's.
        size_t total = (size_t)((view->size - ABOOK_HEADER_SIZE) / ABOOK_RECORD_SIZE);
        bool done = false;
        written = scan_indexed(plan, view, total, reply, work->piece, &done);
        if (!done && worth_parallel(view->size))
            written = scan_view_parallel(plan, view, total, reply, work->piece, &done);
        if (!done)
            written = scan_view_alone(plan, view, total, reply, work->piece);
        return written;
    }
    bool unreadable = false;
    written = scan_read(plan, file, identity.regular != 0, reply->conn, reply, work->piece,
                        &unreadable, no_memory);
    platform_file_close(file);
    if (unreadable)
        book_failed(path, errno);
    else
        book_opened();
    return written;
}

} // namespace

int run_query_kept(net_conn *conn, const char *query, query_keep *keep)
{
    if (!*query)
        return reply_result(net_printf(conn, "501:Empty search not permitted.\r\n"));

    char path[MAX_PATH];
    if (!settings_get_text(SETTING_ADDRESSBOOK, path, sizeof path))
        return reply_result(net_printf(conn, "508:No matches for your query.\r\n"));

    PLATFORM_FILE_IDENTITY identity;
    book_view *view;
    int file;
    if (!open_book(path, &identity, &view, &file, keep))
        return reply_result(net_printf(conn, "508:No matches for your query.\r\n"));

    query_work *work = (query_work *)keep->work;
    if (!work)
        keep->work = work = take_work();
    if (!work) {
        platform_file_close(file);
        keep->view = view; // let go with the session, as after a scan
        return answer_without_memory(conn, "a working block");
    }
    plan_query(work, query);

    reply_writer reply = {conn, work->reply, REPLY_BUFFER};
    reply.by_line = conn->transcript_on != 0;
    bool no_memory = false;
    bool written = scan_book(work, path, identity, view, file, &reply, keep, &no_memory);
    if (no_memory)
        return answer_without_memory(conn, "reading the address book");

    int result = 0;
    if (written) {
        result = reply.matched ? reply.text(reply_ok, sizeof reply_ok - 1)
                               : reply.text(reply_none, sizeof reply_none - 1);
        result = result && reply.flush();
    }
    return result;
}

void query_keep_release(query_keep *keep)
{
    if (!keep)
        return;
    release_view((book_view *)keep->view);
    if (keep->work)
        give_work((query_work *)keep->work);
    keep->view = nullptr;
    keep->work = nullptr;
}

int run_query(net_conn *conn, const char *query)
{
    query_keep keep = {nullptr, nullptr};
    int result = run_query_kept(conn, query, &keep);
    query_keep_release(&keep);
    return result;
}

// The engine's face: the pieces that own these answer them.
int query_pool_start(int workers)
{
    int started = pool_start(workers);
    return index_builder_start() && started;
}

int query_pool_stop(DWORD timeout_ms)
{
    DWORD start = GetTickCount();
    int stopped = index_builder_stop(timeout_ms);
    DWORD spent = GetTickCount() - start;
    return pool_stop(spent < timeout_ms ? timeout_ms - spent : 0) && stopped;
}

void query_set_index(int use)
{
    index_set_use(use != 0);
}

void query_set_index_settle(long ms)
{
    index_set_settle(ms);
}

uint64_t query_index_answers(void)
{
    return index_answers.load();
}

int query_index_build(void)
{
    return index_build_current();
}

int query_index_ready(void)
{
    book_view *view = current_view_taken();
    int ready = view && view->index_attached.load() ? 1 : 0;
    release_view(view);
    return ready;
}

int query_pool_size(void)
{
    return pool_size();
}

void query_set_parallel_threshold(size_t bytes)
{
    set_parallel_threshold(bytes);
}

void query_set_piece_budget(size_t bytes)
{
    set_piece_budget(bytes);
}

size_t query_pieces_held(void)
{
    return pieces_held_now();
}

int query_scan_select(const char *name)
{
    return select_scanner(name);
}

const char *query_scan_name(int index)
{
    return scanner_name(index);
}

bool query_search(const unsigned char *text, size_t size, const char *search, size_t search_length)
{
    return search_text(text, size, search, search_length);
}
