// WSOCK32.DLL: Windows Sockets 1.1 over the BSD sockets of the C library.
//
// A SOCKET is the descriptor number of the socket behind it. The entry points are offered only
// through platform_ordinal_exports (with their Winsock names in the table for GetProcAddress by
// name); none of them is an ELF symbol of its own, so the C library's socket functions are never
// displaced. This file is the only one that sees both the POSIX headers and winsock.h, which is
// why winsock.h prefixes the names the two share.
//
// The library uses the C library alone (no platform library, no C++ runtime): it is compiled
// without exceptions and linked as C.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/sockets/inet_text.h"
#include "platform/sockets/winsock.h"

namespace {

// ---- per-thread error and the start-up count --------------------------------------------------
thread_local int last_error = 0;
std::atomic<int> startup_count{0}; // changed under state_lock, read without it
pthread_mutex_t state_lock = PTHREAD_MUTEX_INITIALIZER;

int fail(int code)
{
    last_error = code;
    return SOCKET_ERROR;
}

SOCKET fail_socket(int code)
{
    last_error = code;
    return INVALID_SOCKET;
}

int started()
{
    return startup_count.load(std::memory_order_acquire) > 0;
}

// The one place where the C library's errno becomes a Winsock code.
int error_from_errno(int e)
{
    switch (e) {
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAENOTSOCK; // a closed or never-opened handle is "not a socket"
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case EAGAIN:
        return WSAEWOULDBLOCK;
    case EINPROGRESS:
        return WSAEINPROGRESS;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
        return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
        return WSAECONNRESET;
    // Linux gives EPIPE for a send after this end was shut down for sending (see send_error).
    case EPIPE:
        return WSAESHUTDOWN;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETOOMANYREFS:
        return WSAETOOMANYREFS;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ELOOP:
        return WSAELOOP;
    case ENAMETOOLONG:
        return WSAENAMETOOLONG;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    case ENOTEMPTY:
        return WSAENOTEMPTY;
    case EUSERS:
        return WSAEUSERS;
    case EDQUOT:
        return WSAEDQUOT;
    case ESTALE:
        return WSAESTALE;
    case EREMOTE:
        return WSAEREMOTE;
    default:
        return WSAENETDOWN; // "internal Winsock error"
    }
}

int fail_errno()
{
    return fail(error_from_errno(errno));
}

// The Winsock code of a failed send. Linux answers EPIPE both when this end was shut down for
// sending and, once a reset has been reported, for every later send on a connection that the
// peer reset; Winsock keeps reporting the reset. A socket that is no longer connected at all
// is taken to be the second case.
int send_error(int fd, int e)
{
    if (e != EPIPE)
        return error_from_errno(e);
    struct sockaddr_storage peer;
    socklen_t len = sizeof peer;
    if (getpeername(fd, (struct sockaddr *)&peer, &len) < 0 && errno == ENOTCONN)
        return WSAECONNRESET;
    return WSAESHUTDOWN;
}

// ---- fault injection for tests ----------------------------------------------------------------
struct injection {
    int error_code;
    int count;
    int skip;
};
injection injections[WSOCK_ORDINAL_MAX + 1];
std::atomic<int> injections_active{0}; // any rule set: the ordinary path takes no lock
pthread_mutex_t injection_lock = PTHREAD_MUTEX_INITIALIZER;

// 0 when the call runs normally, else the error code it must fail with.
int injected(int ordinal)
{
    if (!injections_active.load(std::memory_order_acquire))
        return 0;
    int code = 0;
    pthread_mutex_lock(&injection_lock);
    injection &rule = injections[ordinal];
    if (rule.count > 0) {
        if (rule.skip > 0) {
            rule.skip--;
        } else {
            code = rule.error_code;
            rule.count--;
        }
    }
    pthread_mutex_unlock(&injection_lock);
    return code;
}

// Common entry checks of the socket calls: an injected failure, then the start-up state.
#define WSOCK_ENTER(ordinal)                                                                       \
    do {                                                                                           \
        int injected_code = injected(ordinal);                                                     \
        if (injected_code)                                                                         \
            return fail(injected_code);                                                            \
        if (!started())                                                                            \
            return fail(WSANOTINITIALISED);                                                        \
    } while (0)

// A descriptor from a SOCKET handle, or -1 when the handle cannot be one.
int socket_fd(SOCKET s)
{
    if (s > (SOCKET)INT_MAX)
        return -1;
    return (int)s;
}

// ---- addresses --------------------------------------------------------------------------------
// Winsock's sockaddr_in to the C library's; 0 with the Winsock code set when it is not one.
int to_native(const ws_sockaddr *addr, int len, struct sockaddr_in *out)
{
    if (!addr || len < (int)sizeof(ws_sockaddr_in)) {
        last_error = WSAEFAULT;
        return 0;
    }
    ws_sockaddr_in in;
    memcpy(&in, addr, sizeof in);
    if (in.sin_family != WS_AF_INET) {
        last_error = WSAEAFNOSUPPORT;
        return 0;
    }
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = in.sin_port;
    out->sin_addr.s_addr = in.sin_addr.s_addr;
    return 1;
}

// The C library's address to Winsock's, cut to the caller's length as Winsock does.
int from_native(const struct sockaddr_storage *native, ws_sockaddr *addr, int *len)
{
    if (!addr || !len)
        return 1;
    if (*len < (int)sizeof(ws_sockaddr_in)) {
        last_error = WSAEFAULT;
        return 0;
    }
    ws_sockaddr_in in;
    memset(&in, 0, sizeof in);
    if (native->ss_family == AF_INET) {
        const struct sockaddr_in *sin = (const struct sockaddr_in *)native;
        in.sin_family = WS_AF_INET;
        in.sin_port = sin->sin_port;
        in.sin_addr.s_addr = sin->sin_addr.s_addr;
    }
    memcpy(addr, &in, sizeof in);
    *len = (int)sizeof in;
    return 1;
}

int native_flags(int flags, int *out)
{
    if (flags & ~(WS_MSG_OOB | WS_MSG_PEEK | WS_MSG_DONTROUTE))
        return 0;
    int f = MSG_NOSIGNAL;
    if (flags & WS_MSG_OOB)
        f |= MSG_OOB;
    if (flags & WS_MSG_PEEK)
        f |= MSG_PEEK;
    if (flags & WS_MSG_DONTROUTE)
        f |= MSG_DONTROUTE;
    *out = f;
    return 1;
}

// The checks every recv and send variant makes before it moves a byte: the socket, the flags
// and the buffer. On a fault its error is set and 0 returned.
int check_transfer(SOCKET s, const void *buf, int len, int flags, int *fd, int *native)
{
    *fd = socket_fd(s);
    if (*fd < 0) {
        fail(WSAENOTSOCK);
        return 0;
    }
    if (!native_flags(flags, native)) {
        fail(WSAEOPNOTSUPP);
        return 0;
    }
    if (len < 0 || (!buf && len > 0)) {
        fail(WSAEFAULT);
        return 0;
    }
    return 1;
}

long long monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// ---- the entry points -------------------------------------------------------------------------
SOCKET wsock_accept(SOCKET s, ws_sockaddr *addr, int *addrlen)
{
    int code = injected(WSOCK_ORD_ACCEPT);
    if (code)
        return fail_socket(code);
    if (!started())
        return fail_socket(WSANOTINITIALISED);
    int fd = socket_fd(s);
    if (fd < 0)
        return fail_socket(WSAENOTSOCK);
    if (addr && (!addrlen || *addrlen < (int)sizeof(ws_sockaddr_in)))
        return fail_socket(WSAEFAULT);
    struct sockaddr_storage peer;
    socklen_t peer_len = sizeof peer;
    int flags = fcntl(fd, F_GETFL);
    // A Winsock socket made by accept has the properties of the listening one, non-blocking
    // mode included.
    int accept_flags = SOCK_CLOEXEC | (flags >= 0 && (flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0);
    int client;
    do {
        client = accept4(fd, (struct sockaddr *)&peer, &peer_len, accept_flags);
    } while (client < 0 && errno == EINTR);
    if (client < 0)
        return fail_socket(error_from_errno(errno));
    if (!from_native(&peer, addr, addrlen)) {
        close(client);
        return INVALID_SOCKET;
    }
    return (SOCKET)client;
}

int wsock_bind(SOCKET s, const ws_sockaddr *addr, int namelen)
{
    WSOCK_ENTER(WSOCK_ORD_BIND);
    int fd = socket_fd(s);
    if (fd < 0)
        return fail(WSAENOTSOCK);
    struct sockaddr_in native;
    if (!to_native(addr, namelen, &native))
        return SOCKET_ERROR;
    // Linux binds the broadcast address, where nobody can connect; Winsock refuses it, and so
    // an Interface that inet_addr did not take ends the listener instead of a silent service.
    if (native.sin_addr.s_addr == INADDR_NONE)
        return fail(WSAEADDRNOTAVAIL);
    if (bind(fd, (struct sockaddr *)&native, sizeof native) < 0)
        return fail_errno();
    return 0;
}

int wsock_closesocket(SOCKET s)
{
    WSOCK_ENTER(WSOCK_ORD_CLOSESOCKET);
    int fd = socket_fd(s);
    if (fd < 0)
        return fail(WSAENOTSOCK);
    // Only sockets are closed here; any other descriptor is not ours to close.
    int type;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) < 0)
        return fail_errno();
    // On Linux the descriptor is gone even when close reports EINTR.
    if (close(fd) < 0 && errno != EINTR)
        return fail_errno();
    return 0;
}

