// Hostile clients and exhaustion against the real host, the slow part: time-outs, descriptor
// limits, thousands of idle connections and a soak.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <atomic>
#include <thread>

#include "attack_common.h"

using namespace attack;

namespace {

// A connect that does not wait for the handshake: with the backlog full it would block.
int connect_nonblocking(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0)
        ::connect(fd, (sockaddr *)&address, sizeof address);
    return fd;
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// With a time-out of 3 s, all at once: a silent client, one that sends a byte a second without a
// line end, and one that asks for a large reply and never reads are each cut at the time-out
// (the last one within two time-outs: its send times out, then the final flush; a minute only
// catches a session that is never cut) while another client is served; a client that
// half-closes after its query still gets the whole reply; a reset in the middle of a reply ends
// that session only.
TEST(HostileClientsSlow, SlowAndSilentClientsAreCutAtTheTimeout)
{
    host_under_attack target;
    ASSERT_TRUE(target.start("Timeout : 3\n", 2000)) << target.host->output();
    ASSERT_TRUE(target.serves());
    usleep(500000); // the serving session ends after its client
    int descriptors = target.host->descriptor_count();
    std::string big_query;
    for (int i = 0; i < 50; ++i)
        big_query += "QUERY smith return all\r\n";
    // The never-reading client cannot see its end (the server's FIN waits behind the unread
    // reply); the host's threads coming back to their number show that its session ended.
    usleep(500000);
    int threads = target.host->thread_count();
    const struct {
        const char *name;
        long long min_ms;
    } cases[] = {{"silent", 2500}, {"dripping", 2500}};
    std::atomic<bool> done{false};
    std::atomic<int> cut{0};
    std::vector<std::thread> clients;
    long long took[2] = {0, 0};
    bool was_cut[2] = {false, false};
    long long start = now_ms();
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back([&, i] {
            int fd = connect_raw(target.port);
            if (i == 2) {
                int small = 4096;
                setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                ::send(fd, big_query.data(), big_query.size(), MSG_NOSIGNAL);
                while (!done)
                    usleep(50000);
                ::close(fd);
                return;
            }
            while (now_ms() - start < 60000) {
                if (i == 1 && ::send(fd, "Q", 1, MSG_NOSIGNAL) != 1)
                    break;
                pollfd p = {fd, POLLIN, 0};
                int ready = ::poll(&p, 1, 1000);
                char c;
                if (ready > 0 && ::recv(fd, &c, 1, 0) <= 0)
                    break;
            }
            took[i] = now_ms() - start;
            was_cut[i] = took[i] < 60000;
            ++cut;
            ::close(fd);
        });
    }
    usleep(500000);
    EXPECT_TRUE(target.serves()) << "another client is served meanwhile";
    EXPECT_EQ(cut, 0) << "served only once the slow clients were cut";
    while (target.host->thread_count() > threads && now_ms() - start < 60000)
        usleep(50000);
    bool all_cut = target.host->thread_count() <= threads;
    done = true;
    for (std::thread &t : clients)
        t.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_GE(took[i], cases[i].min_ms) << cases[i].name;
        EXPECT_TRUE(was_cut[i]) << cases[i].name;
    }
    EXPECT_TRUE(all_cut) << "the never-reading client's session";

    // Half-close after the query: the reply still comes whole, then an orderly end.
    int fd = connect_raw(target.port);
    ::send(fd, "QUERY p7@example.org return email\r\n", 36, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    ending half = read_to_end(fd, 5000);
    ::close(fd);
    EXPECT_EQ(half.received, "102:The following people match your query:\r\n"
                             "-200:1:           email: p7@example.org\r\n200:OK.\r\n");
    EXPECT_TRUE(half.ended && half.orderly);

    // A reset in the middle of a large reply.
    fd = connect_raw(target.port);
    ::send(fd, big_query.data(), big_query.size(), MSG_NOSIGNAL);
    char some[1000];
    EXPECT_GT(::recv(fd, some, sizeof some, 0), 0);
    linger hard = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);

    EXPECT_TRUE(target.serves());
    for (int i = 0; i < 100 && target.host->descriptor_count() != descriptors; ++i)
        usleep(50000);
    EXPECT_EQ(target.host->descriptor_count(), descriptors) << "every slot freed";
}

