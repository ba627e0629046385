// The derived index of one version of the address book: built in two passes per text (the
// sizes of the postings, then the postings), each pass touching one text of every record and
// counters of 4 MiB at most, and looked up by the trigrams of a query's most selective term.
#include "ph/book_index.h"

#include <string.h>

#include <algorithm>

#include "support/tagged_alloc.h"

namespace query_internal {

namespace {

constexpr int CLASS_BITS = 6;
constexpr uint32_t KEY_COUNT = 1u << (3 * CLASS_BITS);
constexpr uint32_t HEAD_COUNT = 1u << (2 * CLASS_BITS);

struct byte_class_table {
    unsigned char bytes[256];
    constexpr byte_class_table() : bytes()
    {
        const char punctuation[] = " .@-_,'/()+&";
        for (int c = 0; c < 256; c++) {
            int f = field_fold.bytes[c];
            int k;
            if (f >= 'a' && f <= 'z')
                k = 1 + (f - 'a');
            else if (f >= '0' && f <= '9')
                k = 27 + (f - '0');
            else
                k = 49 + f % 15;
            for (int p = 0; punctuation[p]; p++)
                if (f == (unsigned char)punctuation[p])
                    k = 37 + p;
            bytes[c] = (unsigned char)k;
        }
    }
};
constexpr byte_class_table byte_class;
static_assert(sizeof " .@-_,'/()+&" - 1 == 12, "punctuation takes classes 37 to 48");

uint32_t key_of(unsigned char a, unsigned char b, unsigned char c)
{
    return (uint32_t)byte_class.bytes[a] << (2 * CLASS_BITS) |
           (uint32_t)byte_class.bytes[b] << CLASS_BITS | byte_class.bytes[c];
}

int gap_length(uint32_t gap)
{
    return gap < (1u << 7)    ? 1
           : gap < (1u << 14) ? 2
           : gap < (1u << 21) ? 3
           : gap < (1u << 28) ? 4
                              : 5;
}

unsigned char *put_gap(unsigned char *out, uint32_t gap)
{
    while (gap >= 0x80) {
        *out++ = (unsigned char)(gap | 0x80);
        gap >>= 7;
    }
    *out++ = (unsigned char)gap;
    return out;
}

uint32_t get_gap(const unsigned char **in)
{
    const unsigned char *p = *in;
    uint32_t gap = 0;
    for (int shift = 0;; shift += 7) {
        unsigned char b = *p++;
        gap |= (uint32_t)(b & 0x7F) << shift;
        if (!(b & 0x80))
            break;
    }
    *in = p;
    return gap;
}

} // namespace

struct place_postings {
    uint32_t key_count;
    uint32_t *keys; // one block: keys, counts, starts
    uint32_t *counts;
    uint32_t *starts; // key_count + 1
    unsigned char *bytes;
    uint32_t first[HEAD_COUNT + 1];
};

struct book_index {
    size_t records;
    uint64_t memory;
    place_postings places[ABOOK_TEXT_COUNT];
};

namespace {

// What one pass over one text of every record needs; last[key] is the last record (+1) that
// added key, so that a trigram twice in one text is listed once.
struct build_pass {
    const unsigned char *records;
    size_t count;
    int offset, size;
    const std::atomic<bool> *stop;
    uint32_t *last;
    uint32_t *length; // pass 1: bytes of the key's postings; pass 2: where the next one goes
    uint32_t *count_of;
    uint32_t *touched; // the keys met in pass 1, so that a small book costs little
    uint32_t touched_count;
    unsigned char *bytes; // null in pass 1
    bool stopped;
};

void run_pass(void *context)
{
    build_pass &b = *(build_pass *)context;
    for (size_t r = 0; r < b.count; r++) {
        if ((r & 8191) == 0 && b.stop && b.stop->load(std::memory_order_relaxed)) {
            b.stopped = true;
            return;
        }
        const unsigned char *text = b.records + r * ABOOK_RECORD_SIZE + b.offset;
        size_t n = strnlen((const char *)text, (size_t)b.size);
        if (n < INDEX_TERM_MIN)
            continue;
        uint32_t plus = (uint32_t)r + 1;
        for (size_t i = 0; i + 2 < n; i++) {
            uint32_t key = key_of(text[i], text[i + 1], text[i + 2]);
            uint32_t previous = b.last[key];
            if (previous == plus)
                continue;
            b.last[key] = plus;
            uint32_t gap = plus - previous;
            if (b.bytes) {
                b.length[key] = (uint32_t)(put_gap(b.bytes + b.length[key], gap) - b.bytes);
            } else {
                b.length[key] += (uint32_t)gap_length(gap);
                if (b.count_of[key]++ == 0)
                    b.touched[b.touched_count++] = key;
            }
        }
    }
}

bool guarded_pass(build_pass *pass)
{
    const unsigned char *end = pass->records + pass->count * ABOOK_RECORD_SIZE;
    return platform_view_guarded(run_pass, pass, pass->records, end) && !pass->stopped;
}

// One text's postings; false when stopped, over the bound, out of memory or cut short.
bool build_place(place_postings *out, build_pass *pass, uint64_t *memory, uint64_t bound,
                 bool *over_bound)
{
    // The counters are all 0 here: zeroed at the start, and put back after each text.
    pass->bytes = nullptr;
    pass->touched_count = 0;
    bool counted = guarded_pass(pass);
    uint32_t keys = pass->touched_count;
    std::sort(pass->touched, pass->touched + keys);
    uint64_t total = 0;
    for (uint32_t k = 0; k < keys; k++)
        total += pass->length[pass->touched[k]];
    uint64_t table = (3 * (uint64_t)keys + 1) * sizeof(uint32_t);
    *memory += table + total;
    bool built = counted;
    if (built && *memory > bound) {
        *over_bound = true;
        built = false;
    }
    if (built && table + total <= UINT32_MAX) {
        out->keys = (uint32_t *)ama_alloc((uint32_t)table, AMA_TAG_QUERY_INDEX);
        out->bytes = (unsigned char *)ama_alloc((uint32_t)(total ? total : 1), AMA_TAG_QUERY_INDEX);
    }
    built = built && out->keys && out->bytes;
    if (built) {
        out->key_count = keys;
        out->counts = out->keys + keys;
        out->starts = out->counts + keys;
        uint32_t at = 0;
        for (uint32_t k = 0; k < keys; k++) {
            uint32_t key = pass->touched[k];
            uint32_t length = pass->length[key];
            out->keys[k] = key;
            out->counts[k] = pass->count_of[key];
            out->starts[k] = at;
            pass->length[key] = at;
            pass->last[key] = 0;
            at += length;
        }
        out->starts[keys] = at;
        // The head table: the keys of each leading pair of classes.
        uint32_t head = 0;
        for (uint32_t i = 0; i < keys; i++) {
            while (head <= out->keys[i] >> CLASS_BITS)
                out->first[head++] = i;
        }
        while (head <= HEAD_COUNT)
            out->first[head++] = keys;
        pass->bytes = out->bytes;
        built = guarded_pass(pass);
    }
    for (uint32_t k = 0; k < keys; k++) {
        uint32_t key = pass->touched[k];
        pass->last[key] = pass->length[key] = pass->count_of[key] = 0;
    }
    return built;
}

void free_place(place_postings *place)
{
    ama_free(place->keys);
    ama_free(place->bytes);
    place->keys = nullptr;
    place->bytes = nullptr;
}

// One key's postings in a place: their count and first byte; false when no record has it.
bool find_key(const place_postings &place, uint32_t key, uint32_t *count,
              const unsigned char **bytes)
{
    uint32_t low = place.first[key >> CLASS_BITS], high = place.first[(key >> CLASS_BITS) + 1];
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (place.keys[mid] < key)
            low = mid + 1;
        else
            high = mid;
    }
    if (low >= place.key_count || place.keys[low] != key)
        return false;
    *count = place.counts[low];
    *bytes = place.bytes + place.starts[low];
    return true;
}

// A term's distinct keys, at most max of them.
size_t term_keys(const needle &n, uint32_t *keys, size_t max)
{
    size_t count = 0;
    for (size_t i = 0; i + 2 < n.length; i++) {
        uint32_t key = key_of(n.folded[i], n.folded[i + 1], n.folded[i + 2]);
        bool seen = false;
        for (size_t j = 0; j < count && !seen; j++)
            seen = keys[j] == key;
        if (!seen && count < max)
            keys[count++] = key;
    }
    return count;
}

// Keys of a term looked at: its rarest ones narrow the candidates down enough.
constexpr size_t TERM_KEYS_MAX = 64;
constexpr size_t LISTS_MAX = 4;

struct posting_list {
    uint32_t count;
    const unsigned char *bytes;
};

// The term's rarest lists in one place, fewest records first; 0 when a key is in no record
// of that place (then no record can hold the term there).
size_t place_lists(const place_postings &place, const uint32_t *keys, size_t key_count,
                   posting_list *lists)
{
    size_t kept = 0;
    for (size_t i = 0; i < key_count; i++) {
        posting_list list;
        if (!find_key(place, keys[i], &list.count, &list.bytes))
            return 0;
        // Insert in order of count, keeping the LISTS_MAX rarest.
        size_t at = kept < LISTS_MAX ? kept++ : LISTS_MAX;
        if (at == LISTS_MAX) {
            if (list.count >= lists[LISTS_MAX - 1].count)
                continue;
            at = LISTS_MAX - 1;
        }
        while (at > 0 && lists[at - 1].count > list.count) {
            lists[at] = lists[at - 1];
            at--;
        }
        lists[at] = list;
    }
    return kept;
}

// The records of the first list that are in every other list, into out (room for
// lists[0].count); their count.
size_t intersect(const posting_list *lists, size_t list_count, uint32_t *out)
{
    const unsigned char *in = lists[0].bytes;
    uint32_t plus = 0;
    for (uint32_t i = 0; i < lists[0].count; i++) {
        plus += get_gap(&in);
        out[i] = plus - 1;
    }
    size_t count = lists[0].count;
    for (size_t l = 1; l < list_count && count; l++) {
        const unsigned char *p = lists[l].bytes;
        uint32_t left = lists[l].count, current = 0;
        bool have = false;
        size_t kept = 0;
        for (size_t i = 0; i < count; i++) {
            uint32_t want = out[i] + 1;
            while ((!have || current < want) && left) {
                current += get_gap(&p);
                left--;
                have = true;
            }
            if (have && current == want)
                out[kept++] = out[i];
            if (!left && (!have || current < want))
                break;
        }
        count = kept;
    }
    return count;
}

struct term_plan {
    const needle *n;
    uint32_t keys[TERM_KEYS_MAX];
    size_t key_count;
    posting_list lists[3][LISTS_MAX];
    size_t list_count[3];
    uint64_t estimate; // records the rarest lists allow, over the places
};

// The places of a term in the index: the qualified field's, or name, other and email.
int term_places(const needle &n, int *places)
{
    int count = 0;
    for (int k = 0; k < n.place_count; k++) {
        for (int p = 0; p < ABOOK_TEXT_COUNT; p++)
            if (abook_places[p].offset == n.places[k].offset)
                places[count++] = p;
    }
    return count;
}

void plan_term(const book_index *index, const needle &n, term_plan *t)
{
    t->n = &n;
    t->key_count = term_keys(n, t->keys, TERM_KEYS_MAX);
    t->estimate = 0;
    int places[3];
    int place_count = term_places(n, places);
    for (int k = 0; k < 3; k++)
        t->list_count[k] = 0;
    for (int k = 0; k < place_count; k++) {
        t->list_count[k] =
            place_lists(index->places[places[k]], t->keys, t->key_count, t->lists[k]);
        if (t->list_count[k])
            t->estimate += t->lists[k][0].count;
    }
}

// Merges two ascending lists without repeats into out; its count.
size_t merge_union(const uint32_t *a, size_t na, const uint32_t *b, size_t nb, uint32_t *out)
{
    size_t i = 0, j = 0, k = 0;
    while (i < na && j < nb) {
        if (a[i] < b[j])
            out[k++] = a[i++];
        else if (b[j] < a[i])
            out[k++] = b[j++];
        else {
            out[k++] = a[i++];
            j++;
        }
    }
    while (i < na)
        out[k++] = a[i++];
    while (j < nb)
        out[k++] = b[j++];
    return k;
}

uint32_t *alloc_records(uint64_t count)
{
    uint64_t bytes = (count ? count : 1) * sizeof(uint32_t);
    return bytes > UINT32_MAX ? nullptr
                              : (uint32_t *)ama_alloc((uint32_t)bytes, AMA_TAG_QUERY_INDEX_LIST);
}

} // namespace