// Waits for a connect that a signal interrupted; 0 connected, else SOCKET_ERROR.
int finish_connect(int fd)
{
    struct pollfd p = {fd, POLLOUT, 0};
    int r;
    do {
        r = poll(&p, 1, -1);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return fail_errno();
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        return fail_errno();
    if (err)
        return fail(error_from_errno(err));
    return 0;
}

int wsock_connect(SOCKET s, const ws_sockaddr *name, int namelen)
{
    WSOCK_ENTER(WSOCK_ORD_CONNECT);
    int fd = socket_fd(s);
    if (fd < 0)
        return fail(WSAENOTSOCK);
    struct sockaddr_in native;
    if (!to_native(name, namelen, &native))
        return SOCKET_ERROR;
    if (connect(fd, (struct sockaddr *)&native, sizeof native) == 0)
        return 0;
    int e = errno;
    int flags = fcntl(fd, F_GETFL);
    int nonblocking = flags >= 0 && (flags & O_NONBLOCK);
    // A non-blocking connect under way is "would block" in Winsock; a second attempt while it
    // runs is "already".
    if (e == EINPROGRESS && nonblocking)
        return fail(WSAEWOULDBLOCK);
    if (e == EINTR && !nonblocking)
        return finish_connect(fd);
    return fail(error_from_errno(e));
}

int wsock_getpeername(SOCKET s, ws_sockaddr *name, int *namelen)
{
    WSOCK_ENTER(WSOCK_ORD_GETPEERNAME);
    int fd = socket_fd(s);
    if (fd < 0)
        return fail(WSAENOTSOCK);
    if (!name || !namelen)
        return fail(WSAEFAULT);
    struct sockaddr_storage peer;
    socklen_t len = sizeof peer;
    if (getpeername(fd, (struct sockaddr *)&peer, &len) < 0)
        return fail_errno();
    return from_native(&peer, name, namelen) ? 0 : SOCKET_ERROR;
}

uint32_t wsock_htonl(uint32_t v)
{
    return inet_text::host_to_net32(v);
}
uint16_t wsock_htons(uint16_t v)
{
    return inet_text::host_to_net16(v);
}
uint32_t wsock_inet_addr(const char *cp)
{
    return inet_text::parse(cp);
}

thread_local char ntoa_buffer[16];

char *wsock_inet_ntoa(ws_in_addr in)
{
    snprintf(ntoa_buffer, sizeof ntoa_buffer, "%u.%u.%u.%u", in.S_un_b.s_b1, in.S_un_b.s_b2,
             in.S_un_b.s_b3, in.S_un_b.s_b4);
    return ntoa_buffer;
}

int wsock_ioctlsocket(SOCKET s, uint32_t cmd, uint32_t *argp)
{
    WSOCK_ENTER(WSOCK_ORD_IOCTLSOCKET);
    int fd = socket_fd(s);
    if (fd < 0)
        return fail(WSAENOTSOCK);
    if (!argp)
        return fail(WSAEFAULT);
    if (cmd == WS_FIONBIO) {
        // One call, where reading the flags and writing them back would take two.
        int on = *argp ? 1 : 0;
        if (ioctl(fd, FIONBIO, &on) < 0)
            return fail_errno();
        return 0;
    }
    if (cmd == WS_FIONREAD) {
        int pending = 0;
        if (ioctl(fd, FIONREAD, &pending) < 0)
            return fail_errno();
        *argp = (uint32_t)pending;
        return 0;
    }
    if (cmd == WS_SIOCATMARK) {
        int mark = 0;
        if (ioctl(fd, SIOCATMARK, &mark) < 0)
            return fail_errno();
        // Winsock answers "true" when there is no urgent data still to read.
        *argp = mark ? 0 : 1;
        return 0;
    }
    return fail(WSAEINVAL);
}

int wsock_listen(SOCKET s, int backlog)
{
    WSOCK_ENTER(WSOCK_ORD_LISTEN);
    int fd = socket_fd(s);
    if (fd < 0)
        return fail(WSAENOTSOCK);
    if (listen(fd, backlog) < 0)
        return fail_errno();
    return 0;
}

int wsock_recvfrom(SOCKET s, char *buf, int len, int flags, ws_sockaddr *from, int *fromlen)
{
    WSOCK_ENTER(WSOCK_ORD_RECVFROM);
    int fd, native;
    if (!check_transfer(s, buf, len, flags, &fd, &native))
        return SOCKET_ERROR;
    if (from && (!fromlen || *fromlen < (int)sizeof(ws_sockaddr_in)))
        return fail(WSAEFAULT);
    struct sockaddr_storage peer;
    memset(&peer, 0, sizeof peer);
    socklen_t peer_len = sizeof peer;
    ssize_t n;
    do {
        n = recvfrom(fd, buf, (size_t)len, native, (struct sockaddr *)&peer, &peer_len);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return fail_errno();
    if (from && !from_native(&peer, from, fromlen))
        return SOCKET_ERROR;
    return (int)n;
}

int wsock_recv(SOCKET s, char *buf, int len, int flags)
{
    WSOCK_ENTER(WSOCK_ORD_RECV);
    int fd, native;
    if (!check_transfer(s, buf, len, flags, &fd, &native))
        return SOCKET_ERROR;
    ssize_t n;
    do {
        n = recv(fd, buf, (size_t)len, native);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return fail_errno();
    return (int)n;
}

// select over poll(): Winsock's sets name sockets by handle, so any descriptor number works.
// The time-out is Winsock's: null waits for ever, {0, 0} polls. The first argument is ignored.
// select over room for CAPACITY descriptors; the caller has checked each set's count, and their
// sum is at most CAPACITY.
template <int CAPACITY>
__attribute__((noinline)) int select_polls(ws_fd_set *sets[3], const ws_timeval *timeout)
{
    const short wanted[3] = {POLLIN, POLLOUT, POLLPRI};
    struct pollfd polls[CAPACITY];
    int count = 0;
    for (int k = 0; k < 3; k++) {
        if (!sets[k])
            continue;
        for (unsigned int i = 0; i < sets[k]->fd_count; i++) {
            int fd = socket_fd(sets[k]->fd_array[i]);
            if (fd < 0)
                return fail(WSAENOTSOCK);
            int j = 0;
            while (j < count && polls[j].fd != fd)
                j++;
            if (j == count) {
                polls[count].fd = fd;
                polls[count].events = 0;
                polls[count].revents = 0;
                count++;
            }
            polls[j].events |= wanted[k];
        }
    }
    // Winsock refuses a select with no socket at all.
    if (count == 0)
        return fail(WSAEINVAL);
    int wait_ms = -1;
    if (timeout) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0)
            return fail(WSAEINVAL);
        long long ms = (long long)timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000;
        wait_ms = ms > INT_MAX ? INT_MAX : (int)ms;
    }
    long long deadline = wait_ms >= 0 ? monotonic_ms() + wait_ms : 0;
    int r;
    for (;;) {
        r = poll(polls, (nfds_t)count, wait_ms);
        if (r >= 0 || errno != EINTR)
            break;
        // A signal is not the end of the wait: go on for the time that is left.
        if (wait_ms > 0) {
            long long left = deadline - monotonic_ms();
            wait_ms = left > 0 ? (int)left : 0;
        }
    }
    if (r < 0)
        return fail_errno();
    for (int j = 0; j < count; j++)
        if (polls[j].revents & POLLNVAL)
            return fail(WSAENOTSOCK);
    int total = 0;
    for (int k = 0; k < 3; k++) {
        if (!sets[k])
            continue;
        unsigned int out = 0;
        for (unsigned int i = 0; i < sets[k]->fd_count; i++) {
            int fd = (int)sets[k]->fd_array[i];
            short revents = 0;
            for (int j = 0; j < count; j++)
                if (polls[j].fd == fd)
                    revents = polls[j].revents;
            int ready;
            if (k == 0) // readable also when the peer has closed or the socket failed
                ready = revents & (POLLIN | POLLHUP | POLLERR);
            else if (k == 1)
                ready = revents & POLLOUT;
            else // a failed connect shows in the exception set, as in Winsock
                ready = revents & (POLLPRI | POLLERR);
            if (ready)
                sets[k]->fd_array[out++] = sets[k]->fd_array[i];
        }
        sets[k]->fd_count = out;
        total += (int)out;
    }
    return total;
}

int wsock_select(int nfds, ws_fd_set *readfds, ws_fd_set *writefds, ws_fd_set *exceptfds,
                 const ws_timeval *timeout)
{
    (void)nfds;
    WSOCK_ENTER(WSOCK_ORD_SELECT);
    ws_fd_set *sets[3] = {readfds, writefds, exceptfds};
    unsigned int total = 0;
    for (ws_fd_set *set : sets) {
        if (set && set->fd_count > WS_FD_SETSIZE)
            return fail(WSAEINVAL);
        total += set ? set->fd_count : 0;
    }
    // A wait on one socket, the common case, keeps to a small frame: an idle session's thread
    // then touches a stack page less.
    return total <= 1 ? select_polls<1>(sets, timeout)
                      : select_polls<3 * WS_FD_SETSIZE>(sets, timeout);
}

int wsock_send(SOCKET s, const char *buf, int len, int flags)
{
    WSOCK_ENTER(WSOCK_ORD_SEND);
    int fd, native;
    if (!check_transfer(s, buf, len, flags, &fd, &native))
        return SOCKET_ERROR;
    ssize_t n;
    do {
        n = send(fd, buf, (size_t)len, native);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return fail(send_error(fd, errno));
    return (int)n;
}

int wsock_sendto(SOCKET s, const char *buf, int len, int flags, const ws_sockaddr *to, int tolen)
{
    WSOCK_ENTER(WSOCK_ORD_SENDTO);
    int fd, native;
    if (!check_transfer(s, buf, len, flags, &fd, &native))
        return SOCKET_ERROR;
    struct sockaddr_in dest;
    const struct sockaddr *dest_addr = nullptr;
    socklen_t dest_len = 0;
    if (to) {
        if (!to_native(to, tolen, &dest))
            return SOCKET_ERROR;
        dest_addr = (const struct sockaddr *)&dest;
        dest_len = sizeof dest;
    }
    ssize_t n;
    do {
        n = sendto(fd, buf, (size_t)len, native, dest_addr, dest_len);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return fail(send_error(fd, errno));
    return (int)n;
}

// Winsock takes a BOOL option as an int; a shorter value is read as its first byte.
int option_int(const char *optval, int optlen)
{
    if (optlen >= (int)sizeof(int)) {
        int v;
        memcpy(&v, optval, sizeof v);
        return v;
    }
    return (unsigned char)optval[0];
}

int wsock_setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen)
{
    WSOCK_ENTER(WSOCK_ORD_SETSOCKOPT);
    int fd = socket_fd(s);
    if (fd < 0)
        return fail(WSAENOTSOCK);
    if (!optval || optlen < 1)
        return fail(WSAEFAULT);
    int native_level, native_name;
    int value = 0;
    if (level == WS_SOL_SOCKET) {
        native_level = SOL_SOCKET;
        switch (optname) {
        case WS_SO_REUSEADDR:
            native_name = SO_REUSEADDR;
            break;
        case WS_SO_RCVBUF:
            native_name = SO_RCVBUF;
            break;
        case WS_SO_SNDBUF:
            native_name = SO_SNDBUF;
            break;
        case WS_SO_KEEPALIVE:
            native_name = SO_KEEPALIVE;
            break;
        case WS_SO_BROADCAST:
            native_name = SO_BROADCAST;
            break;
        case WS_SO_OOBINLINE:
            native_name = SO_OOBINLINE;
            break;
        case WS_SO_DONTROUTE:
            native_name = SO_DONTROUTE;
            break;
        case WS_SO_LINGER: {
            if (optlen < (int)sizeof(ws_linger))
                return fail(WSAEFAULT);
            ws_linger wl;
            memcpy(&wl, optval, sizeof wl);
            struct linger l = {wl.l_onoff ? 1 : 0, wl.l_linger};
            if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) < 0)
                return fail_errno();
            return 0;
        }
        default:
            return fail(WSAENOPROTOOPT);
        }
    } else if (level == WS_IPPROTO_TCP && optname == WS_TCP_NODELAY) {
        native_level = IPPROTO_TCP;
        native_name = TCP_NODELAY;
    } else if (level == WS_IPPROTO_IP && optname == WS_IP_FREEBIND) {
        native_level = IPPROTO_IP;
        native_name = IP_FREEBIND;
    } else {
        return fail(level == WS_IPPROTO_TCP ? WSAENOPROTOOPT : WSAEINVAL);
    }
    value = option_int(optval, optlen);
    if (setsockopt(fd, native_level, native_name, &value, sizeof value) < 0)
        return fail_errno();
    return 0;
}

