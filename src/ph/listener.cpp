#include "ph/listener.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "config/settings.h"
#include "net/net_conn.h"
#include "net/net_library.h"
#include "net/net_sockets.h"
#include "ph/activity_log.h"
#include "ph/doorway.h"
#include "ph/proxy_header.h"
#include "ph/service_state.h"
#include "ph/session.h"
#include "ph/session_list.h"
#include "ph/status_lines.h"
#include "ph/wake_event.h"
#include "resources/module_resources.h"
#include "support/text.h"

// The stops counted when this run began (the service thread alone runs the listener): a stop
// asked for since ends the run even when a start followed before the listener looked.
static uint32_t run_begun = 0;

static int listener_should_run(void)
{
    return service_run_current(run_begun) && !listener_stopping;
}

// At most this many connections already completed by the system are still served at a stop.
#define LISTENER_STOP_ACCEPTS 256

// Signalled by listener_wake; open while listener_run runs.
static wake_event listener_wake_event;

void listener_wake(void)
{
    listener_wake_event.signal();
}

// The text of a sockets error for a status line: its short name where there is one.
static const char *error_text(int code, char *buffer, size_t size)
{
    if (const char *name = net_error_text(code))
        return name;
    snprintf(buffer, size, "error %d", code);
    return buffer;
}

uint32_t listener_bind_address(void)
{
    char interface_text[SETTINGS_VALUE_MAX + 1];
    if (settings_get_text(SETTING_INTERFACE, interface_text, sizeof interface_text))
        return winsock::inet_addr(interface_text);
    return WS_INADDR_ANY;
}

// A failure that ends the listener is told, with the step and the error, instead of leaving
// the status reading "Ready" while nothing listens.
static int listener_failed(const char *step, int code)
{
    char number[24];
    if (code)
        status_print("Listener stopped: %s failed: %s\n", step,
                     error_text(code, number, sizeof number));
    else
        status_print("Listener stopped: %s failed.\n", step);
    return 0;
}

static int fail_after_load(SOCKET listening, const char *step)
{
    int code = net_last_error();
    if (listening != INVALID_SOCKET && net_sockets.closesocket)
        net_sockets.closesocket(listening);
    service_release_library();
    return listener_failed(step, code);
}

// An accept that fails for a passing reason (the peer gave up, or descriptors or buffers ran
// out for a moment) must not end the service for good.
static int accept_error_is_passing(int code)
{
    return code == WSAECONNABORTED || code == WSAECONNRESET || code == WSAENOBUFS ||
           code == WSAEMFILE;
}

static void refuse_connection(SOCKET accepted, const session_entry *entry)
{
    net_conn *conn = net_conn_create(NC_FREE_ON_CLOSE, 0, 0);
    if (!conn) {
        net_sockets.closesocket(accepted);
        return;
    }
    service_count(MODULE_COUNTER_REFUSED);
    service_count_refusal(SERVICE_REFUSED_RULE);
    char when[TIME_TEXT_SIZE];
    format_time_text(entry->connected, when);
    log_activity(nullptr, "Connection refused from %s, %s\n\x01\n", entry->peer, when);
    net_conn_set_socket(conn, accepted);
    net_write(conn, "510:Connection not permitted from this address\r\n");
    // The doorway's thread lingers, so that refused clients cannot hold the accepting one.
    doorway_linger(conn);
}

static void admit_connection(SOCKET accepted, session_entry *entry)
{
    entry->socket = accepted;
    item_node *node = session_list_append(entry);
    if (!node) {
        net_sockets.closesocket(accepted);
        return;
    }
    if (!entry->balancer_check) {
        char when[TIME_TEXT_SIZE];
        format_time_text(entry->connected, when);
        log_activity(node, "Connection from %s, %s", entry->peer, when);
    }
    // The session's reference to the sockets library is taken here, before its thread runs:
    // taken by the thread itself, a stop of the listener in between would give back the last
    // reference and unload the library under the new session.
    net_library_load();
    if (!session_start(node)) {
        // Without a thread nobody would ever serve or end this session: end it here.
        status_print("Could not start a session thread for %s.\n", entry->peer);
        flush_session_history(node);
        net_sockets.closesocket(accepted);
        service_release_library();
    }
}

