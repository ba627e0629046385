// The sockets library's entry points, taken by ordinal when the library is loaded.
//
// Every socket call of the network layer and of the service goes through net_sockets, so a
// test can make chosen calls of the real library fail (its fault injection) and the callers'
// retry paths run against the real thing. An entry the library does not export stays null.
#pragma once

#include "platform/sockets/winsock.h"

#define NET_SOCKET_ENTRIES WSOCK_ORDINAL_COUNT

// One address per ordinal, in ascending order of ordinals (net_socket_ordinals).
struct net_socket_table {
    wsock_accept_fn accept;                               // 1
    wsock_bind_fn bind;                                   // 2
    wsock_closesocket_fn closesocket;                     // 3
    wsock_connect_fn connect;                             // 4
    wsock_getpeername_fn getpeername;                     // 5
    wsock_htonl_fn htonl;                                 // 8
    wsock_htons_fn htons;                                 // 9
    wsock_inet_addr_fn inet_addr;                         // 10
    wsock_inet_ntoa_fn inet_ntoa;                         // 11
    wsock_ioctlsocket_fn ioctlsocket;                     // 12
    wsock_listen_fn listen;                               // 13
    wsock_recv_fn recv;                                   // 16
    wsock_recvfrom_fn recvfrom;                           // 17
    wsock_select_fn select;                               // 18
    wsock_send_fn send;                                   // 19
    wsock_sendto_fn sendto;                               // 20
    wsock_setsockopt_fn setsockopt;                       // 21
    wsock_shutdown_fn shutdown;                           // 22
    wsock_socket_fn socket;                               // 23
    wsock_gethostbyname_fn gethostbyname;                 // 52
    wsock_gethostname_fn gethostname;                     // 57
    wsock_wsaasyncselect_fn WSAAsyncSelect;               // 101
    wsock_wsaasyncgethostbyname_fn WSAAsyncGetHostByName; // 103
    wsock_wsagetlasterror_fn WSAGetLastError;             // 111
    wsock_wsacancelblockingcall_fn WSACancelBlockingCall; // 113
    wsock_wsastartup_fn WSAStartup;                       // 115
    wsock_wsacleanup_fn WSACleanup;                       // 116
};

// The ordinal of each entry, in the order of net_socket_table.
extern const unsigned short net_socket_ordinals[NET_SOCKET_ENTRIES];

// Filled by net_library_load, cleared when the library is unloaded.
extern net_socket_table net_sockets;

// The calling thread's last sockets error; 0 while the library is not loaded.
inline int net_last_error(void)
{
    return net_sockets.WSAGetLastError ? net_sockets.WSAGetLastError() : 0;
}

// The loaded library's handle (null when not loaded), for tests that reach its test hooks.
HMODULE net_library_handle(void);
