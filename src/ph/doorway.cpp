#include "ph/doorway.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "net/net_sockets.h"
#include "ph/service_state.h"
#include "ph/status_lines.h"
#include "ph/wake_event.h"
#include "platform/kernel/kernel.h"
#include "resources/module_resources.h"
#include "support/module_locks.h"

namespace {

enum held_kind { HELD_LINGER, HELD_HEADER };

struct arrival {
    held_kind kind;
    net_socket socket;
    net_conn *conn;    // HELD_LINGER
    uint32_t since;    // tick count the wait runs from
    uint32_t limit_ms; // HELD_LINGER: how long it may last
    char balancer[16];
};

struct held {
    arrival what;
    size_t have; // header bytes taken so far
    uint8_t bytes[PROXY_HEADER_MAX];
};

// One set of the sockets library's select: the wake descriptor and every connection held.
static_assert(1 + DOORWAY_LINGER_MAX + DOORWAY_HEADER_MAX <= WS_FD_SETSIZE, "one select set");
const int HELD_MAX = DOORWAY_LINGER_MAX + DOORWAY_HEADER_MAX;
const int WOULD_BLOCK = 10035;

// Between doorway_open and doorway_close. The inbox and the stop flag are the lock's; the table
// is the doorway thread's alone.
arrival inbox[HELD_MAX];
int inbox_count = 0;
bool stopping = false;
// Whether post takes arrivals (and so may wake the thread): under the doorway's lock, so that
// no arrival meets a doorway that has closed, or its event.
bool accepting = false;
std::atomic<bool> open_now{false};
wake_event wake;
HANDLE thread = nullptr;
doorway_serve_fn serve_header = nullptr;

held table[HELD_MAX];
int table_count = 0;

void close_linger(net_conn *conn)
{
    net_conn_close(conn);
}

// Ends a connection whose header did not come as it should: closed, counted as a refusal, told.
void refuse_header(const arrival &what, const char *problem)
{
    net_sockets.closesocket((SOCKET)what.socket);
    // Not counted at its accept (its header had not said whose it was): a connection now.
    service_count(MODULE_COUNTER_CONNECTIONS);
    service_count(MODULE_COUNTER_REFUSED);
    service_count_refusal(SERVICE_REFUSED_HEADER);
    status_print("Connection from %s closed, PROXY header refused: %s.\n", what.balancer, problem);
}

void drop(const arrival &what, const char *problem)
{
    if (what.kind == HELD_LINGER)
        close_linger(what.conn);
    else
        refuse_header(what, problem);
}

int count_of(held_kind kind)
{
    int n = 0;
    for (int i = 0; i < table_count; i++)
        n += table[i].what.kind == kind;
    return n;
}

void remove_at(int index)
{
    table_count--;
    if (index < table_count)
        memmove(&table[index], &table[index + 1], (size_t)(table_count - index) * sizeof table[0]);
}

// A new connection joins the table; when its kind is at its bound the oldest of that kind goes.
void take(const arrival &what)
{
    int bound = what.kind == HELD_LINGER ? DOORWAY_LINGER_MAX : DOORWAY_HEADER_MAX;
    if (count_of(what.kind) >= bound) {
        for (int i = 0; i < table_count; i++) {
            if (table[i].what.kind == what.kind) {
                arrival oldest = table[i].what;
                remove_at(i);
                drop(oldest, "too many connections waiting for their header");
                break;
            }
        }
    }
    held &slot = table[table_count++];
    slot.what = what;
    slot.have = 0;
}

uint32_t limit_of(const arrival &what)
{
    return what.kind == HELD_LINGER ? what.limit_ms : DOORWAY_HEADER_MS;
}

// Reads what the client still sends and drops it: true while the connection stays.
bool drain_linger(held &entry)
{
    net_conn *conn = entry.what.conn;
    char *buffer = net_conn_read_buffer(conn);
    if (!buffer)
        return false;
    int received = net_sockets.recv((SOCKET)entry.what.socket, buffer, conn->buffer_size, 0);
    conn->both_shut = received == 0;
    return received > 0 || (received < 0 && net_last_error() == WOULD_BLOCK);
}

// Takes the bytes of the header that have come, never one beyond it: true while it is unfinished.
// A whole header is handed to the listener's routine; a bad one ends the connection.
bool read_header(held &entry)
{
    SOCKET socket = (SOCKET)entry.what.socket;
    int room = (int)(sizeof entry.bytes - entry.have);
    int peeked = net_sockets.recv(socket, (char *)entry.bytes + entry.have, room, WS_MSG_PEEK);
    if (peeked < 0 && net_last_error() == WOULD_BLOCK)
        return true;
    if (peeked <= 0) {
        refuse_header(entry.what, entry.have ? "the connection closed within the header"
                                             : "the connection closed before any header");
        return false;
    }
    proxy_header header;
    proxy_parse_status status =
        proxy_header_parse(entry.bytes, entry.have + (size_t)peeked, &header);
    if (status == PROXY_INVALID) {
        refuse_header(entry.what, header.problem);
        return false;
    }
    // Unfinished, every byte seen belongs to the header; finished, only those up to its end.
    int take_now = status == PROXY_COMPLETE ? (int)(header.length - entry.have) : peeked;
    int taken = net_sockets.recv(socket, (char *)entry.bytes + entry.have, take_now, 0);
    if (taken != take_now) {
        refuse_header(entry.what, "the header could not be read");
        return false;
    }
    entry.have += (size_t)taken;
    if (status == PROXY_INCOMPLETE)
        return true;
    serve_header(entry.what.socket, entry.what.balancer, &header);
    return false;
}

void expire(const arrival &what)
{
    if (what.kind == HELD_LINGER) {
        close_linger(what.conn);
        return;
    }
    char problem[64];
    snprintf(problem, sizeof problem, "none whole within %d seconds", DOORWAY_HEADER_MS / 1000);
    refuse_header(what, problem);
}

DWORD doorway_thread(LPVOID)
{
    bool stop_seen = false;
    uint32_t stop_tick = 0;
    for (;;) {
        EnterCriticalSection(module_lock(LOCK_DOORWAY));
        bool stop = stopping;
        arrival arrived[HELD_MAX];
        int arrived_count = inbox_count;
        memcpy(arrived, inbox, (size_t)inbox_count * sizeof inbox[0]);
        inbox_count = 0;
        LeaveCriticalSection(module_lock(LOCK_DOORWAY));
        for (int i = 0; i < arrived_count; i++)
            take(arrived[i]);
        // At a stop what is held gets a short grace: a balancer's header is mostly there
        // already, and its client is served as the sessions admitted before the stop are.
        if (stop && !stop_seen) {
            stop_seen = true;
            stop_tick = GetTickCount();
        }
        if (stop && (table_count == 0 ||
                     net_deadline_reached(stop_tick, DOORWAY_STOP_GRACE_MS, GetTickCount())))
            break;

        ws_fd_set readable;
        ws_fd_zero(&readable);
        ws_fd_add((SOCKET)wake.fd.load(), &readable);
        uint32_t now = GetTickCount();
        uint32_t wait_ms = 1000;
        for (int i = 0; i < table_count; i++) {
            ws_fd_add((SOCKET)table[i].what.socket, &readable);
            uint32_t elapsed = now - table[i].what.since;
            uint32_t limit = limit_of(table[i].what);
            uint32_t left = elapsed >= limit ? 0 : limit - elapsed;
            if (left < wait_ms)
                wait_ms = left;
        }
        if (stop) {
            uint32_t elapsed = now - stop_tick;
            uint32_t left = elapsed >= DOORWAY_STOP_GRACE_MS ? 0 : DOORWAY_STOP_GRACE_MS - elapsed;
            if (left < wait_ms)
                wait_ms = left;
        }
        ws_timeval wait = {(int32_t)(wait_ms / 1000), (int32_t)(wait_ms % 1000 * 1000)};
        int ready = net_sockets.select(0, &readable, nullptr, nullptr, &wait);
        if (ready < 0) {
            // The library failing under the doorway must not turn this loop into a spin.
            Sleep(50);
            ws_fd_zero(&readable);
        }
        if (ws_fd_isset((SOCKET)wake.fd.load(), &readable))
            wake.drain();

        now = GetTickCount();
        for (int i = 0; i < table_count;) {
            held &entry = table[i];
            bool keep = true;
            if (ws_fd_isset((SOCKET)entry.what.socket, &readable)) {
                if (entry.what.kind == HELD_LINGER) {
                    keep = drain_linger(entry);
                    if (!keep)
                        close_linger(entry.what.conn);
                } else {
                    keep = read_header(entry);
                }
            }
            if (keep && net_deadline_reached(entry.what.since, limit_of(entry.what), now)) {
                expire(entry.what);
                keep = false;
            }
            if (keep)
                i++;
            else
                remove_at(i);
        }
    }
    // The listener is stopping: what is held is closed without waiting any longer.
    for (int i = 0; i < table_count; i++) {
        if (table[i].what.kind == HELD_LINGER) {
            close_linger(table[i].what.conn);
        } else {
            net_sockets.closesocket((SOCKET)table[i].what.socket);
            service_count(MODULE_COUNTER_CONNECTIONS); // a balancer's, counted at its end
        }
    }
    table_count = 0;
    return 0;
}

// Hands a connection to the doorway's thread; false when the doorway is not open.
bool post(const arrival &what)
{
    EnterCriticalSection(module_lock(LOCK_DOORWAY));
    // The thread has not come round for a whole table's worth: the oldest goes. Others may fill
    // the inbox again while it is dropped, so the room is looked for until it is there; an
    // arrival given no room would never be closed.
    while (accepting && inbox_count == HELD_MAX) {
        arrival oldest = inbox[0];
        memmove(&inbox[0], &inbox[1], (size_t)(HELD_MAX - 1) * sizeof inbox[0]);
        inbox_count--;
        LeaveCriticalSection(module_lock(LOCK_DOORWAY));
        drop(oldest, "too many connections waiting for their header");
        EnterCriticalSection(module_lock(LOCK_DOORWAY));
    }
    bool taken = accepting;
    if (taken) {
        inbox[inbox_count++] = what;
        wake.signal();
    }
    LeaveCriticalSection(module_lock(LOCK_DOORWAY));
    return taken;
}

} // namespace

