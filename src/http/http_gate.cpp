/*
 * Stands in front of a libmicrohttpd daemon: one thread accepts connections, peeks at each request
 * head, refuses those over a limit and passes the rest on when a slot is free. A connection moves
 * from queue to handed in hand_over, then to serving when the daemon reports it through
 * http_gate_notify, which also gives the slot back at the close. The lock guards what the gate
 * thread shares with the daemon's threads; queue belongs to the gate thread alone.
 * http_gate_create comes first, then http_gate_run, http_gate_stop and, once the daemon has
 * reported its closes, http_gate_free.
 */
#include "http_gate.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {

// The monotonic clock keeps deadlines unaffected when the wall clock is set. Fractions are cut: 12
// s and 345678901 ns give 12345.
long long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// A connection the server serves. The gate keeps a duplicate of its socket, so that it can shut
// the connection down at its deadline without racing the server's close of its own descriptor.
struct served {
    http_gate *gate = nullptr;
    int duplicate = -1;
    std::string client;
    long long deadline = 0;
    bool shut = false;
};

// head: the request head is not whole yet. ready: it passed the checks and waits for a slot.
// draining: the gate has answered and discards input until the client closes or the deadline
// passes.
enum class phase { head, ready, draining };

// A connection accepted and not yet handed over (or being answered by the gate and closed).
struct waiting {
    // -1 marks an entry that is finished or handed over; run erases such entries on its next turn.
    int fd = -1;
    sockaddr_storage address;
    socklen_t address_size = 0;
    std::string client;
    std::string request_line;
    long long deadline = 0;
    phase state = phase::head;
};

// An IPv4 client that reaches an IPv6 socket is written in its plain IPv4 form, taken from the
// last four address bytes, so both forms share one count in per_client. Another address family
// gives an empty string.
std::string client_text(const sockaddr_storage &a)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        inet_ntop(AF_INET, &((const sockaddr_in &)a).sin_addr, text, sizeof text);
    } else if (a.ss_family == AF_INET6) {
        const in6_addr &six = ((const sockaddr_in6 &)a).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&six))
            inet_ntop(AF_INET, &six.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &six, text, sizeof text);
    }
    return text;
}

// With a low-water mark of n, poll reports the socket readable only once n bytes are queued (or
// the peer has closed). The gate peeks without consuming, so without raising the mark poll would
// return at once for bytes already seen.
void set_low_water(int fd, int bytes)
{
    setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

int unread_bytes(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

const char *reason_of(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Service Unavailable";
    }
}

} // namespace

struct http_gate {
    int listening = -1;
    int wake = -1;
    http_gate_limits limits;
    http_gate_refusal refused = nullptr;
    void *refused_cls = nullptr;
    MHD_Daemon *daemon = nullptr;
    std::thread thread;
    bool stopping = false; // under lock

    std::mutex lock; // the counts and the served connections
    unsigned total = 0;
    std::unordered_map<std::string, unsigned> per_client;
    std::unordered_map<int, served *> handed; // by descriptor, until the server says it started
    std::unordered_set<served *> serving;

    std::vector<waiting> queue; // the gate thread's own
    long long accept_pause_until = 0;

    // An exempt client skips the per-client limit only; its connections still count towards total
    // and max_connections.
    bool bounded(const std::string &client) const
    {
        return std::find(limits.unbounded_clients.begin(), limits.unbounded_clients.end(),
                         client) == limits.unbounded_clients.end();
    }
    // Ends the gate thread's poll early, so a freed slot or a stop is noticed without waiting out
    // the timeout.
    void poke()
    {
        uint64_t one = 1;
        (void)!write(wake, &one, sizeof one);
    }
    void answer(waiting &w, int status);
    void look_at_head(waiting &w);
    void hand_over(waiting &w);
    void accept_new();
    void run();
};

