// A connection object: one connected TCP socket with buffered line I/O and time-outs.
//
//   read buffer:  [ taken ... | read_cursor -> read_available bytes not yet taken | free ], from
//                 the first bytes to read
//   write buffer: [ write_fill bytes waiting (only with NC_BUFFERED) | free ], from the first write
//
// No read waits longer than the connection's time-out, and no send waits longer than that for
// the peer to take more bytes (a reader that keeps reading gets a long reply whole): every wait
// is a select of at most 1 second on the socket, and the deadline is tested between waits. Every
// line read and written, and every failure, goes to the connection's session transcript
// (transcript.h). Results follow the network layer's rule: a count on success, 0 for a time-out or
// a closed peer, -1 for an error; net_read_outcome tells which one the last read met. A net_conn
// belongs to the one thread that created it.
#pragma once

#include <stdarg.h>

#include <atomic>
#include <stdint.h>

#include "net/net_conn_record.h"

// The routines every connection's I/O passes through, chosen when the library is first loaded.
struct io_vector {
    int (*read)(net_conn *conn, char *buffer, int size);
    int (*write)(net_conn *conn, const char *bytes, int length);
    int (*send)(net_conn *conn, const char *bytes, int length);
};
extern io_vector net_io;

// The module's default time-out in seconds (30 at load); the settings set it.
// Atomic: the configuration dialog changes it on the window thread while sessions read it.
extern std::atomic<int32_t> net_default_timeout;

// buffer_size 0 = 2048; timeout_ms 0 = net_default_timeout * 1000 now (the largest time-out that
// fits when that product does not). Null if out of memory.
net_conn *net_conn_create(uint32_t flags, int32_t buffer_size, uint32_t timeout_ms);
// Returns the socket held before (0 for a new net_conn, and for a null one).
net_socket net_conn_set_socket(net_conn *conn, net_socket socket);
// Reads one line (up to its line feed, which is included). Stores at most n - 2 characters and
// a terminator; the rest of a longer line is dropped. Returns the characters stored, or 0 on
// time-out, error or end of input (net_read_outcome says which). The time-out of a line runs
// from its first byte.
int net_read_line(net_conn *conn, char *buffer, int n);
// What the last read of conn met; NET_READ_ERROR for a null conn.
net_read_status net_read_outcome(const net_conn *conn);
// Bytes written (> 0); 0 on time-out or for an empty text; -1 on error.
int net_write(net_conn *conn, const char *text);
// Formats into 8,208 bytes (a longer text is cut to 8,207 characters), then net_write.
int net_printf(net_conn *conn, const char *format, ...) __attribute__((format(printf, 2, 3)));
int net_vprintf(net_conn *conn, const char *format, va_list args);
// -1 for a null conn; 0 with nothing pending; else the send result (the buffer is emptied).
int net_flush(net_conn *conn);
// Shuts the socket down and closes it with at most 26 attempts; pending buffered output is not
// sent. 0 when the socket closed normally, -1 otherwise. With NC_FREE_ON_CLOSE conn is freed.
int net_conn_close(net_conn *conn);
// Closes after a final reply: sends what is buffered, shuts the sending side down, and reads and
// discards what the client still sends until it closes or linger_ms pass, so that the system does
// not answer unread input with a reset that destroys the reply in flight. Then net_conn_close.
#define NET_CLOSE_LINGER_MS 2000
int net_conn_close_after_reply(net_conn *conn, uint32_t linger_ms);
// The part before the close: flush, shut the sending side down, read and discard.
void net_conn_linger(net_conn *conn, uint32_t linger_ms);
// The connection's read buffer, made at its first use (buffer size bytes); null without memory.
char *net_conn_read_buffer(net_conn *conn);

// The io_vector routines of the two families.
int net_read_block_nonblocking(net_conn *conn, char *buffer, int size);
int net_read_block_blocking(net_conn *conn, char *buffer, int size);
int net_write_buffered(net_conn *conn, const char *bytes, int length);
int net_send_all_nonblocking(net_conn *conn, const char *bytes, int length);
int net_send_all_blocking(net_conn *conn, const char *bytes, int length);

// Whether the 32-bit tick count now has reached deadline, for a deadline taken as
// start + timeout; correct across the wrap of the tick count.
int net_deadline_reached(uint32_t start, uint32_t timeout, uint32_t now);
