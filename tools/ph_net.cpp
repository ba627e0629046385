/*
 * Opens a TCP connection and exchanges CR LF lines over it without ever blocking for longer than a
 * wait allows. ph_connect leaves the socket non-blocking, and sending and reading rely on that:
 * they try the call, and poll when there is no room or no data. Incoming bytes collect in the
 * ph_reader's buffer, which both reading functions refill through fill, so they can be mixed on
 * one connection without losing bytes. The caller owns the socket and closes it.
 */
#include "ph_net.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

// The monotonic clock does not jump when the system time is set, so deadlines hold. Only
// differences between its values mean anything.
long long monotonic_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// True also when poll reports an error or hang-up; the caller's next socket call then brings out
// the cause. A signal restarts the wait with the full time-out.
bool wait_for(int fd, short events, int timeout_ms)
{
    struct pollfd p = {fd, events, 0};
    for (;;) {
        int n = poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

} // namespace

int ph_connect(const std::string &host, const std::string &port, int timeout_ms, std::string &error,
               bool *timed_out)
{
    if (timed_out)
        *timed_out = false;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    std::string last = "no address";
    // One time-out for every address the name gives, not one each.
    long long deadline = monotonic_ms() + timeout_ms;
    for (struct addrinfo *a = list; a; a = a->ai_next) {
        long long left = deadline - monotonic_ms();
        // The first address is tried even when no time is left; the later ones share what remains.
        if (left <= 0 && a != list) {
            last = "no answer within the time-out";
            if (timed_out)
                *timed_out = true;
            break;
        }
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last = strerror(errno);
            continue;
        }
        // Has to precede connect, which would otherwise block for as long as the system likes
        // instead of failing with EINPROGRESS.
        int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int c = connect(fd, a->ai_addr, a->ai_addrlen);
        if (c != 0 && errno == EINPROGRESS) {
            if (!wait_for(fd, POLLOUT, left > 0 ? (int)left : 0)) {
                last = "no answer within the time-out";
                if (timed_out)
                    *timed_out = true;
                close(fd);
                fd = -1;
                continue;
            }
            int err = 0;
            socklen_t len = sizeof err;
            // Being writable only means that the attempt has ended; SO_ERROR tells how. It is
            // copied to errno for the strerror below.
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            c = err ? -1 : 0;
            errno = err;
        }
        if (c != 0) {
            last = strerror(errno);
            close(fd);
            fd = -1;
            continue;
        }
        // Sends a short command at once instead of holding it back until earlier data is
        // acknowledged.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        break;
    }
    freeaddrinfo(list);
    // last describes the last address tried only; failures of earlier ones are overwritten.
    if (fd < 0)
        error = "cannot connect to " + host + " port " + port + ": " + last;
    return fd;
}

bool ph_send_all(int fd, const std::string &data, int timeout_ms, std::string &error)
{
    size_t off = 0;
    while (off < data.size()) {
        // send may take just a part, so off marks where to go on. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLOUT, timeout_ms)) {
                error = "cannot send: the server accepts no data";
                return false;
            }
            continue;
        }
        error = std::string("cannot send: ") + strerror(errno);
        return false;
    }
    return true;
}

ph_reader::~ph_reader()
{
    // Frees the buffer only; the socket stays open.
    free(data);
}

void ph_reader::reset(int socket, int timeout)
{
    fd = socket;
    timeout_ms = timeout;
    // Unread bytes of the previous connection are dropped, while data and capacity stay for reuse.
    pos = end = 0;
    timed_out = false;
}

