// WSOCK32.DLL as the module sees it: loaded at run time, entry points taken by ordinal, real
// loopback sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/sockets/winsock.h"

#ifndef WSOCK32_PATH
#error WSOCK32_PATH must name the built library
#endif

namespace {

// The library loaded by the platform loader, its entry points taken by ordinal as the module
// takes them.
struct wsock_library {
    // Stays null if loading fails. The struct does not free it: copies share the handle, and the
    // fixture's TearDown releases it once.
    HMODULE handle = nullptr;
    wsock_inject_failure_fn inject = nullptr;
    wsock_clear_failures_fn clear = nullptr;

    // MAKEINTRESOURCEA packs the number into the name argument, which makes GetProcAddress look up
    // an ordinal. The cast checks nothing, so F must match the signature of the entry point behind
    // that ordinal.
    template <typename F> F get(int ordinal) const
    {
        return reinterpret_cast<F>(GetProcAddress(handle, MAKEINTRESOURCEA(ordinal)));
    }
};

// On failure the handle and both hooks come back null, and the caller has to check. The two hooks
// are looked up by name because they are test aids and have no Winsock ordinal.
wsock_library load_library()
{
    wsock_library lib;
    lib.handle = LoadLibraryA(WSOCK32_PATH);
    if (!lib.handle)
        return lib;
    lib.inject = reinterpret_cast<wsock_inject_failure_fn>(
        GetProcAddress(lib.handle, WSOCK_INJECT_FAILURE_NAME));
    lib.clear = reinterpret_cast<wsock_clear_failures_fn>(
        GetProcAddress(lib.handle, WSOCK_CLEAR_FAILURES_NAME));
    return lib;
}

// Loads the library and resolves its entry points for every test, but does not call WSAStartup. A
// test that needs sockets calls start() first, which leaves the others free to check the state
// before startup.
class WsockTest : public ::testing::Test {
  protected:
    wsock_library lib;
    wsock_socket_fn ws_socket = nullptr;
    wsock_bind_fn ws_bind = nullptr;
    wsock_listen_fn ws_listen = nullptr;
    wsock_accept_fn ws_accept = nullptr;
    wsock_connect_fn ws_connect = nullptr;
    wsock_closesocket_fn ws_close = nullptr;
    wsock_recv_fn ws_recv = nullptr;
    wsock_send_fn ws_send = nullptr;
    wsock_select_fn ws_select = nullptr;
    wsock_ioctlsocket_fn ws_ioctl = nullptr;
    wsock_setsockopt_fn ws_setsockopt = nullptr;
    wsock_shutdown_fn ws_shutdown = nullptr;
    wsock_getpeername_fn ws_getpeername = nullptr;
    wsock_inet_addr_fn ws_inet_addr = nullptr;
    wsock_inet_ntoa_fn ws_inet_ntoa = nullptr;
    wsock_htons_fn ws_htons = nullptr;
    wsock_htonl_fn ws_htonl = nullptr;
    wsock_wsagetlasterror_fn ws_error = nullptr;
    wsock_wsastartup_fn ws_startup = nullptr;
    wsock_wsacleanup_fn ws_cleanup = nullptr;
    // Successful start() calls that TearDown still has to balance. A test that calls ws_startup
    // directly is not counted here and must do its own cleanup.
    int startups = 0;

    void SetUp() override
    {
        lib = load_library();
        // A fatal failure here skips the test body, but TearDown still runs, which is why it
        // checks its pointers for null.
        ASSERT_NE(lib.handle, nullptr) << GetLastError();
        ASSERT_NE(lib.inject, nullptr);
        ws_socket = lib.get<wsock_socket_fn>(WSOCK_ORD_SOCKET);
        ws_bind = lib.get<wsock_bind_fn>(WSOCK_ORD_BIND);
        ws_listen = lib.get<wsock_listen_fn>(WSOCK_ORD_LISTEN);
        ws_accept = lib.get<wsock_accept_fn>(WSOCK_ORD_ACCEPT);
        ws_connect = lib.get<wsock_connect_fn>(WSOCK_ORD_CONNECT);
        ws_close = lib.get<wsock_closesocket_fn>(WSOCK_ORD_CLOSESOCKET);
        ws_recv = lib.get<wsock_recv_fn>(WSOCK_ORD_RECV);
        ws_send = lib.get<wsock_send_fn>(WSOCK_ORD_SEND);
        ws_select = lib.get<wsock_select_fn>(WSOCK_ORD_SELECT);
        ws_ioctl = lib.get<wsock_ioctlsocket_fn>(WSOCK_ORD_IOCTLSOCKET);
        ws_setsockopt = lib.get<wsock_setsockopt_fn>(WSOCK_ORD_SETSOCKOPT);
        ws_shutdown = lib.get<wsock_shutdown_fn>(WSOCK_ORD_SHUTDOWN);
        ws_getpeername = lib.get<wsock_getpeername_fn>(WSOCK_ORD_GETPEERNAME);
        ws_inet_addr = lib.get<wsock_inet_addr_fn>(WSOCK_ORD_INET_ADDR);
        ws_inet_ntoa = lib.get<wsock_inet_ntoa_fn>(WSOCK_ORD_INET_NTOA);
        ws_htons = lib.get<wsock_htons_fn>(WSOCK_ORD_HTONS);
        ws_htonl = lib.get<wsock_htonl_fn>(WSOCK_ORD_HTONL);
        ws_error = lib.get<wsock_wsagetlasterror_fn>(WSOCK_ORD_WSAGETLASTERROR);
        ws_startup = lib.get<wsock_wsastartup_fn>(WSOCK_ORD_WSASTARTUP);
        ws_cleanup = lib.get<wsock_wsacleanup_fn>(WSOCK_ORD_WSACLEANUP);
    }

