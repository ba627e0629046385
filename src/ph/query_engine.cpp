#include "ph/query_engine.h"

#include <stdio.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "config/settings.h"
#include "net/net_conn.h"
#include "ph/abook_record.h"
#include "ph/field_table.h"
#include "platform/kernel/kernel.h"
#include "support/tagged_alloc.h"

namespace {

// Allocation-site tag of a query's read buffer.
constexpr alloc_tag TAG_QUERY_BUFFER = 7217;
// Whole records per read: 1,024 records are 458 KiB.
constexpr size_t RECORDS_PER_BLOCK = 1024;
// The search may look up to 15 bytes past a text; the buffer keeps that much readable slack.
constexpr size_t SEARCH_SLACK = 32;
// Reply text collected before it is sent, and the longest field line (a 116-byte email text).
constexpr size_t REPLY_BUFFER = 64 * 1024;
constexpr size_t REPLY_LINE_MAX = 256;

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

// A search text folded once, with what the block scan compares.
struct needle {
    unsigned char folded[QUERY_TEXT_MAX + 1];
    size_t length;
    unsigned char first, last;           // folded
    unsigned char first_or, last_or;     // 0x20 when that byte is a letter: compare (byte | 0x20)
    int places[3];
    int place_count;
};

bool is_letter(unsigned char c)
{
    return (c >= 'a' && c <= 'z');
}

void prepare_needle(needle *n, const query_term &term)
{
    n->length = term.length;
    for (size_t i = 0; i < term.length; i++)
        n->folded[i] = field_fold[(unsigned char)term.text[i]];
    if (n->length) {
        n->first = n->folded[0];
        n->last = n->folded[n->length - 1];
        n->first_or = is_letter(n->first) ? 0x20 : 0;
        n->last_or = is_letter(n->last) ? 0x20 : 0;
    }
    if (term.field >= 0) {
        n->places[0] = field_table[term.field].abook_text;
        n->place_count = 1;
    } else {
        n->places[0] = ABOOK_NAME;
        n->places[1] = ABOOK_EMAIL;
        n->places[2] = ABOOK_OTHER;
        n->place_count = 3;
    }
}

// Whether the rest of the needle (all but its first and last bytes) matches at text.
inline bool middle_matches(const unsigned char *text, const needle *n)
{
    for (size_t j = 1; j + 1 < n->length; j++) {
        if (field_fold[text[j]] != n->folded[j])
            return false;
    }
    return true;
}

// Finds the needle in a place of size bytes whose text ends at its first zero byte, or at the
// end of the place. The place may be read up to 15 bytes beyond its end. No separate length is
// needed: the needle holds no zero byte, so a candidate that runs over the terminator fails its
// check, and the scan stops at the block that holds the terminator.
bool find_in(const unsigned char *text, size_t size, const needle *n)
{
    if (!n->length || size < n->length)
        return false;
    size_t last_start = size - n->length;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_set1_epi8((char)n->first);
    const __m128i last = _mm_set1_epi8((char)n->last);
    const __m128i first_or = _mm_set1_epi8((char)n->first_or);
    const __m128i last_or = _mm_set1_epi8((char)n->last_or);
    const size_t tail = n->length - 1;
    for (size_t block = 0; block <= last_start; block += 16) {
        __m128i head_bytes = _mm_loadu_si128((const __m128i *)(text + block));
        __m128i tail_bytes = _mm_loadu_si128((const __m128i *)(text + block + tail));
        unsigned ends = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(head_bytes, zero));
        __m128i hits = _mm_and_si128(
            _mm_cmpeq_epi8(_mm_or_si128(head_bytes, first_or), first),
            _mm_cmpeq_epi8(_mm_or_si128(tail_bytes, last_or), last));
        unsigned mask = (unsigned)_mm_movemask_epi8(hits);
        size_t room = last_start - block;
        if (room < 15)
            mask &= (2u << room) - 1;
        if (ends)
            mask &= (1u << __builtin_ctz(ends)) - 1;
        while (mask) {
            size_t at = block + (size_t)__builtin_ctz(mask);
            // The or-0x20 compare also lets a few non-letters through; check both ends exactly.
            if (field_fold[text[at]] == n->first && field_fold[text[at + tail]] == n->last &&
                middle_matches(text + at, n))
                return true;
            mask &= mask - 1;
        }
        if (ends)
            return false;
    }
    return false;
#else
    for (size_t at = 0; at <= last_start && text[at]; at++) {
        if (field_fold[text[at]] == n->first && field_fold[text[at + n->length - 1]] == n->last &&
            middle_matches(text + at, n))
            return true;
    }
    return false;
#endif
}

