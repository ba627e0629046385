// The sockets library's entry points, taken by ordinal when the library is loaded.
//
// Every socket call of the network layer and of the service goes through net_sockets, so a
// test can make chosen calls of the real library fail (its fault injection) and the callers'
// retry paths run against the real thing. An entry the library does not export stays null.
#pragma once

#include "platform/sockets/winsock.h"

#define NET_SOCKET_ENTRIES 27

struct net_socket_table {
    SOCKET (WINAPI *accept)(SOCKET s, struct sockaddr *address, int *length);              // 1
    int (WINAPI *bind)(SOCKET s, const struct sockaddr *address, int length);              // 2
    int (WINAPI *closesocket)(SOCKET s);                                                   // 3
    int (WINAPI *connect)(SOCKET s, const struct sockaddr *address, int length);           // 4
    int (WINAPI *getpeername)(SOCKET s, struct sockaddr *address, int *length);            // 5
    u_long (WINAPI *htonl)(u_long value);                                                  // 8
    u_short (WINAPI *htons)(u_short value);                                                // 9
    unsigned long (WINAPI *inet_addr)(const char *text);                                   // 10
    char *(WINAPI *inet_ntoa)(struct in_addr address);                                     // 11
    int (WINAPI *ioctlsocket)(SOCKET s, long command, u_long *argument);                   // 12
    int (WINAPI *listen)(SOCKET s, int backlog);                                           // 13
    int (WINAPI *recv)(SOCKET s, char *buffer, int length, int flags);                     // 16
    int (WINAPI *recvfrom)(SOCKET s, char *buffer, int length, int flags, struct sockaddr *from,
                           int *from_length);                                              // 17
    int (WINAPI *select)(int nfds, fd_set *readable, fd_set *writable, fd_set *failed,
                         const struct timeval *timeout);                                   // 18
    int (WINAPI *send)(SOCKET s, const char *buffer, int length, int flags);               // 19
    int (WINAPI *sendto)(SOCKET s, const char *buffer, int length, int flags,
                         const struct sockaddr *to, int to_length);                        // 20
    int (WINAPI *setsockopt)(SOCKET s, int level, int option, const char *value,
                             int length);                                                  // 21
    int (WINAPI *shutdown)(SOCKET s, int how);                                             // 22
    SOCKET (WINAPI *socket)(int family, int type, int protocol);                           // 23
    struct hostent *(WINAPI *gethostbyname)(const char *name);                             // 52
    int (WINAPI *gethostname)(char *name, int length);                                     // 57
    int (WINAPI *WSAAsyncSelect)(SOCKET s, HWND window, u_int message, long events);       // 101
    HANDLE (WINAPI *WSAAsyncGetHostByName)(HWND window, u_int message, const char *name,
                                           char *buffer, int length);                      // 103
    int (WINAPI *WSAGetLastError)(void);                                                   // 111
    int (WINAPI *WSACancelBlockingCall)(void);                                             // 113
    int (WINAPI *WSAStartup)(WORD version, WSADATA *data);                                 // 115
    int (WINAPI *WSACleanup)(void);                                                        // 116
};

// The ordinal of each entry, in the order of net_socket_table.
extern const unsigned short net_socket_ordinals[NET_SOCKET_ENTRIES];

// Filled by net_library_load, cleared when the library is unloaded.
extern net_socket_table net_sockets;