namespace {

const size_t read_size = 256 * 1024;

// Makes more unread bytes available: 1 more bytes, 0 closed, -1 error.
int fill(ph_reader &r, std::string &error)
{
    // Room is made in the cheapest way that works: start over when all is consumed, else move the
    // unread bytes to the front, else grow. Pointers into the buffer are invalid afterwards.
    if (r.pos == r.end) {
        r.pos = r.end = 0;
    } else if (r.pos > 0 && r.capacity - r.end < read_size) {
        memmove(r.data, r.data + r.pos, r.end - r.pos);
        r.end -= r.pos;
        r.pos = 0;
    }
    if (r.capacity - r.end < read_size) {
        // Starts at 512 KiB and doubles. With 300 KiB unread, 212 KiB are free, less than
        // read_size, so the buffer grows to 1 MiB. The sizes stay multiples of 4096, as
        // aligned_alloc wants.
        size_t cap = r.capacity ? r.capacity * 2 : read_size * 2;
        char *d = (char *)aligned_alloc(4096, cap);
        if (!d) {
            error = "out of memory";
            return -1;
        }
        if (r.data)
            memcpy(d, r.data + r.pos, r.end - r.pos);
        free(r.data);
        r.data = d;
        r.end -= r.pos;
        r.pos = 0;
        r.capacity = cap;
    }
    for (;;) {
        if (!wait_for(r.fd, POLLIN, r.timeout_ms)) {
            r.timed_out = true;
            error = r.timeout_ms % 1000 == 0
                        ? "no reply within " + std::to_string(r.timeout_ms / 1000) + " seconds"
                        : "no reply within " + std::to_string(r.timeout_ms) + " ms";
            return -1;
        }
        ssize_t n = recv(r.fd, r.data + r.end, r.capacity - r.end, 0);
        if (n > 0) {
            r.end += (size_t)n;
            return 1;
        }
        if (n == 0)
            return 0;
        // Readiness can be a false alarm, so an empty socket means waiting again, not failing.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        error = std::string("cannot read: ") + strerror(errno);
        return -1;
    }
}

} // namespace

int ph_read_line(ph_reader &r, std::string &line, std::string &error)
{
    // Counted from pos, not from the buffer's start, so it stays right when fill moves the data.
    // It spares searching a long line again after each read.
    size_t scanned = 0; // unread bytes already searched for a line end
    for (;;) {
        const char *start = r.data + r.pos;
        const char *nl = r.end > r.pos + scanned
                             ? (const char *)memchr(start + scanned, '\n', r.end - r.pos - scanned)
                             : nullptr;
        if (nl) {
            const char *e = nl;
            if (e > start && e[-1] == '\r')
                e--;
            line.assign(start, (size_t)(e - start));
            r.pos = (size_t)(nl - r.data) + 1;
            return 1;
        }
        scanned = r.end - r.pos;
        if (scanned > (1u << 20)) {
            error = "a reply line longer than 1 MiB";
            return -1;
        }
        int f = fill(r, error);
        if (f <= 0)
            return f;
    }
}

int ph_read_reply(ph_reader &r, int &final_code, std::string &error)
{
    for (;;) {
        // Look at every complete line in the buffer.
        while (r.pos < r.end) {
            const char *start = r.data + r.pos;
            const char *nl = (const char *)memchr(start, '\n', r.end - r.pos);
            if (!nl)
                break;
            r.pos = (size_t)(nl - r.data) + 1;
            if (*start == '-')
                continue;
            // Nine digits at most keep code within an int. "102:" is passed over as interim,
            // "200:" ends the reply, and an empty line fails for lack of digits.
            int code = 0, digits = 0;
            while (start + digits < nl && start[digits] >= '0' && start[digits] <= '9' &&
                   digits < 9)
                code = code * 10 + (start[digits++] - '0');
            if (digits == 0 || start[digits] != ':') {
                error = "unexpected line in a reply: " +
                        std::string(start, (size_t)(nl - start)).substr(0, 60);
                return -1;
            }
            if (code >= 200) {
                final_code = code;
                return 1;
            }
        }
        if (r.end - r.pos > (1u << 20)) {
            error = "a reply line longer than 1 MiB";
            return -1;
        }
        int f = fill(r, error);
        if (f <= 0)
            return f;
    }
}

void ph_say_goodbye(int fd, ph_reader &r, int wait_ms)
{
    std::string ignored;
    if (wait_ms > 0 && ph_send_all(fd, "QUIT\r\n", wait_ms, ignored)) {
        // The shorter time-out stays in r until the next reset.
        r.timeout_ms = wait_ms;
        int code = 0;
        ph_read_reply(r, code, ignored);
    }
}
