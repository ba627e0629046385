// Hostile input against the real host, the quick part: final replies to clients that do not
// wait, oversized and junk input, and a message-of-the-day file that is a FIFO.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "attack_common.h"

using namespace attack;

namespace {

const std::string too_long = "501:Lamer break-in attempt detected - your IP has been reported.\r\n";

// Clients that send everything with the connect and then wait: the final reply arrives whole and
// the connection ends in order (a reset would make clients that look for errors drop the reply).
TEST(HostileClients, FinalRepliesReachClientsThatSendWithTheConnect)
{
    const struct {
        const char *settings;
        std::string sent;
        std::string expected;
    } cases[] = {
        {"", "QUIT\r\nSTATUS\r\nHELP\r\n", "200:Closing connection.\r\n"},
        {"", "QUERY " + std::string(400, 'x') + "\r\nQUIT\r\n" + std::string(5000, 'j'), too_long},
        {"Refuse : 0.0.0.0\n", "STATUS\r\nQUIT\r\n",
         "510:Connection not permitted from this address\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        host_under_attack target;
        ASSERT_TRUE(target.start(c.settings)) << target.host->output();
        for (int round = 0; round < 3; ++round) {
            int fd = connect_and_send(target.port, c.sent);
            ASSERT_GE(fd, 0);
            usleep(200000); // what the server does meanwhile has happened
            ending e = read_to_end(fd, 5000);
            ::close(fd);
            EXPECT_EQ(e.received, c.expected);
            EXPECT_TRUE(e.ended && e.orderly) << "round " << round;
        }
    }
}

// Oversized and junk input: each gets the reply the protocol gives (or the time-out, not before
// it is due; the minute the reply is awaited only catches a session that never ends), the
// host's resident set stays within 16 MB of what it was, and the host goes on serving.
TEST(HostileClients, OversizedAndJunkInputKeepMemoryBounded)
{
    host_under_attack target;
    ASSERT_TRUE(target.start("Timeout : 3\n")) << target.host->output();
    ASSERT_TRUE(target.serves());
    [[maybe_unused]] long long baseline_kb = target.host->resident_kb();
    std::string junk;
    for (int i = 0; i < 5000; ++i) // 400 bytes of 1 to 255, then every byte but the line feed
        junk += (char)(i < 400 ? ((i * 37) % 255 == 9 ? 'x' : 1 + (i * 37) % 255) : i % 256);
    for (char &c : junk)
        c = c == '\n' ? '\0' : c;
    std::string commands;
    for (int i = 0; i < 10000; ++i)
        commands += "FIELDS fax\r\n";
    const long long hundred_mb = 100ll << 20;
    const struct {
        const char *name;
        std::string sent;      // sent by a thread while the reply is read
        long long endless = 0; // then this many bytes of 'A' without a line end
        std::string expected;  // the whole reply; "*" counts "200:OK" lines instead
        bool timeout = false;  // the session ends at the time-out, without a reply
    } cases[] = {
        {"1 MB line", std::string(1 << 20, 'x') + "\r\nQUIT\r\n", 0, too_long},
        {"NUL and binary junk", junk + "\r\n", 0, too_long},
        {"NUL bytes in a short line", std::string("\0\0\0\r\nQUIT\r\n", 11), 0,
         "598::Command not recognized.\r\n200:Closing connection.\r\n"},
        {"10,000 commands in one write", commands + "QUIT\r\n", 0, "*"},
        {"100 MB without a line end", "", hundred_mb, "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int fd = connect_raw(target.port);
        ASSERT_GE(fd, 0);
        std::thread sender([&] {
            if (!c.sent.empty())
                ::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
            std::string block(1 << 20, 'A');
            for (long long sent = 0; sent < c.endless;) {
                ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
        });
        ending e = read_to_end(fd, 60000);
        sender.join();
        ::close(fd);
        EXPECT_TRUE(e.ended);
        if (c.expected == "*") {
            size_t oks = 0;
            for (size_t at = e.received.find("\r\n200:OK\r\n"); at != std::string::npos;
                 at = e.received.find("\r\n200:OK\r\n", at + 1))
                ++oks;
            EXPECT_EQ(oks, 10000u);
            EXPECT_EQ(e.received.substr(e.received.size() - 25), "200:Closing connection.\r\n");
        } else {
            EXPECT_EQ(e.received, c.expected);
        }
        if (c.timeout) {
            EXPECT_GE(e.ms, 2500);
        }
#if !defined(__SANITIZE_THREAD__)
        // The thread checker's shadow of freed memory stays: its resident set says nothing here.
        EXPECT_LT(target.host->resident_kb(), baseline_kb + 16 * 1024);
#endif
        EXPECT_TRUE(target.serves());
    }
}

// A message-of-the-day file replaced by a FIFO that nobody writes: STATUS answers without it,
// and SIGTERM still ends the host with a session waiting (a minute only catches a hang).
TEST(HostileClients, MessageOfTheDayReplacedByAFifo)
{
    host_under_attack target;
    target.dir.write("MOTD.TXT", "Hello\n");
    ASSERT_TRUE(target.start("MOTD : MOTD.TXT\nTimeout : 3\n")) << target.host->output();
    ph_client before(target.port);
    before.send_line("STATUS");
    EXPECT_EQ(before.reply(), (std::vector<std::string>{"100:Corvane Simple PH Server v0.9",
                                                        "100:Hello", "200:Ready"}));
    std::string fifo = target.dir.file("MOTD.FIFO");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(rename(fifo.c_str(), target.dir.file("MOTD.TXT").c_str()), 0);
    for (int i = 0; i < 3; ++i) {
        ph_client client(target.port);
        client.send_line("STATUS");
        EXPECT_EQ(client.reply(2000),
                  (std::vector<std::string>{"100:Corvane Simple PH Server v0.9", "200:Ready"}));
    }
    ph_client pending(target.port);
    pending.send_line("STATUS");
    EXPECT_EQ(target.host->stop(60000), 0);
}

} // namespace