int doorway_open(doorway_serve_fn serve)
{
    if (open_now)
        return 1;
    if (!wake.open())
        return 0;
    table_count = 0;
    serve_header = serve;
    // Open before the thread runs: it hands refusals of its own back to itself.
    EnterCriticalSection(module_lock(LOCK_DOORWAY));
    inbox_count = 0;
    stopping = false;
    accepting = true;
    LeaveCriticalSection(module_lock(LOCK_DOORWAY));
    open_now = true;
    thread = CreateThread(nullptr, 65536, doorway_thread, nullptr, 0, nullptr);
    if (!thread) {
        EnterCriticalSection(module_lock(LOCK_DOORWAY));
        accepting = false;
        LeaveCriticalSection(module_lock(LOCK_DOORWAY));
        open_now = false;
        wake.close_event();
        return 0;
    }
    return 1;
}

void doorway_close(void)
{
    if (!open_now)
        return;
    EnterCriticalSection(module_lock(LOCK_DOORWAY));
    stopping = true;
    LeaveCriticalSection(module_lock(LOCK_DOORWAY));
    wake.signal();
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread = nullptr;
    // From here no session hands the doorway a connection (it closes its own) and none can
    // wake the event any more; what came since the thread's last look is closed here.
    EnterCriticalSection(module_lock(LOCK_DOORWAY));
    accepting = false;
    arrival left[HELD_MAX];
    int left_count = inbox_count;
    memcpy(left, inbox, (size_t)inbox_count * sizeof inbox[0]);
    inbox_count = 0;
    LeaveCriticalSection(module_lock(LOCK_DOORWAY));
    open_now = false;
    for (int i = 0; i < left_count; i++) {
        if (left[i].kind == HELD_LINGER) {
            close_linger(left[i].conn);
        } else {
            net_sockets.closesocket((SOCKET)left[i].socket);
            service_count(MODULE_COUNTER_CONNECTIONS); // a balancer's, counted at its end
        }
    }
    wake.close_event();
}

void doorway_linger(net_conn *conn, uint32_t linger_ms)
{
    if (!conn)
        return;
    net_flush(conn);
    net_sockets.shutdown((SOCKET)conn->socket, SD_SEND);
    arrival what = {};
    what.kind = HELD_LINGER;
    what.socket = conn->socket;
    what.conn = conn;
    what.since = GetTickCount();
    what.limit_ms = linger_ms;
    if (!post(what))
        net_conn_close_after_reply(conn,
                                   linger_ms < DOORWAY_LINGER_MS ? linger_ms : DOORWAY_LINGER_MS);
}

void doorway_read_header(net_socket socket, const char *balancer, uint32_t accepted)
{
    arrival what = {};
    what.kind = HELD_HEADER;
    what.socket = socket;
    what.since = accepted;
    snprintf(what.balancer, sizeof what.balancer, "%s", balancer);
    if (!post(what))
        refuse_header(what, "the listener cannot read headers now");
}
