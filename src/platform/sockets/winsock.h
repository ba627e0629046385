// Windows Sockets 1.1 as our WSOCK32.DLL offers it: types, constants and the entry points.
//
// The module loads WSOCK32.DLL at run time and takes its entry points by ordinal (WSOCK_ORD_*
// below), calling them through the function types declared here. Only the header is shared; the
// library itself is built over BSD sockets in wsock32.cpp.
//
// Names. Winsock's own names that the C library does not use (SOCKET, WSADATA, WSAE*, SD_*) are
// given as they are. Names that the C library also defines with another meaning (fd_set, timeval,
// sockaddr, sockaddr_in, in_addr, hostent, FD_SET, AF_INET, SOL_SOCKET, FIONBIO, INADDR_* ...)
// carry a ws_ / WS_ prefix, so that this header can sit beside <sys/socket.h> or <sys/select.h>
// (which <stdlib.h> pulls in under glibc) in one file without a clash. Their layouts and values
// are Winsock's, not the C library's: a Winsock fd_set is a count and an array of 64 sockets,
// and a timeval has 32-bit fields.
//
// htons and inet_addr, which the module imports by name rather than by ordinal, come from the
// platform library as platform_htons and platform_inet_addr; winsock::htons and
// winsock::inet_addr are inline wrappers under the Winsock names. No symbol named htons or
// inet_addr is ever exported, so the C library's own are never displaced.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/kernel/kernel.h"

// ---- basic types ------------------------------------------------------------------------------
// A socket handle, pointer-wide as on 64-bit Windows. Our library's handles are the descriptor
// numbers of the sockets behind them.
typedef uintptr_t SOCKET;
#define INVALID_SOCKET ((SOCKET) ~(uintptr_t)0)
#define SOCKET_ERROR (-1)

// Winsock's u_long is 32 bits wide (the C library's u_long is 64 on this platform).
typedef uint32_t ws_u_long;

#ifndef MAKEWORD
#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | (((WORD)((BYTE)(high))) << 8)))
#endif
#define WSOCK_VERSION_1_1 0x0101

// ---- select sets ------------------------------------------------------------------------------
#define WS_FD_SETSIZE 64
typedef struct ws_fd_set {
    unsigned int fd_count;
    SOCKET fd_array[WS_FD_SETSIZE];
} ws_fd_set;

static inline void ws_fd_zero(ws_fd_set *set)
{
    set->fd_count = 0;
}

static inline int ws_fd_isset(SOCKET s, const ws_fd_set *set)
{
    for (unsigned int i = 0; i < set->fd_count && i < WS_FD_SETSIZE; i++)
        if (set->fd_array[i] == s)
            return 1;
    return 0;
}

// Adds s once; a full set stays as it is.
static inline void ws_fd_add(SOCKET s, ws_fd_set *set)
{
    if (ws_fd_isset(s, set) || set->fd_count >= WS_FD_SETSIZE)
        return;
    set->fd_array[set->fd_count++] = s;
}

// Removes s, keeping the order of the others.
static inline void ws_fd_remove(SOCKET s, ws_fd_set *set)
{
    unsigned int out = 0;
    for (unsigned int i = 0; i < set->fd_count && i < WS_FD_SETSIZE; i++)
        if (set->fd_array[i] != s)
            set->fd_array[out++] = set->fd_array[i];
    set->fd_count = out;
}

#define WS_FD_ZERO(set) ws_fd_zero(set)
#define WS_FD_SET(s, set) ws_fd_add((SOCKET)(s), (set))
#define WS_FD_CLR(s, set) ws_fd_remove((SOCKET)(s), (set))
#define WS_FD_ISSET(s, set) ws_fd_isset((SOCKET)(s), (set))

// Time-out of select: 32-bit fields as on Windows. A null time-out waits for ever.
typedef struct ws_timeval {
    int32_t tv_sec;
    int32_t tv_usec;
} ws_timeval;

