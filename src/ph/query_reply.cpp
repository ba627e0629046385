// The formatting of a reply: the hits of a scan as pieces of reply lines, and the writer that
// numbers them and sends them in large pieces.
#include "ph/query_reply.h"

#include <string.h>

#include "net/net_conn.h"
#include "net/net_sockets.h"

namespace query_internal {

namespace {

// Length of a record's text: up to its first zero byte, or its whole place.
size_t text_length(const unsigned char *record, int place)
{
    const abook_place &p = abook_places[place];
    const void *zero = memchr(record + p.offset, 0, (size_t)p.size);
    return zero ? (size_t)((const unsigned char *)zero - (record + p.offset)) : (size_t)p.size;
}

// What follows "-200:n" in each field's line: ":", blanks so that the name ends in the 16th
// column, the name and ": ". Every name is shorter than 16 characters, so each is 19 bytes.
constexpr int name_length(const char *name)
{
    int length = 0;
    while (name[length])
        length++;
    return length;
}

constexpr bool names_fit()
{
    for (int f = 0; f < FIELD_COUNT; f++)
        if (name_length(field_table[f].name) >= 16)
            return false;
    return true;
}
static_assert(names_fit(), "every field name is shorter than 16 characters");

struct field_prefixes {
    char text[FIELD_COUNT][20];
    constexpr field_prefixes() : text()
    {
        for (int f = 0; f < FIELD_COUNT; f++) {
            const char *name = field_table[f].name;
            int length = name_length(name);
            char *out = text[f];
            *out++ = ':';
            for (int i = length; i < 16; i++)
                *out++ = ' ';
            for (int i = 0; i < length; i++)
                *out++ = name[i];
            *out++ = ':';
            *out++ = ' ';
        }
    }
};
constexpr field_prefixes prefixes;

} // namespace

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

int reply_writer::flush()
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
int reply_writer::flush_full()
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

int reply_writer::text(const char *line, size_t length)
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
int reply_writer::numbered(const unsigned char *bytes, size_t size, size_t count)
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
int reply_writer::hits(const unsigned char *bytes, size_t size)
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

} // namespace query_internal