// Refuses a connection and leaves it draining; the caller must not hold the lock, as the refusal
// callback runs from here. That callback gets an empty request line when no line end had been
// seen, as with 414.
void http_gate::answer(waiting &w, int status)
{
    char body[160];
    if (status == 400)
        snprintf(body, sizeof body, "The request has too many query arguments (at most %u).\n",
                 limits.max_arguments);
    else if (status == 408)
        snprintf(body, sizeof body, "The request did not arrive whole within %u seconds.\n",
                 limits.head_seconds);
    else if (status == 414)
        snprintf(body, sizeof body, "The request line is too long.\n");
    else if (status == 431)
        snprintf(body, sizeof body, "The request's header is too large.\n");
    else
        snprintf(body, sizeof body, "Too many connections; try again shortly.\n");
    char text[512];
    int n = snprintf(text, sizeof text,
                     "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
                     "Content-Length: %zu\r\n%sConnection: close\r\n\r\n%s",
                     status, reason_of(status), strlen(body),
                     status == 503 ? "Retry-After: 2\r\n" : "", body);
    // The socket has room for this much: it was never written to.
    (void)!send(w.fd, text, (size_t)std::min(n, (int)sizeof text - 1), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (refused)
        refused(refused_cls, w.client, w.request_line, status);
    // Read what the client still sends for a moment before the close, so that the kernel does
    // not reset the connection (and the answer with it) over unread bytes.
    shutdown(w.fd, SHUT_WR);
    // look_at_head may have raised the mark; at 1, whatever arrives wakes the drain.
    set_low_water(w.fd, 1);
    w.state = phase::draining;
    w.deadline = now_ms() + 2000;
}

// MSG_PEEK leaves the bytes in the socket, so the daemon later reads the request from its start.
// Each call therefore looks at the whole head again, not just at what is new.
void http_gate::look_at_head(waiting &w)
{
    // The one extra byte tells a full head from an oversized one: with head_max 8192, reading 8193
    // bytes without finding the end means it is too large.
    std::string head(limits.head_max + 1, '\0');
    ssize_t n = recv(w.fd, &head[0], head.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(w.fd); // gone before it asked anything
            w.fd = -1;
        }
        return;
    }
    head.resize((size_t)n);
    size_t line_end = head.find('\n');
    if (line_end != std::string::npos) {
        w.request_line = head.substr(0, line_end);
        if (!w.request_line.empty() && w.request_line.back() == '\r')
            w.request_line.pop_back();
    }
    size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos)
        end = head.find("\n\n");
    if (end == std::string::npos) {
        if (head.size() > limits.head_max) {
            answer(w, line_end == std::string::npos ? 414 : 431);
            return;
        }
        // After 300 bytes the mark becomes 301, so the next wake-up brings something new.
        set_low_water(w.fd, (int)n + 1); // woken again when more has come
        return;
    }
    // Counts header lines without the request line: its line end is counted, but the last header's
    // is not, because end points at it. A request line followed by two headers gives 2.
    size_t lines = (size_t)std::count(head.begin(), head.begin() + (long)end, '\n');
    size_t space = w.request_line.find(' ');
    std::string target =
        space == std::string::npos ? std::string() : w.request_line.substr(space + 1);
    target = target.substr(0, target.find(' '));
    // For "/x?a=1&b=2" there is one "&" after the question mark, so 1 + 1 = 2 arguments; a bare
    // "/x?" counts as 1.
    size_t question = target.find('?');
    size_t arguments =
        question == std::string::npos
            ? 0
            : 1 + (size_t)std::count(target.begin() + (long)question, target.end(), '&');
    if (arguments > limits.max_arguments)
        answer(w, 400);
    else if (lines > limits.max_header_lines)
        answer(w, 431);
    else
        w.state = phase::ready;
}

// Called for a ready entry after run has found a free slot. The connection is counted and put in
// handed before the daemon learns of it, so that a start notice arriving during MHD_add_connection
// finds its record.
void http_gate::hand_over(waiting &w)
{
    set_low_water(w.fd, 1);
    served *s = new served;
    s->gate = this;
    s->duplicate = fcntl(w.fd, F_DUPFD_CLOEXEC, 0);
    s->client = w.client;
    // Covers reading the request and answering it until http_gate_answering or http_gate_answered
    // sets a new deadline. With 10 and 60 seconds that is 70000 ms from now.
    s->deadline = now_ms() + 1000LL * (limits.head_seconds + limits.answer_seconds);
    int fd = w.fd;
    {
        std::lock_guard<std::mutex> hold(lock);
        total++;
        per_client[w.client]++;
        handed[fd] = s;
    }
    // From here the descriptor belongs to the daemon; -1 keeps the gate from closing it as well.
    w.fd = -1;
    // The lock must be free during this call, because http_gate_notify takes it.
    if (MHD_add_connection(daemon, fd, (const sockaddr *)&w.address, w.address_size) == MHD_YES)
        return;
    // The server closed the socket; unless it told of the connection, the count is the gate's.
    std::lock_guard<std::mutex> hold(lock);
    // The map is asked before s is touched: if the daemon did report the connection,
    // http_gate_notify owns the record and may have deleted it already.
    auto it = handed.find(fd);
    if (it != handed.end() && it->second == s) {
        handed.erase(it);
        total--;
        if (--per_client[s->client] == 0)
            per_client.erase(s->client);
        if (s->duplicate >= 0)
            close(s->duplicate);
        delete s;
    }
}

