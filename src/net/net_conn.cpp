#include "net/net_conn.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "net/net_errors.h"
#include "net/net_sockets.h"
#include "net/transcript.h"
#include "platform/kernel/kernel.h"
#include "support/tagged_alloc.h"
#include "support/text.h"

// Static storage leaves these pointers null until the routines are chosen; net_read_line and
// net_write test for that before they call through them.
io_vector net_io;
std::atomic<int32_t> net_default_timeout{30};

namespace {

// Winsock codes the I/O routines wait out.
const int WOULD_BLOCK = 10035;
const int IN_PROGRESS = 10036;

// A socket set with room for one socket: select looks at as many entries as the count says, so a
// wait on one socket needs no room for the other 63.
struct one_socket_set {
    decltype(ws_fd_set::fd_count) fd_count;
    SOCKET fd_array[1];
};
static_assert(offsetof(one_socket_set, fd_array) == offsetof(ws_fd_set, fd_array),
              "laid out as a socket set");

// Waits at most one second for the socket alone to become readable or writable: the result of
// select (1 ready, 0 nothing, SOCKET_ERROR).
int select_one(SOCKET socket, one_socket_set *set, bool for_writing)
{
    set->fd_count = 1;
    set->fd_array[0] = socket;
    ws_timeval one_second = {1, 0};
    ws_fd_set *as_set = reinterpret_cast<ws_fd_set *>(set);
    return for_writing ? net_sockets.select(0, nullptr, as_set, nullptr, &one_second)
                       : net_sockets.select(0, as_set, nullptr, nullptr, &one_second);
}

// A connection without a set of its own waits with one on the stack (kept out of wait_socket's
// frame).
__attribute__((noinline)) int select_one_on_stack(SOCKET socket, bool for_writing)
{
    one_socket_set set;
    return select_one(socket, &set, for_writing);
}

int wait_socket(net_conn *conn, bool for_writing)
{
    if (conn->wait_set)
        return select_one((SOCKET)conn->socket, (one_socket_set *)conn->wait_set, for_writing);
    return select_one_on_stack((SOCKET)conn->socket, for_writing);
}

// The family-specific parts of reading and sending.
struct io_family {
    uint32_t select_busy_wait; // after select fails with 10036
    const char *read_timeout_line;
    const char *read_select_error_line;
    const char *read_error_line;
    const char *send_select_error_line;
};

const io_family nonblocking_family = {
    55, "8: NB Socket read timeout", "13: NB Select error %d (%s)",
    "7: NB Socket read error %d (%s)", "13: Select error %d (%s)"};
const io_family blocking_family = {250, "8: Socket read timeout", "13: Select error %d (%s)",
                                   "7: Socket read error %d (%s)", "14: Select error %d (%s)"};

// Whether I/O on conn may be tried before a select: NC_TRY_FIRST, and its socket made
// non-blocking (once; a library without ioctlsocket, or one refusing it, keeps the selects).
bool tries_first(net_conn *conn, bool blocking)
{
    if (blocking || !(conn->flags & NC_TRY_FIRST))
        return false;
    if (conn->nonblocking == 0) {
        uint32_t on = 1;
        conn->nonblocking = net_sockets.ioctlsocket && net_sockets.ioctlsocket((SOCKET)conn->socket,
                                                                               WS_FIONBIO, &on) == 0
                                ? 1
                                : -1;
    }
    return conn->nonblocking == 1;
}

// A read that has bytes waiting but no buffer to take them into ends as an error.
int no_read_buffer(net_conn *conn)
{
    conn->read_status = NET_READ_ERROR;
    return -1;
}

// buffer null: the connection's own read buffer, made once there is something to read.
int read_block(net_conn *conn, char *buffer, int size, bool blocking)
{
    const io_family &family = blocking ? blocking_family : nonblocking_family;
    if (conn->write_fill > 0)
        net_flush(conn);
    // The first read of a connection waits first: an idle session then never meets a "would
    // block", whose error code, the first one of its thread, costs the sockets library a block
    // of thread-local memory and the thread another stack page. Within a line the read goes
    // the way that tests the line's deadline: a client streaming bytes without a line end is
    // cut at the time-out, not when it stops.
    bool first_read = conn->nonblocking == 0;
    if (tries_first(conn, blocking) && !first_read && !conn->line_open) {
        if (!buffer && !(buffer = net_conn_read_buffer(conn)))
            return no_read_buffer(conn);
        int received = net_sockets.recv((SOCKET)conn->socket, buffer, size, 0);
        if (received >= 0) {
            conn->read_status = received ? NET_READ_DATA : NET_READ_CLOSED;
            return received;
        }
        int code = net_last_error();
        if (code != WOULD_BLOCK && code != IN_PROGRESS) {
            net_transcript_line(conn, family.read_error_line, code, net_error_name(code));
            conn->read_status = NET_READ_ERROR;
            return -1;
        }
        // Nothing waiting yet: the select below waits for it.
    }
    // Within a line the deadline is the line's, and it may have passed already.
    bool within_line = conn->line_open != 0;
    uint32_t start = within_line ? conn->line_started : GetTickCount();
    for (bool first = !within_line;; first = false) {
        if (!first && net_deadline_reached(start, conn->timeout_ms, GetTickCount())) {
            net_transcript_line(conn, "%s", family.read_timeout_line);
            conn->read_status = NET_READ_TIMEOUT;
            return 0;
        }
        int ready = wait_socket(conn, false);
        if (ready == SOCKET_ERROR) {
            int code = net_last_error();
            if (code == IN_PROGRESS) {
                Sleep(family.select_busy_wait);
                continue;
            }
            net_transcript_line(conn, family.read_select_error_line, code, net_error_name(code));
            conn->read_status = NET_READ_ERROR;
            return -1;
        }
        if (ready == 0)
            continue;
        if (!buffer && !(buffer = net_conn_read_buffer(conn)))
            return no_read_buffer(conn);
        for (;;) {
            int received = net_sockets.recv((SOCKET)conn->socket, buffer, size, 0);
            if (received >= 0) {
                conn->read_status = received ? NET_READ_DATA : NET_READ_CLOSED;
                return received;
            }
            int code = net_last_error();
            if (!blocking && code == WOULD_BLOCK)
                break;
            if (code == IN_PROGRESS) {
                // The blocking family tries recv again at once; the other goes back to select.
                Sleep(blocking ? 100 : 55);
                if (blocking)
                    continue;
                break;
            }
            net_transcript_line(conn, family.read_error_line, code, net_error_name(code));
            conn->read_status = NET_READ_ERROR;
            return -1;
        }
    }
}

int send_all(net_conn *conn, const char *bytes, int length, bool blocking)
{
    const io_family &family = blocking ? blocking_family : nonblocking_family;
    if (length <= 0)
        return blocking && length == 0 ? 0 : length;
    int sent = 0;
    conn->last_sent = 0;
    if (tries_first(conn, blocking)) {
        int result = net_sockets.send((SOCKET)conn->socket, bytes, length, 0);
        if (result == length) {
            conn->last_sent = length;
            return length;
        }
        if (result == SOCKET_ERROR) {
            int code = net_last_error();
            if (code != WOULD_BLOCK && code != IN_PROGRESS) {
                net_transcript_line(conn, "9: Socket write error %d (%s)", code,
                                    net_error_name(code));
                return -1;
            }
        } else {
            sent = result;
            conn->last_sent = sent;
        }
        // The rest waits for room in the send buffer.
    }
    uint32_t start = GetTickCount();
    for (bool first = true; sent < length; first = false) {
        if (!first && net_deadline_reached(start, conn->timeout_ms, GetTickCount())) {
            net_transcript_line(conn, "%s", "10: Socket write timeout");
            return 0;
        }
        int ready = wait_socket(conn, true);
        if (ready == SOCKET_ERROR) {
            int code = net_last_error();
            if (code == IN_PROGRESS) {
                Sleep(family.select_busy_wait);
                continue;
            }
            net_transcript_line(conn, family.send_select_error_line, code, net_error_name(code));
            return -1;
        }
        // A socket with much queued is reported writable only once a third of its buffer is
        // free, which a slow reader may take longer than the time-out to drain. A non-blocking
        // send takes what room there is: a reader that keeps taking bytes is seen doing so.
        bool probe = ready == 0;
        if (probe && conn->nonblocking != 1) {
            if (!blocking)
                Sleep(1);
            continue;
        }
        int result = net_sockets.send((SOCKET)conn->socket, bytes + sent, length - sent, 0);
        if (result == SOCKET_ERROR) {
            int code = net_last_error();
            if (code == IN_PROGRESS || (!blocking && code == WOULD_BLOCK)) {
                if (!probe)
                    Sleep(blocking ? 250 : 1);
                continue;
            }
            net_transcript_line(conn, "9: Socket write error %d (%s)", code, net_error_name(code));
            return -1;
        }
        sent += result;
        conn->last_sent = sent;
        // The time-out bounds one wait for the peer to take bytes, not the whole reply.
        if (result > 0)
            start = GetTickCount();
    }
    return length;
}

} // namespace