// Judges the peer (its text, and the address the rules see) and refuses or admits it. A
// balancer's health check is counted apart, unless the rules refuse the balancer: that is a
// refusal like any other, counted and logged.
static void judge_connection(SOCKET accepted, const char *peer_text, uint32_t rules_address,
                             bool balancer_check)
{
    session_entry entry;
    session_entry_init(&entry);
    entry.balancer_check = balancer_check ? 1 : 0;
    if (peer_text) {
        snprintf(entry.peer, sizeof entry.peer, "%s", peer_text);
        if (!settings_rules_admit(rules_address)) {
            if (balancer_check)
                service_count(MODULE_COUNTER_CONNECTIONS);
            refuse_connection(accepted, &entry);
            item_list_clear(&entry.history);
            return;
        }
    }
    if (balancer_check)
        service_count(MODULE_COUNTER_BALANCER_CHECKS);
    admit_connection(accepted, &entry);
}

// A balancer's header has come (on the doorway's thread): the client it names is the peer from
// here on. LOCAL and UNKNOWN keep the balancer's address. An IPv6 client that is no mapped IPv4
// one is judged as 0.0.0.0, which only a rule of four 0 parts matches.
static void serve_after_header(net_socket socket, const char *balancer, const proxy_header *header)
{
    if (header->local) {
        judge_connection((SOCKET)socket, balancer, winsock::inet_addr(balancer), true);
        return;
    }
    service_count(MODULE_COUNTER_CONNECTIONS);
    if (header->keep_peer) {
        judge_connection((SOCKET)socket, balancer, winsock::inet_addr(balancer), false);
        return;
    }
    uint32_t rules_address = 0;
    proxy_header_ipv4(header, &rules_address);
    judge_connection((SOCKET)socket, header->text, rules_address, false);
}

static void handle_connection(SOCKET accepted, const ws_sockaddr_in *peer_address)
{
    const char *peer_text =
        net_sockets.inet_ntoa ? net_sockets.inet_ntoa(peer_address->sin_addr) : nullptr;
    uint32_t peer = peer_text ? winsock::inet_addr(peer_text) : 0;
    // Only a trusted balancer's first bytes are read as a header; anyone else's are its own.
    // Its connection is counted once the header says whose it is (doorway.cpp).
    if (peer_text && settings_proxy_trusted(peer)) {
        doorway_read_header((net_socket)accepted, peer_text, GetTickCount());
        return;
    }
    service_count(MODULE_COUNTER_CONNECTIONS);
    judge_connection(accepted, peer_text, peer, false);
}