// Accepts until nothing is pending or the queue is full; what is left stays in the kernel's
// backlog. When descriptors or memory run out, the 100 ms pause keeps poll from spinning on a
// listening socket that stays readable.
void http_gate::accept_new()
{
    while (queue.size() < limits.max_waiting) {
        waiting w;
        w.address_size = sizeof w.address;
        w.fd = accept4(listening, (sockaddr *)&w.address, &w.address_size,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (w.fd < 0) {
            // Out of descriptors: the connections wait in the kernel's queue a little.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                accept_pause_until = now_ms() + 100;
            return;
        }
        w.client = client_text(w.address);
        w.deadline = now_ms() + 1000LL * limits.head_seconds;
        queue.push_back(std::move(w));
    }
}

// Each turn works in a fixed order: expire deadlines, hand over, erase finished entries, then poll
// and react. Expiry comes first, so a ready connection past its deadline is answered 503 and is
// not handed over in the same turn.
void http_gate::run()
{
    std::vector<pollfd> polled;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (stopping)
                break;
        }
        long long now = now_ms();
        // Served connections past their deadline are shut down; the server then closes them.
        long long next = now + 250;
        {
            std::lock_guard<std::mutex> hold(lock);
            for (served *s : serving)
                if (!s->shut && now >= s->deadline) {
                    // This shuts the socket itself, which the daemon's descriptor shares, so the
                    // daemon sees the end of the connection and closes its side.
                    shutdown(s->duplicate, SHUT_RDWR);
                    s->shut = true;
                }
        }
        for (waiting &w : queue) {
            if (w.fd < 0 || now < w.deadline)
                continue;
            if (w.state == phase::head)
                answer(w, 408);
            else if (w.state == phase::ready)
                answer(w, 503);
            else {
                close(w.fd);
                w.fd = -1;
            }
        }
        // Hand over the ready ones, oldest first, while slots are free.
        for (waiting &w : queue) {
            if (w.fd < 0 || w.state != phase::ready)
                continue;
            bool room;
            {
                std::lock_guard<std::mutex> hold(lock);
                auto it = per_client.find(w.client);
                room = total < limits.max_connections &&
                       (!bounded(w.client) || it == per_client.end() ||
                        it->second < limits.max_per_client);
            }
            if (room)
                hand_over(w);
        }
        queue.erase(
            std::remove_if(queue.begin(), queue.end(), [](const waiting &w) { return w.fd < 0; }),
            queue.end());
        polled.clear();
        polled.push_back({wake, POLLIN, 0});
        bool listen_now = queue.size() < limits.max_waiting && now >= accept_pause_until;
        // poll skips a negative descriptor, so the listening socket can be left out while entry 1
        // stays in place and queue entry i stays at i + 2.
        polled.push_back({listen_now ? listening : -1, POLLIN, 0});
        for (const waiting &w : queue) {
            polled.push_back({w.fd, (short)(POLLIN | POLLRDHUP), 0});
            next = std::min(next, w.deadline);
        }
        // With a waiting deadline 80 ms away the wait is 80; a passed one gives 0. The 250 ms
        // ceiling bounds how late a served connection's deadline is noticed.
        int wait = (int)std::max(0LL, std::min(next - now, 250LL));
        if (poll(polled.data(), polled.size(), wait) < 0 && errno != EINTR)
            break;
        if (polled[0].revents) {
            // Reading resets the eventfd counter; otherwise poll would return at once on every
            // turn.
            uint64_t count;
            (void)!read(wake, &count, sizeof count);
        }
        for (size_t i = 0; i < queue.size(); i++) {
            waiting &w = queue[i];
            short got = polled[i + 2].revents;
            if (!got)
                continue;
            if (w.state == phase::draining) {
                char sink[4096];
                ssize_t n = recv(w.fd, sink, sizeof sink, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    close(w.fd);
                    w.fd = -1;
                }
            } else if (w.state == phase::head) {
                look_at_head(w);
                // A client that sent its whole head and then stopped sending is already ready here
                // and is kept. The next turn hands it over if a slot is free.
                if (w.fd >= 0 && w.state == phase::head && (got & (POLLRDHUP | POLLHUP))) {
                    close(w.fd); // it stopped sending before its head was whole
                    w.fd = -1;
                }
            } else if (got & (POLLRDHUP | POLLHUP | POLLERR)) {
                close(w.fd); // it left while waiting for a slot
                w.fd = -1;
            } else {
                // The bytes already queued stay unread until the handover, so the mark is set just
                // above them.
                set_low_water(w.fd, unread_bytes(w.fd) + 1); // a body or the next request
            }
        }
        // Accepting comes after the loop because it appends to queue, and the new entries have no
        // place in polled.
        if (polled[1].revents)
            accept_new();
    }
    for (waiting &w : queue)
        if (w.fd >= 0) {
            if (w.state != phase::draining)
                answer(w, 503);
            close(w.fd);
        }
    queue.clear();
}