char *net_conn_read_buffer(net_conn *conn)
{
    if (!conn->read_buffer) {
        conn->read_buffer = (char *)ama_alloc((uint32_t)conn->buffer_size, AMA_TAG_NET_READ_BUFFER);
        conn->read_cursor = conn->read_buffer;
    }
    return conn->read_buffer;
}

// Start 4294967040 and now 256 give 512 ms elapsed, so a time-out of 500 is reached and one of 600
// is not. A time-out of 0 is reached at once.
int net_deadline_reached(uint32_t start, uint32_t timeout, uint32_t now)
{
    // Elapsed time in wrapping arithmetic stays right across the wrap of the tick count.
    return (uint32_t)(now - start) >= timeout;
}

net_conn *net_conn_create(uint32_t flags, int32_t buffer_size, uint32_t timeout_ms)
{
    struct conn_with_set {
        net_conn conn;
        one_socket_set set;
    };
    conn_with_set *block =
        (conn_with_set *)ama_alloc_zeroed(sizeof(conn_with_set), AMA_TAG_NET_CONN);
    if (!block)
        return nullptr;
    net_conn *conn = &block->conn;
    conn->wait_set = &block->set;
    if (buffer_size <= 0)
        buffer_size = NET_CONN_DEFAULT_BUFFER;
    // The read buffer comes with the first bytes to read, the write buffer with the first
    // buffered write: a connection that stays idle has neither.
    conn->buffer_size = buffer_size;
    conn->flags = flags;
    if (!timeout_ms) {
        int32_t seconds = net_default_timeout;
        // A time-out whose milliseconds would wrap is the longest that fits, not a short one.
        timeout_ms =
            seconds > (int32_t)(UINT32_MAX / 1000u) ? UINT32_MAX : (uint32_t)seconds * 1000u;
    }
    conn->timeout_ms = timeout_ms;
    conn->transcript_on = (net_transcript_mode() != 0 || (flags & NC_TRANSCRIPT)) ? 1 : 0;
    return conn;
}