// The listening socket, bound to the port and listening; INVALID_SOCKET after a status line
// naming the failed step (the library's reference is given back then).
static SOCKET open_listening_socket(void)
{
    SOCKET listening = net_sockets.socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    if (listening == INVALID_SOCKET) {
        fail_after_load(INVALID_SOCKET, "socket");
        return INVALID_SOCKET;
    }

    int one = 1;
    if (net_sockets.setsockopt(listening, WS_SOL_SOCKET, WS_SO_REUSEADDR, (const char *)&one,
                               sizeof one) < 0) {
        fail_after_load(listening, "setsockopt");
        return INVALID_SOCKET;
    }
    int buffer_size = 16384;
    net_sockets.setsockopt(listening, WS_SOL_SOCKET, WS_SO_RCVBUF, (const char *)&buffer_size,
                           sizeof buffer_size);
    net_sockets.setsockopt(listening, WS_SOL_SOCKET, WS_SO_SNDBUF, (const char *)&buffer_size,
                           sizeof buffer_size);
    // Replies are sent whole; waiting for the peer's acknowledgement of the previous one before
    // sending the next would only add delay. Accepted sockets take this from the listening one.
    net_sockets.setsockopt(listening, WS_IPPROTO_TCP, WS_TCP_NODELAY, (const char *)&one,
                           sizeof one);

    ws_sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = WS_AF_INET;
    local.sin_port = winsock::htons((uint16_t)(settings_port() & 0xFFFF));
    local.sin_addr.s_addr = listener_bind_address();
    int bound = net_sockets.bind(listening, (const ws_sockaddr *)&local, sizeof local) == 0;
    int bind_code = bound ? 0 : net_last_error();
    // An Interface address that is not up yet (a late DHCP lease, an address added after the
    // start) is bound all the same, and served once it comes up, without an administrator.
    // The broadcast address is what inet_addr makes of a name: never bound.
    if (!bound && bind_code == WSAEADDRNOTAVAIL && local.sin_addr.s_addr != WS_INADDR_NONE) {
        int one_more = 1;
        if (net_sockets.setsockopt(listening, WS_IPPROTO_IP, WS_IP_FREEBIND,
                                   (const char *)&one_more, sizeof one_more) == 0 &&
            net_sockets.bind(listening, (const ws_sockaddr *)&local, sizeof local) == 0) {
            bound = 1;
            const char *address =
                net_sockets.inet_ntoa ? net_sockets.inet_ntoa(local.sin_addr) : nullptr;
            status_print("Interface %s is not up yet; listening for it, clients are served once "
                         "it comes up.\n",
                         address ? address : "?");
        }
    }
    if (!bound) {
        // The step names the address, so that the line says which one is taken.
        int code = bind_code;
        const char *address =
            net_sockets.inet_ntoa ? net_sockets.inet_ntoa(local.sin_addr) : nullptr;
        char step[48];
        snprintf(step, sizeof step, "bind to %s:%u", address ? address : "?",
                 (unsigned)(settings_port() & 0xFFFF));
        if (net_sockets.closesocket)
            net_sockets.closesocket(listening);
        service_release_library();
        listener_failed(step, code);
        return INVALID_SOCKET;
    }
    // A short queue (5, even 128) overflows under a burst of clients, and those it turns away
    // wait a second or more for the retry of their connection: ask for the longest the system
    // allows.
    if (net_sockets.listen(listening, WS_SOMAXCONN) != 0) {
        fail_after_load(listening, "listen");
        return INVALID_SOCKET;
    }
    return listening;
}

// Waits at most a second for a connection to accept, or until listener_wake: 1 when one
// waits, 0 otherwise.
static int wait_for_connection(SOCKET listening)
{
    ws_fd_set readable;
    ws_fd_zero(&readable);
    ws_fd_add(listening, &readable);
    int wake = listener_wake_event.fd.load();
    if (wake >= 0)
        ws_fd_add((SOCKET)wake, &readable);
    ws_timeval wait = {1, 0};
    int ready = net_sockets.select(0, &readable, nullptr, nullptr, &wait);
    if (ready < 0) {
        // Any other error that lasts (the library shut down under the listener) would
        // otherwise turn this loop into a spin until the run switch changes.
        Sleep(net_last_error() == WSAEINPROGRESS ? 300 : 100);
        return 0;
    }
    if (wake >= 0 && ws_fd_isset((SOCKET)wake, &readable))
        listener_wake_event.drain();
    return ws_fd_isset(listening, &readable);
}

// Whether a connection waits to be accepted now, without waiting.
static bool ready_now(SOCKET listening)
{
    ws_fd_set readable;
    ws_fd_zero(&readable);
    ws_fd_add(listening, &readable);
    ws_timeval none = {0, 0};
    return net_sockets.select(0, &readable, nullptr, nullptr, &none) > 0;
}

// One descriptor held back while the listener runs. When the process has no descriptor left,
// a connection the system has completed would wait in the queue, its client hearing nothing,
// until some session ends: the reserve is given up so that the connection can be accepted and
// closed at once, and taken again.
static SOCKET reserve_socket = INVALID_SOCKET;

static void take_reserve(void)
{
    if (reserve_socket == INVALID_SOCKET)
        reserve_socket = net_sockets.socket(WS_AF_INET, WS_SOCK_STREAM, 0);
}

static void give_up_reserve(void)
{
    if (reserve_socket != INVALID_SOCKET)
        net_sockets.closesocket(reserve_socket);
    reserve_socket = INVALID_SOCKET;
}