// Returns null when the eventfd cannot be made, and the caller then still owns the listening
// socket. On success http_gate_free closes it. The socket is made non-blocking because accept_new
// calls accept4 until it fails.
http_gate *http_gate_create(int listening, const http_gate_limits &limits,
                            http_gate_refusal refused, void *refused_cls)
{
    http_gate *g = new http_gate;
    g->listening = listening;
    g->limits = limits;
    g->refused = refused;
    g->refused_cls = refused_cls;
    g->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g->wake < 0) {
        delete g;
        return nullptr;
    }
    int flags = fcntl(listening, F_GETFL);
    fcntl(listening, F_SETFL, flags | O_NONBLOCK);
    return g;
}

// The daemon's connection callback, with the gate as its argument. At the start it moves the
// record from handed to serving and stores it as the socket context; at the close it takes it back
// from there. A connection without a record gets a null context and is left alone.
void http_gate_notify(void *gate, struct MHD_Connection *connection, void **socket_context,
                      enum MHD_ConnectionNotificationCode code)
{
    http_gate *g = (http_gate *)gate;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const union MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        *socket_context = nullptr;
        if (!info)
            return;
        std::lock_guard<std::mutex> hold(g->lock);
        auto it = g->handed.find(info->connect_fd);
        if (it == g->handed.end())
            return;
        *socket_context = it->second;
        g->serving.insert(it->second);
        g->handed.erase(it);
        return;
    }
    served *s = (served *)*socket_context;
    *socket_context = nullptr;
    if (!s)
        return;
    {
        std::lock_guard<std::mutex> hold(g->lock);
        g->serving.erase(s);
        g->total--;
        // A client's entry goes when its count reaches 0, so the map holds only clients with
        // connections.
        if (--g->per_client[s->client] == 0)
            g->per_client.erase(s->client);
    }
    // The duplicate keeps the socket open until it is closed too. No lock is needed now: the
    // record has left serving, so the gate thread cannot reach it.
    if (s->duplicate >= 0)
        close(s->duplicate);
    delete s;
    g->poke();
}

bool http_gate_run(http_gate *gate, struct MHD_Daemon *daemon)
{
    // Set before the thread starts, since hand_over reads it without the lock.
    gate->daemon = daemon;
    try {
        gate->thread = std::thread([gate] { gate->run(); });
    } catch (...) {
        return false;
    }
    return true;
}

namespace {

served *served_of(struct MHD_Connection *connection)
{
    const union MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? (served *)info->socket_context : nullptr;
}

// Replaces the deadline, counted from now, under the lock because run compares it there. A
// connection that did not come through the gate has no record and is ignored.
void set_deadline(struct MHD_Connection *connection, bool answering)
{
    served *s = served_of(connection);
    if (!s)
        return;
    http_gate *g = s->gate;
    std::lock_guard<std::mutex> hold(g->lock);
    s->deadline =
        now_ms() + 1000LL * (answering ? g->limits.answer_seconds : g->limits.head_seconds);
}

} // namespace

void http_gate_answering(struct MHD_Connection *connection)
{
    set_deadline(connection, true);
}

// A connection kept open gets head_seconds for its next request.
void http_gate_answered(struct MHD_Connection *connection)
{
    set_deadline(connection, false);
}

// On return the waiting connections are closed, while those already handed over remain with the
// daemon. It also works when the thread never started, since it joins only a joinable thread.
void http_gate_stop(http_gate *gate)
{
    {
        std::lock_guard<std::mutex> hold(gate->lock);
        gate->stopping = true;
    }
    gate->poke();
    if (gate->thread.joinable())
        gate->thread.join();
}

// Call it after http_gate_stop, as destroying a thread object that is still joinable ends the
// program. Records in serving are not freed here: http_gate_notify deletes them and uses the
// gate's lock, so those closes must come first.
void http_gate_free(http_gate *gate)
{
    if (!gate)
        return;
    {
        // Connections the server never told of (it closed them at its stop).
        std::lock_guard<std::mutex> hold(gate->lock);
        for (auto &h : gate->handed) {
            if (h.second->duplicate >= 0)
                close(h.second->duplicate);
            delete h.second;
        }
        gate->handed.clear();
    }
    if (gate->listening >= 0)
        close(gate->listening);
    close(gate->wake);
    delete gate;
}

// Includes connections handed over whose start the daemon has not reported yet, but not those
// still in queue.
unsigned http_gate_served(http_gate *gate)
{
    std::lock_guard<std::mutex> hold(gate->lock);
    return gate->total;
}
