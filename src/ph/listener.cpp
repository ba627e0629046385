#include "ph/listener.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "config/settings.h"
#include "net/net_conn.h"
#include "net/net_library.h"
#include "net/net_sockets.h"
#include "ph/activity_log.h"
#include "ph/session.h"
#include "ph/session_list.h"
#include "ph/status_lines.h"
#include "resources/module_resources.h"
#include "support/text.h"

#define REFUSAL_LINGER_MS 250

static int listener_should_run(void) { return listener_run_switch && !listener_stopping; }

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
    char when[TIME_TEXT_SIZE];
    format_time_text(entry->connected, when);
    log_activity(nullptr, "Connection refused from %s, %s\n\x01\n", entry->peer, when);
    net_conn_set_socket(conn, accepted);
    net_write(conn, "510:Connection not permitted from this address\r\n");
    // The listener's own thread lingers: briefly, so that refused clients cannot hold it.
    net_conn_close_after_reply(conn, REFUSAL_LINGER_MS);
}

static void admit_connection(SOCKET accepted, session_entry *entry)
{
    entry->socket = accepted;
    item_node *node = session_list_append(entry);
    if (!node) {
        net_sockets.closesocket(accepted);
        return;
    }
    char when[TIME_TEXT_SIZE];
    format_time_text(entry->connected, when);
    log_activity(node, "Connection from %s, %s", entry->peer, when);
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

static void handle_connection(SOCKET accepted, const ws_sockaddr_in *peer_address)
{
    service_count(MODULE_COUNTER_CONNECTIONS);

    session_entry entry;
    session_entry_init(&entry);

    const char *peer_text = net_sockets.inet_ntoa ? net_sockets.inet_ntoa(peer_address->sin_addr) : nullptr;
    if (peer_text) {
        snprintf(entry.peer, sizeof entry.peer, "%s", peer_text);
        uint32_t peer = winsock::inet_addr(entry.peer);
        if (!settings_rules_admit(peer)) {
            refuse_connection(accepted, &entry);
            item_list_clear(&entry.history);
            return;
        }
    }
    admit_connection(accepted, &entry);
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

    ws_sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = WS_AF_INET;
    local.sin_port = winsock::htons((uint16_t)(settings_port() & 0xFFFF));
    local.sin_addr.s_addr = listener_bind_address();
    if (net_sockets.bind(listening, (const ws_sockaddr *)&local, sizeof local) != 0) {
        fail_after_load(listening, "bind");
        return INVALID_SOCKET;
    }
    // A short queue (5 was the old limit of the sockets library, 128 overflows too) leaves some
    // of a burst of clients waiting a second or more for the retry of their connection: ask for
    // the longest the system allows.
    if (net_sockets.listen(listening, WS_SOMAXCONN) != 0) {
        fail_after_load(listening, "listen");
        return INVALID_SOCKET;
    }
    return listening;
}

// Waits at most a second for a connection to accept: 1 when one waits, 0 otherwise.
static int wait_for_connection(SOCKET listening)
{
    ws_fd_set readable;
    ws_fd_zero(&readable);
    ws_fd_add(listening, &readable);
    ws_timeval wait = {1, 0};
    int ready = net_sockets.select(0, &readable, nullptr, nullptr, &wait);
    if (ready < 0) {
        // Any other error that lasts (the library shut down under the listener) would
        // otherwise turn this loop into a spin until the run switch changes.
        Sleep(net_last_error() == WSAEINPROGRESS ? 300 : 100);
        return 0;
    }
    return ready > 0;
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
        Sleep(100);
        return ACCEPT_PASSING_FAILURE;
    }
    *told_code = 0;
    // Replies are sent whole; waiting for the peer's acknowledgement of the previous one
    // before sending the next would only add delay.
    int no_delay = 1;
    net_sockets.setsockopt(accepted, WS_IPPROTO_TCP, WS_TCP_NODELAY, (const char *)&no_delay,
                           sizeof no_delay);
    handle_connection(accepted, &peer);
    return ACCEPT_SERVED;
}

int listener_run(void)
{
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

    int told_code = 0;
    service_listening = 1;
    while (listener_should_run()) {
        service_rounds++;
        session_reap();
        if (wait_for_connection(listening) &&
            accept_and_serve(listening, &told_code) == ACCEPT_FAILED) {
            service_listening = 0;
            return fail_after_load(listening, "accept");
        }
    }
    service_listening = 0;
    net_sockets.closesocket(listening);
    service_release_library();
    return 1;
}