static_assert(INDEX_COUNTERS_BYTES == 4 * KEY_COUNT * sizeof(uint32_t), "four counters a key");

book_index *index_build(const unsigned char *records, size_t count, uint64_t bound,
                        const std::atomic<bool> *stop, bool *over_bound, uint32_t *counters)
{
    *over_bound = false;
    if (count >= UINT32_MAX)
        return nullptr;
    book_index *index =
        (book_index *)ama_alloc_zeroed((uint32_t)sizeof(book_index), AMA_TAG_QUERY_INDEX);
    uint32_t *temp = counters ? counters
                              : (uint32_t *)ama_alloc_zeroed((uint32_t)INDEX_COUNTERS_BYTES,
                                                             AMA_TAG_QUERY_INDEX);
    bool built = index && temp;
    if (built) {
        index->records = count;
        index->memory = sizeof(book_index);
        build_pass pass = {records,
                           count,
                           0,
                           0,
                           stop,
                           temp,
                           temp + KEY_COUNT,
                           temp + 2 * KEY_COUNT,
                           temp + 3 * KEY_COUNT,
                           0,
                           nullptr,
                           false};
        for (int p = 0; p < ABOOK_TEXT_COUNT && built; p++) {
            pass.offset = abook_places[p].offset;
            pass.size = abook_places[p].size;
            built = build_place(&index->places[p], &pass, &index->memory, bound, over_bound);
        }
    }
    if (!counters)
        ama_free(temp);
    if (!built) {
        index_free(index);
        return nullptr;
    }
    return index;
}