    void TearDown() override
    {
        // Drops injected failures first, so that none is left to hit the cleanup calls below. The
        // library is freed last because ws_cleanup and clear point into it.
        if (lib.clear)
            lib.clear();
        while (startups > 0) {
            ws_cleanup();
            startups--;
        }
        if (lib.handle)
            FreeLibrary(lib.handle);
    }

    void start()
    {
        WSADATA data;
        // ASSERT leaves start() alone and not the calling test, so a failed startup is not counted
        // and the test body runs on.
        ASSERT_EQ(ws_startup(0x0101, &data), 0);
        startups++;
    }

    // Takes the port in host order. Port 0 lets the system choose a free one, which listener()
    // then reads back through local_port().
    ws_sockaddr_in loopback(uint16_t port)
    {
        ws_sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = WS_AF_INET;
        a.sin_port = ws_htons(port);
        a.sin_addr.s_addr = ws_inet_addr("127.0.0.1");
        return a;
    }

    // Asks the C library directly, which works because a SOCKET here is the file descriptor
    // itself. The library's ordinals include no getsockname. The result is in host order, ready to
    // be passed to loopback().
    uint16_t local_port(SOCKET s)
    {
        struct sockaddr_in native;
        socklen_t len = sizeof native;
        getsockname((int)s, (struct sockaddr *)&native, &len);
        return ntohs(native.sin_port);
    }

    // A listening socket on an ephemeral loopback port.
    SOCKET listener(uint16_t *port)
    {
        // The checks in this helper are EXPECT because ASSERT needs a function that returns void.
        // The caller owns the returned socket.
        SOCKET s = ws_socket(WS_AF_INET, WS_SOCK_STREAM, 0);
        EXPECT_NE(s, INVALID_SOCKET);
        ws_sockaddr_in a = loopback(0);
        EXPECT_EQ(ws_bind(s, (ws_sockaddr *)&a, sizeof a), 0);
        EXPECT_EQ(ws_listen(s, 5), 0);
        *port = local_port(s);
        return s;
    }