// Lengths of a record's texts, found once per record when first needed.
struct record_view {
    const unsigned char *bytes;
    int lengths[ABOOK_TEXT_COUNT];

    void reset(const unsigned char *record)
    {
        bytes = record;
        for (int &length : lengths)
            length = -1;
    }
    const unsigned char *text(int place) const { return bytes + abook_places[place].offset; }
    size_t length(int place)
    {
        if (lengths[place] < 0) {
            const abook_place &p = abook_places[place];
            const void *zero = memchr(bytes + p.offset, 0, (size_t)p.size);
            lengths[place] = zero ? (int)((const unsigned char *)zero - (bytes + p.offset)) : p.size;
        }
        return (size_t)lengths[place];
    }
};

bool record_matches(record_view *record, const needle *needles, int count)
{
    for (int i = 0; i < count; i++) {
        const needle &n = needles[i];
        bool found = false;
        for (int k = 0; k < n.place_count && !found; k++) {
            int place = n.places[k];
            found = find_in(record->text(place), (size_t)abook_places[place].size, &n);
        }
        if (!found)
            return false;
    }
    return true;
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

    // 1 when sent or collected, 0 when a write failed.
    int flush()
    {
        if (!fill)
            return 1;
        buffer[fill] = '\0';
        fill = 0;
        return net_write(conn, buffer) >= 1;
    }
    int text(const char *line, size_t length)
    {
        if (by_line)
            return net_write(conn, line) >= 1;
        if (fill + length + 1 > capacity && !flush())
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
            if (fill + REPLY_LINE_MAX + 1 > capacity && !flush())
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

} // namespace

bool query_search(const unsigned char *text, size_t size, const char *search,
                  size_t search_length)
{
    if (search_length > QUERY_TEXT_MAX)
        return false;
    query_term term = {search, search_length, -1};
    static thread_local needle n;
    prepare_needle(&n, term);
    return find_in(text, size, &n);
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

    // The needles are large (one query text each); they live on the heap with the reply and
    // read buffers, one block per query.
    long size = 0;
    if (crt_fseek(file, 0, CRT_SEEK_END) == 0)
        size = crt_ftell(file);
    size_t records = size > ABOOK_HEADER_SIZE
                         ? (size_t)(size - ABOOK_HEADER_SIZE) / ABOOK_RECORD_SIZE + 1
                         : 1;
    if (records > RECORDS_PER_BLOCK)
        records = RECORDS_PER_BLOCK;
    size_t capacity = records * ABOOK_RECORD_SIZE;
    size_t needle_bytes = sizeof(needle) * (size_t)parsed.count;
    unsigned char *block = (unsigned char *)ama_alloc(
        (uint32_t)(needle_bytes + REPLY_BUFFER + capacity + SEARCH_SLACK), TAG_QUERY_BUFFER);
    if (!block) {
        crt_fclose(file);
        return reply_result(net_printf(conn, "508:No matches for your query.\r\n"));
    }
    needle *needles = (needle *)block;
    reply_writer reply = {conn, (char *)block + needle_bytes, REPLY_BUFFER};
    reply.by_line = conn->transcript_on != 0;
    unsigned char *buffer = block + needle_bytes + REPLY_BUFFER;
    memset(buffer + capacity, 0, SEARCH_SLACK);
    for (int i = 0; i < parsed.count; i++)
        prepare_needle(&needles[i], parsed.terms[i]);

    int matched = 0;
    bool failed = false;
    record_view record;
    crt_fseek(file, ABOOK_HEADER_SIZE, CRT_SEEK_SET);
    size_t held = 0;
    while (!failed) {
        size_t got = crt_fread(buffer + held, 1, capacity - held, file);
        held += got;
        size_t whole = held / ABOOK_RECORD_SIZE;
        for (size_t r = 0; r < whole && !failed; r++) {
            record.reset(buffer + r * ABOOK_RECORD_SIZE);
            if (!record_matches(&record, needles, parsed.count))
                continue;
            if (++matched == 1 && !reply.text(reply_head, sizeof reply_head - 1)) {
                failed = true;
                break;
            }
            for (int f = 0; f < FIELD_COUNT; f++) {
                if (!(mask & (1u << f)))
                    continue;
                int place = field_table[f].abook_text;
                if (!reply.field(matched, field_table[f].name, (const char *)record.text(place),
                                 record.length(place))) {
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
    ama_free(block);
    return result;
}
