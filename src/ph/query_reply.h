// The formatting of a reply: the hits of a scan as pieces of reply lines, and the writer that
// numbers them and sends them in large pieces.
#pragma once

#include "ph/query_scan.h"

struct net_conn;

namespace query_internal {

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

// number: the hit's record number, or 0 when it is not known yet.
void add_hit(const scan_plan &plan, const unsigned char *record, piece *out, int number);
// "-200:" and the record number n (at least 1), as the start of each of its lines; its length.
int number_line_start(char *out, int n);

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
    int flush();
    int flush_full();
    int text(const char *line, size_t length);
    int numbered(const unsigned char *bytes, size_t size, size_t count);
    int hits(const unsigned char *bytes, size_t size);
};

} // namespace query_internal
