// The session list: one entry per running session thread, shown in the status window's
// connections list.
//
// One lock guards the list and every session's history. The listener appends, session threads
// add history lines and remove their own nodes, and the status window's list holds the lock
// while it walks the list. Nobody tells the service's observers anything while holding it.
#pragma once

#include <stdint.h>

#include "net/net_conn.h"
#include "platform/kernel/kernel.h"
#include "support/item_list.h"

// An IPv6 client named by a balancer's PROXY header needs up to 45 characters.
#define SESSION_PEER_SIZE 46

struct session_entry {
    net_socket socket;            // the accepted connection
    char peer[SESSION_PEER_SIZE]; // dotted address as inet_ntoa gives it, or the client's address
                                  // from a PROXY header (IPv6 text too); empty if unavailable
    uint32_t connected;           // seconds since 1 January 1970 at acceptance
    item_list history;            // texts (ITEM_REF), latest last: tags 7205 text, 7206 node
    // A load balancer's own connection (its health check, PROXY v2 LOCAL): counted apart, and
    // neither logged, nor in the client counters, nor given a transcript.
    uint8_t balancer_check;
};

// ITEM_COPY of session_entry; nodes and copies under tag 7214.
extern item_list session_list;
void session_list_enter(void);
void session_list_leave(void);
CRITICAL_SECTION *session_list_lock(void);

// Sets up an entry: all zero, an empty history, connected now.
void session_entry_init(session_entry *entry);
// Appends a copy of entry (tag 7214) under the lock; the new node, or null when out of memory.
item_node *session_list_append(const session_entry *entry);
// The entry of a node of session_list.
inline session_entry *session_of(item_node *node)
{
    return (session_entry *)node->data;
}

// Seconds since 1970 now.
uint32_t session_time_now(void);