void index_free(book_index *index)
{
    if (!index)
        return;
    for (int p = 0; p < ABOOK_TEXT_COUNT; p++)
        free_place(&index->places[p]);
    ama_free(index);
}

uint64_t index_memory(const book_index *index)
{
    return index ? index->memory : 0;
}

size_t index_records(const book_index *index)
{
    return index ? index->records : 0;
}

bool index_lookup(const book_index *index, const scan_plan &plan, index_candidates *out)
{
    // The term whose rarest lists leave the fewest records leads.
    term_plan best, t;
    bool found = false;
    for (int i = 0; i < plan.terms; i++) {
        const needle &n = plan.needles[i];
        if (n.length < INDEX_TERM_MIN)
            continue;
        plan_term(index, n, &t);
        if (!found || t.estimate < best.estimate) {
            best = t;
            found = true;
        }
    }
    if (!found || best.estimate > index->records / 4)
        return false;
    uint32_t *parts[3] = {nullptr, nullptr, nullptr};
    size_t part_count[3] = {0, 0, 0};
    uint64_t sum = 0;
    bool ok = true;
    for (int k = 0; k < 3 && ok; k++) {
        if (!best.list_count[k])
            continue;
        parts[k] = alloc_records(best.lists[k][0].count);
        ok = parts[k] != nullptr;
        if (ok) {
            part_count[k] = intersect(best.lists[k], best.list_count[k], parts[k]);
            sum += part_count[k];
        }
    }
    uint32_t *all = nullptr;
    size_t count = 0;
    if (ok) {
        // The places in record order are name, other, email: their records joined in order.
        all = alloc_records(sum);
        ok = all != nullptr;
    }
    if (ok) {
        for (int k = 0; k < 3; k++) {
            if (!parts[k])
                continue;
            if (!count) {
                memcpy(all, parts[k], part_count[k] * sizeof(uint32_t));
                count = part_count[k];
                continue;
            }
            uint32_t *joined = alloc_records(count + part_count[k]);
            if (!joined) {
                ok = false;
                break;
            }
            count = merge_union(all, count, parts[k], part_count[k], joined);
            memcpy(all, joined, count * sizeof(uint32_t));
            ama_free(joined);
        }
    }
    for (int k = 0; k < 3; k++)
        ama_free(parts[k]);
    if (!ok) {
        ama_free(all);
        return false;
    }
    out->records = all;
    out->count = count;
    return true;
}

void index_candidates_free(index_candidates *candidates)
{
    ama_free(candidates->records);
    candidates->records = nullptr;
    candidates->count = 0;
}

} // namespace query_internal
