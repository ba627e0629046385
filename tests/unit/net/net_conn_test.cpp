// Connections over real loopback TCP through the real WSOCK32.DLL, in both I/O families.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "../../support/test_util.h"
#include "loopback.h"
#include "net/net_conn.h"
#include "net/net_library.h"
#include "net/net_sockets.h"
#include "net/transcript.h"
#include "platform/kernel/kernel.h"
#include "support/tagged_alloc.h"

#include <sys/stat.h>

namespace {

// Calls of the library's recv and select, counted through the table the layer calls.
wsock_recv_fn real_recv;
wsock_select_fn real_select;
int recv_calls;
int select_calls;

int counting_recv(SOCKET s, char *buffer, int length, int flags)
{
    recv_calls++;
    return real_recv(s, buffer, length, flags);
}

int counting_select(int nfds, ws_fd_set *r, ws_fd_set *w, ws_fd_set *e, const ws_timeval *t)
{
    select_calls++;
    return real_select(nfds, r, w, e, t);
}

struct io_family {
    const char *name;
    int (*read)(net_conn *, char *, int);
    int (*send)(net_conn *, const char *, int);
    const char *timeout_line;
    uint32_t flags; // of the connection
};

void PrintTo(const io_family &family, std::ostream *out)
{
    *out << family.name;
}

const io_family families[] = {
    {"NonBlocking", net_read_block_nonblocking, net_send_all_nonblocking,
     "8: NB Socket read timeout", 0},
    {"Blocking", net_read_block_blocking, net_send_all_blocking, "8: Socket read timeout", 0},
    // A non-blocking socket, each read and send tried before any select (the sessions' way).
    {"TryFirst", net_read_block_nonblocking, net_send_all_nonblocking, "8: NB Socket read timeout",
     NC_TRY_FIRST},
};

// A loaded library, a transcript directory, and one connection with its peer.
struct Connection : testing::Test {
    test_util::temp_dir dir;
    loopback::listener server;
    SOCKET socket = INVALID_SOCKET;
    int peer = -1;
    net_conn *conn = nullptr;

    void SetUp() override
    {
        net_transcript_set(dir.path().c_str(), "CH", 0);
        ASSERT_EQ(net_library_prepare(), 1);
        ASSERT_EQ(net_library_load(), 1);
        real_recv = net_sockets.recv;
        real_select = net_sockets.select;
        net_sockets.recv = counting_recv;
        net_sockets.select = counting_select;
        ASSERT_GE(server.fd, 0);
        ASSERT_TRUE(server.connect_pair(&socket, &peer));
    }

    void TearDown() override
    {
        if (conn)
            net_conn_close(conn);
        if (peer >= 0)
            ::close(peer);
        net_library_release(1);
        net_library_reset();
        platform_set_tick_offset(0);
    }

    void open(uint32_t flags, int32_t buffer_size, uint32_t timeout_ms)
    {
        conn = net_conn_create(flags | NC_TRANSCRIPT | NC_FREE_ON_CLOSE, buffer_size, timeout_ms);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(net_conn_set_socket(conn, socket), 0u);
    }

