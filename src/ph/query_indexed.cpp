// A query answered from the book's index: candidates in steps, each step's hits formatted into
// a piece and sent before the next, as the one-thread scan sends.
#include "ph/query_indexed.h"

#include <string.h>

#include <atomic>

#include "ph/book_index.h"
#include "ph/index_builder.h"

namespace query_internal {

std::atomic<uint64_t> index_answers{0};

namespace {

// One step: up to STEP_RECORDS candidates from first on, the hits added to out. The records
// lie in a mapping: each is copied (the scanners read past a record's end, and what is sent
// must be one state of the record) and checked there.
struct candidate_step {
    const scan_plan *plan;
    const unsigned char *records;
    const uint32_t *candidates;
    size_t first, count;
    size_t total;
    piece *out;
    int number; // of the step's first hit when numbered here; else 0
    size_t added;
};

void run_candidates(void *context)
{
    candidate_step &s = *(candidate_step *)context;
    unsigned char copy[ABOOK_RECORD_SIZE + SEARCH_SLACK];
    memset(copy + ABOOK_RECORD_SIZE, 0, SEARCH_SLACK);
    uint16_t found[1];
    for (size_t i = s.first; i < s.first + s.count; i++) {
        size_t r = s.candidates[i];
        if (r >= s.total)
            break;
        memcpy(copy, s.records + r * ABOOK_RECORD_SIZE, ABOOK_RECORD_SIZE);
        if (!scan_records(*s.plan, copy, 1, found))
            continue;
        add_hit(*s.plan, copy, s.out, s.number ? s.number + (int)s.added : 0);
        s.added++;
    }
}

bool send_candidates(const scan_plan &plan, const book_view *view, size_t total,
                     const index_candidates &c, reply_writer *reply, unsigned char *piece_bytes)
{
    piece out = {piece_bytes, 0, PIECE_BUFFER};
    const unsigned char *records = view->bytes + ABOOK_HEADER_SIZE;
    for (size_t first = 0; first < c.count && !stopping(); first += STEP_RECORDS) {
        candidate_step step = {&plan,
                               records,
                               c.records,
                               first,
                               c.count - first < STEP_RECORDS ? c.count - first : STEP_RECORDS,
                               total,
                               &out,
                               reply->by_line ? 0 : reply->matched + 1,
                               0};
        out.fill = 0;
        bool whole = platform_view_guarded(run_candidates, &step, view->bytes,
                                           view->bytes + view->size) != 0;
        if (!(step.number ? reply->numbered(out.bytes, out.fill, step.added)
                          : reply->hits(out.bytes, out.fill)))
            return false;
        if (!whole)
            break; // cut short under the scan: the records read so far are the answer
    }
    return true;
}

} // namespace

bool scan_indexed(const scan_plan &plan, book_view *view, size_t total, reply_writer *reply,
                  unsigned char *piece_bytes, bool *done)
{
    *done = false;
    if (plan.terms == 0 || !index_in_use())
        return true;
    book_index *index = view_index_enter(view);
    if (!index) {
        index_ask(view);
        return true;
    }
    bool written = true;
    index_candidates candidates;
    if (index_records(index) == total && index_lookup(index, plan, &candidates)) {
        *done = true;
        index_answers.fetch_add(1, std::memory_order_relaxed);
        written = send_candidates(plan, view, total, candidates, reply, piece_bytes);
        index_candidates_free(&candidates);
    }
    view_index_leave(view);
    return written;
}

} // namespace query_internal