// ---- addresses --------------------------------------------------------------------------------
// An IPv4 address in network order: s_addr as one number, s_b1..s_b4 as the dotted bytes.
typedef struct ws_in_addr {
    union {
        uint32_t s_addr;
        struct {
            uint8_t s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        struct {
            uint16_t s_w1, s_w2;
        } S_un_w;
    };
} ws_in_addr;

typedef struct ws_sockaddr {
    uint16_t sa_family;
    char sa_data[14];
} ws_sockaddr;

typedef struct ws_sockaddr_in {
    int16_t sin_family;
    uint16_t sin_port; // network order
    ws_in_addr sin_addr;
    char sin_zero[8];
} ws_sockaddr_in;

typedef struct ws_hostent {
    char *h_name;
    char **h_aliases;
    int16_t h_addrtype;
    int16_t h_length;
    char **h_addr_list; // null-terminated list of h_length-byte addresses
} ws_hostent;

typedef struct ws_linger {
    uint16_t l_onoff;
    uint16_t l_linger;
} ws_linger;

#define WS_AF_UNSPEC 0
#define WS_AF_INET 2
#define WS_PF_INET WS_AF_INET
#define WS_SOCK_STREAM 1
#define WS_SOCK_DGRAM 2
#define WS_SOCK_RAW 3
#define WS_IPPROTO_IP 0
#define WS_IPPROTO_TCP 6
#define WS_IPPROTO_UDP 17
#define WS_INADDR_ANY 0x00000000u
#define WS_INADDR_LOOPBACK 0x7F000001u // host order
#define WS_INADDR_BROADCAST 0xFFFFFFFFu
#define WS_INADDR_NONE 0xFFFFFFFFu

// ---- options, controls, flags -----------------------------------------------------------------
#define WS_SOL_SOCKET 0xFFFF
#define WS_SO_DEBUG 0x0001
#define WS_SO_ACCEPTCONN 0x0002
#define WS_SO_REUSEADDR 0x0004
#define WS_SO_KEEPALIVE 0x0008
#define WS_SO_DONTROUTE 0x0010
#define WS_SO_BROADCAST 0x0020
// A listen backlog that asks for the longest queue the system allows.
#define WS_SOMAXCONN 0x7FFFFFFF
#define WS_SO_LINGER 0x0080
#define WS_SO_OOBINLINE 0x0100
#define WS_SO_SNDBUF 0x1001
#define WS_SO_RCVBUF 0x1002
#define WS_SO_ERROR 0x1007
#define WS_SO_TYPE 0x1008
#define WS_TCP_NODELAY 0x0001
// This library's own option at WS_IPPROTO_IP: bind to an address the machine does not have
// (yet); connections to it are accepted once it is up. Its value is the system's.
#define WS_IP_FREEBIND 15

// ioctlsocket commands. Winsock's long is 32 bits; the values are passed as uint32_t.
#define WS_FIONREAD 0x4004667Fu
#define WS_FIONBIO 0x8004667Eu
#define WS_SIOCATMARK 0x40047307u

#define WS_MSG_OOB 0x1
#define WS_MSG_PEEK 0x2
#define WS_MSG_DONTROUTE 0x4

// shutdown directions
#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

// WSAAsyncSelect events
#define WS_FD_READ 0x01
#define WS_FD_WRITE 0x02
#define WS_FD_OOB 0x04
#define WS_FD_ACCEPT 0x08
#define WS_FD_CONNECT 0x10
#define WS_FD_CLOSE 0x20

// ---- start-up data ----------------------------------------------------------------------------
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char *lpVendorInfo;
} WSADATA;
typedef WSADATA *LPWSADATA;

// ---- error codes (WSAGetLastError) ------------------------------------------------------------
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETOOMANYREFS 10059
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSAENOTEMPTY 10066
#define WSAEPROCLIM 10067
#define WSAEUSERS 10068
#define WSAEDQUOT 10069
#define WSAESTALE 10070
#define WSAEREMOTE 10071
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

// ---- entry points by ordinal ------------------------------------------------------------------
enum wsock_ordinal {
    WSOCK_ORD_ACCEPT = 1,
    WSOCK_ORD_BIND = 2,
    WSOCK_ORD_CLOSESOCKET = 3,
    WSOCK_ORD_CONNECT = 4,
    WSOCK_ORD_GETPEERNAME = 5,
    WSOCK_ORD_HTONL = 8,
    WSOCK_ORD_HTONS = 9,
    WSOCK_ORD_INET_ADDR = 10,
    WSOCK_ORD_INET_NTOA = 11,
    WSOCK_ORD_IOCTLSOCKET = 12,
    WSOCK_ORD_LISTEN = 13,
    WSOCK_ORD_RECV = 16,
    WSOCK_ORD_RECVFROM = 17,
    WSOCK_ORD_SELECT = 18,
    WSOCK_ORD_SEND = 19,
    WSOCK_ORD_SENDTO = 20,
    WSOCK_ORD_SETSOCKOPT = 21,
    WSOCK_ORD_SHUTDOWN = 22,
    WSOCK_ORD_SOCKET = 23,
    WSOCK_ORD_GETHOSTBYNAME = 52,
    WSOCK_ORD_GETHOSTNAME = 57,
    WSOCK_ORD_WSAASYNCSELECT = 101,
    WSOCK_ORD_WSAASYNCGETHOSTBYNAME = 103,
    WSOCK_ORD_WSAGETLASTERROR = 111,
    WSOCK_ORD_WSACANCELBLOCKINGCALL = 113,
    WSOCK_ORD_WSASTARTUP = 115,
    WSOCK_ORD_WSACLEANUP = 116,
};
#define WSOCK_ORDINAL_COUNT 27
#define WSOCK_ORDINAL_MAX 116