    std::string transcript() { return test_util::read_file(conn->transcript_file); }
};

struct LineIo : Connection, testing::WithParamInterface<io_family> {
    void SetUp() override
    {
        Connection::SetUp();
        net_io.read = GetParam().read;
        net_io.send = GetParam().send;
        net_io.write = net_write_buffered;
    }
    void open(uint32_t flags, int32_t buffer_size, uint32_t timeout_ms)
    {
        Connection::open(flags | GetParam().flags, buffer_size, timeout_ms);
    }
};

TEST_P(LineIo, TwoLinesInOnePacketCostOneRecv)
{
    open(0, 0, 5000);
    ASSERT_TRUE(loopback::send_text(peer, "QUERY a=b\r\nQUIT\r\n"));
    char line[100];
    recv_calls = 0;
    EXPECT_EQ(net_read_line(conn, line, sizeof line), 11);
    EXPECT_STREQ(line, "QUERY a=b\r\n");
    EXPECT_EQ(net_read_line(conn, line, sizeof line), 6);
    EXPECT_STREQ(line, "QUIT\r\n");
    EXPECT_EQ(net_read_outcome(conn), NET_READ_DATA);
    EXPECT_EQ(recv_calls, 1);
    EXPECT_NE(transcript().find(": >> QUIT<cr><lf>\r\n"), std::string::npos);
}

TEST_P(LineIo, LongLineIsCutAndTheNextReadStartsAfterItsLineFeed)
{
    open(0, 0, 5000);
    std::string long_line(1500, 'x');
    for (size_t i = 0; i < long_line.size(); i++)
        long_line[i] = (char)('a' + i % 26);
    ASSERT_TRUE(loopback::send_text(peer, long_line + "\r\nnext\r\n"));
    char line[1000];
    EXPECT_EQ(net_read_line(conn, line, 1000), 998);
    EXPECT_EQ(std::string(line), long_line.substr(0, 998));
    EXPECT_EQ(net_read_line(conn, line, 1000), 6);
    EXPECT_STREQ(line, "next\r\n");
}

TEST_P(LineIo, PartialLineThenCloseReturnsZero)
{
    open(0, 0, 5000);
    ASSERT_TRUE(loopback::send_text(peer, "QUER"));
    ::close(peer);
    peer = -1;
    char line[100];
    EXPECT_EQ(net_read_line(conn, line, sizeof line), 0);
    EXPECT_EQ(net_read_outcome(conn), NET_READ_CLOSED);
}

// With a 1 ms time-out the first pass waits one select round and the deadline is tested only
// from the second pass on: exactly one select, then the time-out.
TEST_P(LineIo, SilentPeerTimesOutAtTheFirstTestAfterTheDeadline)
{
    open(0, 0, 1);
    char line[100];
    select_calls = 0;
    EXPECT_EQ(net_read_line(conn, line, sizeof line), 0);
    EXPECT_EQ(net_read_outcome(conn), NET_READ_TIMEOUT);
    EXPECT_EQ(select_calls, 1);
    EXPECT_NE(transcript().find(std::string(": ") + GetParam().timeout_line + "\r\n"),
              std::string::npos)
        << transcript();
}

// The tick count wraps half a second into a 1.5-second wait: the read still waits two select
// rounds instead of taking the wrapped deadline as passed after the first.
TEST_P(LineIo, DeadlineHoldsAcrossTheTickWrap)
{
    platform_set_tick_offset(0);
    platform_set_tick_offset(0xFFFFFFFFu - 500u - GetTickCount());
    open(0, 0, 1500);
    char line[100];
    select_calls = 0;
    EXPECT_EQ(net_read_line(conn, line, sizeof line), 0);
    EXPECT_EQ(select_calls, 2);
}

TEST_P(LineIo, WritesReachThePeerAndLongFormattedTextsAreCut)
{
    open(0, 0, 5000);
    EXPECT_EQ(net_write(conn, "200:OK.\r\n"), 9);
    EXPECT_EQ(net_write(conn, ""), 0);
    std::string big(10000, 'y');
    EXPECT_EQ(net_printf(conn, "%s%s", "-", big.c_str()), NET_PRINTF_BUFFER - 1);
    std::string received = loopback::receive(peer, 9 + NET_PRINTF_BUFFER - 1);
    EXPECT_EQ(received, "200:OK.\r\n-" + big.substr(0, NET_PRINTF_BUFFER - 2));
    EXPECT_NE(transcript().find(": << 200:OK.<cr><lf>\r\n"), std::string::npos);
}

std::string family_name(const testing::TestParamInfo<io_family> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Families, LineIo, testing::ValuesIn(families), family_name);

// With NC_BUFFERED output collects until the buffer fills, a read comes, or a flush.
TEST_F(Connection, BufferedOutputWaitsForAFullBufferAReadOrAFlush)
{
    open(NC_BUFFERED, 16, 5000);
    EXPECT_EQ(net_write(conn, "0123456789"), 10);
    EXPECT_EQ(conn->write_fill, 10);
    EXPECT_EQ(net_write(conn, "abcdefghij"), 10); // fills 16, sends them, keeps 4
    EXPECT_EQ(conn->write_fill, 4);
    EXPECT_EQ(loopback::receive(peer, 16), "0123456789abcdef");
    EXPECT_EQ(net_flush(conn), 4);
    EXPECT_EQ(net_flush(conn), 0);
    EXPECT_EQ(loopback::receive(peer, 4), "ghij");

    std::string large(40, 'L'); // more than a buffer with an empty buffer: sent directly
    EXPECT_EQ(net_write(conn, large.c_str()), 40);
    EXPECT_EQ(conn->write_fill, 0);
    EXPECT_EQ(loopback::receive(peer, 40), large);

    EXPECT_EQ(net_write(conn, "ready\r\n"), 7);
    ASSERT_TRUE(loopback::send_text(peer, "go\r\n"));
    char line[16];
    EXPECT_EQ(net_read_line(conn, line, sizeof line), 4);
    EXPECT_EQ(loopback::receive(peer, 7), "ready\r\n");
    EXPECT_EQ(net_flush(nullptr), -1);
    EXPECT_EQ(net_conn_set_socket(nullptr, 5), 0u);
}

struct close_case {
    const char *name;
    int code;     // injected into closesocket; 0 for none
    int failures; // how many closesocket calls fail
    int result;
    int warnings;
    const char *last_line; // the last message of the transcript
};

const close_case close_cases[] = {
    {"normal", 0, 0, 0, 0, nullptr},
    {"would block twice", 10035, 2, 0, 2, nullptr},
    {"in progress once", 10036, 1, 0, 1, nullptr},
    {"not a socket", 10038, 1, -1, 1, "11: Close error?\?! (10038)"},
    {"would block for ever", 10035, 40, -1, 26, "12: Close retry failure (10035)."},
};

size_t count_of(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

TEST_F(Connection, CloseRetriesTransientFailuresAtMost26Times)
{
    auto inject =
        (wsock_inject_failure_fn)GetProcAddress(net_library_handle(), WSOCK_INJECT_FAILURE_NAME);
    auto clear =
        (wsock_clear_failures_fn)GetProcAddress(net_library_handle(), WSOCK_CLEAR_FAILURES_NAME);
    ASSERT_TRUE(inject && clear);
    int index = 0;
    for (const close_case &c : close_cases) {
        SCOPED_TRACE(c.name);
        if (index > 0) {
            ::close(peer);
            peer = -1;
            ASSERT_TRUE(server.connect_pair(&socket, &peer));
        }
        std::string own = dir.file(std::to_string(index++));
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
        net_transcript_set(own.c_str(), "CH", -1);
        conn = net_conn_create(NC_TRANSCRIPT, 0, 5000);
        ASSERT_NE(conn, nullptr);
        net_conn_set_socket(conn, socket);
        net_write(conn, "bye\r\n");
        if (c.code)
            inject(WSOCK_ORD_CLOSESOCKET, c.code, c.failures, 0);
        EXPECT_EQ(net_conn_close(conn), c.result);
        clear();
        std::string text = test_util::read_file(conn->transcript_file);
        ama_free(conn->read_buffer);
        ama_free(conn->write_buffer);
        ama_free(conn);
        conn = nullptr;
        EXPECT_EQ(count_of(text, ": 00: Warning, close error "), (size_t)c.warnings) << text;
        if (c.code) {
            EXPECT_NE(text.find(": 00: Warning, close error " + std::to_string(c.code) + " (" +
                                net_error_name(c.code) + ")\r\n"),
                      std::string::npos);
        }
        if (c.result == 0) {
            // The closed-normally line, then a line holding only the time stamp.
            size_t at = text.find(": --- Connection closed normally at ");
            ASSERT_NE(at, std::string::npos) << text;
            size_t end = text.find(". ---\r\n", at);
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(end - (at + 36), 24u); // "Mon Jun 03 14:05:09 2024"
            std::string last = text.substr(end + 7);
            EXPECT_EQ(last.size(), 16u) << last; // "hh:mm:ss.mmm: \r\n"
            EXPECT_EQ(last.substr(12), ": \r\n");
        } else {
            std::string tail = std::string(": ") + c.last_line + "\r\n";
            EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
            net_sockets.closesocket(socket); // the injected failures left it open
        }
    }
}

// Transient codes are waited out, others end the call with the family's own line. Each case
// makes the given entry point of the real library fail once with the given code.
struct failure_case {
    const char *name;
    bool blocking;
    bool sending; // net_send_all, else net_read_block
    int ordinal;  // the failing entry point: recv, send or select
    int code;
    const char *line; // the failure line, null when the call goes on and succeeds
};

const failure_case failure_cases[] = {
    {"NB recv would block", false, false, WSOCK_ORD_RECV, 10035, nullptr},
    {"NB recv in progress", false, false, WSOCK_ORD_RECV, 10036, nullptr},
    {"NB recv reset", false, false, WSOCK_ORD_RECV, 10054,
     "7: NB Socket read error 10054 (connection aborted by remote host)"},
    {"B recv in progress", true, false, WSOCK_ORD_RECV, 10036, nullptr},
    {"B recv would block", true, false, WSOCK_ORD_RECV, 10035,
     "7: Socket read error 10035 (operation would block)"},
    {"NB read select in progress", false, false, WSOCK_ORD_SELECT, 10036, nullptr},
    {"NB read select fails", false, false, WSOCK_ORD_SELECT, 10038,
     "13: NB Select error 10038 (invalid socket descriptor)"},
    {"B read select in progress", true, false, WSOCK_ORD_SELECT, 10036, nullptr},
    {"B read select fails", true, false, WSOCK_ORD_SELECT, 10038,
     "13: Select error 10038 (invalid socket descriptor)"},
    {"NB send would block", false, true, WSOCK_ORD_SEND, 10035, nullptr},
    {"NB send in progress", false, true, WSOCK_ORD_SEND, 10036, nullptr},
    {"NB send reset", false, true, WSOCK_ORD_SEND, 10054,
     "9: Socket write error 10054 (connection aborted by remote host)"},
    {"B send in progress", true, true, WSOCK_ORD_SEND, 10036, nullptr},
    {"B send would block", true, true, WSOCK_ORD_SEND, 10035,
     "9: Socket write error 10035 (operation would block)"},
    {"NB send select in progress", false, true, WSOCK_ORD_SELECT, 10036, nullptr},
    {"NB send select fails", false, true, WSOCK_ORD_SELECT, 10038,
     "13: Select error 10038 (invalid socket descriptor)"},
    {"B send select in progress", true, true, WSOCK_ORD_SELECT, 10036, nullptr},
    {"B send select fails", true, true, WSOCK_ORD_SELECT, 10038,
     "14: Select error 10038 (invalid socket descriptor)"},
};

TEST_F(Connection, ReadAndSendWaitOutTransientCodesAndReportTheRest)
{
    auto inject =
        (wsock_inject_failure_fn)GetProcAddress(net_library_handle(), WSOCK_INJECT_FAILURE_NAME);
    auto clear =
        (wsock_clear_failures_fn)GetProcAddress(net_library_handle(), WSOCK_CLEAR_FAILURES_NAME);
    ASSERT_TRUE(inject && clear);
    int index = 0;
    for (const failure_case &c : failure_cases) {
        SCOPED_TRACE(c.name);
        if (index > 0) {
            net_conn_close(conn);
            ::close(peer);
            ASSERT_TRUE(server.connect_pair(&socket, &peer));
        }
        std::string own = dir.file(std::to_string(index++));
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
        net_transcript_set(own.c_str(), "CH", -1);
        open(0, 0, 5000);
        const std::string text = "line\r\n";
        int result;
        inject(c.ordinal, c.code, 1, 0);
        if (c.sending) {
            result = c.blocking ? net_send_all_blocking(conn, text.data(), (int)text.size())
                                : net_send_all_nonblocking(conn, text.data(), (int)text.size());
        } else {
            ASSERT_TRUE(loopback::send_text(peer, text));
            char buffer[64];
            result = c.blocking ? net_read_block_blocking(conn, buffer, sizeof buffer)
                                : net_read_block_nonblocking(conn, buffer, sizeof buffer);
        }
        clear();
        std::string written = test_util::read_file(conn->transcript_file);
        if (c.line) {
            EXPECT_EQ(result, -1);
            if (!c.sending) {
                EXPECT_EQ(net_read_outcome(conn), NET_READ_ERROR);
            }
            EXPECT_NE(written.find(std::string(": ") + c.line + "\r\n"), std::string::npos)
                << written;
        } else {
            EXPECT_EQ(result, (int)text.size());
            EXPECT_EQ(written, "");
            if (c.sending) {
                EXPECT_EQ(loopback::receive(peer, text.size()), text);
            }
        }
    }
}

// The files are named TCP0000.CH, TCP0001.CH ... in the order connections write their first line.
TEST_F(Connection, EachConnectionTakesTheNextTranscriptNumber)
{
    uint32_t number = net_transcript_next_number();
    char first_name[32], second_name[32];
    snprintf(first_name, sizeof first_name, "TCP%04X.CH", number);
    snprintf(second_name, sizeof second_name, "TCP%04X.CH", number + 1);
    open(0, 0, 5000);
    net_write(conn, "first\r\n");
    SOCKET second_socket;
    int second_peer;
    ASSERT_TRUE(server.connect_pair(&second_socket, &second_peer));
    net_conn *second = net_conn_create(NC_TRANSCRIPT | NC_FREE_ON_CLOSE, 0, 5000);
    net_conn_set_socket(second, second_socket);
    net_write(second, "second\r\n");
    EXPECT_EQ(net_conn_close(second), 0);
    ::close(second_peer);
    EXPECT_NE(test_util::read_file(dir.file(first_name)).find("<< first<cr><lf>"),
              std::string::npos);
    EXPECT_NE(test_util::read_file(dir.file(second_name)).find("<< second<cr><lf>"),
              std::string::npos);
}

// Milliseconds of a call.
template <typename F> long long elapsed_ms(F call)
{
    auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// A line's time-out runs from its first byte: a byte every 300 ms with no line end is cut at
// the time-out of 1.2 s while the bytes still come, not when they stop. The dripper goes on for
// a minute, which only a read that waits for the bytes to stop outlasts.
TEST_P(LineIo, DrippedLineTimesOutFromItsFirstByte)
{
    open(0, 0, 1200);
    std::atomic<bool> done{false};
    std::atomic<bool> ran_out{false};
    std::thread dripper([this, &done, &ran_out] {
        for (int i = 0; i < 200 && !done; ++i) {
            if (!loopback::send_text(peer, "Q"))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ran_out = !done;
    });
    char line[100];
    int result = -1;
    long long took = elapsed_ms([&] { result = net_read_line(conn, line, sizeof line); });
    done = true;
    dripper.join();
    EXPECT_EQ(result, 0);
    EXPECT_GE(took, 1100);
    EXPECT_FALSE(ran_out) << "cut only when its bytes stopped, after " << took << " ms";
    EXPECT_NE(transcript().find(std::string(": ") + GetParam().timeout_line + "\r\n"),
              std::string::npos);
}

// Bytes waiting without a line end once the line's time-out has passed: the line is cut at its
// next read, not after all the waiting bytes (the clock jumps by a minute at the second recv,
// once the line has begun).
int jumping_recv(SOCKET s, char *buffer, int length, int flags)
{
    if (++recv_calls == 2)
        platform_set_tick_offset(60000);
    return real_recv(s, buffer, length, flags);
}

TEST_P(LineIo, LineIsCutAtItsTimeOutThoughBytesAreWaiting)
{
    open(0, 0, 500);
    ASSERT_TRUE(loopback::send_text(peer, std::string(64 * 1024, 'A')));
    recv_calls = 0;
    net_sockets.recv = jumping_recv;
    char line[100];
    int result = net_read_line(conn, line, sizeof line);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(net_read_outcome(conn), NET_READ_TIMEOUT);
    EXPECT_EQ(recv_calls, 2) << "read on past the time-out";
}

// Whole lines further apart than nothing: each line's clock starts with its own first byte, also
// for a line that waited in the read buffer longer than the time-out.
TEST_P(LineIo, WholeLinesAreNotCutHoweverLongTheSession)
{
    open(0, 0, 800);
    char line[100];
    ASSERT_TRUE(loopback::send_text(peer, "A\r\nB\r\n"));
    EXPECT_EQ(net_read_line(conn, line, sizeof line), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(net_read_line(conn, line, sizeof line), 3);
    EXPECT_STREQ(line, "B\r\n");
    std::thread sender([this] {
        for (const char *piece : {"C", "D\r", "\nE\r\n"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            loopback::send_text(peer, piece);
        }
    });
    EXPECT_EQ(net_read_line(conn, line, sizeof line), 4);
    EXPECT_STREQ(line, "CD\r\n");
    EXPECT_EQ(net_read_line(conn, line, sizeof line), 3);
    sender.join();
    // A line that began and then broke off does not shorten the next read's wait.
    ASSERT_TRUE(loopback::send_text(peer, "F"));
    EXPECT_EQ(net_read_line(conn, line, sizeof line), 0);
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        loopback::send_text(peer, "G\r\n");
    });
    EXPECT_EQ(net_read_line(conn, line, sizeof line), 3);
    late.join();
}

wsock_send_fn real_send;
int short_sends; // calls of send that get out at most 5 bytes

int short_send(SOCKET s, const char *bytes, int length, int flags)
{
    if (short_sends > 0) {
        short_sends--;
        length = length < 5 ? length : 5;
    }
    return real_send(s, bytes, length, flags);
}

// A full write buffer whose send gets out 5 bytes and then fails keeps only the 11 unsent bytes
// for the final flush: the peer sees every byte once.
TEST_P(LineIo, PartialSendLeavesOnlyTheUnsentTailForTheFlush)
{
    auto inject =
        (wsock_inject_failure_fn)GetProcAddress(net_library_handle(), WSOCK_INJECT_FAILURE_NAME);
    auto clear =
        (wsock_clear_failures_fn)GetProcAddress(net_library_handle(), WSOCK_CLEAR_FAILURES_NAME);
    ASSERT_TRUE(inject && clear);
    open(NC_BUFFERED, 16, 5000);
    EXPECT_EQ(net_write(conn, "0123456789"), 10);
    real_send = net_sockets.send;
    net_sockets.send = short_send;
    short_sends = 1;
    inject(WSOCK_ORD_SEND, 10054, 1, 1); // the call after the short one fails
    EXPECT_EQ(net_write(conn, "abcdefXYZ"), -1);
    clear();
    EXPECT_EQ(conn->write_fill, 11);
    EXPECT_EQ(net_flush(conn), 11);
    EXPECT_EQ(loopback::receive(peer, 16), "0123456789abcdef");
}

// After a final reply the client's unread commands are read away: the reply arrives, then an
// orderly end, not a reset; a client that neither sends nor closes is let go after the bound.
TEST_F(Connection, CloseAfterReplyDeliversTheReplyOverUnreadInput)
{
    // The client sent its commands with the connect; the server closes without reading them.
    ASSERT_TRUE(loopback::send_text(peer, "STATUS\r\nQUIT\r\n" + std::string(3000, 'x')));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    open(0, 0, 5000);
    EXPECT_EQ(net_write(conn, "510:Service temporarily unavailable.\r\n"), 38);
    std::thread closer([this] {
        EXPECT_EQ(net_conn_close_after_reply(conn, 2000), 0);
        conn = nullptr;
    });
    // A client that looks at errors first (poll's POLLERR, as many do) drops the reply unread
    // after a reset.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pollfd p = {peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_EQ(p.revents & POLLERR, 0);
    std::string received;
    char buffer[256];
    ssize_t n;
    while ((n = ::recv(peer, buffer, sizeof buffer, 0)) > 0)
        received.append(buffer, (size_t)n);
    EXPECT_EQ(n, 0) << strerror(errno);
    ::close(peer); // the client's close ends the lingering at once
    peer = -1;
    closer.join();
    EXPECT_EQ(received, "510:Service temporarily unavailable.\r\n");

    SOCKET second_socket;
    int second_peer;
    ASSERT_TRUE(server.connect_pair(&second_socket, &second_peer));
    // The connection's own time-out is ten minutes, so only the linger's bound lets it go
    // within the minute the test waits; after that the client ending its side ends it.
    net_conn *second = net_conn_create(NC_FREE_ON_CLOSE, 0, 600000);
    net_conn_set_socket(second, second_socket);
    auto lingering = std::async(std::launch::async, [&] {
        return elapsed_ms([&] { EXPECT_EQ(net_conn_close_after_reply(second, 300), 0); });
    });
    bool let_go = lingering.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!let_go)
        ::shutdown(second_peer, SHUT_WR);
    long long took = lingering.get();
    EXPECT_TRUE(let_go) << "the silent client was not let go after the bound";
    EXPECT_GE(took, 290);
    EXPECT_EQ(loopback::receive(second_peer, 1), ""); // an orderly end
    ::close(second_peer);
}

} // namespace