// The socket replaced is not closed; it goes back to the caller. Buffers and line state stay as
// they are, so bytes already received from the old socket would still be handed out.
net_socket net_conn_set_socket(net_conn *conn, net_socket socket)
{
    if (!conn)
        return 0;
    net_socket previous = conn->socket;
    conn->socket = socket;
    return previous;
}

int net_read_line(net_conn *conn, char *buffer, int n)
{
    if (!conn)
        return 0;
    // Without a loaded library there is no read routine yet: nothing can be read.
    if (n < 1 || !net_io.read) {
        conn->read_status = NET_READ_ERROR;
        return 0;
    }
    // With n = 6 there is room for 4 characters: HELLO and its line feed are stored as HELL, the
    // result is 4, and the rest is still consumed so that the next call starts on the next line.
    // With n of 1 or 2 only the terminator is stored, and the returned 0 goes with NET_READ_DATA.
    int room = n - 2;
    int count = 0;
    for (bool line_end = false; !line_end;) {
        // One receive can bring several lines, so bytes left from an earlier call are used up
        // before the socket is read again.
        if (conn->read_available <= 0) {
            // Without a buffer yet, the read makes the connection's own once bytes are there.
            int received = net_io.read(conn, conn->read_buffer, conn->buffer_size);
            if (received < 1) {
                // The read routine said why; one that does not is taken at its result.
                if (received < 0)
                    conn->read_status = NET_READ_ERROR;
                else if (conn->read_status == NET_READ_DATA)
                    conn->read_status = NET_READ_CLOSED;
                // The unfinished line is given up and buffer gets no terminator, so it must not be
                // read as text after this return. Clearing line_open lets the next read start its
                // own time-out instead of inheriting the old line's.
                conn->line_open = 0;
                return 0;
            }
            conn->read_cursor = conn->read_buffer;
            conn->read_available = received;
        }
        // The start is taken when the first byte leaves the read buffer. A line that arrived
        // together with an earlier one is therefore not charged for the time its caller spent
        // between the two calls.
        if (!conn->line_open) {
            conn->line_started = GetTickCount();
            conn->line_open = 1;
        }
        while (conn->read_available > 0) {
            char c = *conn->read_cursor++;
            conn->read_available--;
            if (count < room)
                buffer[count++] = c;
            if (c == '\n') {
                line_end = true;
                conn->line_open = 0;
                break;
            }
        }
    }
    buffer[count] = 0;
    conn->read_status = NET_READ_DATA;
    net_transcript_line(conn, ">> %.1000s", buffer);
    return count;
}