int wsock_shutdown(SOCKET s, int how)
{
    WSOCK_ENTER(WSOCK_ORD_SHUTDOWN);
    int fd = socket_fd(s);
    if (fd < 0)
        return fail(WSAENOTSOCK);
    int native;
    switch (how) {
    case SD_RECEIVE:
        native = SHUT_RD;
        break;
    case SD_SEND:
        native = SHUT_WR;
        break;
    case SD_BOTH:
        native = SHUT_RDWR;
        break;
    default:
        return fail(WSAEINVAL);
    }
    if (shutdown(fd, native) < 0)
        return fail_errno();
    return 0;
}

SOCKET wsock_socket(int af, int type, int protocol)
{
    int code = injected(WSOCK_ORD_SOCKET);
    if (code)
        return fail_socket(code);
    if (!started())
        return fail_socket(WSANOTINITIALISED);
    if (af != WS_AF_INET)
        return fail_socket(WSAEAFNOSUPPORT);
    int native_type;
    switch (type) {
    case WS_SOCK_STREAM:
        native_type = SOCK_STREAM;
        break;
    case WS_SOCK_DGRAM:
        native_type = SOCK_DGRAM;
        break;
    case WS_SOCK_RAW:
        native_type = SOCK_RAW;
        break;
    default:
        return fail_socket(WSAESOCKTNOSUPPORT);
    }
    int fd = socket(AF_INET, native_type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return fail_socket(error_from_errno(errno));
    return (SOCKET)fd;
}

// One host entry per thread, as Winsock keeps it, with room for a few addresses.
#define HOST_ADDRESSES 8
struct host_storage {
    ws_hostent entry;
    char name[256];
    char *aliases[1];
    char *address_list[HOST_ADDRESSES + 1];
    uint32_t addresses[HOST_ADDRESSES];
};
thread_local host_storage host_data;

ws_hostent *wsock_gethostbyname(const char *name)
{
    int code = injected(WSOCK_ORD_GETHOSTBYNAME);
    if (code) {
        last_error = code;
        return nullptr;
    }
    if (!started()) {
        last_error = WSANOTINITIALISED;
        return nullptr;
    }
    if (!name) {
        last_error = WSAEFAULT;
        return nullptr;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *list = nullptr;
    int r = getaddrinfo(name, nullptr, &hints, &list);
    if (r != 0) {
        switch (r) {
        case EAI_AGAIN:
            last_error = WSATRY_AGAIN;
            break;
        case EAI_NONAME:
            last_error = WSAHOST_NOT_FOUND;
            break;
#ifdef EAI_NODATA
        case EAI_NODATA:
            last_error = WSANO_DATA;
            break;
#endif
        case EAI_MEMORY:
            last_error = WSAENOBUFS;
            break;
        default:
            last_error = WSANO_RECOVERY;
            break;
        }
        return nullptr;
    }
    host_storage &h = host_data;
    memset(&h, 0, sizeof h);
    snprintf(h.name, sizeof h.name, "%s", list->ai_canonname ? list->ai_canonname : name);
    int n = 0;
    for (struct addrinfo *a = list; a && n < HOST_ADDRESSES; a = a->ai_next) {
        if (a->ai_family != AF_INET)
            continue;
        uint32_t addr = ((struct sockaddr_in *)a->ai_addr)->sin_addr.s_addr;
        int seen = 0;
        for (int i = 0; i < n; i++)
            seen |= h.addresses[i] == addr;
        if (!seen)
            h.addresses[n++] = addr;
    }
    freeaddrinfo(list);
    for (int i = 0; i < n; i++)
        h.address_list[i] = (char *)&h.addresses[i];
    h.address_list[n] = nullptr;
    h.aliases[0] = nullptr;
    h.entry.h_name = h.name;
    h.entry.h_aliases = h.aliases;
    h.entry.h_addrtype = WS_AF_INET;
    h.entry.h_length = 4;
    h.entry.h_addr_list = h.address_list;
    return &h.entry;
}

int wsock_gethostname(char *name, int namelen)
{
    WSOCK_ENTER(WSOCK_ORD_GETHOSTNAME);
    if (!name || namelen < 1)
        return fail(WSAEFAULT);
    char own[256];
    if (gethostname(own, sizeof own) < 0)
        return fail_errno();
    own[sizeof own - 1] = '\0';
    if ((int)strlen(own) >= namelen)
        return fail(WSAEFAULT);
    memcpy(name, own, strlen(own) + 1);
    return 0;
}

// The asynchronous calls deliver their results as window messages; this library has no window
// system to post them to, so they fail as unsupported.
int wsock_wsaasyncselect(void *window, unsigned int message, int32_t events)
{
    WSOCK_ENTER(WSOCK_ORD_WSAASYNCSELECT);
    return fail(WSAEOPNOTSUPP);
}

HANDLE wsock_wsaasyncgethostbyname(void *window, unsigned int message, const char *name, char *buf,
                                   int buflen)
{
    int code = injected(WSOCK_ORD_WSAASYNCGETHOSTBYNAME);
    last_error = code ? code : started() ? WSAEOPNOTSUPP : WSANOTINITIALISED;
    return nullptr;
}

int wsock_wsagetlasterror(void)
{
    return last_error;
}

// There are no blocking hooks here, so there is never a blocking call to cancel.
int wsock_wsacancelblockingcall(void)
{
    WSOCK_ENTER(WSOCK_ORD_WSACANCELBLOCKINGCALL);
    return fail(WSAEINVAL);
}

int wsock_wsastartup(WORD version_requested, WSADATA *data)
{
    int code = injected(WSOCK_ORD_WSASTARTUP);
    if (code) {
        last_error = code;
        return code;
    }
    int major = version_requested & 0xFF;
    int minor = (version_requested >> 8) & 0xFF;
    // 1.1 is the one version offered; an application asking for more is given 1.1 and decides.
    if (major < 1 || (major == 1 && minor < 1)) {
        last_error = WSAVERNOTSUPPORTED;
        return WSAVERNOTSUPPORTED;
    }
    if (!data) {
        last_error = WSAEFAULT;
        return WSAEFAULT;
    }
    memset(data, 0, sizeof *data);
    data->wVersion = WSOCK_VERSION_1_1;
    data->wHighVersion = WSOCK_VERSION_1_1;
    snprintf(data->szDescription, sizeof data->szDescription,
             "WSOCK32 Windows Sockets 1.1 over BSD sockets");
    snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    struct rlimit limit;
    unsigned long max_sockets = 32767;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < max_sockets)
        max_sockets = (unsigned long)limit.rlim_cur;
    data->iMaxSockets = (unsigned short)max_sockets;
    data->iMaxUdpDg = 65467;
    data->lpVendorInfo = nullptr;
    pthread_mutex_lock(&state_lock);
    startup_count.fetch_add(1, std::memory_order_release);
    pthread_mutex_unlock(&state_lock);
    return 0;
}

int wsock_wsacleanup(void)
{
    int code = injected(WSOCK_ORD_WSACLEANUP);
    if (code)
        return fail(code);
    int result = 0;
    pthread_mutex_lock(&state_lock);
    if (startup_count > 0)
        startup_count.fetch_sub(1, std::memory_order_release);
    else
        result = fail(WSANOTINITIALISED);
    pthread_mutex_unlock(&state_lock);
    return result;
}

} // namespace

