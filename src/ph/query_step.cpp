#include "ph/query_step.h"

#include <stdint.h>
#include <string.h>

namespace query_internal {

namespace {

void add_step_hit(scan_step &s, const unsigned char *record)
{
    add_hit(*s.plan, record, s.out, s.number ? s.number + (int)s.added : 0);
    s.added++;
}

} // namespace

void run_step(void *context)
{
    scan_step &s = *(scan_step *)context;
    uint16_t found[STEP_RECORDS];
    size_t in_place = s.count;
    bool copy_last = s.total != SIZE_MAX && s.first + s.count == s.total && in_place > 0;
    if (copy_last)
        in_place--;
    const unsigned char *run = s.records + s.first * ABOOK_RECORD_SIZE;
    size_t hits = scan_records(*s.plan, run, in_place, found);
    // A mapping shows writes in place as they happen: each hit is taken from a copy, checked
    // again there, so that what is sent is one state of the record, and one that matches.
    unsigned char copy[ABOOK_RECORD_SIZE + SEARCH_SLACK];
    memset(copy + ABOOK_RECORD_SIZE, 0, SEARCH_SLACK);
    uint16_t again[1];
    for (size_t h = 0; h < hits; h++) {
        const unsigned char *record = run + (size_t)found[h] * ABOOK_RECORD_SIZE;
        if (s.total == SIZE_MAX) { // a read buffer: nobody writes it meanwhile
            add_step_hit(s, record);
            continue;
        }
        memcpy(copy, record, ABOOK_RECORD_SIZE);
        if (scan_records(*s.plan, copy, 1, again))
            add_step_hit(s, copy);
    }
    if (copy_last) {
        memcpy(copy, run + in_place * ABOOK_RECORD_SIZE, ABOOK_RECORD_SIZE);
        if (scan_records(*s.plan, copy, 1, again))
            add_step_hit(s, copy);
    }
}

bool guarded_step(scan_step *step, const unsigned char *view, uint64_t view_size)
{
    return platform_view_guarded(run_step, step, view, view + view_size) != 0;
}

bool scan_range_alone(const scan_plan &plan, const book_view *view, size_t from, size_t end,
                      size_t total, reply_writer *reply, unsigned char *piece_bytes, bool *cut)
{
    piece out = {piece_bytes, 0, PIECE_BUFFER};
    const unsigned char *records = view->bytes + ABOOK_HEADER_SIZE;
    for (size_t first = from; first < end && !stopping(); first += STEP_RECORDS) {
        scan_step step = {&plan,
                          records,
                          first,
                          end - first < STEP_RECORDS ? end - first : STEP_RECORDS,
                          total,
                          &out,
                          reply->by_line ? 0 : reply->matched + 1,
                          0};
        out.fill = 0;
        bool whole = guarded_step(&step, view->bytes, view->size);
        if (!(step.number ? reply->numbered(out.bytes, out.fill, step.added)
                          : reply->hits(out.bytes, out.fill)))
            return false;
        if (!whole) {
            *cut = true; // the records read so far are the answer
            break;
        }
    }
    return true;
}

} // namespace query_internal