net_read_status net_read_outcome(const net_conn *conn)
{
    return conn ? (net_read_status)conn->read_status : NET_READ_ERROR;
}

int net_write(net_conn *conn, const char *text)
{
    if (!conn || !net_io.write)
        return -1;
    // The text is passed as an argument, so a percent sign in it stays literal. At most 1000
    // characters go to the transcript, while the whole text is written.
    net_transcript_line(conn, "<< %.1000s", text);
    return net_io.write(conn, text, (int)strlen(text));
}

namespace {

// A text too long for the stack's buffer is formatted again on the heap, cut as before to
// NET_PRINTF_BUFFER - 1 characters. Kept out of net_vprintf, whose frame stays small.
__attribute__((noinline)) int write_long_text(net_conn *conn, int length, const char *format,
                                              va_list args)
{
    size_t size = (size_t)length + 1 < NET_PRINTF_BUFFER ? (size_t)length + 1 : NET_PRINTF_BUFFER;
    char *text = (char *)ama_alloc((uint32_t)size, AMA_TAG_NET_WRITE_BUFFER);
    if (!text)
        return -1;
    vsnprintf(text, size, format, args);
    int result = net_write(conn, text);
    ama_free(text);
    return result;
}

} // namespace

int net_vprintf(net_conn *conn, const char *format, va_list args)
{
    // The lines sent are short: formatted on a small buffer, they touch no more of the
    // session thread's stack than its read does (a stack page, once touched, stays resident).
    char text[256];
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(text, sizeof text, format, args);
    int result = length >= 0 && (size_t)length < sizeof text ? net_write(conn, text)
                 : length >= 0 ? write_long_text(conn, length, format, again)
                               : net_write(conn, "");
    va_end(again);
    return result;
}

int net_printf(net_conn *conn, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = net_vprintf(conn, format, args);
    va_end(args);
    return result;
}

int net_write_buffered(net_conn *conn, const char *bytes, int length)
{
    if (!(conn->flags & NC_BUFFERED))
        return net_io.send(conn, bytes, length);
    if (length <= 0)
        return length;
    if (!conn->write_buffer) {
        conn->write_buffer =
            (char *)ama_alloc((uint32_t)conn->buffer_size, AMA_TAG_NET_WRITE_BUFFER);
        if (!conn->write_buffer)
            return net_io.send(conn, bytes, length); // unbuffered, but sent
    }
    int remaining = length;
    while (remaining > 0) {
        if (conn->write_fill == 0 && remaining > conn->buffer_size)
            return net_io.send(conn, bytes, remaining);
        int free_space = conn->buffer_size - conn->write_fill;
        if (free_space > remaining) {
            memcpy(conn->write_buffer + conn->write_fill, bytes, (size_t)remaining);
            conn->write_fill += remaining;
            break;
        }
        memcpy(conn->write_buffer + conn->write_fill, bytes, (size_t)free_space);
        conn->write_fill = conn->buffer_size;
        conn->last_sent = 0;
        int result = net_io.send(conn, conn->write_buffer, conn->buffer_size);
        if (result < conn->buffer_size) {
            // Only what did not go out stays for the final flush, or the client would get the
            // sent part twice.
            int sent =
                conn->last_sent > 0 && conn->last_sent <= conn->buffer_size ? conn->last_sent : 0;
            memmove(conn->write_buffer, conn->write_buffer + sent,
                    (size_t)(conn->buffer_size - sent));
            conn->write_fill = conn->buffer_size - sent;
            return result;
        }
        conn->write_fill = 0;
        bytes += free_space;
        remaining -= free_space;
    }
    return length;
}

