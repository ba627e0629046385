// The listener and its sessions over real loopback TCP through WSOCK32.DLL, with calls of the
// library made to fail at a chosen call: the paths a client alone cannot bring about.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
        host_fixture::install(dir.path);
        settings_reset();
        status_lines_reset();
        net_transcript_set(dir.path.c_str(), "CH", 0);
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
        thread.join();
        EXPECT_EQ(session_stop_all(5000), 1);
        listener_stopping = 0;
    }

    // A client connected to the listener (retried while it is not listening yet), or -1.
    int connect_client()
    {
        for (int attempt = 0; attempt < 250; attempt++) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
    EXPECT_EQ(count_lines_starting(lines, "Accept failed") + count_lines_starting(lines, "Listener stopped"), 1)
        << host_fixture::joined(lines);
}

const accept_case accept_cases[] = {
    {"ResetPeerThreeTimes", WSAECONNRESET, 3, true, "Accept failed: "},
    {"AbortedOnce", WSAECONNABORTED, 1, true, "Accept failed: "},
    {"InvalidEndsTheListener", WSAEINVAL, 1, false, "Listener stopped: accept failed: "},
};

INSTANTIATE_TEST_SUITE_P(Codes, AcceptFailure, testing::ValuesIn(accept_cases),
                         [](const testing::TestParamInfo<accept_case> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(Service, SendFailingMidReplyEndsOnlyThatSession)
{
    // Enough people that the reply goes out in more than one piece.
    std::vector<abook_fixture::person> people;
    for (int i = 0; i < 400; i++)
        people.push_back({"Person " + std::to_string(i), "Department of Examples",
                          "1 Long Example Street", "PO Box 1", "555-0100", "555-0101",
                          "other text", "person@example.org"});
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
    std::string text = transcripts(dir.path);
    size_t warning = text.find("00: Warning, close error 10035");
    size_t closed = text.find("--- Connection closed normally at ");
    ASSERT_NE(warning, std::string::npos) << text;
    ASSERT_NE(closed, std::string::npos) << text;
    EXPECT_LT(warning, closed);

    int next = connect_client();
    ASSERT_GE(next, 0);
    EXPECT_EQ(ask(next, "SITEINFO"), siteinfo);
}

} // namespace
