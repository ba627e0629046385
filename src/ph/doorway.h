// The listener's doorway: connections accepted but neither handed to a session nor closed yet,
// watched by a thread of their own so that none of them ever holds the accepting thread.
//   - Refused ones and ended sessions, whose final reply is written: the sending side is shut and
//     what the client still sends is read and dropped until it closes or for a linger time
//     (DOORWAY_LINGER_MS for a refusal), so that the system does not answer unread input with a
//     reset that destroys the reply. At most DOORWAY_LINGER_MAX at once; one more closes the
//     oldest at once.
//   - Those of a trusted load balancer, until their PROXY header has come: within
//     DOORWAY_HEADER_MS of the accept and PROXY_HEADER_MAX bytes, never reading a byte past the
//     header. At most DOORWAY_HEADER_MAX at once, the oldest dropped first. A missing, malformed
//     or late header closes the connection with one status line and counts as a refusal.
// The doorway lives while the listener runs: opened after the port is bound, closed before the
// listener returns. At the close what it holds has DOORWAY_STOP_GRACE_MS to finish (a header
// that has come is served, a refusal that the client closes ends); the rest is closed then.
#pragma once

#include <stdint.h>

#include "net/net_conn.h"
#include "ph/proxy_header.h"

#define DOORWAY_LINGER_MS 250
#define DOORWAY_LINGER_MAX 32
#define DOORWAY_HEADER_MS 3000
#define DOORWAY_HEADER_MAX 31
#define DOORWAY_STOP_GRACE_MS 250

// Called on the doorway's thread once a balancer's header is whole: socket is positioned at the
// client's first byte, balancer is the peer's own dotted address.
typedef void (*doorway_serve_fn)(net_socket socket, const char *balancer,
                                 const proxy_header *header);

// Starts the doorway's thread; 0 when it cannot (refused connections then linger on the
// caller's thread, and balancers' connections are closed).
int doorway_open(doorway_serve_fn serve);
// Ends the thread and closes what it holds.
void doorway_close(void);
// Takes a connection whose final reply is written (NC_FREE_ON_CLOSE); it is closed when the
// client has closed, or after linger_ms (when the doorway is not open: on the caller's thread,
// after at most DOORWAY_LINGER_MS).
void doorway_linger(net_conn *conn, uint32_t linger_ms = DOORWAY_LINGER_MS);
// Takes a trusted balancer's connection, accepted at tick count accepted, to read its header.
void doorway_read_header(net_socket socket, const char *balancer, uint32_t accepted);