#define WSOCK_ENTRY(ordinal, name, fn)                                                             \
    {                                                                                              \
        ordinal, name, (FARPROC)(fn)                                                               \
    }

PLATFORM_EXPORT const PLATFORM_ORDINAL_EXPORT platform_ordinal_exports[] = {
    WSOCK_ENTRY(WSOCK_ORD_ACCEPT, "accept", wsock_accept),
    WSOCK_ENTRY(WSOCK_ORD_BIND, "bind", wsock_bind),
    WSOCK_ENTRY(WSOCK_ORD_CLOSESOCKET, "closesocket", wsock_closesocket),
    WSOCK_ENTRY(WSOCK_ORD_CONNECT, "connect", wsock_connect),
    WSOCK_ENTRY(WSOCK_ORD_GETPEERNAME, "getpeername", wsock_getpeername),
    WSOCK_ENTRY(WSOCK_ORD_HTONL, "htonl", wsock_htonl),
    WSOCK_ENTRY(WSOCK_ORD_HTONS, "htons", wsock_htons),
    WSOCK_ENTRY(WSOCK_ORD_INET_ADDR, "inet_addr", wsock_inet_addr),
    WSOCK_ENTRY(WSOCK_ORD_INET_NTOA, "inet_ntoa", wsock_inet_ntoa),
    WSOCK_ENTRY(WSOCK_ORD_IOCTLSOCKET, "ioctlsocket", wsock_ioctlsocket),
    WSOCK_ENTRY(WSOCK_ORD_LISTEN, "listen", wsock_listen),
    WSOCK_ENTRY(WSOCK_ORD_RECV, "recv", wsock_recv),
    WSOCK_ENTRY(WSOCK_ORD_RECVFROM, "recvfrom", wsock_recvfrom),
    WSOCK_ENTRY(WSOCK_ORD_SELECT, "select", wsock_select),
    WSOCK_ENTRY(WSOCK_ORD_SEND, "send", wsock_send),
    WSOCK_ENTRY(WSOCK_ORD_SENDTO, "sendto", wsock_sendto),
    WSOCK_ENTRY(WSOCK_ORD_SETSOCKOPT, "setsockopt", wsock_setsockopt),
    WSOCK_ENTRY(WSOCK_ORD_SHUTDOWN, "shutdown", wsock_shutdown),
    WSOCK_ENTRY(WSOCK_ORD_SOCKET, "socket", wsock_socket),
    WSOCK_ENTRY(WSOCK_ORD_GETHOSTBYNAME, "gethostbyname", wsock_gethostbyname),
    WSOCK_ENTRY(WSOCK_ORD_GETHOSTNAME, "gethostname", wsock_gethostname),
    WSOCK_ENTRY(WSOCK_ORD_WSAASYNCSELECT, "WSAAsyncSelect", wsock_wsaasyncselect),
    WSOCK_ENTRY(WSOCK_ORD_WSAASYNCGETHOSTBYNAME, "WSAAsyncGetHostByName",
                wsock_wsaasyncgethostbyname),
    WSOCK_ENTRY(WSOCK_ORD_WSAGETLASTERROR, "WSAGetLastError", wsock_wsagetlasterror),
    WSOCK_ENTRY(WSOCK_ORD_WSACANCELBLOCKINGCALL, "WSACancelBlockingCall",
                wsock_wsacancelblockingcall),
    WSOCK_ENTRY(WSOCK_ORD_WSASTARTUP, "WSAStartup", wsock_wsastartup),
    WSOCK_ENTRY(WSOCK_ORD_WSACLEANUP, "WSACleanup", wsock_wsacleanup),
    {0, nullptr, nullptr},
};

PLATFORM_EXPORT void wsock_inject_failure(int ordinal, int error_code, int count, int skip)
{
    if (ordinal < 1 || ordinal > WSOCK_ORDINAL_MAX)
        return;
    pthread_mutex_lock(&injection_lock);
    injections[ordinal].error_code = error_code;
    injections[ordinal].count = count > 0 && error_code != 0 ? count : 0;
    injections[ordinal].skip = skip > 0 ? skip : 0;
    int active = 0;
    for (int i = 1; i <= WSOCK_ORDINAL_MAX; i++)
        active |= injections[i].count > 0;
    injections_active.store(active, std::memory_order_release);
    pthread_mutex_unlock(&injection_lock);
}

PLATFORM_EXPORT void wsock_clear_failures(void)
{
    pthread_mutex_lock(&injection_lock);
    memset(injections, 0, sizeof injections);
    injections_active.store(0, std::memory_order_release);
    pthread_mutex_unlock(&injection_lock);
}
