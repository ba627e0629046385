#include "ph/query_engine.h"

#include <stdio.h>
#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "config/settings.h"
#include "net/net_conn.h"
#include "net/net_sockets.h"
#include "ph/abook_record.h"
#include "ph/field_table.h"
#include "platform/kernel/kernel.h"
#include "support/tagged_alloc.h"

namespace {

// Allocation-site tag of a query's read buffer.
constexpr alloc_tag TAG_QUERY_BUFFER = 7217;
// Whole records per read: 1,024 records are 458 KiB.
constexpr size_t RECORDS_PER_BLOCK = 1024;
// The scan may read up to 31 bytes past a record; the buffer keeps that much readable slack.
constexpr size_t SEARCH_SLACK = 32;
// Reply text collected before it is sent, and the longest field line (a 116-byte email text).
constexpr size_t REPLY_BUFFER = 64 * 1024;
constexpr size_t REPLY_LINE_MAX = 256;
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

char *skip_white(char *p)
{
    while (is_white(*p))
        p++;
    return p;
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

// The first and last bytes compared with "or 0x20" for letters are exact: a letter and its
// other case differ in that bit only. No zero byte can pass, as the needle holds none, so the
// scan needs no terminator test: a candidate past the terminator is refused by
// candidate_matches. Reads reach up to 31 bytes past a region's last byte.
#ifdef __SSE2__
bool record_has_sse2(const unsigned char *record, const needle *n)
{
    const __m128i first = _mm_set1_epi8((char)n->first);
    const __m128i last = _mm_set1_epi8((char)n->last);
    const __m128i first_or = _mm_set1_epi8((char)n->first_or);
    const __m128i last_or = _mm_set1_epi8((char)n->last_or);
    const size_t tail = n->length - 1;
    for (int r = 0; r < n->region_count; r++) {
        size_t start = (size_t)n->regions[r].offset;
        size_t starts = (size_t)n->regions[r].size;
        for (size_t block = 0; block < starts; block += 16) {
            const unsigned char *at = record + start + block;
            __m128i head_bytes = _mm_loadu_si128((const __m128i *)at);
            __m128i tail_bytes = _mm_loadu_si128((const __m128i *)(at + tail));
            __m128i hits = _mm_and_si128(
                _mm_cmpeq_epi8(_mm_or_si128(head_bytes, first_or), first),
                _mm_cmpeq_epi8(_mm_or_si128(tail_bytes, last_or), last));
            unsigned mask = (unsigned)_mm_movemask_epi8(hits);
            if (starts - block < 16)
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
#endif

#if defined(__x86_64__) || defined(__i386__)
#define QUERY_HAVE_AVX2 1
__attribute__((target("avx2"))) bool record_has_avx2(const unsigned char *record, const needle *n)
{
    const __m256i first = _mm256_set1_epi8((char)n->first);
    const __m256i last = _mm256_set1_epi8((char)n->last);
    const __m256i first_or = _mm256_set1_epi8((char)n->first_or);
    const __m256i last_or = _mm256_set1_epi8((char)n->last_or);
    const size_t tail = n->length - 1;
    for (int r = 0; r < n->region_count; r++) {
        size_t start = (size_t)n->regions[r].offset;
        size_t starts = (size_t)n->regions[r].size;
        for (size_t block = 0; block < starts; block += 32) {
            const unsigned char *at = record + start + block;
            __m256i head_bytes = _mm256_loadu_si256((const __m256i *)at);
            __m256i tail_bytes = _mm256_loadu_si256((const __m256i *)(at + tail));
            __m256i hits = _mm256_and_si256(
                _mm256_cmpeq_epi8(_mm256_or_si256(head_bytes, first_or), first),
                _mm256_cmpeq_epi8(_mm256_or_si256(tail_bytes, last_or), last));
            uint32_t mask = (uint32_t)_mm256_movemask_epi8(hits);
            if (starts - block < 32)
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
#endif

[[maybe_unused]] bool record_has_plain(const unsigned char *record, const needle *n)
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

// The first pass over a block: the indices of the records in which the needle's first and last
// bytes fit at some position of its places (a superset of the records that hold it), without a
// branch per piece. Returns their count.
#ifdef __SSE2__
size_t candidates_sse2(const unsigned char *records, size_t count, const needle *n,
                       uint16_t *out)
{
    const __m128i first = _mm_set1_epi8((char)n->first);
    const __m128i last = _mm_set1_epi8((char)n->last);
    const __m128i first_or = _mm_set1_epi8((char)n->first_or);
    const __m128i last_or = _mm_set1_epi8((char)n->last_or);
    const __m128i zero = _mm_setzero_si128();
    const size_t tail = n->length - 1;
    const int groups = n->group_count;
    size_t k = 0;
    for (size_t r = 0; r < count; r++) {
        const unsigned char *record = records + r * ABOOK_RECORD_SIZE;
        __m128i any = _mm_setzero_si128();
        for (int g = 0, c = 0; g < groups; g++) {
            for (; c < n->group_end[g]; c++) {
                const unsigned char *at = record + n->chunk_offsets[c];
                __m128i head_bytes = _mm_loadu_si128((const __m128i *)at);
                __m128i tail_bytes = _mm_loadu_si128((const __m128i *)(at + tail));
                __m128i valid = _mm_loadu_si128((const __m128i *)n->chunk_valid[c]);
                __m128i hits = _mm_and_si128(
                    _mm_cmpeq_epi8(_mm_or_si128(head_bytes, first_or), first),
                    _mm_cmpeq_epi8(_mm_or_si128(tail_bytes, last_or), last));
                any = _mm_or_si128(any, _mm_and_si128(hits, valid));
                // The text ends in this piece: the rest of the place is not looked at.
                if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head_bytes, zero), valid)))
                    break;
            }
            c = n->group_end[g];
        }
        out[k] = (uint16_t)r;
        k += _mm_movemask_epi8(any) != 0;
    }
    return k;
}
#endif

#ifdef QUERY_HAVE_AVX2
__attribute__((target("avx2"))) size_t candidates_avx2(const unsigned char *records, size_t count,
                                                       const needle *n, uint16_t *out)
{
    const __m256i first = _mm256_set1_epi8((char)n->first);
    const __m256i last = _mm256_set1_epi8((char)n->last);
    const __m256i first_or = _mm256_set1_epi8((char)n->first_or);
    const __m256i last_or = _mm256_set1_epi8((char)n->last_or);
    const __m256i zero = _mm256_setzero_si256();
    const size_t tail = n->length - 1;
    const int groups = n->group_count;
    size_t k = 0;
    for (size_t r = 0; r < count; r++) {
        const unsigned char *record = records + r * ABOOK_RECORD_SIZE;
        __m256i any = _mm256_setzero_si256();
        for (int g = 0, c = 0; g < groups; g++) {
            for (; c < n->group_end[g]; c++) {
                const unsigned char *at = record + n->chunk_offsets[c];
                __m256i head_bytes = _mm256_loadu_si256((const __m256i *)at);
                __m256i tail_bytes = _mm256_loadu_si256((const __m256i *)(at + tail));
                __m256i valid = _mm256_loadu_si256((const __m256i *)n->chunk_valid[c]);
                __m256i hits = _mm256_and_si256(
                    _mm256_cmpeq_epi8(_mm256_or_si256(head_bytes, first_or), first),
                    _mm256_cmpeq_epi8(_mm256_or_si256(tail_bytes, last_or), last));
                any = _mm256_or_si256(any, _mm256_and_si256(hits, valid));
                // The text ends in this piece: the rest of the place is not looked at.
                if (!_mm256_testz_si256(_mm256_cmpeq_epi8(head_bytes, zero), valid))
                    break;
            }
            c = n->group_end[g];
        }
        out[k] = (uint16_t)r;
        k += !_mm256_testz_si256(any, any);
    }
    return k;
}
#endif

[[maybe_unused]] size_t candidates_plain(const unsigned char *, size_t count, const needle *,
                                         uint16_t *out)
{
    for (size_t r = 0; r < count; r++)
        out[r] = (uint16_t)r;
    return count;
}

using candidate_finder = size_t (*)(const unsigned char *, size_t, const needle *, uint16_t *);
using record_checker = bool (*)(const unsigned char *, const needle *);

struct scanner {
    int width; // of the first pass's pieces
    candidate_finder candidates;
    record_checker check;
};

#ifdef QUERY_HAVE_AVX2
bool have_avx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

scanner pick_scanner()
{
#ifdef QUERY_HAVE_AVX2
    if (have_avx2())
        return {32, candidates_avx2, record_has_avx2};
#endif
#ifdef __SSE2__
    return {16, candidates_sse2, record_has_sse2};
#else
    return {16, candidates_plain, record_has_plain};
#endif
}

record_checker pick_checker() { return pick_scanner().check; }

// The indices of the records of a block that satisfy every needle; returns their count. The
// lead needle's first pass narrows the block down; each record left is then checked exactly
// against every needle.
size_t scan_block(const scanner &scan, const unsigned char *records, size_t count,
                  const needle *needles, int terms, int lead, uint16_t *found)
{
    if (terms == 0) {
        for (size_t r = 0; r < count; r++)
            found[r] = (uint16_t)r;
        return count;
    }
    const needle *n = &needles[lead];
    if (!n->region_count)
        return 0;
    size_t candidates = scan.candidates(records, count, n, found);
    size_t hits = 0;
    for (size_t i = 0; i < candidates; i++) {
        const unsigned char *record = records + (size_t)found[i] * ABOOK_RECORD_SIZE;
        bool all = scan.check(record, n);
        for (int t = 0; t < terms && all; t++) {
            if (t != lead)
                all = scan.check(record, &needles[t]);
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

int reply_result(int written)
{
    return written >= 1 ? 1 : 0;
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
    int field(int n, const char *name, const char *value, size_t length)
    {
        if (!length)
            return 1;
        if (!by_line) {
            if (fill + REPLY_LINE_MAX + 1 > capacity && !flush_full())
                return 0;
            size_t made = format_field_line(buffer + fill, capacity - fill, n, name, value, length);
            if (made) {
                fill += made;
                return 1;
            }
        }
        return flush() && send_field_line_n(conn, n, name, value, length) >= 1;
    }
};

// A query's working blocks: the needles, the reply being collected and the read buffer. They
// are allocated for each query and hold nothing from one query to the next. Blocks kept for
// later queries and handed between threads were measured slower: the read then copies into
// memory last written on another core.
struct query_buffers {
    needle needles[QUERY_TERMS_MAX];
    char reply[REPLY_BUFFER];
    uint16_t found[RECORDS_PER_BLOCK];
    unsigned char records[RECORDS_PER_BLOCK * ABOOK_RECORD_SIZE + SEARCH_SLACK];
};

} // namespace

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
    return pick_checker()(text, &n);
}

void parse_query(char *work, parsed_query *query)
{
    query->count = 0;
    query->return_mask = 0;
    char *p = work;
    for (int i = 0; i < 9; i++) {
        if (*p == '"') {
            char *text;
            size_t length;
            p = skip_white(read_quoted(p, &text, &length));
            add_term(query, text, length, -1);
            if (!*p)
                return;
            continue;
        }
        char *start = p;
        char *equals = nullptr;
        char *scan = p;
        bool quoted_value = false;
        while (*scan && *scan != ' ' && *scan != '\t') {
            if (*scan == '=' && !equals) {
                equals = scan;
                char *value = equals + 1;
                while (is_white(*value) && *value != ' ' && *value != '\t')
                    value++;
                if (*value == '"') {
                    scan = value;
                    quoted_value = true;
                    break;
                }
            }
            scan++;
        }
        if (quoted_value) {
            char *name_end = equals;
            while (name_end > start && is_name_trailer(name_end[-1]))
                name_end--;
            int field = field_lookup(start, (size_t)(name_end - start));
            char *text;
            size_t length;
            p = skip_white(read_quoted(scan, &text, &length));
            add_term(query, text, length, field);
            if (!*p)
                return;
            continue;
        }
        bool more = *scan != '\0';
        *scan = '\0';
        size_t term_length = (size_t)(scan - start);
        if (!equals && is_return_word(start, term_length)) {
            query->return_mask = more ? parse_field_list(skip_white(scan + 1)) : 0;
            return;
        }
        if (equals) {
            char *name_end = equals;
            while (name_end > start && is_name_trailer(name_end[-1]))
                name_end--;
            int field = field_lookup(start, (size_t)(name_end - start));
            char *text = skip_white(equals + 1);
            add_term(query, text, (size_t)(scan - text), field);
        } else {
            add_term(query, start, term_length, -1);
        }
        if (!more)
            return;
        p = skip_white(scan + 1);
    }
    if (*p) {
        if (*p == '"') {
            char *text;
            size_t length;
            read_quoted(p, &text, &length);
            add_term(query, text, length, -1);
        } else {
            add_term(query, p, strlen(p), -1);
        }
    }
}

int run_query(net_conn *conn, const char *query)
{
    if (!*query)
        return reply_result(net_printf(conn, "501:Empty search not permitted.\r\n"));

    char path[MAX_PATH];
    CRT_FILE *file = settings_get_text(SETTING_ADDRESSBOOK, path, sizeof path)
                         ? crt_fopen(path, "rb")
                         : nullptr;
    if (!file)
        return reply_result(net_printf(conn, "508:No matches for your query.\r\n"));

    char work[QUERY_TEXT_MAX + 1];
    snprintf(work, sizeof work, "%s", query);
    parsed_query parsed;
    parse_query(work, &parsed);
    uint32_t mask = parsed.return_mask ? parsed.return_mask : (1u << FIELD_COUNT) - 1;

    query_buffers *buffers =
        (query_buffers *)ama_alloc((uint32_t)sizeof(query_buffers), TAG_QUERY_BUFFER);
    if (!buffers) {
        crt_fclose(file);
        return reply_result(net_printf(conn, "508:No matches for your query.\r\n"));
    }
    memset(buffers->records + RECORDS_PER_BLOCK * ABOOK_RECORD_SIZE, 0, SEARCH_SLACK);
    needle *needles = buffers->needles;
    reply_writer reply = {conn, buffers->reply, REPLY_BUFFER};
    reply.by_line = conn->transcript_on != 0;
    unsigned char *buffer = buffers->records;
    const size_t capacity = RECORDS_PER_BLOCK * ABOOK_RECORD_SIZE;
    scanner scan = pick_scanner();
    // The longest search text leads: it is usually the rarest.
    int lead = 0;
    for (int i = 0; i < parsed.count; i++) {
        prepare_needle(&needles[i], parsed.terms[i]);
        plan_chunks(&needles[i], scan.width);
        if (needles[i].length > needles[lead].length)
            lead = i;
    }

    int matched = 0;
    bool failed = false;
    crt_fseek(file, ABOOK_HEADER_SIZE, CRT_SEEK_SET);
    size_t held = 0;
    while (!failed) {
        size_t got = crt_fread(buffer + held, 1, capacity - held, file);
        held += got;
        size_t whole = held / ABOOK_RECORD_SIZE;
        size_t hits = scan_block(scan, buffer, whole, needles, parsed.count, lead, buffers->found);
        for (size_t h = 0; h < hits && !failed; h++) {
            const unsigned char *record = buffer + (size_t)buffers->found[h] * ABOOK_RECORD_SIZE;
            if (++matched == 1 && !reply.text(reply_head, sizeof reply_head - 1)) {
                failed = true;
                break;
            }
            for (int f = 0; f < FIELD_COUNT; f++) {
                if (!(mask & (1u << f)))
                    continue;
                int place = field_table[f].abook_text;
                if (!reply.field(matched, field_table[f].name,
                                 (const char *)record + abook_places[place].offset,
                                 text_length(record, place))) {
                    failed = true;
                    break;
                }
            }
        }
        size_t used = whole * ABOOK_RECORD_SIZE;
        memmove(buffer, buffer + used, held - used);
        held -= used;
        if (got == 0)
            break;
    }
    crt_fclose(file);
    int result = 0;
    if (!failed) {
        result = matched ? reply.text(reply_ok, sizeof reply_ok - 1)
                         : reply.text(reply_none, sizeof reply_none - 1);
        result = result && reply.flush();
    }
    ama_free(buffers);
    return result;
}