    // A connected pair over loopback: client and the accepted server end.
    void connected_pair(SOCKET *client, SOCKET *server)
    {
        // One thread is enough: the system completes the handshake through the listen backlog, so
        // connect returns before accept is called. The caller closes both ends.
        uint16_t port;
        SOCKET l = listener(&port);
        *client = ws_socket(WS_AF_INET, WS_SOCK_STREAM, 0);
        ws_sockaddr_in a = loopback(port);
        ASSERT_EQ(ws_connect(*client, (ws_sockaddr *)&a, sizeof a), 0) << ws_error();
        ws_sockaddr_in peer;
        int peer_len = sizeof peer;
        *server = ws_accept(l, (ws_sockaddr *)&peer, &peer_len);
        ASSERT_NE(*server, INVALID_SOCKET) << ws_error();
        EXPECT_EQ(peer.sin_family, WS_AF_INET);
        EXPECT_EQ(peer.sin_addr.s_addr, ws_inet_addr("127.0.0.1"));
        // The accepted socket does not depend on the listener, so closing the listener leaves the
        // pair connected.
        ws_close(l);
    }
};

TEST_F(WsockTest, ExportsEveryOrdinalUnderItsWinsockName)
{
    static const struct {
        int ordinal;
        const char *name;
    } expected[] = {
        {1, "accept"},
        {2, "bind"},
        {3, "closesocket"},
        {4, "connect"},
        {5, "getpeername"},
        {8, "htonl"},
        {9, "htons"},
        {10, "inet_addr"},
        {11, "inet_ntoa"},
        {12, "ioctlsocket"},
        {13, "listen"},
        {16, "recv"},
        {17, "recvfrom"},
        {18, "select"},
        {19, "send"},
        {20, "sendto"},
        {21, "setsockopt"},
        {22, "shutdown"},
        {23, "socket"},
        {52, "gethostbyname"},
        {57, "gethostname"},
        {101, "WSAAsyncSelect"},
        {103, "WSAAsyncGetHostByName"},
        {111, "WSAGetLastError"},
        {113, "WSACancelBlockingCall"},
        {115, "WSAStartup"},
        {116, "WSACleanup"},
    };
    // Ties the list to the library's own count: adding an ordinal there stops this file from
    // compiling until the list has it too.
    static_assert(sizeof expected / sizeof expected[0] == WSOCK_ORDINAL_COUNT);
    auto table = reinterpret_cast<const PLATFORM_ORDINAL_EXPORT *>(
        GetProcAddress(lib.handle, "platform_ordinal_exports"));
    ASSERT_NE(table, nullptr);
    int entries = 0;
    // The table has no length; an entry with ordinal 0 ends it.
    for (const PLATFORM_ORDINAL_EXPORT *e = table; e->ordinal; e++)
        entries++;
    EXPECT_EQ(entries, WSOCK_ORDINAL_COUNT);
    for (const auto &x : expected) {
        // Both lookups must give the same address, so a caller gets the same function whether it
        // asks by number or by name.
        FARPROC by_ordinal = lib.get<FARPROC>(x.ordinal);
        EXPECT_NE(by_ordinal, nullptr) << x.ordinal;
        EXPECT_EQ(GetProcAddress(lib.handle, x.name), by_ordinal) << x.name;
    }
    // The socket functions are not ELF symbols of the library: the C library's stay in force.
    void *self = dlopen(WSOCK32_PATH, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD loads nothing and gives a handle if the library is already in the process, so
    // null would mean that the loader opened some other file.
    ASSERT_NE(self, nullptr);
    // dlsym on a handle also searches the library's dependencies. Getting the default address back
    // shows that the name resolved past the library, to the same function the rest of the process
    // uses.
    EXPECT_EQ(dlsym(self, "accept"), dlsym(RTLD_DEFAULT, "accept"));
    EXPECT_EQ(dlsym(self, "htons"), dlsym(RTLD_DEFAULT, "htons"));
    // Gives back the reference taken by dlopen. The loader's own reference keeps the library in
    // place for TearDown.
    dlclose(self);
    // Nor does the platform library, which offers the by-name pair under names of its own.
    for (const char *name : {"htons", "inet_addr"}) {
        Dl_info info;
        // dladdr names the object file that an address lies in, which tells whose htons or
        // inet_addr is in force.
        ASSERT_NE(dladdr(dlsym(RTLD_DEFAULT, name), &info), 0);
        EXPECT_EQ(strstr(info.dli_fname, "corvane_platform"), nullptr)
            << name << " " << info.dli_fname;
    }
}

TEST_F(WsockTest, SocketCallsFailWithNotInitialisedBeforeStartup)
{
    EXPECT_EQ(ws_socket(WS_AF_INET, WS_SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(ws_error(), WSANOTINITIALISED);
    ws_fd_set set;
    WS_FD_ZERO(&set);
    // The set must not be empty: an empty one is refused with WSAEINVAL once the library is
    // started, and here the missing startup has to be the cause.
    WS_FD_SET(0, &set);
    ws_timeval zero = {0, 0};
    EXPECT_EQ(ws_select(0, &set, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSANOTINITIALISED);
    // The startup check has to come before the close itself, or this would close the process's
    // standard input.
    EXPECT_EQ(ws_close(0), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSANOTINITIALISED);
    EXPECT_EQ(ws_cleanup(), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSANOTINITIALISED);
    // The conversions work at any time.
    EXPECT_EQ(ws_htons(0x1234), htons(0x1234));
    EXPECT_EQ(ws_htonl(0x12345678u), htonl(0x12345678u));
    EXPECT_EQ(ws_inet_addr("10.1.2.3"), htonl(0x0A010203u));
    ws_in_addr a;
    // The bytes C0 00 02 01 are 192, 0, 2 and 1. htonl puts them in network order, which s_addr
    // holds.
    a.s_addr = htonl(0xC0000201u);
    EXPECT_STREQ(ws_inet_ntoa(a), "192.0.2.1");
}

TEST_F(WsockTest, StartupCountsItsUsersAndNegotiatesVersion)
{
    WSADATA data;
    // The low byte is the major version and the high byte the minor, so 0x0001 asks for 1.0 and
    // 0x0202 for 2.2. The error is the return value itself. A refused call adds no user: the two
    // successes below are used up by two cleanups.
    EXPECT_EQ(ws_startup(0x0001, &data), WSAVERNOTSUPPORTED);
    ASSERT_EQ(ws_startup(0x0202, &data), 0); // more than 1.1 asked: 1.1 given
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(data.wHighVersion, 0x0101);
    ASSERT_EQ(ws_startup(0x0101, &data), 0);
    EXPECT_EQ(ws_cleanup(), 0);
    SOCKET s = ws_socket(WS_AF_INET, WS_SOCK_STREAM, 0); // one user left
    EXPECT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(ws_close(s), 0);
    EXPECT_EQ(ws_cleanup(), 0);
    EXPECT_EQ(ws_socket(WS_AF_INET, WS_SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(ws_error(), WSANOTINITIALISED);
    // Both startups are already balanced, so a third cleanup has no user to remove and must fail
    // without upsetting the count.
    EXPECT_EQ(ws_cleanup(), SOCKET_ERROR);
}

TEST_F(WsockTest, ErrnoBecomesWinsockCodes)
{
    start();
    // Refused: a loopback port that was just freed has no listener.
    uint16_t port;
    // Opening and closing a listener yields a port number that was free a moment ago, so the
    // connect below is refused instead of reaching some other service.
    SOCKET l = listener(&port);
    ws_close(l);
    SOCKET c = ws_socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    ws_sockaddr_in a = loopback(port);
    EXPECT_EQ(ws_connect(c, (ws_sockaddr *)&a, sizeof a), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAECONNREFUSED);
    ws_close(c);

    // Address in use: a second bind to a listening port.
    l = listener(&port);
    SOCKET second = ws_socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    a = loopback(port);
    EXPECT_EQ(ws_bind(second, (ws_sockaddr *)&a, sizeof a), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAEADDRINUSE);
    ws_close(second);
    ws_close(l);

    // Not an address of this machine: the broadcast address, which is what inet_addr makes of
    // a text it does not take, is refused as Winsock refuses it.
    SOCKET broadcast = ws_socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    // Port 0 cannot clash with another socket, which leaves the address as the one reason for the
    // bind to fail.
    a = loopback(0);
    a.sin_addr.s_addr = 0xFFFFFFFFu;
    EXPECT_EQ(ws_bind(broadcast, (ws_sockaddr *)&a, sizeof a), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAEADDRNOTAVAIL);
    ws_close(broadcast);

    // Would block: recv on a non-blocking socket with nothing to read.
    SOCKET client, server;
    connected_pair(&client, &server);
    // The argument is 32 bits wide, as Winsock's u_long is, while long has 64 bits on 64-bit
    // Linux.
    uint32_t on = 1;
    ASSERT_EQ(ws_ioctl(server, WS_FIONBIO, &on), 0);
    char buf[16];
    EXPECT_EQ(ws_recv(server, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAEWOULDBLOCK);
    uint32_t off = 0;
    // Back to blocking, so the recv below waits for the two bytes should they not have arrived
    // yet.
    ASSERT_EQ(ws_ioctl(server, WS_FIONBIO, &off), 0);
    ASSERT_EQ(ws_send(client, "hi", 2, 0), 2);
    EXPECT_EQ(ws_recv(server, buf, sizeof buf, 0), 2);

    // Not a socket: a handle that was closed.
    ws_close(client);
    ws_close(server);
    // Nothing may open a descriptor between the two closes: the number could be given out again,
    // and this call would then close the new one.
    EXPECT_EQ(ws_close(server), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAENOTSOCK);
    EXPECT_EQ(ws_socket(99, WS_SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(ws_error(), WSAEAFNOSUPPORT);
}

// Written by a signal handler and read by the test, hence volatile sig_atomic_t, the type the
// language allows for this.
volatile sig_atomic_t sigpipes = 0;
void count_sigpipe(int)
{
    sigpipes = sigpipes + 1;
}

TEST_F(WsockTest, SendToAClosedPeerFailsWithoutSigpipe)
{
    start();
    // The default action of SIGPIPE would end the test program. Counting turns a stray signal into
    // a failed check, and the previous handler is put back at the end.
    sighandler_t previous = signal(SIGPIPE, count_sigpipe);
    SOCKET client, server;
    connected_pair(&client, &server);
    // Reset the connection: linger 0 makes the close send a reset.
    ws_linger hard = {1, 0};
    ASSERT_EQ(ws_setsockopt(server, WS_SOL_SOCKET, WS_SO_LINGER, (const char *)&hard, sizeof hard),
              0);
    ws_close(server);
    ws_fd_set set;
    WS_FD_ZERO(&set);
    WS_FD_SET(client, &set);
    // Without a time-out this waits until the reset has arrived, so the sends below do not race
    // against it.
    ASSERT_EQ(ws_select(0, &set, nullptr, nullptr, nullptr), 1); // a reset reads as ready
    char block[4096] = {};
    int result = 0;
    // Stops at the first failure, and the bound of 64 blocks keeps the test from looping forever
    // if no send fails.
    for (int i = 0; i < 64 && result != SOCKET_ERROR; i++)
        result = ws_send(client, block, sizeof block, 0);
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAECONNRESET);
    // Once the reset is reported, a further send is where the C library would raise SIGPIPE;
    // it still reports the reset, not a shutdown of this end.
    EXPECT_EQ(ws_send(client, block, sizeof block, 0), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAECONNRESET);
    EXPECT_EQ(sigpipes, 0);
    signal(SIGPIPE, previous);
    ws_close(client);
}

TEST_F(WsockTest, SocketOptionsAndShutdown)
{
    start();
    SOCKET s = ws_socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    int one = 1, size = 16384;
    EXPECT_EQ(ws_setsockopt(s, WS_SOL_SOCKET, WS_SO_REUSEADDR, (const char *)&one, sizeof one), 0);
    EXPECT_EQ(ws_setsockopt(s, WS_SOL_SOCKET, WS_SO_RCVBUF, (const char *)&size, sizeof size), 0);
    EXPECT_EQ(ws_setsockopt(s, WS_SOL_SOCKET, WS_SO_SNDBUF, (const char *)&size, sizeof size), 0);
    int native = 0;
    socklen_t len = sizeof native;
    // Read back through the C library, which shows that the Winsock level and option numbers were
    // translated and reached the real descriptor.
    getsockopt((int)s, SOL_SOCKET, SO_REUSEADDR, &native, &len);
    EXPECT_EQ(native, 1);
    getsockopt((int)s, SOL_SOCKET, SO_RCVBUF, &native, &len);
    // At least, not equal: Linux doubles the requested size for its own bookkeeping, so 16384
    // reads back as 32768.
    EXPECT_GE(native, size);
    EXPECT_EQ(ws_setsockopt(s, WS_SOL_SOCKET, 0x7777, (const char *)&one, sizeof one),
              SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAENOPROTOOPT);
    ws_close(s);

    SOCKET client, server;
    connected_pair(&client, &server);
    EXPECT_EQ(ws_shutdown(client, SD_SEND), 0);
    char buf[4];
    EXPECT_EQ(ws_recv(server, buf, sizeof buf, 0), 0); // the peer sees the end of its input
    // A send after this end's own shutdown gives WSAESHUTDOWN, while one after a reported reset
    // gives WSAECONNRESET. POSIX reports EPIPE for both, so the library has to tell the two causes
    // apart.
    EXPECT_EQ(ws_send(client, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAESHUTDOWN);
    // The direction must be 0, 1 or 2; 7 is refused as an argument although the socket itself is
    // valid.
    EXPECT_EQ(ws_shutdown(client, 7), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAEINVAL);
    ws_sockaddr_in peer;
    int peer_len = sizeof peer;
    EXPECT_EQ(ws_getpeername(server, (ws_sockaddr *)&peer, &peer_len), 0);
    // sin_port is in network order and local_port() gives host order, so one side has to be
    // converted.
    EXPECT_EQ(peer.sin_port, ws_htons(local_port(client)));
    ws_close(client);
    ws_close(server);
}

// Descriptors above 1023 are beyond a POSIX fd_set; Winsock's sets and poll() take them.
TEST_F(WsockTest, SelectHandlesDescriptorsAbove1023)
{
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 2100) {
        // Raises the soft limit as far as the hard limit lets it: with a hard limit of 4096 it
        // becomes 2100, with 2048 it stays too low for descriptor 2060 and the test is skipped.
        // The raised limit stays for the rest of the process.
        limit.rlim_cur = limit.rlim_max < 2100 ? limit.rlim_max : 2100;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 2100)
        GTEST_SKIP() << "descriptor limit below 2100";
    start();
    SOCKET client, server;
    connected_pair(&client, &server);
    // dup2 forces the high number without opening thousands of files. The copy refers to the same
    // connection, so closing the low descriptors below does not end it.
    SOCKET high_server = (SOCKET)dup2((int)server, 2050);
    SOCKET high_client = (SOCKET)dup2((int)client, 2060);
    ASSERT_EQ(high_server, 2050u);
    ASSERT_EQ(high_client, 2060u);
    ws_close(server);
    ws_close(client);

    ws_timeval zero = {0, 0};
    ws_fd_set readable, writable;
    WS_FD_ZERO(&readable);
    WS_FD_SET(high_server, &readable);
    WS_FD_SET(high_client, &readable);
    // A zero time-out polls once. With nothing ready the result is 0 and the set comes back empty,
    // so it has to be filled again before the next call.
    EXPECT_EQ(ws_select(0, &readable, nullptr, nullptr, &zero), 0);
    EXPECT_EQ(readable.fd_count, 0u);

    ASSERT_EQ(ws_send(high_client, "ping", 4, 0), 4);
    WS_FD_ZERO(&readable);
    // The client goes in first although the server end is the readable one, so finding the server
    // at index 0 shows that sockets that are not ready are taken out and the rest move up. The
    // total of 2 is one readable plus one writable socket.
    WS_FD_SET(high_client, &readable);
    WS_FD_SET(high_server, &readable);
    WS_FD_ZERO(&writable);
    WS_FD_SET(high_client, &writable);
    // No time-out: waits until something is ready, which it already is. Each readiness counts.
    EXPECT_EQ(ws_select(12345, &readable, &writable, nullptr, nullptr), 2);
    ASSERT_EQ(readable.fd_count, 1u);
    EXPECT_EQ(readable.fd_array[0], high_server);
    EXPECT_TRUE(WS_FD_ISSET(high_client, &writable));

    ws_close(high_client);
    WS_FD_ZERO(&readable);
    // WS_FD_SET just stores the number and accepts a closed handle; select is what finds it
    // invalid.
    WS_FD_SET(high_client, &readable);
    EXPECT_EQ(ws_select(0, &readable, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAENOTSOCK);
    // No socket at all is refused, as Winsock does.
    WS_FD_ZERO(&readable);
    EXPECT_EQ(ws_select(0, &readable, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAEINVAL);
    ws_close(high_server);
}

// Has to be a real handler, though empty: a signal set to SIG_IGN does not interrupt a waiting
// call, and the test would prove nothing.
void ignore_signal(int)
{
}

// A signal that lands in the middle of a wait is not a failure of the wait: the host's signals
// must not turn into errors of the module's select calls.
TEST_F(WsockTest, SelectWaitsThroughSignals)
{
    start();
    SOCKET client, server;
    connected_pair(&client, &server);
    struct sigaction action = {}, previous;
    action.sa_handler = ignore_signal; // no SA_RESTART: poll() sees EINTR
    sigaction(SIGUSR1, &action, &previous);
    // Plain variables are enough, since the waiter writes them and this thread reads them after
    // join(). -2 is no result of select, so it would show that the call did not finish.
    int result = -2, code = 0;
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        ws_fd_set set;
        WS_FD_ZERO(&set);
        WS_FD_SET(server, &set);
        waiting = true;
        result = ws_select(0, &set, nullptr, nullptr, nullptr);
        // Read inside the waiter because the last error belongs to the thread that made the call.
        code = ws_error();
    });
    while (!waiting)
        std::this_thread::yield();
    // The flag is set just before select is entered, so the first signal may come too early. Five
    // of them, 2 ms apart, make it likely that some land inside the wait.
    for (int i = 0; i < 5; i++) {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        usleep(2000);
    }
    // This byte is what should end the wait. If a signal had ended it with an error, result would
    // be SOCKET_ERROR and not 1.
    ASSERT_EQ(ws_send(client, "x", 1, 0), 1);
    waiter.join();
    // Restored after the join, as the default action of SIGUSR1 would end the process if a signal
    // were still on its way to the waiter.
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(result, 1) << code;
    ws_close(client);
    ws_close(server);
}

TEST_F(WsockTest, NonBlockingConnectReportsWouldBlock)
{
    start();
    uint16_t port;
    SOCKET l = listener(&port);
    SOCKET c = ws_socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    uint32_t on = 1;
    ASSERT_EQ(ws_ioctl(c, WS_FIONBIO, &on), 0);
    ws_sockaddr_in a = loopback(port);
    // A loopback connect may complete at once, so success is accepted too and the error code is
    // checked only after a failure.
    int r = ws_connect(c, (ws_sockaddr *)&a, sizeof a);
    // Winsock says "would block" for a connect under way, never "in progress".
    if (r == SOCKET_ERROR) {
        EXPECT_EQ(ws_error(), WSAEWOULDBLOCK);
    }
    ws_fd_set set;
    WS_FD_ZERO(&set);
    WS_FD_SET(c, &set);
    // A connecting socket becomes writable when the connection is made, so this wait marks the end
    // of the connect in either case.
    EXPECT_EQ(ws_select(0, nullptr, &set, nullptr, nullptr), 1);
    // The accepted socket takes the listening socket's mode: here blocking.
    SOCKET s = ws_accept(l, nullptr, nullptr);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(fcntl((int)s, F_GETFL) & O_NONBLOCK, 0);
    ws_close(s);
    ws_close(c);
    ws_close(l);
}

// Needs no fixture: the set operations work on the struct alone, without the library or a startup.
TEST(WsockFdSet, AddRemoveKeepOrderAndLimit)
{
    ws_fd_set set;
    WS_FD_ZERO(&set);
    // Tries five sockets more than fit. The surplus is dropped without an error, and the count
    // stays at the limit.
    for (SOCKET s = 100; s < 100 + WS_FD_SETSIZE + 5; s++)
        WS_FD_SET(s, &set);
    EXPECT_EQ(set.fd_count, (unsigned)WS_FD_SETSIZE);
    WS_FD_SET(100, &set); // already there
    EXPECT_EQ(set.fd_count, (unsigned)WS_FD_SETSIZE);
    WS_FD_CLR(101, &set);
    EXPECT_EQ(set.fd_count, (unsigned)WS_FD_SETSIZE - 1);
    EXPECT_FALSE(WS_FD_ISSET(101, &set));
    // Removal closes the gap by moving the later entries down, so 100 is followed by 102 and not
    // by the last entry.
    EXPECT_EQ(set.fd_array[0], 100u);
    EXPECT_EQ(set.fd_array[1], 102u);
}

// Both the library's inet_addr (ordinal 10) and the platform's by-name one give these answers.
TEST_F(WsockTest, InetAddrAcceptsWhatWinsockAccepts)
{
    static const struct {
        const char *text;
        uint32_t host_order; // 0xFFFFFFFF: refused (INADDR_NONE)
    } cases[] = {
        {"127.0.0.1", 0x7F000001u},
        {"192.0.2.255", 0xC00002FFu},
        {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"10.1.258", 0x0A010102u},   // a.b.c: last part 16 bits
        {"10.65538", 0x0A010002u},   // a.b: last part 24 bits
        {"3232235777", 0xC0A80101u}, // one number
        {"0x7f.1", 0x7F000001u},
        {"010.0.0.1", 0x08000001u}, // leading 0: octal
        {"1.2.3.4 trailing", 0x01020304u},
        {"", 0xFFFFFFFFu},
        {"1.2.3.4.5", 0xFFFFFFFFu},
        {"256.1.1.1", 0xFFFFFFFFu},
        {"1.2.3.", 0xFFFFFFFFu},
        {".1.2.3", 0xFFFFFFFFu},
        {"1.2.3.4x", 0xFFFFFFFFu},
        {"08.1.1.1", 0xFFFFFFFFu},
        {"0x", 0xFFFFFFFFu},
        {"host.example", 0xFFFFFFFFu},
        {"4294967296", 0xFFFFFFFFu},
        {"-1.2.3.4", 0xFFFFFFFFu},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ntohl(ws_inet_addr(c.text)), c.host_order) << '"' << c.text << '"';
        EXPECT_EQ(ntohl(platform_inet_addr(c.text)), c.host_order) << '"' << c.text << '"';
    }
    EXPECT_EQ(ws_inet_addr(nullptr), WS_INADDR_NONE);
    // The qualified names pick the by-name pair; plain htons in this file is the C library's,
    // which serves as the reference.
    EXPECT_EQ(winsock::htons(105), htons(105));
    EXPECT_EQ(winsock::inet_addr("192.0.2.1"), htonl(0xC0000201u));
}

TEST_F(WsockTest, InetNtoaUsesOneBufferPerThread)
{
    static const struct {
        uint32_t host_order;
        const char *text;
    } cases[] = {
        {0, "0.0.0.0"},
        {0x7F000001u, "127.0.0.1"},
        {0xFFFFFFFFu, "255.255.255.255"},
        {0x0A00FF01u, "10.0.255.1"},
    };
    for (const auto &c : cases) {
        ws_in_addr a;
        a.s_addr = htonl(c.host_order);
        EXPECT_STREQ(ws_inet_ntoa(a), c.text);
    }
    ws_in_addr mine;
    mine.s_addr = htonl(0x01020304u);
    char *text = ws_inet_ntoa(mine);
    std::thread other([&] {
        ws_in_addr theirs;
        theirs.s_addr = htonl(0x05060708u);
        EXPECT_STREQ(ws_inet_ntoa(theirs), "5.6.7.8");
    });
    other.join();
    EXPECT_STREQ(text, "1.2.3.4");
}

TEST_F(WsockTest, LastErrorBelongsToItsThread)
{
    start();
    EXPECT_EQ(ws_close(INVALID_SOCKET), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAENOTSOCK);
    // Starts at -1 so that the 0 expected below must come from the new thread, whose last error
    // begins clear.
    int seen = -1;
    std::thread other([&] {
        seen = ws_error();
        // Fails with a different code in the other thread, so an error shared between threads
        // would replace WSAENOTSOCK here.
        ws_socket(98, WS_SOCK_STREAM, 0);
    });
    other.join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(ws_error(), WSAENOTSOCK);
}

TEST_F(WsockTest, InjectedFailuresComeAfterSkipThenStop)
{
    start();
    SOCKET s = ws_socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    // The connection layer's close retry: two "would block" failures, then a real close.
    lib.inject(WSOCK_ORD_CLOSESOCKET, WSAEWOULDBLOCK, 2, 0);
    // An injected failure returns before the real close, so the socket stays open through both and
    // the third call can still close it. The last two arguments of inject are how many calls fail
    // and how many run normally first.
    EXPECT_EQ(ws_close(s), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAEWOULDBLOCK);
    EXPECT_EQ(ws_close(s), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAEWOULDBLOCK);
    EXPECT_EQ(ws_close(s), 0);
    EXPECT_EQ(ws_close(s), SOCKET_ERROR); // now it really is gone
    EXPECT_EQ(ws_error(), WSAENOTSOCK);

    // skip: the first call runs, the second fails.
    lib.inject(WSOCK_ORD_SOCKET, WSAEMFILE, 1, 1);
    SOCKET first = ws_socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    EXPECT_NE(first, INVALID_SOCKET);
    EXPECT_EQ(ws_socket(WS_AF_INET, WS_SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(ws_error(), WSAEMFILE);
    ws_close(first);

    WSADATA data;
    lib.inject(WSOCK_ORD_WSASTARTUP, WSASYSNOTREADY, 1, 0);
    // WSAStartup gives its error as the return value and not through the last error. The failed
    // call adds no user, so the one from start() is still the sole one.
    EXPECT_EQ(ws_startup(0x0101, &data), WSASYSNOTREADY);

    lib.inject(WSOCK_ORD_SELECT, WSAEINPROGRESS, 5, 0);
    // Takes back five failures set for select that no call has used. Had one survived, the select
    // below would fail instead of finding the client writable.
    lib.clear();
    ws_fd_set set;
    SOCKET client, server;
    connected_pair(&client, &server);
    WS_FD_ZERO(&set);
    WS_FD_SET(client, &set);
    ws_timeval zero = {0, 0};
    EXPECT_EQ(ws_select(0, nullptr, &set, nullptr, &zero), 1);
    ws_close(client);
    ws_close(server);
}

TEST_F(WsockTest, AsynchronousCallsFailAsUnsupported)
{
    start();
    // These four entry points are used in this test alone, so they are looked up here and not in
    // the fixture.
    auto async_select = lib.get<wsock_wsaasyncselect_fn>(WSOCK_ORD_WSAASYNCSELECT);
    auto async_host = lib.get<wsock_wsaasyncgethostbyname_fn>(WSOCK_ORD_WSAASYNCGETHOSTBYNAME);
    auto host_name = lib.get<wsock_gethostname_fn>(WSOCK_ORD_GETHOSTNAME);
    auto host_by_name = lib.get<wsock_gethostbyname_fn>(WSOCK_ORD_GETHOSTBYNAME);
    EXPECT_EQ(async_select(nullptr, 1, WS_FD_READ), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAEOPNOTSUPP);
    char buf[64];
    EXPECT_EQ(async_host(nullptr, 1, "localhost", buf, sizeof buf), nullptr);
    EXPECT_EQ(ws_error(), WSAEOPNOTSUPP);
    char name[256];
    EXPECT_EQ(host_name(name, sizeof name), 0);
    EXPECT_GT(strlen(name), 0u);
    // One byte has room for the terminator alone. The name, shown above not to be empty, is
    // refused and not cut short.
    EXPECT_EQ(host_name(name, 1), SOCKET_ERROR);
    EXPECT_EQ(ws_error(), WSAEFAULT);
    // A dotted address is converted directly, so the test needs no name server.
    ws_hostent *h = host_by_name("127.0.0.1");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, WS_AF_INET);
    EXPECT_EQ(h->h_length, 4);
    uint32_t first;
    // The list holds char pointers, so the four bytes are copied out instead of being read through
    // a uint32_t pointer. They are in network order.
    memcpy(&first, h->h_addr_list[0], 4);
    EXPECT_EQ(first, htonl(0x7F000001u));
}

} // namespace
