// The listener and its sessions over real loopback TCP through WSOCK32.DLL, with calls of the
// library made to fail at a chosen call: the paths a client alone cannot bring about.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../config/host_fixture.h"
#include "../net/loopback.h"
#include "abook_fixture.h"
#include "config/settings.h"
#include "net/net_library.h"
#include "net/net_sockets.h"
#include "net/transcript.h"
#include "ph/doorway.h"
#include "ph/listener.h"
#include "ph/service_state.h"
#include "ph/session.h"
#include "ph/session_list.h"
#include "ph/status_lines.h"

namespace {

// A port nobody listens on now (the system's choice of a free one).
uint16_t free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (::bind(fd, (sockaddr *)&address, sizeof address) == 0 &&
        ::getsockname(fd, (sockaddr *)&address, &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Reads until the peer closes or nothing comes for 5 seconds.
std::string receive_all(int fd)
{
    return loopback::receive(fd, (size_t)-1);
}

// Reads one reply: up to and including the line that starts with a code and a colon and no
// dash, as the last line of every reply does.
std::string receive_reply(int fd)
{
    std::string text;
    char c;
    size_t line_start = 0;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0 || ::recv(fd, &c, 1, 0) != 1)
            return text;
        text += c;
        if (c == '\n') {
            bool last = text[line_start] != '-';
            line_start = text.size();
            if (last)
                return text;
        }
    }
}

int count_lines_starting(const std::vector<std::string> &lines, const std::string &prefix)
{
    int n = 0;
    for (const std::string &line : lines)
        n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}

bool eventually(const std::function<bool()> &condition)
{
    for (int i = 0; i < 500; i++) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A listener on a loopback port of its own, run on a thread as the service thread runs it. The
// test holds one reference to the library of its own, to reach its fault injection.
struct Service : testing::Test {
    test_util::temp_dir dir;
    uint16_t port = 0;
    std::thread thread;
    int result = -1;
    wsock_inject_failure_fn inject = nullptr;
    wsock_clear_failures_fn clear = nullptr;
    std::vector<int> clients;

    void SetUp() override
    {
        host_fixture::install(dir.path());
        settings_reset();
        status_lines_reset();
        net_transcript_set(dir.path().c_str(), "CH", 0);
        port = free_port();
        ASSERT_NE(port, 0);
        settings_set_port(port);
        settings_set_text(SETTING_INTERFACE, "127.0.0.1", 1);
        ASSERT_EQ(net_library_prepare(), 1);
        ASSERT_EQ(net_library_load(), 1);
        inject = (wsock_inject_failure_fn)GetProcAddress(net_library_handle(),
                                                         WSOCK_INJECT_FAILURE_NAME);
        clear = (wsock_clear_failures_fn)GetProcAddress(net_library_handle(),
                                                        WSOCK_CLEAR_FAILURES_NAME);
        ASSERT_TRUE(inject && clear);
    }

    void TearDown() override
    {
        if (clear)
            clear();
        for (int fd : clients)
            ::close(fd);
        stop();
        net_library_release(1);
        net_library_reset();
        settings_reset();
        status_lines_reset();
    }

    void start()
    {
        listener_run_switch = 1;
        listener_stopping = 0;
        thread = std::thread([this] { result = listener_run(); });
    }

    // Ends the listener and every session, as a shutdown does.
    void stop()
    {
        if (!thread.joinable())
            return;
        listener_stopping = 1;
        listener_wake();
        thread.join();
        EXPECT_EQ(session_stop_all(5000), 1);
        listener_stopping = 0;
    }

    // A client connected to the listener from source (a loopback address; retried while it is
    // not listening yet), or -1.
    int connect_client(const char *source = nullptr)
    {
        for (int attempt = 0; attempt < 250; attempt++) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (source) {
                sockaddr_in local = {};
                local.sin_family = AF_INET;
                inet_pton(AF_INET, source, &local.sin_addr);
                if (::bind(fd, (sockaddr *)&local, sizeof local) != 0) {
                    ::close(fd);
                    return -1;
                }
            }
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, (sockaddr *)&address, sizeof address) == 0) {
                clients.push_back(fd);
                return fd;
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    // The reply to one command.
    std::string ask(int fd, const std::string &command)
    {
        if (!loopback::send_text(fd, command + "\r\n"))
            return "";
        return receive_reply(fd);
    }

    static int listed_sessions()
    {
        session_list_enter();
        int count = session_list.count;
        session_list_leave();
        return count;
    }
};

struct accept_case {
    const char *name;
    int code;     // injected into accept
    int failures; // calls in a row that fail
    bool survives;
    const char *status_prefix; // of the one status line that tells the failure
};

void PrintTo(const accept_case &c, std::ostream *out)
{
    *out << c.name;
}

struct AcceptFailure : Service, testing::WithParamInterface<accept_case> {};

TEST_P(AcceptFailure, PassingOnesAreToldOnceAndTheClientIsServedOthersEndTheListener)
{
    const accept_case &c = GetParam();
    inject(WSOCK_ORD_ACCEPT, c.code, c.failures, 0);
    start();
    int client = connect_client();
    ASSERT_GE(client, 0);
    if (c.survives) {
        EXPECT_EQ(ask(client, "QUIT"), "200:Closing connection.\r\n");
    } else {
        thread.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(receive_all(client), "") << "nobody accepted the client";
    }
    std::vector<std::string> lines = host_fixture::status_snapshot();
    EXPECT_EQ(count_lines_starting(lines, c.status_prefix), 1) << host_fixture::joined(lines);
    EXPECT_EQ(count_lines_starting(lines, "Accept failed") +
                  count_lines_starting(lines, "Listener stopped"),
              1)
        << host_fixture::joined(lines);
}

const accept_case accept_cases[] = {
    {"ResetPeerThreeTimes", WSAECONNRESET, 3, true, "Accept failed: "},
    {"AbortedOnce", WSAECONNABORTED, 1, true, "Accept failed: "},
    {"InvalidEndsTheListener", WSAEINVAL, 1, false, "Listener stopped: accept failed: "},
};

INSTANTIATE_TEST_SUITE_P(Codes, AcceptFailure, testing::ValuesIn(accept_cases),
                         [](const testing::TestParamInfo<accept_case> &case_info) {
                             return std::string(case_info.param.name);
                         });

TEST_F(Service, SendFailingMidReplyEndsOnlyThatSession)
{
    // Enough people that the reply goes out in more than one piece.
    std::vector<abook_fixture::person> people;
    for (int i = 0; i < 400; i++)
        people.push_back({"Person " + std::to_string(i), "Department of Examples",
                          "1 Long Example Street", "PO Box 1", "555-0100", "555-0101", "other text",
                          "person@example.org"});
    std::string book = dir.file("people.abk");
    abook_fixture::write_abook(book, people);
    settings_set_text(SETTING_ADDRESSBOOK, book.c_str(), 1);
    start();
    int failing = connect_client();
    int other = connect_client();
    ASSERT_GE(failing, 0);
    ASSERT_GE(other, 0);
    std::string siteinfo = ask(other, "SITEINFO");
    ASSERT_EQ(siteinfo.substr(siteinfo.size() - 11), "200:Ready\r\n");
    ASSERT_EQ(ask(failing, "SITEINFO"), siteinfo);
    ASSERT_EQ(listed_sessions(), 2);

    inject(WSOCK_ORD_SEND, WSAECONNRESET, 1, 1); // the reply's first send goes, the next fails
    ASSERT_TRUE(loopback::send_text(failing, "QUERY person\r\n"));
    std::string partial = receive_all(failing);
    EXPECT_EQ(partial.compare(0, 4, "102:"), 0) << "the first piece arrived";
    EXPECT_EQ(partial.find("200:OK."), std::string::npos) << "the reply was cut";
    EXPECT_TRUE(eventually([] { return listed_sessions() == 1; }));

    EXPECT_EQ(ask(other, "SITEINFO"), siteinfo);
    EXPECT_EQ(ask(other, "QUIT"), "200:Closing connection.\r\n");
}

// The transcripts written into the directory, joined.
std::string transcripts(const std::string &directory)
{
    std::string text;
    DIR *d = opendir(directory.c_str());
    while (dirent *entry = d ? readdir(d) : nullptr)
        if (entry->d_name[0] != '.')
            text += test_util::read_file(directory + "/" + entry->d_name);
    if (d)
        closedir(d);
    return text;
}

TEST_F(Service, CloseThatWouldBlockIsRetriedAndTheNextClientIsServed)
{
    net_transcript_set(nullptr, nullptr, 1);
    start();
    int client = connect_client();
    ASSERT_GE(client, 0);
    std::string siteinfo = ask(client, "SITEINFO");
    ASSERT_FALSE(siteinfo.empty());

    inject(WSOCK_ORD_CLOSESOCKET, WSAEWOULDBLOCK, 1, 0);
    EXPECT_EQ(ask(client, "QUIT"), "200:Closing connection.\r\n");
    EXPECT_EQ(receive_all(client), "");
    ::shutdown(client, SHUT_WR);
    ASSERT_TRUE(eventually([] { return listed_sessions() == 0 && session_running_count() == 0; }));
    // The close comes after the linger, on the listener's doorway thread.
    ASSERT_TRUE(eventually([&] {
        return transcripts(dir.path()).find("--- Connection closed normally at ") !=
               std::string::npos;
    }));
    std::string text = transcripts(dir.path());
    size_t warning = text.find("00: Warning, close error 10035");
    size_t closed = text.find("--- Connection closed normally at ");
    ASSERT_NE(warning, std::string::npos) << text;
    ASSERT_NE(closed, std::string::npos) << text;
    EXPECT_LT(warning, closed);

    int next = connect_client();
    ASSERT_GE(next, 0);
    EXPECT_EQ(ask(next, "SITEINFO"), siteinfo);
}

// This process's end of a client's connection (the service runs in it): the socket whose peer
// is the client's local port, or -1.
int server_end(int client)
{
    sockaddr_in local = {};
    socklen_t size = sizeof local;
    if (getsockname(client, (sockaddr *)&local, &size) != 0)
        return -1;
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in peer = {};
        size = sizeof peer;
        if (fd != client && getpeername(fd, (sockaddr *)&peer, &size) == 0 &&
            peer.sin_port == local.sin_port)
            return fd;
    }
    return -1;
}

// A client that quits and stays connected holds no session thread: its session ends at once
// while the connection lingers elsewhere, and is closed once the client closes.
TEST_F(Service, LingerAfterQuitHoldsNoSessionThread)
{
    start();
    int client = connect_client();
    ASSERT_GE(client, 0);
    EXPECT_EQ(ask(client, "QUIT"), "200:Closing connection.\r\n");
    ASSERT_TRUE(eventually([] { return listed_sessions() == 0 && session_running_count() == 0; }));
    EXPECT_GE(server_end(client), 0) << "the session ended only with its linger";
    int next = connect_client();
    ASSERT_GE(next, 0);
    EXPECT_FALSE(ask(next, "SITEINFO").empty()) << "served while the first one lingers";
    ::shutdown(client, SHUT_WR);
    EXPECT_TRUE(eventually([&] { return server_end(client) < 0; }));
}

// ---- clients behind a load balancer ---------------------------------------------------------

uint32_t address_of(const char *text)
{
    in_addr address;
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

std::string v2_header(uint8_t command_byte, uint8_t family, const std::string &body)
{
    std::string block("\r\n\r\n\0\r\nQUIT\n", 12);
    block += (char)command_byte;
    block += (char)family;
    block += (char)(body.size() >> 8);
    block += (char)(body.size() & 0xFF);
    return block + body;
}

std::string v2_ipv4(const char *client)
{
    std::string body(12, '\0');
    uint32_t source = address_of(client), destination = address_of("127.0.0.1");
    memcpy(&body[0], &source, 4);
    memcpy(&body[4], &destination, 4);
    body[8] = (char)0x9C, body[9] = 0x40, body[11] = 105;
    return v2_header(0x21, 0x11, body);
}

std::string v2_ipv6(const char *client)
{
    std::string body(36, '\0');
    inet_pton(AF_INET6, client, &body[0]);
    inet_pton(AF_INET6, "::1", &body[16]);
    body[32] = (char)0x9C, body[33] = 0x40, body[35] = 105;
    return v2_header(0x21, 0x21, body);
}

struct rule_line {
    int refuse;
    const char *address;
};

struct proxied_case {
    const char *name;
    std::vector<rule_line> rules;
    std::string header;
    bool admitted;
    const char *named; // the address every line names; null: a health check, named nowhere
};

void PrintTo(const proxied_case &c, std::ostream *out)
{
    *out << c.name;
}

const proxied_case proxied_cases[] = {
    {"V1RefusedClient",
     {{1, "192.0.2.66"}},
     "PROXY TCP4 192.0.2.66 127.0.0.1 5000 105\r\n",
     false,
     "192.0.2.66"},
    {"V2AdmittedClient",
     {{0, "192.0.2.7"}, {1, "0.0.0.0"}},
     v2_ipv4("192.0.2.7"),
     true,
     "192.0.2.7"},
    {"RulesJudgeTheClientNotTheBalancer",
     {{1, "127.0.0.1"}},
     v2_ipv4("192.0.2.7"),
     true,
     "192.0.2.7"},
    {"Ipv6ClientNoRuleNames",
     {{1, "192.0.2.66"}},
     "PROXY TCP6 2001:db8::7 ::1 5000 105\r\n",
     true,
     "2001:db8::7"},
    {"Ipv6ClientMatchesOnlyAllZeroRules",
     {{0, "127.0.0.0"}, {1, "0.0.0.0"}},
     v2_ipv6("2001:db8::7"),
     false,
     "2001:db8::7"},
    {"MappedIpv4JudgedAsItsIpv4",
     {{0, "192.0.2.7"}, {1, "0.0.0.0"}},
     "PROXY TCP6 ::ffff:192.0.2.7 ::1 5000 105\r\n",
     true,
     "192.0.2.7"},
    // The balancer's own connection (its health check) is served, but not logged.
    {"LocalIsTheBalancersHealthCheck",
     {{1, "192.0.2.0"}},
     v2_header(0x20, 0x00, ""),
     true,
     nullptr},
    {"UnknownKeepsTheBalancer", {{1, "127.0.0.1"}}, "PROXY UNKNOWN\r\n", false, "127.0.0.1"},
};

struct ProxiedClient : Service, testing::WithParamInterface<proxied_case> {};

TEST_P(ProxiedClient, TheHeadersAddressIsJudgedServedAndNamed)
{
    const proxied_case &c = GetParam();
    settings_proxy_append(address_of("127.0.0.1"));
    for (const rule_line &rule : c.rules)
        settings_rules_append(rule.refuse, address_of(rule.address), 1);
    std::string log = dir.file("activity.log");
    settings_set_text(SETTING_LOGFILE, log.c_str(), 1);
    net_transcript_set(nullptr, nullptr, 1);
    start();
    int balancer = connect_client();
    ASSERT_GE(balancer, 0);
    // The client's first line comes in the same piece as the header: none of it may be lost.
    ASSERT_TRUE(loopback::send_text(balancer, c.header + "SITEINFO\r\n"));
    std::string named = c.named ? c.named : "";
    if (c.admitted && !c.named) {
        std::string reply = receive_reply(balancer);
        EXPECT_EQ(reply.compare(0, 20, "-200:1:version:0.9\r\n"), 0) << reply;
        EXPECT_EQ(ask(balancer, "QUIT"), "200:Closing connection.\r\n");
        ::shutdown(balancer, SHUT_WR);
        ASSERT_TRUE(
            eventually([] { return listed_sessions() == 0 && session_running_count() == 0; }));
        EXPECT_FALSE(test_util::file_exists(log)) << test_util::read_file(log);
        EXPECT_EQ(transcripts(dir.path()), "");
    } else if (c.admitted) {
        std::string reply = receive_reply(balancer);
        EXPECT_EQ(reply.compare(0, 20, "-200:1:version:0.9\r\n"), 0) << reply;
        EXPECT_EQ(ask(balancer, "QUIT"), "200:Closing connection.\r\n");
        ::shutdown(balancer, SHUT_WR);
        ASSERT_TRUE(
            eventually([] { return listed_sessions() == 0 && session_running_count() == 0; }));
        EXPECT_NE(test_util::read_file(log).find("Connection from " + named + ", "),
                  std::string::npos)
            << test_util::read_file(log);
        EXPECT_NE(transcripts(dir.path()).find("Connection from " + named + ", "),
                  std::string::npos);
    } else {
        EXPECT_EQ(receive_all(balancer), "510:Connection not permitted from this address\r\n");
        EXPECT_NE(test_util::read_file(log).find("Connection refused from " + named + ", "),
                  std::string::npos)
            << test_util::read_file(log);
        std::vector<std::string> lines = host_fixture::status_snapshot();
        EXPECT_EQ(count_lines_starting(lines, "Connection refused from " + named + ", "), 1)
            << host_fixture::joined(lines);
    }
    if (named != "127.0.0.1") {
        EXPECT_EQ(test_util::read_file(log).find("from 127.0.0.1,"), std::string::npos)
            << "only LOCAL and UNKNOWN name the balancer";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxiedClient, testing::ValuesIn(proxied_cases),
                         [](const testing::TestParamInfo<proxied_case> &case_info) {
                             return std::string(case_info.param.name);
                         });

TEST_F(Service, HeaderFromAPeerNotTrustedIsNeverBelieved)
{
    settings_proxy_append(address_of("127.0.0.1"));
    settings_rules_append(1, address_of("127.0.0.2"), 1);
    std::string log = dir.file("activity.log");
    settings_set_text(SETTING_LOGFILE, log.c_str(), 1);
    start();
    std::string header = "PROXY TCP4 192.0.2.7 127.0.0.1 5000 105\r\n";
    // Its own address decides, whatever it names.
    int refused = connect_client("127.0.0.2");
    ASSERT_GE(refused, 0);
    ASSERT_TRUE(loopback::send_text(refused, header));
    EXPECT_EQ(receive_all(refused), "510:Connection not permitted from this address\r\n");
    // And its header is a line like any other.
    int admitted = connect_client("127.0.0.3");
    ASSERT_GE(admitted, 0);
    EXPECT_EQ(ask(admitted, header.substr(0, header.size() - 2)),
              "598:PROXY:Command not recognized.\r\n");
    EXPECT_EQ(ask(admitted, "QUIT"), "200:Closing connection.\r\n");
    ::shutdown(admitted, SHUT_WR);
    ASSERT_TRUE(eventually([] { return listed_sessions() == 0; }));
    std::string text = test_util::read_file(log);
    EXPECT_NE(text.find("Connection refused from 127.0.0.2, "), std::string::npos) << text;
    EXPECT_NE(text.find("Connection from 127.0.0.3, "), std::string::npos) << text;
    EXPECT_EQ(text.find("192.0.2.7"), std::string::npos) << text;
}

struct bad_balancer_case {
    const char *name;
    std::string sent; // then the balancer closes its sending side when close_after
    bool close_after;
    const char *problem;
};

void PrintTo(const bad_balancer_case &c, std::ostream *out)
{
    *out << c.name;
}

const bad_balancer_case bad_balancer_cases[] = {
    {"NoHeader", "QUERY name=smith\r\n", false, "not a PROXY header"},
    {"V1WithoutLineEnd", "PROXY TCP4 " + std::string(200, '1'), false,
     "no line end within 107 bytes"},
    {"V2WrongVersion", v2_header(0x11, 0x11, std::string(12, '\0')), false, "an unknown version"},
    {"ClosedWithinTheHeader", "PROXY TCP4 192.0.2.7 ", true,
     "the connection closed within the header"},
    {"ClosedBeforeAnyHeader", "", true, "the connection closed before any header"},
};

struct BadBalancer : Service, testing::WithParamInterface<bad_balancer_case> {};

TEST_P(BadBalancer, IsClosedAtOnceWithOneLineNamingIt)
{
    const bad_balancer_case &c = GetParam();
    settings_proxy_append(address_of("127.0.0.1"));
    start();
    int balancer = connect_client();
    ASSERT_GE(balancer, 0);
    ASSERT_TRUE(c.sent.empty() || loopback::send_text(balancer, c.sent));
    if (c.close_after)
        ::shutdown(balancer, SHUT_WR);
    EXPECT_EQ(receive_all(balancer), "") << "closed without a reply";
    std::string line =
        std::string("Connection from 127.0.0.1 closed, PROXY header refused: ") + c.problem + ".";
    ASSERT_TRUE(eventually([&] {
        return count_lines_starting(host_fixture::status_snapshot(),
                                    "Connection from 127.0.0.1 closed") == 1;
    }));
    std::vector<std::string> lines = host_fixture::status_snapshot();
    EXPECT_EQ(count_lines_starting(lines, line), 1) << host_fixture::joined(lines);
    EXPECT_EQ(listed_sessions(), 0);
    // Counted as a connection, and as refused.
    EXPECT_EQ(host_fixture::counted[0].load(), 1);
    EXPECT_EQ(host_fixture::counted[2].load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadBalancer, testing::ValuesIn(bad_balancer_cases),
                         [](const testing::TestParamInfo<bad_balancer_case> &case_info) {
                             return std::string(case_info.param.name);
                         });

// Whether the peer has closed fd (or sent something) by now, without waiting.
bool readable_now(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

TEST_F(Service, SilentAndDrippingBalancersAreCutAtTheBoundWhileOthersAreServed)
{
    settings_proxy_append(address_of("127.0.0.1"));
    start();
    int silent = connect_client();
    int dripping = connect_client();
    ASSERT_GE(silent, 0);
    ASSERT_GE(dripping, 0);
    std::string header = "PROXY TCP4 192.0.2.7 127.0.0.1 5000 105\r\n";
    std::atomic<bool> dripping_done{false};
    std::thread drip([&] {
        // One byte every 150 ms: the header would take 6 s, twice the bound.
        for (size_t i = 0; i < header.size() && !dripping_done; i++) {
            if (!loopback::send_text(dripping, header.substr(i, 1)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    });
    // Others are served meanwhile: through the balancer and directly.
    int proxied = connect_client();
    int direct = connect_client("127.0.0.2");
    ASSERT_GE(proxied, 0);
    ASSERT_GE(direct, 0);
    ASSERT_TRUE(loopback::send_text(proxied, v2_ipv4("192.0.2.9")));
    EXPECT_EQ(ask(proxied, "QUIT"), "200:Closing connection.\r\n");
    EXPECT_EQ(ask(direct, "QUIT"), "200:Closing connection.\r\n");
    EXPECT_FALSE(readable_now(silent)) << "the silent balancer is still waited for";
    EXPECT_FALSE(readable_now(dripping)) << "and so is the dripping one";

    EXPECT_EQ(receive_all(silent), "");
    EXPECT_EQ(receive_all(dripping), "");
    dripping_done = true;
    drip.join();
    std::string line =
        "Connection from 127.0.0.1 closed, PROXY header refused: none whole within 3 seconds.";
    ASSERT_TRUE(eventually([&] {
        return count_lines_starting(host_fixture::status_snapshot(), line) == 2;
    })) << host_fixture::joined(host_fixture::status_snapshot());
}

TEST_F(Service, BalancerConnectionsWaitingForHeadersAreBoundedOldestFirst)
{
    settings_proxy_append(address_of("127.0.0.1"));
    start();
    std::vector<int> silent;
    for (int i = 0; i < DOORWAY_HEADER_MAX; i++) {
        silent.push_back(connect_client());
        ASSERT_GE(silent.back(), 0);
    }
    // One more at the bound: the oldest goes, the others still wait.
    int one_more = connect_client();
    ASSERT_GE(one_more, 0);
    EXPECT_EQ(receive_all(silent.front()), "");
    std::string line =
        "Connection from 127.0.0.1 closed, PROXY header refused: too many connections "
        "waiting for their header.";
    EXPECT_TRUE(eventually([&] {
        return count_lines_starting(host_fixture::status_snapshot(), line) == 1;
    })) << host_fixture::joined(host_fixture::status_snapshot());
    for (size_t i = 1; i < silent.size(); i++)
        EXPECT_FALSE(readable_now(silent[i])) << i;
    // A balancer that sends its header is served at the bound too, pushing out the next oldest.
    int proxied = connect_client();
    ASSERT_GE(proxied, 0);
    ASSERT_TRUE(loopback::send_text(proxied, v2_ipv4("192.0.2.9")));
    EXPECT_EQ(ask(proxied, "QUIT"), "200:Closing connection.\r\n");
    EXPECT_EQ(receive_all(silent[1]), "");
}

TEST_F(Service, RefusedClientsHeldOpenDoNotDelayAdmittedOnes)
{
    settings_rules_append(1, address_of("127.0.0.2"), 1);
    start();
    // A few admitted clients, each answered within the 5 s a reply is awaited.
    auto admitted_round = [&] {
        for (int i = 0; i < 5; i++) {
            int client = connect_client();
            EXPECT_EQ(ask(client, "QUIT"), "200:Closing connection.\r\n");
        }
    };
    admitted_round();
    // Refused clients that never read and never close, queued before the admitted ones. Were
    // their lingers (250 ms each) held on the accepting thread in turn, the admitted clients
    // behind them would wait 12 s and more for their reply, past that 5 s.
    const int refused_count = 50;
    std::vector<int> refused;
    for (int i = 0; i < refused_count; i++) {
        int fd = connect_client("127.0.0.2");
        ASSERT_GE(fd, 0);
        refused.push_back(fd);
    }
    admitted_round();
    // Every refused client still got its reply, those dropped early from the lingering ones too.
    for (int fd : refused)
        EXPECT_EQ(receive_all(fd), "510:Connection not permitted from this address\r\n");
    for (int fd : refused)
        ::close(fd);
}

struct history_case {
    const char *name;
    bool paused;
    const char *command; // sent first, when not paused
    const char *line;    // a history line that must be out when the client sees the close
};

void PrintTo(const history_case &c, std::ostream *out)
{
    *out << c.name;
}

const history_case history_cases[] = {
    {"TurnedAwayWhilePaused", true, nullptr, "service unavailable, connection closed "},
    {"Quit", false, "QUIT", "Connection from 127.0.0.1, "},
};

struct HistoryBeforeClose : Service, testing::WithParamInterface<history_case> {
    void TearDown() override
    {
        session_paused = 0;
        Service::TearDown();
    }
};

TEST_P(HistoryBeforeClose, TheSessionsLinesAreOutBeforeItsClientSeesTheClose)
{
    const history_case &c = GetParam();
    session_paused = c.paused ? 1 : 0;
    start();
    int client = connect_client();
    ASSERT_GE(client, 0);
    if (c.command) {
        ASSERT_TRUE(loopback::send_text(client, std::string(c.command) + "\r\n"));
    }
    // Read to the server's close, and keep this side open: the session lingers for it.
    std::string reply = receive_all(client);
    ASSERT_FALSE(reply.empty());
    std::vector<std::string> lines = host_fixture::status_snapshot();
    EXPECT_EQ(count_lines_starting(lines, c.line), 1) << host_fixture::joined(lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, HistoryBeforeClose, testing::ValuesIn(history_cases),
                         [](const testing::TestParamInfo<history_case> &case_info) {
                             return std::string(case_info.param.name);
                         });

// What the host's metrics read beyond the counters: each way of turning a client away counts
// under its own reason, and each query is timed into exactly one bucket.
TEST_F(Service, RefusalsAreCountedByReasonAndQueriesAreTimed)
{
    settings_proxy_append(address_of("127.0.0.1"));
    settings_rules_append(1, address_of("192.0.2.66"), 1);
    start();
    service_figures before, after;
    service_read_figures(&before);
    auto through_balancer = [&](const std::string &sent) {
        int balancer = connect_client();
        EXPECT_GE(balancer, 0);
        EXPECT_TRUE(loopback::send_text(balancer, sent));
        return receive_all(balancer);
    };
    EXPECT_EQ(through_balancer("QUERY name=smith\r\n"), "");
    EXPECT_EQ(through_balancer("PROXY TCP4 192.0.2.66 127.0.0.1 5000 105\r\n"),
              "510:Connection not permitted from this address\r\n");
    session_paused = 1;
    EXPECT_EQ(through_balancer("PROXY TCP4 192.0.2.7 127.0.0.1 5000 105\r\n"),
              "510:Service temporarily unavailable.\r\n");
    session_paused = 0;
    std::string reply =
        through_balancer("PROXY TCP4 192.0.2.7 127.0.0.1 5000 105\r\nQUERY name=smith\r\nQUIT\r\n");
    EXPECT_NE(reply.find("200:Closing connection."), std::string::npos) << reply;
    ASSERT_TRUE(eventually([] { return listed_sessions() == 0 && session_running_count() == 0; }));
    service_read_figures(&after);
    EXPECT_EQ(after.refused[SERVICE_REFUSED_HEADER] - before.refused[SERVICE_REFUSED_HEADER], 1u);
    EXPECT_EQ(after.refused[SERVICE_REFUSED_RULE] - before.refused[SERVICE_REFUSED_RULE], 1u);
    EXPECT_EQ(after.refused[SERVICE_REFUSED_PAUSE] - before.refused[SERVICE_REFUSED_PAUSE], 1u);
    EXPECT_EQ(after.queries - before.queries, 1u);
    uint64_t in_buckets = 0;
    for (int i = 0; i <= SERVICE_QUERY_BUCKETS; i++)
        in_buckets += after.bucket_count[i] - before.bucket_count[i];
    EXPECT_EQ(in_buckets, 1u);
}

} // namespace
