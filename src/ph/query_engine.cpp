#include "ph/query_engine.h"

#include <stdio.h>
#include <stdlib.h>
#include <errno.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUERY_HAVE_X86 1
// The AVX2 scanner relies on GCC inlining the shared template into a function compiled for
// AVX2; clang (the fuzzing build) wants each piece marked, so it gets the SSE2 and plain ones.
#if !defined(__clang__)
#define QUERY_HAVE_AVX2 1
#endif
#endif

#include "config/settings.h"
#include "net/net_conn.h"
#include "net/net_sockets.h"
#include "ph/abook_record.h"
#include "ph/field_table.h"
#include "ph/service_state.h"
#include "ph/status_lines.h"
#include "platform/kernel/kernel.h"
#include "support/module_locks.h"
#include "support/tagged_alloc.h"
#include "support/text.h"

namespace {

// Whole records per read of a book that cannot be mapped: 1,024 records are 458 KiB.
constexpr size_t RECORDS_PER_BLOCK = 1024;
// Records scanned and formatted in one step. The most one record can add to a piece is
// HIT_MAX bytes, so a step always fits a piece of PIECE_BUFFER bytes.
constexpr size_t STEP_RECORDS = 96;
constexpr size_t HIT_MAX = 1 + FIELD_COUNT * (1 + 19 + 2) + (ABOOK_RECORD_SIZE - 2);
// A numbered hit has "-200:" and up to 10 digits on each line instead of the length bytes.
constexpr size_t NUMBERED_HIT_MAX = FIELD_COUNT * (15 + 19 + 2) + (ABOOK_RECORD_SIZE - 2);
constexpr size_t PIECE_BUFFER = 80 * 1024;
static_assert(STEP_RECORDS * HIT_MAX <= PIECE_BUFFER, "a step fits a piece");
static_assert(STEP_RECORDS * NUMBERED_HIT_MAX <= PIECE_BUFFER, "a numbered step fits a piece");
// Records of one chunk of a parallel scan (917 KiB of book), and the chunks a query may have
// started ahead of the one it sends next: the memory of a query is bounded by that window.
constexpr size_t CHUNK_RECORDS = 2048;
constexpr size_t WINDOW_MAX = 32;
// The scan may read up to 31 bytes past a record; the buffer keeps that much readable slack.
constexpr size_t SEARCH_SLACK = 32;
// Reply text collected before it is sent, and the longest field line (a 116-byte email text).
constexpr size_t REPLY_BUFFER = 64 * 1024;
constexpr size_t REPLY_LINE_MAX = 256;
// Working blocks kept for later queries; more are freed when their query ends.
constexpr int SPARE_WORK_MAX = 16;
// Send buffer of a connection whose reply takes more than one piece (the system may double it,
// or cut it to its limit).
constexpr int REPLY_SEND_BUFFER = 1024 * 1024;
// Pieces of 16 bytes that cover the widest search: name 3, other 5, email 8.
constexpr int CHUNKS_MAX = 3 + 5 + 8;

const char reply_head[] = "102:The following people match your query:\r\n";
const char reply_ok[] = "200:OK.\r\n";
const char reply_none[] = "508:No matches for your query.\r\n";

bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What is removed from the end of a field name before the "=".
bool is_name_trailer(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads a quoted text that starts at the quote *p, in place: the text is written from p on and
// terminated; returns the position after the closing quote (or the end of an unclosed one).
char *read_quoted(char *p, char **text, size_t *length)
{
    char *in = p + 1;
    char *out = p;
    while (*in && *in != '"') {
        if (*in == '\\') {
            if (!in[1]) {
                in++;
                break;
            }
            in++;
        }
        *out++ = *in++;
    }
    char *after = *in == '"' ? in + 1 : in;
    *out = '\0';
    *text = p;
    *length = (size_t)(out - p);
    return after;
}

void add_term(parsed_query *query, const char *text, size_t length, int field)
{
    query_term &term = query->terms[query->count++];
    term.text = text;
    term.length = length;
    term.field = field;
}

bool is_return_word(const char *term, size_t length)
{
    static const char word[] = "return";
    if (length != sizeof word - 1)
        return false;
    for (size_t i = 0; i < length; i++) {
        if (field_fold[(unsigned char)term[i]] != (unsigned char)word[i])
            return false;
    }
    return true;
}

// A search text folded once, with what the record scan compares. The scan looks at runs of
// adjacent places as one region (other and email lie side by side), takes every position where
// the first and the last byte of the needle both fit as a candidate, and checks the candidates
// exactly: inside one place, before that place's terminator, and the middle bytes.
struct needle {
    unsigned char folded[QUERY_TEXT_MAX + 1];
    size_t length;
    unsigned char first, last;       // folded
    unsigned char first_or, last_or; // 0x20 when that byte is a letter: compare (byte | 0x20)
    struct span {
        int offset, size;
    };
    span places[3]; // in record order
    int place_count;
    span regions[3]; // runs of adjacent places; size counts the positions a match may start at
    int region_count;
    // The block scan's pieces of a record, place by place: where each starts, and which of
    // its lanes are positions a match may start at. group_end[g] ends the pieces of place g.
    int chunk_count;
    int group_count;
    int group_end[3];
    int chunk_offsets[CHUNKS_MAX];
    unsigned char chunk_valid[CHUNKS_MAX][32];
};

bool is_letter(unsigned char c)
{
    return (c >= 'a' && c <= 'z');
}

// Regions from the places (in record order): adjacent places are joined.
void plan_regions(needle *n)
{
    n->region_count = 0;
    for (int k = 0; k < n->place_count; k++) {
        const needle::span &p = n->places[k];
        needle::span *last = n->region_count ? &n->regions[n->region_count - 1] : nullptr;
        if (last && last->offset + last->size == p.offset)
            last->size += p.size;
        else
            n->regions[n->region_count++] = p;
    }
    // From bytes of the region to the positions a match may start at.
    int kept = 0;
    for (int r = 0; r < n->region_count; r++) {
        int starts = n->regions[r].size - (int)n->length + 1;
        if (n->length && starts > 0)
            n->regions[kept++] = {n->regions[r].offset, starts};
    }
    n->region_count = kept;
}

void plan_chunks(needle *n, int width)
{
    n->chunk_count = 0;
    n->group_count = 0;
    for (int k = 0; k < n->place_count; k++) {
        int starts = n->places[k].size - (int)n->length + 1;
        if (!n->length || starts <= 0)
            continue;
        for (int block = 0; block < starts; block += width) {
            int c = n->chunk_count++;
            n->chunk_offsets[c] = n->places[k].offset + block;
            for (int lane = 0; lane < 32; lane++)
                n->chunk_valid[c][lane] = lane < width && block + lane < starts ? 0xFF : 0;
        }
        n->group_end[n->group_count++] = n->chunk_count;
    }
}

void prepare_folded(needle *n, const char *text, size_t length)
{
    n->length = length;
    for (size_t i = 0; i < length; i++)
        n->folded[i] = field_fold[(unsigned char)text[i]];
    if (n->length) {
        n->first = n->folded[0];
        n->last = n->folded[n->length - 1];
        n->first_or = is_letter(n->first) ? 0x20 : 0;
        n->last_or = is_letter(n->last) ? 0x20 : 0;
    }
}

void prepare_needle(needle *n, const query_term &term)
{
    prepare_folded(n, term.text, term.length);
    if (term.field >= 0) {
        const abook_place &p = abook_places[field_table[term.field].abook_text];
        n->places[0] = {p.offset, p.size};
        n->place_count = 1;
    } else {
        // name, email and other, in record order
        static const int order[3] = {ABOOK_NAME, ABOOK_OTHER, ABOOK_EMAIL};
        for (int k = 0; k < 3; k++)
            n->places[k] = {abook_places[order[k]].offset, abook_places[order[k]].size};
        n->place_count = 3;
    }
    plan_regions(n);
}

// A candidate at offset at of the record (its first and last bytes are known to fit): whether
// it lies in one place, before that place's first zero byte, with the middle bytes equal.
bool candidate_matches(const unsigned char *record, size_t at, const needle *n)
{
    for (int k = 0; k < n->place_count; k++) {
        const needle::span &p = n->places[k];
        if (at < (size_t)p.offset || at >= (size_t)(p.offset + p.size))
            continue;
        if (at + n->length > (size_t)(p.offset + p.size))
            return false;
        if (memchr(record + p.offset, 0, at - (size_t)p.offset))
            return false;
        const unsigned char *text = record + at;
        for (size_t j = 1; j + 1 < n->length; j++) {
            if (field_fold[text[j]] != n->folded[j])
                return false;
        }
        return true;
    }
    return false;
}

// ---- the scanners -----------------------------------------------------------------------------
// One template, instantiated for 16-byte (SSE2) and 32-byte (AVX2) vectors. The first and last
// bytes compared with "or 0x20" for letters are exact: a letter and its other case differ in
// that bit only. No zero byte can pass, as the needle holds none, so the scan needs no
// terminator test: a candidate past the terminator is refused by candidate_matches. Reads reach
// up to 31 bytes past a region's last byte.
#ifdef QUERY_HAVE_X86
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
struct sse2_ops {
    using vec = __m128i;
    static constexpr int width = 16;
    static inline vec splat(unsigned char c) { return _mm_set1_epi8((char)c); }
    static inline vec load(const void *p) { return _mm_loadu_si128((const __m128i *)p); }
    static inline vec zero() { return _mm_setzero_si128(); }
    static inline vec bit_or(vec a, vec b) { return _mm_or_si128(a, b); }
    static inline vec bit_and(vec a, vec b) { return _mm_and_si128(a, b); }
    static inline vec equal(vec a, vec b) { return _mm_cmpeq_epi8(a, b); }
    static inline uint32_t mask(vec v) { return (uint32_t)_mm_movemask_epi8(v); }
    static inline bool any(vec v) { return _mm_movemask_epi8(v) != 0; }
};

#ifdef QUERY_HAVE_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")
struct avx2_ops {
    using vec = __m256i;
    static constexpr int width = 32;
    static inline vec splat(unsigned char c) { return _mm256_set1_epi8((char)c); }
    static inline vec load(const void *p) { return _mm256_loadu_si256((const __m256i *)p); }
    static inline vec zero() { return _mm256_setzero_si256(); }
    static inline vec bit_or(vec a, vec b) { return _mm256_or_si256(a, b); }
    static inline vec bit_and(vec a, vec b) { return _mm256_and_si256(a, b); }
    static inline vec equal(vec a, vec b) { return _mm256_cmpeq_epi8(a, b); }
    static inline uint32_t mask(vec v) { return (uint32_t)_mm256_movemask_epi8(v); }
    static inline bool any(vec v) { return !_mm256_testz_si256(v, v); }
};
#pragma GCC pop_options
#endif

// Whether the needle occurs in the record (every region, exactly).
template <class V>
__attribute__((always_inline)) inline bool record_has_simd(const unsigned char *record,
                                                           const needle *n)
{
    const typename V::vec first = V::splat(n->first);
    const typename V::vec last = V::splat(n->last);
    const typename V::vec first_or = V::splat(n->first_or);
    const typename V::vec last_or = V::splat(n->last_or);
    const size_t tail = n->length - 1;
    for (int r = 0; r < n->region_count; r++) {
        size_t start = (size_t)n->regions[r].offset;
        size_t starts = (size_t)n->regions[r].size;
        for (size_t block = 0; block < starts; block += V::width) {
            const unsigned char *at = record + start + block;
            typename V::vec hits =
                V::bit_and(V::equal(V::bit_or(V::load(at), first_or), first),
                           V::equal(V::bit_or(V::load(at + tail), last_or), last));
            uint32_t mask = V::mask(hits);
            if (starts - block < (size_t)V::width)
                mask &= (1u << (starts - block)) - 1;
            while (mask) {
                if (candidate_matches(record, start + block + (size_t)__builtin_ctz(mask), n))
                    return true;
                mask &= mask - 1;
            }
        }
    }
    return false;
}

// The first pass over a run of records: the indices of the records in which the needle's
// first and last bytes fit at some position of its places (a superset of the records that
// hold it). Returns their count.
template <class V> struct candidate_bytes {
    typename V::vec first, last, first_or, last_or, zero;
    size_t tail;
    __attribute__((always_inline)) explicit candidate_bytes(const needle *n)
        : first(V::splat(n->first)), last(V::splat(n->last)), first_or(V::splat(n->first_or)),
          last_or(V::splat(n->last_or)), zero(V::zero()), tail(n->length - 1)
    {
    }
    // Adds to *any the lanes of the piece at `at` (its bytes: head) where the first and the
    // last byte fit, among the valid ones. (A vector is not returned: this is compiled outside
    // the vector units' target sections.)
    __attribute__((always_inline)) void add_hits(const unsigned char *at, typename V::vec head,
                                                 typename V::vec valid,
                                                 typename V::vec *any) const
    {
        *any = V::bit_or(*any, V::bit_and(V::bit_and(V::equal(V::bit_or(head, first_or), first),
                                                     V::equal(V::bit_or(V::load(at + tail),
                                                                        last_or),
                                                              last)),
                                          valid));
    }
};

// One record, piece by piece, each place until the piece its text ends in.
template <class V>
__attribute__((always_inline)) inline bool record_candidate(const unsigned char *record,
                                                            const needle *n,
                                                            const candidate_bytes<V> &b)
{
    typename V::vec any = V::zero();
    for (int g = 0, c = 0; g < n->group_count; g++) {
        for (; c < n->group_end[g]; c++) {
            const unsigned char *at = record + n->chunk_offsets[c];
            typename V::vec head = V::load(at);
            typename V::vec valid = V::load(n->chunk_valid[c]);
            b.add_hits(at, head, valid, &any);
            // The text ends in this piece: the rest of the place is not looked at.
            if (V::any(V::bit_and(V::equal(head, b.zero), valid)))
                break;
        }
        c = n->group_end[g];
    }
    return V::any(any);
}

// With GROUPS places (1: a qualified term; 3: name, other and email), the first piece of each
// place is tested in straight-line code, without a branch per piece: most texts end in it. A
// record with a text that runs on (and only that record) is looked at piece by piece.
template <class V, int GROUPS>
__attribute__((always_inline)) inline size_t candidates_fixed(const unsigned char *records,
                                                              size_t count, const needle *n,
                                                              uint16_t *out)
{
    const candidate_bytes<V> b(n);
    int offsets[GROUPS];
    typename V::vec valid[GROUPS];
    bool runs_on[GROUPS]; // the place has pieces after its first
    for (int g = 0; g < GROUPS; g++) {
        int c = g ? n->group_end[g - 1] : 0;
        offsets[g] = n->chunk_offsets[c];
        valid[g] = V::load(n->chunk_valid[c]);
        runs_on[g] = n->group_end[g] - c > 1;
    }
    size_t k = 0;
    for (size_t r = 0; r < count; r++) {
        const unsigned char *record = records + r * ABOOK_RECORD_SIZE;
        typename V::vec any = V::zero();
        bool longer = false;
        for (int g = 0; g < GROUPS; g++) {
            const unsigned char *at = record + offsets[g];
            typename V::vec head = V::load(at);
            b.add_hits(at, head, valid[g], &any);
            longer |= runs_on[g] & !V::any(V::bit_and(V::equal(head, b.zero), valid[g]));
        }
        bool candidate = longer ? record_candidate<V>(record, n, b) : V::any(any);
        out[k] = (uint16_t)r;
        k += candidate;
    }
    return k;
}

template <class V>
__attribute__((always_inline)) inline size_t candidates_simd(const unsigned char *records,
                                                             size_t count, const needle *n,
                                                             uint16_t *out)
{
    if (n->group_count == 3)
        return candidates_fixed<V, 3>(records, count, n, out);
    if (n->group_count == 1)
        return candidates_fixed<V, 1>(records, count, n, out);
    const candidate_bytes<V> b(n);
    size_t k = 0;
    for (size_t r = 0; r < count; r++) {
        out[k] = (uint16_t)r;
        k += record_candidate<V>(records + r * ABOOK_RECORD_SIZE, n, b);
    }
    return k;
}

bool record_has_sse2(const unsigned char *record, const needle *n)
{
    return record_has_simd<sse2_ops>(record, n);
}
size_t candidates_sse2(const unsigned char *records, size_t count, const needle *n,
                       uint16_t *out)
{
    return candidates_simd<sse2_ops>(records, count, n, out);
}
#ifdef QUERY_HAVE_AVX2
__attribute__((target("avx2"))) bool record_has_avx2(const unsigned char *record,
                                                     const needle *n)
{
    return record_has_simd<avx2_ops>(record, n);
}
__attribute__((target("avx2"))) size_t candidates_avx2(const unsigned char *records,
                                                       size_t count, const needle *n,
                                                       uint16_t *out)
{
    return candidates_simd<avx2_ops>(records, count, n, out);
}
#endif
#pragma GCC diagnostic pop
#endif

bool record_has_plain(const unsigned char *record, const needle *n)
{
    for (int r = 0; r < n->region_count; r++) {
        size_t start = (size_t)n->regions[r].offset;
        for (size_t i = 0; i < (size_t)n->regions[r].size; i++) {
            const unsigned char *at = record + start + i;
            if ((at[0] | n->first_or) == n->first && (at[n->length - 1] | n->last_or) == n->last &&
                candidate_matches(record, start + i, n))
                return true;
        }
    }
    return false;
}

size_t candidates_plain(const unsigned char *, size_t count, const needle *, uint16_t *out)
{
    for (size_t r = 0; r < count; r++)
        out[r] = (uint16_t)r;
    return count;
}

using candidate_finder = size_t (*)(const unsigned char *, size_t, const needle *, uint16_t *);
using record_checker = bool (*)(const unsigned char *, const needle *);

struct scanner {
    const char *name;
    int width; // of the first pass's pieces
    candidate_finder candidates;
    record_checker check;
};

const scanner scanners[] = {
    {"plain", 16, candidates_plain, record_has_plain},
#ifdef QUERY_HAVE_X86
    {"sse2", 16, candidates_sse2, record_has_sse2},
#ifdef QUERY_HAVE_AVX2
    {"avx2", 32, candidates_avx2, record_has_avx2},
#endif
#endif
};
constexpr int SCANNER_COUNT = (int)(sizeof scanners / sizeof scanners[0]);

bool scanner_runs(int index)
{
#ifdef QUERY_HAVE_AVX2
    if (!strcmp(scanners[index].name, "avx2"))
        return __builtin_cpu_supports("avx2");
#endif
    return index >= 0 && index < SCANNER_COUNT;
}

// The widest scanner the machine runs, unless CORVANE_QUERY_SCAN names another that it runs
// (read once, at the first query).
int default_scanner()
{
    char forced[16];
    DWORD n = GetEnvironmentVariableA("CORVANE_QUERY_SCAN", forced, sizeof forced);
    if (n > 0 && n < sizeof forced) {
        for (int i = 0; i < SCANNER_COUNT; i++)
            if (!strcasecmp(forced, scanners[i].name) && scanner_runs(i))
                return i;
    }
    int best = 0;
    for (int i = 0; i < SCANNER_COUNT; i++)
        if (scanner_runs(i))
            best = i;
    return best;
}

std::atomic<int> chosen_scanner{-1};

const scanner &pick_scanner()
{
    int index = chosen_scanner.load(std::memory_order_relaxed);
    if (index < 0) {
        index = default_scanner();
        chosen_scanner.store(index, std::memory_order_relaxed);
    }
    return scanners[index];
}

// ---- one query's plan -------------------------------------------------------------------------
struct scan_plan {
    needle needles[QUERY_TERMS_MAX];
    int terms;
    int lead;
    scanner scan;
    uint32_t mask;
};

// The indices of the records of a run that satisfy every needle; returns their count (at most
// STEP_RECORDS records). The lead needle's first pass narrows the run down; each record left is
// then checked exactly against every needle.
size_t scan_records(const scan_plan &plan, const unsigned char *records, size_t count,
                    uint16_t *found)
{
    if (plan.terms == 0) {
        for (size_t r = 0; r < count; r++)
            found[r] = (uint16_t)r;
        return count;
    }
    const needle *n = &plan.needles[plan.lead];
    if (!n->region_count)
        return 0;
    size_t candidates = plan.scan.candidates(records, count, n, found);
    size_t hits = 0;
    for (size_t i = 0; i < candidates; i++) {
        const unsigned char *record = records + (size_t)found[i] * ABOOK_RECORD_SIZE;
        bool all = plan.scan.check(record, n);
        for (int t = 0; t < plan.terms && all; t++) {
            if (t != plan.lead)
                all = plan.scan.check(record, &plan.needles[t]);
        }
        if (all)
            found[hits++] = found[i];
    }
    return hits;
}

// Length of a record's text: up to its first zero byte, or its whole place.
size_t text_length(const unsigned char *record, int place)
{
    const abook_place &p = abook_places[place];
    const void *zero = memchr(record + p.offset, 0, (size_t)p.size);
    return zero ? (size_t)((const unsigned char *)zero - (record + p.offset)) : (size_t)p.size;
}

// What follows "-200:n" in each field's line: ":", blanks so that the name ends in the 16th
// column, the name and ": ". Every name is shorter than 16 characters, so each is 19 bytes.
struct field_prefixes {
    char text[FIELD_COUNT][20];
    field_prefixes()
    {
        for (int f = 0; f < FIELD_COUNT; f++)
            snprintf(text[f], sizeof text[f], ":%*s%s: ", 16 - (int)strlen(field_table[f].name),
                     "", field_table[f].name);
    }
};
const field_prefixes prefixes;

// A piece of a reply whose record numbers are not known yet: per matching record a byte with
// its count of lines, then each line as a length byte and the line after its "-200:n". Where the
// numbers are known (a scan on one thread), the piece holds the reply's lines as they are sent.
// A CR or LF inside a field text goes out as a blank: it would end the line early and let the
// book write reply lines of its own.
struct piece {
    unsigned char *bytes;
    size_t fill;
    size_t capacity;
};

int number_line_start(char *out, int n);

// number: the hit's record number, or 0 when it is not known yet.
void add_hit(const scan_plan &plan, const unsigned char *record, piece *out, int number)
{
    unsigned char *at = out->bytes + out->fill;
    unsigned char *count = number ? nullptr : at++;
    char start[16];
    int start_length = number ? number_line_start(start, number) : 0;
    int lines = 0;
    for (int f = 0; f < FIELD_COUNT; f++) {
        if (!(plan.mask & (1u << f)))
            continue;
        int place = field_table[f].abook_text;
        size_t length = text_length(record, place);
        if (!length)
            continue;
        if (number) {
            memcpy(at, start, (size_t)start_length);
            at += start_length;
        } else {
            *at++ = (unsigned char)(19 + length + 2);
        }
        memcpy(at, prefixes.text[f], 19);
        at += 19;
        const unsigned char *text = record + abook_places[place].offset;
        for (size_t i = 0; i < length; i++) {
            unsigned char c = text[i];
            at[i] = c == '\r' || c == '\n' ? ' ' : c;
        }
        at += length;
        *at++ = '\r';
        *at++ = '\n';
        lines++;
    }
    if (count)
        *count = (unsigned char)lines;
    out->fill = (size_t)(at - out->bytes);
}

// One step of a scan: up to STEP_RECORDS records from first on, their hits added to out (which
// has room for HIT_MAX bytes per record). The records lie in a mapping or a read buffer; the
// scanners read up to 31 bytes past a record, which the last record of a mapping may not have,
// so that one is scanned from a copy. Nothing here allocates or locks: a fault in reading the
// mapping may end it at any byte, and out->fill then still ends at a whole hit.
struct scan_step {
    const scan_plan *plan;
    const unsigned char *records;
    size_t first, count;
    size_t total; // records of the mapping; SIZE_MAX for a read buffer
    piece *out;
    int number;   // of the step's first hit when the lines are numbered here; else 0
    size_t added; // hits added
};

void add_step_hit(scan_step &s, const unsigned char *record)
{
    add_hit(*s.plan, record, s.out, s.number ? s.number + (int)s.added : 0);
    s.added++;
}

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

// A step over a mapping runs guarded: a book truncated under the scan raises a fault past its
// new end, which ends the step (false) instead of the server.
bool guarded_step(scan_step *step, const unsigned char *view, uint64_t view_size)
{
    return platform_view_guarded(run_step, step, view, view + view_size) != 0;
}

int reply_result(int written)
{
    return written >= 1 ? 1 : 0;
}

// "-200:" and the record number n (at least 1), as the start of each of its lines; its length.
int number_line_start(char *out, int n)
{
    memcpy(out, "-200:", 5);
    char digits[12];
    int count = 0;
    for (unsigned value = (unsigned)n; value; value /= 10)
        digits[count++] = (char)('0' + value % 10);
    for (int i = 0; i < count; i++)
        out[5 + i] = digits[count - 1 - i];
    return 5 + count;
}

// The reply is collected in large pieces, each sent with one write. Sent line by line, or in
// the connection's 2 KiB pieces, a long reply stalls: every small send after the first waits for
// the client's delayed acknowledgement. With a transcript, every line is written on its own as
// before, so the transcript still shows each line sent.
struct reply_writer {
    net_conn *conn;
    char *buffer;
    size_t capacity; // of buffer, terminator included
    size_t fill = 0;
    bool by_line;
    int matched = 0;

    bool widened = false;

    // 1 when sent or collected, 0 when a write failed.
    int flush()
    {
        if (!fill)
            return 1;
        buffer[fill] = '\0';
        fill = 0;
        return net_write(conn, buffer) >= 1;
    }
    // A full buffer goes out with more to follow. The listening socket's small send buffer,
    // which the connection inherits, holds less than one such piece: every piece after the
    // first would wait for the client's delayed acknowledgement of the one before (40 ms on
    // loopback). A reply this long gets a larger send buffer, once.
    int flush_full()
    {
        if (!widened) {
            widened = true;
            int size = REPLY_SEND_BUFFER;
            if (net_sockets.setsockopt)
                net_sockets.setsockopt((SOCKET)conn->socket, WS_SOL_SOCKET, WS_SO_SNDBUF,
                                       (const char *)&size, sizeof size);
        }
        return flush();
    }
    int text(const char *line, size_t length)
    {
        if (by_line)
            return net_write(conn, line) >= 1;
        if (fill + length + 1 > capacity && !flush_full())
            return 0;
        memcpy(buffer + fill, line, length);
        fill += length;
        return 1;
    }
    // A piece of count hits whose lines are numbered already.
    int numbered(const unsigned char *bytes, size_t size, size_t count)
    {
        if (!count)
            return 1;
        if (!matched && !text(reply_head, sizeof reply_head - 1))
            return 0;
        matched += (int)count;
        while (size) {
            if (fill + 1 >= capacity && !flush_full())
                return 0;
            size_t room = capacity - 1 - fill;
            size_t part = size < room ? size : room;
            memcpy(buffer + fill, bytes, part);
            fill += part;
            bytes += part;
            size -= part;
        }
        return 1;
    }
    // The hits of a piece, numbered on from the hits sent before.
    int hits(const unsigned char *bytes, size_t size)
    {
        const unsigned char *at = bytes, *end = bytes + size;
        while (at < end) {
            int lines = *at++;
            if (++matched == 1 && !text(reply_head, sizeof reply_head - 1))
                return 0;
            char number[16];
            int digits = number_line_start(number, matched);
            for (int l = 0; l < lines; l++) {
                size_t length = *at++;
                if (by_line) {
                    char line[REPLY_LINE_MAX];
                    memcpy(line, number, (size_t)digits);
                    memcpy(line + digits, at, length);
                    line[(size_t)digits + length] = '\0';
                    if (net_write(conn, line) < 1)
                        return 0;
                } else {
                    if (fill + (size_t)digits + length + 1 > capacity && !flush_full())
                        return 0;
                    memcpy(buffer + fill, number, (size_t)digits);
                    memcpy(buffer + fill + digits, at, length);
                    fill += (size_t)digits + length;
                }
                at += length;
            }
        }
        return 1;
    }
};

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

void engine_enter() { EnterCriticalSection(module_lock(LOCK_QUERY_ENGINE)); }

void engine_leave() { LeaveCriticalSection(module_lock(LOCK_QUERY_ENGINE)); }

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

// ---- the book: one shared mapping ---------------------------------------------------------------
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

book_view *current_view = nullptr;

bool same_identity(const PLATFORM_FILE_IDENTITY &a, const PLATFORM_FILE_IDENTITY &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns &&
           a.regular == b.regular;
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

// The current view when the path still names its version.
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

// A new view of an open regular file, made the current one; null when it cannot be mapped.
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

// A book that cannot be opened is told once, and again only after it has been read in between.
std::atomic<uint8_t> book_failing{0};

void book_opened() { book_failing.store(0, std::memory_order_relaxed); }

void book_failed(const char *path, int error)
{
    if (book_failing.exchange(1) != 0)
        return;
    char reason[128];
    const char *text = strerror_r(error, reason, sizeof reason);
    status_print("Address book %s cannot be read: %s.\n", path, text);
}

// Whether the service is stopping: a scan then ends between two steps.
bool stopping() { return listener_stopping.load(std::memory_order_relaxed) != 0; }

// ---- one thread ---------------------------------------------------------------------------------
// The records of a mapping, in steps, each step's piece sent before the next step. false when a
// write failed; *faulted when the book was cut short under the scan.
// Records [from, end) of a mapping of total records, in steps, each step's piece sent before
// the next step. false when a write failed; *cut when the book was cut short under the scan.
bool scan_range_alone(const scan_plan &plan, const book_view *view, size_t from, size_t end,
                      size_t total, reply_writer *reply, unsigned char *piece_bytes, bool *cut)
{
    piece out = {piece_bytes, 0, PIECE_BUFFER};
    const unsigned char *records = view->bytes + ABOOK_HEADER_SIZE;
    for (size_t first = from; first < end && !stopping(); first += STEP_RECORDS) {
        scan_step step = {&plan,  records, first, end - first < STEP_RECORDS ? end - first
                                                                             : STEP_RECORDS,
                          total,  &out,    reply->by_line ? 0 : reply->matched + 1, 0};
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

bool scan_view_alone(const scan_plan &plan, const book_view *view, size_t total,
                     reply_writer *reply, unsigned char *piece_bytes)
{
    bool cut = false;
    return scan_range_alone(plan, view, 0, total, total, reply, piece_bytes, &cut);
}

// A book that cannot be mapped (a FIFO, a device, a mapping that failed) is read in blocks of
// whole records. The read never waits without a bound: the scan ends when the service stops,
// or once the connection's time-out has passed since the query began, so a FIFO or a device
// that never ends cannot hold the session. false when a write failed.
bool scan_read(const scan_plan &plan, int file, bool regular, net_conn *conn,
               reply_writer *reply, unsigned char *piece_bytes, bool *unreadable)
{
    const size_t capacity = RECORDS_PER_BLOCK * ABOOK_RECORD_SIZE;
    unsigned char *buffer =
        (unsigned char *)ama_alloc((uint32_t)(capacity + SEARCH_SLACK), AMA_TAG_QUERY_READ);
    if (!buffer)
        return true; // answered as a book without records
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
            scan_step step = {&plan,    buffer, first,
                              whole - first < STEP_RECORDS ? whole - first : STEP_RECORDS,
                              SIZE_MAX, &out,   reply->by_line ? 0 : reply->matched + 1, 0};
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
    bool cut; // the book ended under the scan, or memory ran out: the reply ends after it
};

struct parallel_scan {
    const scan_plan *plan;
    const book_view *view;
    size_t total;        // records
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
    const unsigned char *records = scan->view->bytes + ABOOK_HEADER_SIZE;
    size_t end = (chunk + 1) * CHUNK_RECORDS;
    if (end > scan->total)
        end = scan->total;
    for (size_t first = chunk * CHUNK_RECORDS; first < end; first += STEP_RECORDS) {
        if (!piece_room(scan, &slot.out)) {
            slot.cut = true;
            break;
        }
        scan_step step = {scan->plan, records, first,
                          end - first < STEP_RECORDS ? end - first : STEP_RECORDS, scan->total,
                          &slot.out,  0,       0};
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
    HANDLE *wakes;            // auto reset, one per worker
    int count;
    std::atomic<bool> ending;
    int idle[64];             // workers waiting on their wake event; under the engine's lock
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
            c < scan->sent.load(std::memory_order_seq_cst) + scan->window &&
            within_share(scan)) {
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

// A book this large is scanned by many threads.
bool worth_parallel(uint64_t size)
{
    size_t forced = forced_threshold.load(std::memory_order_relaxed);
    size_t threshold = forced ? forced : parallel_threshold_bytes();
    return size >= threshold && size - ABOOK_HEADER_SIZE >= 2 * CHUNK_RECORDS * ABOOK_RECORD_SIZE;
}

// false when a write failed.
// Chunk c, not taken by anyone, claimed by the query's own thread.
bool claim_chunk(parallel_scan *scan, size_t c)
{
    size_t expected = c;
    return scan->next.compare_exchange_strong(expected, c + 1);
}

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
            result = reply->hits(slot.out.bytes, slot.out.fill);
            bool cut = slot.cut;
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
            result = scan_range_alone(plan, view, c * CHUNK_RECORDS, end, total, reply,
                                      piece_bytes, &cut);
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

// Start and stop one at a time: two starts at once would each make a pool.
std::mutex pool_change;

} // namespace

int query_pool_start(int workers)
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
        HANDLE thread = start ? CreateThread(nullptr, 65536, worker_main, start, 0, nullptr)
                              : nullptr;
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

int query_pool_stop(DWORD timeout_ms)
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

int query_pool_size(void)
{
    engine_enter();
    int count = pool ? pool->count : 0;
    engine_leave();
    return count;
}

void query_engine_release(void)
{
    engine_enter();
    book_view *view = current_view;
    current_view = nullptr;
    query_work *spares = spare_work;
    spare_work = nullptr;
    spare_count = 0;
    engine_leave();
    release_view(view);
    while (spares) {
        query_work *next = spares->next_spare;
        ama_free(spares);
        spares = next;
    }
}

int query_scan_select(const char *name)
{
    if (!name) {
        chosen_scanner.store(default_scanner());
        return 1;
    }
    for (int i = 0; i < SCANNER_COUNT; i++) {
        if (!strcasecmp(name, scanners[i].name)) {
            if (!scanner_runs(i))
                return 0;
            chosen_scanner.store(i);
            return 1;
        }
    }
    return 0;
}

const char *query_scan_name(int index)
{
    return index >= 0 && index < SCANNER_COUNT ? scanners[index].name : nullptr;
}

void query_set_parallel_threshold(size_t bytes) { forced_threshold.store(bytes); }

void query_set_piece_budget(size_t bytes) { piece_budget.store(bytes ? bytes : PIECE_BUDGET); }

size_t query_pieces_held(void) { return pieces_held.load(); }

bool query_search(const unsigned char *text, size_t size, const char *search,
                  size_t search_length)
{
    if (search_length > QUERY_TEXT_MAX || size > (size_t)INT32_MAX)
        return false;
    needle n;
    prepare_folded(&n, search, search_length);
    n.places[0] = {0, (int)size};
    n.place_count = 1;
    plan_regions(&n);
    return pick_scanner().check(text, &n);
}

namespace {

// The field named before the "=" at equals (trailing blanks and line ends dropped), or -1.
int field_before(const char *start, const char *equals)
{
    const char *name_end = equals;
    while (name_end > start && is_name_trailer(name_end[-1]))
        name_end--;
    return field_lookup(start, (size_t)(name_end - start));
}

// The end of the word at start (a blank, a tab or the terminator), its first "=" in *equals
// (null without one); a value that opens with a quote ends the word at that quote instead
// (*quoted_value).
char *find_word_end(char *start, char **equals, bool *quoted_value)
{
    *equals = nullptr;
    *quoted_value = false;
    char *scan = start;
    while (*scan && *scan != ' ' && *scan != '\t') {
        if (*scan == '=' && !*equals) {
            *equals = scan;
            char *value = scan + 1;
            while (is_white(*value) && *value != ' ' && *value != '\t')
                value++;
            if (*value == '"') {
                *quoted_value = true;
                return value;
            }
        }
        scan++;
    }
    return scan;
}

// Adds the term at *at to query and moves *at past it; false when the query ends with it.
bool parse_term(char **at, parsed_query *query)
{
    char *p = *at;
    char *text;
    size_t length;
    if (*p == '"') {
        *at = p = text_skip_white(read_quoted(p, &text, &length));
        add_term(query, text, length, -1);
        return *p != '\0';
    }
    char *start = p;
    char *equals;
    bool quoted_value;
    char *scan = find_word_end(start, &equals, &quoted_value);
    if (quoted_value) {
        int field = field_before(start, equals);
        *at = p = text_skip_white(read_quoted(scan, &text, &length));
        add_term(query, text, length, field);
        return *p != '\0';
    }
    bool more = *scan != '\0';
    *scan = '\0';
    size_t term_length = (size_t)(scan - start);
    if (!equals && is_return_word(start, term_length)) {
        query->return_mask = more ? parse_field_list(text_skip_white(scan + 1)) : 0;
        return false;
    }
    if (equals) {
        text = text_skip_white(equals + 1);
        add_term(query, text, (size_t)(scan - text), field_before(start, equals));
    } else {
        add_term(query, start, term_length, -1);
    }
    if (!more)
        return false;
    *at = text_skip_white(scan + 1);
    return true;
}

// What follows the ninth term is one more term, whole: quoted, or the rest of the text.
void parse_rest(char *p, parsed_query *query)
{
    if (!*p)
        return;
    if (*p == '"') {
        char *text;
        size_t length;
        read_quoted(p, &text, &length);
        add_term(query, text, length, -1);
    } else {
        add_term(query, p, strlen(p), -1);
    }
}

} // namespace

void parse_query(char *work, parsed_query *query)
{
    query->count = 0;
    query->return_mask = 0;
    char *p = work;
    for (int i = 0; i < 9; i++)
        if (!parse_term(&p, query))
            return;
    parse_rest(p, query);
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
// the reply could not be sent. The view stays with the session for its next query.
bool scan_book(query_work *work, const char *path, const PLATFORM_FILE_IDENTITY &identity,
               book_view *view, int file, reply_writer *reply, query_keep *keep)
{
    const scan_plan &plan = work->plan;
    bool written = true;
    if (view) {
        book_opened();
        keep->view = view;
        // Bounded by this query's size: a book that grows meanwhile is the next query's.
        size_t total = (size_t)((view->size - ABOOK_HEADER_SIZE) / ABOOK_RECORD_SIZE);
        bool done = false;
        if (worth_parallel(view->size))
            written = scan_view_parallel(plan, view, total, reply, work->piece, &done);
        if (!done)
            written = scan_view_alone(plan, view, total, reply, work->piece);
        return written;
    }
    bool unreadable = false;
    written = scan_read(plan, file, identity.regular != 0, reply->conn, reply, work->piece,
                        &unreadable);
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
        return reply_result(net_printf(conn, "508:No matches for your query.\r\n"));
    }
    plan_query(work, query);

    reply_writer reply = {conn, work->reply, REPLY_BUFFER};
    reply.by_line = conn->transcript_on != 0;
    bool written = scan_book(work, path, identity, view, file, &reply, keep);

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
