// The connection record itself, apart from its routines (net_conn.h) so that the transcript
// writer, which the routines call, can fill the record's file name without including them.
#pragma once

#include <stdint.h>

#define NC_FREE_ON_CLOSE 1u // net_conn_close frees the object
#define NC_BUFFERED 2u      // output collects in the write buffer until it fills or is flushed
#define NC_TRANSCRIPT 4u    // keep a transcript whatever the session logging mode
// Non-blocking I/O family only: the socket is made non-blocking at its first read, and each read
// and send is tried before any select, so that input already waiting costs no wait.
#define NC_TRY_FIRST 8u

#define NET_CONN_DEFAULT_BUFFER 2048
#define NET_PRINTF_BUFFER 8208
#define NET_CLOSE_ATTEMPTS 26

// A socket handle as the sockets library gives it (Winsock's SOCKET).
typedef uintptr_t net_socket;

struct net_conn {
    void *owner;               // the caller's context, never used here
    net_socket socket;         // 0 until net_conn_set_socket
    uint32_t timeout_ms;       // longest wait of one read or one send call
    uint32_t flags;            // NC_*
    char transcript_file[128]; // empty until the first transcript line
    int32_t transcript_on;     // fixed at creation
    int32_t buffer_size;       // of each buffer
    int32_t read_available;
    char *read_cursor;
    char *read_buffer;
    int32_t write_fill;
    char *write_buffer;
    // A line counts its time-out from its first byte: a client that drips a line byte by byte
    // is cut like a silent one instead of holding its session for ever.
    uint32_t line_started; // tick count when the first byte of the unfinished line was taken
    int32_t line_open;     // 1 while a line has begun and its line feed has not come
    int32_t last_sent;     // bytes the last send call got out, also when it failed
    int32_t read_status;   // net_read_status of the last read
    int32_t nonblocking;   // NC_TRY_FIRST: 1 once the socket is non-blocking, -1 if it cannot be
    int32_t both_shut;     // 1 once this side has shut its sending and the peer has closed
    // The socket set of this connection's selects, allocated with it: a set on the stack would
    // add a page to every idle session's resident stack.
    void *wait_set;
};

// What the last read of a connection met: the callers' 0 stands for three of these.
enum net_read_status {
    NET_READ_DATA = 0, // bytes came (or nothing was read yet)
    NET_READ_TIMEOUT,  // the time-out passed with the line unfinished or nothing received
    NET_READ_CLOSED,   // the peer closed its side
    NET_READ_ERROR,    // the sockets library failed, or is not loaded
};