// Out of descriptors: accepts the oldest waiting connection with the reserve's and closes it.
// 1 when one was closed so; 0 without a reserve, or when another thread took the descriptor.
static int turn_away_for_descriptors(SOCKET listening)
{
    if (reserve_socket == INVALID_SOCKET)
        return 0;
    give_up_reserve();
    ws_sockaddr_in peer;
    int peer_size = sizeof peer;
    SOCKET accepted = net_sockets.accept(listening, (ws_sockaddr *)&peer, &peer_size);
    if (accepted != INVALID_SOCKET)
        net_sockets.closesocket(accepted);
    take_reserve();
    return accepted != INVALID_SOCKET;
}

enum accept_result { ACCEPT_SERVED, ACCEPT_PASSING_FAILURE, ACCEPT_FAILED };

// Accepts one connection and serves it. A passing failure is told once while its code lasts
// (told_code), not once per 100 ms; any other failure ends the listener.
static accept_result accept_and_serve(SOCKET listening, int *told_code)
{
    ws_sockaddr_in peer;
    int peer_size = sizeof peer;
    memset(&peer, 0, sizeof peer);
    SOCKET accepted = net_sockets.accept(listening, (ws_sockaddr *)&peer, &peer_size);
    if (accepted == INVALID_SOCKET) {
        int code = net_last_error();
        if (!accept_error_is_passing(code))
            return ACCEPT_FAILED;
        if (code != *told_code) {
            char number[24];
            status_print("Accept failed: %s; still listening.\n",
                         error_text(code, number, sizeof number));
            *told_code = code;
        }
        // A descriptor may have come free since; if not, the waiting client is closed at once
        // with the reserve's. Without the reserve, wait for one to come free.
        if (code == WSAEMFILE) {
            peer_size = sizeof peer;
            accepted = net_sockets.accept(listening, (ws_sockaddr *)&peer, &peer_size);
        }
        if (accepted == INVALID_SOCKET) {
            if (code != WSAEMFILE || !turn_away_for_descriptors(listening))
                Sleep(100);
            take_reserve();
            return ACCEPT_PASSING_FAILURE;
        }
    }
    *told_code = 0;
    handle_connection(accepted, &peer);
    return ACCEPT_SERVED;
}

int listener_run(void)
{
    run_begun = service_run_begin();
    if (!net_library_prepare())
        return listener_failed("finding the sockets library", 0);
    // A shutdown that came since the service thread looked must not meet a fresh load.
    if (!listener_should_run())
        return 1;
    if (!net_library_load())
        return listener_failed("loading the sockets library", 0);

    SOCKET listening = open_listening_socket();
    if (listening == INVALID_SOCKET)
        return 0;
    // Without them the listener still serves: it waits out its rounds, and refused clients
    // linger on its own thread.
    if (!listener_wake_event.open())
        status_print("The listener cannot be woken early: no event descriptor.\n");
    if (!doorway_open(serve_after_header))
        status_print(
            "Refused connections linger on the listener's thread; PROXY headers are not read.\n");

    take_reserve();
    int told_code = 0;
    bool failed = false;
    int failure = 0;
    service_listening = 1;
    while (listener_should_run()) {
        service_rounds++;
        session_reap();
        if (wait_for_connection(listening) &&
            accept_and_serve(listening, &told_code) == ACCEPT_FAILED) {
            failed = true;
            failure = net_last_error();
            break;
        }
    }
    // Connections the system has completed already are served before the port closes:
    // closing it would reset them, and a balancer that has sent a client there could not
    // send it elsewhere. Bounded, and ended by a failure, so that no flood or lack of
    // descriptors can hold the stop.
    for (int left = LISTENER_STOP_ACCEPTS; !failed && left > 0 && ready_now(listening); left--) {
        accept_result result = accept_and_serve(listening, &told_code);
        if (result == ACCEPT_FAILED) {
            failed = true;
            failure = net_last_error();
        }
        if (result != ACCEPT_SERVED)
            break;
    }
    service_listening = 0;
    net_sockets.closesocket(listening);
    give_up_reserve();
    // The doorway's connections are finished or closed while the library is still held.
    doorway_close();
    listener_wake_event.close_event();
    service_release_library();
    if (failed)
        return listener_failed("accept", failure);
    return 1;
}