int net_flush(net_conn *conn)
{
    if (!conn)
        return -1;
    if (conn->write_fill <= 0)
        return 0;
    int result = net_io.send(conn, conn->write_buffer, conn->write_fill);
    conn->write_fill = 0;
    return result;
}

int net_read_block_nonblocking(net_conn *conn, char *buffer, int size)
{
    return read_block(conn, buffer, size, false);
}

int net_read_block_blocking(net_conn *conn, char *buffer, int size)
{
    return read_block(conn, buffer, size, true);
}

int net_send_all_nonblocking(net_conn *conn, const char *bytes, int length)
{
    return send_all(conn, bytes, length, false);
}

int net_send_all_blocking(net_conn *conn, const char *bytes, int length)
{
    return send_all(conn, bytes, length, true);
}

void net_conn_linger(net_conn *conn, uint32_t linger_ms)
{
    if (!conn)
        return;
    net_flush(conn);
    SOCKET socket = (SOCKET)conn->socket;
    net_sockets.shutdown(socket, SD_SEND);
    // What the client sent is read into the read buffer and dropped, until it closes, fails or
    // the linger time is over; each wait is a select of at most 100 ms.
    uint32_t start = GetTickCount();
    while (!net_deadline_reached(start, linger_ms, GetTickCount()) && net_conn_read_buffer(conn)) {
        ws_fd_set set;
        set.fd_count = 1;
        set.fd_array[0] = socket;
        ws_timeval wait = {0, 100000};
        int ready = net_sockets.select(0, &set, nullptr, nullptr, &wait);
        if (ready == SOCKET_ERROR && net_last_error() != IN_PROGRESS)
            break;
        if (ready != 1)
            continue;
        int received = net_sockets.recv(socket, conn->read_buffer, conn->buffer_size, 0);
        if (received == 0) {
            conn->both_shut = 1;
            break;
        }
        if (received < 0 && net_last_error() != WOULD_BLOCK && net_last_error() != IN_PROGRESS)
            break;
    }
    conn->read_available = 0;
}

int net_conn_close_after_reply(net_conn *conn, uint32_t linger_ms)
{
    if (!conn)
        return -1;
    net_conn_linger(conn, linger_ms);
    return net_conn_close(conn);
}

int net_conn_close(net_conn *conn)
{
    if (!conn)
        return -1;
    SOCKET socket = (SOCKET)conn->socket;
    // Once both sides have ended there is nothing left to shut down.
    if (!conn->both_shut)
        net_sockets.shutdown(socket, 2);
    int result = -1;
    for (int attempt = 1;; attempt++) {
        if (net_sockets.closesocket(socket) == 0) {
            char when[32];
            format_local_time_now(when, sizeof when);
            net_transcript_line(conn, "--- Connection closed normally at %s. ---", when);
            net_transcript_line(conn, "%s", "");
            result = 0;
            break;
        }
        int code = net_last_error();
        net_transcript_line(conn, "00: Warning, close error %d (%s)", code, net_error_name(code));
        if (attempt == NET_CLOSE_ATTEMPTS) {
            net_transcript_line(conn, "12: Close retry failure (%d).", code);
            break;
        }
        if (code != WOULD_BLOCK && code != IN_PROGRESS) {
            net_transcript_line(conn, "11: Close error?\?! (%d)", code);
            break;
        }
        Sleep(250);
    }
    if (conn->flags & NC_FREE_ON_CLOSE) {
        ama_free(conn->read_buffer);
        ama_free(conn->write_buffer);
        ama_free(conn);
    }
    return result;
}
