// The door in front of an embedded HTTP server (libmicrohttpd): it accepts on the listening
// socket itself and hands a connection to the server only once the request's whole head has
// arrived and a slot is free, so that slow or many clients cannot hold the server's connections.
//
//   accept -> waiting (one descriptor, no thread) -> served by the server -> closed
//               |  head not whole in time: 408       |  past its deadline: shut down
//               |  head too big or odd: 431/414/400  |
//               |  no slot in time: 503 Retry-After  |
//
// The library's own idle time-out starts again with every byte; this bounds each request as a
// whole: its head must be whole within head_seconds of the connection's start (or of the answer
// before it on a kept connection), and once it is, its answer must be made and sent within
// answer_seconds. Connections are bounded in all and per client address. Over a bound a
// connection waits (in the gate while there is room, in the kernel's queue beyond that) and is
// answered 503 when no slot frees in time: never a close without an answer.
#pragma once

#include <microhttpd.h>
#include <stddef.h>

#include <string>
#include <vector>

struct http_gate_limits {
    unsigned max_connections = 16; // served by the server at once
    unsigned max_per_client = 4;   // of those, from one client address
    unsigned max_waiting = 64;     // accepted and waiting for their head or a slot
    unsigned head_seconds = 10;    // for a request's whole head, and the wait for a slot
    unsigned answer_seconds = 30;  // for making and sending the answer once the head is in
    size_t head_max = 16 * 1024;   // bytes of a request head
    unsigned max_arguments = 100;  // query arguments of one request
    unsigned max_header_lines = 100;
    // Addresses (as numeric text) not bounded per client: proxies that bring many clients.
    std::vector<std::string> unbounded_clients;
};

struct http_gate;

// What the gate answered by itself, for an access log: the client's address, the request line
// when one came (else empty) and the status sent.
typedef void (*http_gate_refusal)(void *cls, const std::string &client,
                                  const std::string &request_line, int status);

// Takes the listening socket (it is closed by http_gate_free). Null when out of memory.
http_gate *http_gate_create(int listening, const http_gate_limits &limits,
                            http_gate_refusal refused = nullptr, void *refused_cls = nullptr);

// The server's MHD_OPTION_NOTIFY_CONNECTION callback, with the gate as its closure. The server
// is started with MHD_USE_NO_LISTEN_SOCKET and MHD_USE_ITC and an internal thread.
void http_gate_notify(void *gate, struct MHD_Connection *connection, void **socket_context,
                      enum MHD_ConnectionNotificationCode code);

// Starts the gate's thread, which hands connections to daemon. False when it cannot.
bool http_gate_run(http_gate *gate, struct MHD_Daemon *daemon);

// From the access handler at its first call for a request: the head is in, the answer's
// deadline starts.
void http_gate_answering(struct MHD_Connection *connection);
// From the request-completed callback: the answer is sent, the next head's deadline starts.
void http_gate_answered(struct MHD_Connection *connection);

// Stops the thread and answers the waiting connections 503; call before MHD_stop_daemon.
void http_gate_stop(http_gate *gate);
// After MHD_stop_daemon: closes the listening socket and frees the gate.
void http_gate_free(http_gate *gate);

// Connections being served now (for tests and metrics).
unsigned http_gate_served(http_gate *gate);