// Reads from fd at about rate bytes a second, 8 KB at a time, until the reply's final line, the
// end of the connection, at least up_to bytes, or wait_ms.
std::string read_paced(int fd, int rate, size_t up_to, int wait_ms)
{
    std::string received;
    long long start = now_ms();
    char buffer[8192];
    while (now_ms() - start < wait_ms && received.size() < up_to) {
        long long due = start + (long long)received.size() * 1000 / rate;
        if (due > now_ms())
            usleep((useconds_t)(due - now_ms()) * 1000);
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received.append(buffer, (size_t)n);
        if (received.size() >= 9 && received.compare(received.size() - 9, 9, "200:OK.\r\n") == 0)
            break;
    }
    return received;
}

// With a time-out of 2 s, a reply of several megabytes (more than the host's widened send buffer
// holds) to a client reading at 50 KB/s arrives whole, however long that takes: the time-out
// bounds each wait for the reader to take bytes. A client that stops reading is still cut.
TEST(HostileClientsSlow, SlowSteadyReaderGetsTheWholeReply)
{
    host_under_attack target;
    ASSERT_TRUE(target.start("Timeout : 2\n", 5500)) << target.host->output();
    const std::string query = "QUERY smith return all\r\n";
    // A small receive buffer keeps the reply queued at the host, as across a slow network.
    auto connect_small = [&] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 16384;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons((uint16_t)target.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, (sockaddr *)&address, sizeof address), 0);
        return fd;
    };
    // The whole reply, read at full speed.
    int fast = connect_raw(target.port);
    ::send(fast, query.data(), query.size(), MSG_NOSIGNAL);
    std::string whole = read_paced(fast, 1 << 30, SIZE_MAX, 60000);
    ::close(fast);
    ASSERT_GT(whole.size(), 2u * 1024 * 1024);
    ASSERT_EQ(whole.substr(whole.size() - 9), "200:OK.\r\n");

    std::string stopped;
    std::thread stopping([&] {
        int fd = connect_small();
        ::send(fd, query.data(), query.size(), MSG_NOSIGNAL);
        stopped = read_paced(fd, 50000, 100000, 60000);
        sleep(6);
        ending rest = read_to_end(fd, 60000);
        EXPECT_TRUE(rest.ended) << "the reader that stopped is cut, and the end reaches it";
        stopped += rest.received;
        ::close(fd);
    });
    int fd = connect_small();
    ::send(fd, query.data(), query.size(), MSG_NOSIGNAL);
    std::string steady = read_paced(fd, 50000, SIZE_MAX, 180000);
    ::close(fd);
    stopping.join();
    EXPECT_EQ(steady.size(), whole.size());
    EXPECT_TRUE(steady == whole) << "the steady reader's reply differs";
    EXPECT_LT(stopped.size(), whole.size()) << "the reader that stopped was not cut";
    EXPECT_EQ(whole.compare(0, stopped.size(), stopped), 0) << "cut, but not a prefix";
}

// A descriptor limit of 64 and 200 connections at once, twice: the listener neither dies nor
// spins (under a second of processor time per episode), says so once per episode, and serves
// again once the connections are gone.
TEST(HostileClientsSlow, DescriptorLimitLowerThanTheLoad)
{
    host_under_attack target;
    ASSERT_TRUE(target.start("Timeout : 30\n", 5, 64)) << target.host->output();
    const std::string told = "Accept failed: too many open files; still listening.";
    for (int episode = 1; episode <= 2; ++episode) {
        SCOPED_TRACE(episode);
        size_t told_before = occurrences(target.host->output(), told);
        long long cpu_before = target.host->cpu_ms();
        std::vector<int> fds;
        for (int i = 0; i < 200; ++i)
            fds.push_back(connect_nonblocking(target.port));
        sleep(3);
        EXPECT_TRUE(target.host->running());
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The checkers multiply the work of every accept and close of the turned-away clients.
        EXPECT_LT(target.host->cpu_ms() - cpu_before, 5000);
#else
        EXPECT_LT(target.host->cpu_ms() - cpu_before, 1000);
#endif
        for (int fd : fds)
            ::close(fd);
        bool served = false;
        for (int i = 0; i < 20 && !served; ++i) {
            served = target.serves();
            if (!served)
                usleep(250000);
        }
        EXPECT_TRUE(served);
        // One line per episode, not one per failed accept (well over a hundred here); a
        // descriptor freed in the middle of the load (an accept that succeeds: a session or a
        // lingering close that ends, the reserve taken back) rightly begins another, which a
        // busy machine or a sanitizer's slower threads show a few times.
        size_t lines = occurrences(target.host->output(), told) - told_before;
        EXPECT_GE(lines, 1u) << target.host->output();
        EXPECT_LE(lines, 10u) << target.host->output();
    }
}

