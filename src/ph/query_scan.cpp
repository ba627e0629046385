// The record scanners: the search texts prepared once per query, and one template instantiated
// for the machine's vector units beside a plain scanner, which find a needle in runs of records.
#include "ph/query_scan.h"

#include <string.h>
#include <strings.h>

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUERY_HAVE_X86 1
// The AVX2 scanner relies on GCC inlining the template into the AVX2-target function; clang
// builds (the fuzzers) have the SSE2 and plain ones.
#if !defined(__clang__)
#define QUERY_HAVE_AVX2 1
#endif
#endif

namespace query_internal {

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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

namespace {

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
                                                 typename V::vec valid, typename V::vec *any) const
    {
        *any = V::bit_or(
            *any, V::bit_and(V::bit_and(V::equal(V::bit_or(head, first_or), first),
                                        V::equal(V::bit_or(V::load(at + tail), last_or), last)),
                             valid));
    }
};

// One record, piece by piece, each place until the piece its text ends in.
template <class V>
__attribute__((always_inline)) inline bool
record_candidate(const unsigned char *record, const needle *n, const candidate_bytes<V> &b)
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
__attribute__((always_inline)) inline size_t
candidates_fixed(const unsigned char *records, size_t count, const needle *n, uint16_t *out)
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
__attribute__((always_inline)) inline size_t
candidates_simd(const unsigned char *records, size_t count, const needle *n, uint16_t *out)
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
size_t candidates_sse2(const unsigned char *records, size_t count, const needle *n, uint16_t *out)
{
    return candidates_simd<sse2_ops>(records, count, n, out);
}
#ifdef QUERY_HAVE_AVX2
__attribute__((target("avx2"))) bool record_has_avx2(const unsigned char *record, const needle *n)
{
    return record_has_simd<avx2_ops>(record, n);
}
__attribute__((target("avx2"))) size_t candidates_avx2(const unsigned char *records, size_t count,
                                                       const needle *n, uint16_t *out)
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

} // namespace

const scanner &pick_scanner()
{
    int index = chosen_scanner.load(std::memory_order_relaxed);
    if (index < 0) {
        index = default_scanner();
        chosen_scanner.store(index, std::memory_order_relaxed);
    }
    return scanners[index];
}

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

int select_scanner(const char *name)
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

const char *scanner_name(int index)
{
    return index >= 0 && index < SCANNER_COUNT ? scanners[index].name : nullptr;
}

bool search_text(const unsigned char *text, size_t size, const char *search, size_t search_length)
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

} // namespace query_internal