// The function type of each entry point. Winsock's long and u_long are 32 bits: int32_t and
// uint32_t here. Windows are passed as plain addresses (void *), since the sockets library
// knows nothing of the windowing layer.
PLATFORM_EXTERN_C
{
    typedef SOCKET (*wsock_accept_fn)(SOCKET s, ws_sockaddr * addr, int *addrlen);
    typedef int (*wsock_bind_fn)(SOCKET s, const ws_sockaddr *addr, int namelen);
    typedef int (*wsock_closesocket_fn)(SOCKET s);
    typedef int (*wsock_connect_fn)(SOCKET s, const ws_sockaddr *name, int namelen);
    typedef int (*wsock_getpeername_fn)(SOCKET s, ws_sockaddr * name, int *namelen);
    typedef uint32_t (*wsock_htonl_fn)(uint32_t hostlong);
    typedef uint16_t (*wsock_htons_fn)(uint16_t hostshort);
    typedef uint32_t (*wsock_inet_addr_fn)(const char *cp);
    typedef char *(*wsock_inet_ntoa_fn)(ws_in_addr in);
    typedef int (*wsock_ioctlsocket_fn)(SOCKET s, uint32_t cmd, uint32_t * argp);
    typedef int (*wsock_listen_fn)(SOCKET s, int backlog);
    typedef int (*wsock_recv_fn)(SOCKET s, char *buf, int len, int flags);
    typedef int (*wsock_recvfrom_fn)(SOCKET s, char *buf, int len, int flags, ws_sockaddr *from,
                                     int *fromlen);
    // nfds is ignored, as in Winsock. Each set may be null.
    typedef int (*wsock_select_fn)(int nfds, ws_fd_set *readfds, ws_fd_set *writefds,
                                   ws_fd_set *exceptfds, const ws_timeval *timeout);
    typedef int (*wsock_send_fn)(SOCKET s, const char *buf, int len, int flags);
    typedef int (*wsock_sendto_fn)(SOCKET s, const char *buf, int len, int flags,
                                   const ws_sockaddr *to, int tolen);
    typedef int (*wsock_setsockopt_fn)(SOCKET s, int level, int optname, const char *optval,
                                       int optlen);
    typedef int (*wsock_shutdown_fn)(SOCKET s, int how);
    typedef SOCKET (*wsock_socket_fn)(int af, int type, int protocol);
    typedef ws_hostent *(*wsock_gethostbyname_fn)(const char *name);
    typedef int (*wsock_gethostname_fn)(char *name, int namelen);
    typedef int (*wsock_wsaasyncselect_fn)(void *window, unsigned int message, int32_t events);
    typedef HANDLE (*wsock_wsaasyncgethostbyname_fn)(void *window, unsigned int message,
                                                     const char *name, char *buf, int buflen);
    typedef int (*wsock_wsagetlasterror_fn)(void);
    typedef int (*wsock_wsacancelblockingcall_fn)(void);
    typedef int (*wsock_wsastartup_fn)(WORD version_requested, WSADATA * data);
    typedef int (*wsock_wsacleanup_fn)(void);

    // Test hooks exported by name from WSOCK32.DLL (GetProcAddress(library,
    // "wsock_inject_failure")): after skip further calls of the entry point with that ordinal have
    // run normally, the next count calls fail at once with error_code (WSAStartup returns it; every
    // other entry point returns its failure value and sets it for WSAGetLastError) and do nothing
    // else. count 0 removes the rule.
    typedef void (*wsock_inject_failure_fn)(int ordinal, int error_code, int count, int skip);
    typedef void (*wsock_clear_failures_fn)(void);
}
#define WSOCK_INJECT_FAILURE_NAME "wsock_inject_failure"
#define WSOCK_CLEAR_FAILURES_NAME "wsock_clear_failures"

// ---- imported by name: from the platform library --------------------------------------------
// Usable without loading WSOCK32.DLL.
PLATFORM_API uint16_t platform_htons(uint16_t hostshort);
// Dotted IPv4 text ("a.b.c.d", also "a.b.c", "a.b", "a"; parts decimal, 0-octal or 0x-hex) in
// network order; WS_INADDR_NONE for text it does not accept.
PLATFORM_API uint32_t platform_inet_addr(const char *text);

#ifdef __cplusplus
namespace winsock {
inline uint16_t htons(uint16_t hostshort)
{
    return platform_htons(hostshort);
}
inline uint32_t inet_addr(const char *text)
{
    return platform_inet_addr(text);
}
} // namespace winsock
#endif