// 2,000 idle connections at once: every one is admitted, a new client's query is answered
// meanwhile, and the host's threads go back to their number when they leave.
TEST(HostileClientsSlow, TwoThousandIdleConnections)
{
#if defined(__SANITIZE_THREAD__)
    // Each thread costs the thread checker much memory and time to start: the same attack with
    // fewer connections.
    const int count = 400;
#else
    const int count = 2000;
#endif
    if (!raise_descriptor_limit(count * 2 + 200))
        GTEST_SKIP() << "the descriptor limit cannot be raised to " << count * 2 + 200;
    host_under_attack target;
    ASSERT_TRUE(target.start("Timeout : 60\n", 5, count + 200)) << target.host->output();
    ASSERT_TRUE(target.serves());
    usleep(500000);
    int threads = target.host->thread_count();
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        int fd = connect_raw(target.port);
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
    }
    // A minute only catches a hang: on a busy machine the sessions start slowly.
    for (int i = 0; i < 1200 && target.host->thread_count() < threads + count; ++i)
        usleep(50000);
    EXPECT_GE(target.host->thread_count(), threads + count) << "one session each";
    EXPECT_TRUE(target.serves());
    for (int fd : fds)
        ::close(fd);
    for (int i = 0; i < 200 && target.host->thread_count() > threads; ++i)
        usleep(50000);
    EXPECT_EQ(target.host->thread_count(), threads);
}

// 60 s of 8 clients that connect, query and quit in turn: no error, and threads and descriptors
// come back to their number, the resident set to within 8 MB of its level before (the clients
// make about a million connections; the allocator's level moves in steps of a megabyte or two
// with fragmentation, a leak of even 8 bytes a connection would show).
TEST(HostileClientsSlow, SoakOfReconnectingClients)
{
    host_under_attack target;
    ASSERT_TRUE(target.start("", 200)) << target.host->output();
    auto one_query = [&] {
        ph_client client(target.port);
        client.send_line("QUERY p17@example.org return name email");
        std::vector<std::string> reply = client.reply(5000);
        client.send_line("QUIT");
        return reply.size() == 4 && reply.back() == "200:OK." &&
               client.reply(5000) == std::vector<std::string>{"200:Closing connection."};
    };
    // The level is taken after 8 clients have run a while: each thread's first queries set up
    // its allocator's arena, which the process keeps.
    std::atomic<int> errors{0}, queries{0};
    auto run_clients = [&](long long ms) {
        long long end = now_ms() + ms;
        std::vector<std::thread> clients;
        for (int i = 0; i < 8; ++i)
            clients.emplace_back([&] {
                while (now_ms() < end) {
                    if (one_query())
                        ++queries;
                    else
                        ++errors;
                }
            });
        for (std::thread &t : clients)
            t.join();
    };
    run_clients(5000);
    usleep(500000);
    int threads = target.host->thread_count();
    int descriptors = target.host->descriptor_count();
    [[maybe_unused]] long long resident = target.host->resident_kb();
    queries = 0;
    run_clients(60000);
    EXPECT_EQ(errors, 0);
    EXPECT_GT(queries, 1000);
    for (int i = 0; i < 100 && (target.host->thread_count() != threads ||
                                target.host->descriptor_count() != descriptors);
         ++i)
        usleep(50000);
    EXPECT_EQ(target.host->thread_count(), threads);
    EXPECT_EQ(target.host->descriptor_count(), descriptors);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The address checker keeps freed memory in quarantine, the thread checker its shadow of it:
    // their resident set says nothing here.
    EXPECT_LT(target.host->resident_kb(), resident + 8 * 1024);
#endif
}

} // namespace
