// The host behind a load balancer that the Proxy setting names: the clients its PROXY headers
// name are judged, counted and logged, a bad header fails closed, and a reload that drops the
// balancer makes its headers ordinary lines again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

// A connection from a chosen loopback source address, as a balancer on that address makes it.
class source_client {
  public:
    source_client(const char *source, int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons((uint16_t)port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, (sockaddr *)&local, sizeof local) != 0 ||
            connect(fd_, (sockaddr *)&remote, sizeof remote) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~source_client()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool send_bytes(const std::string &bytes)
    {
        return fd_ >= 0 &&
               send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
    }
    // Everything until the server closes (or 10 s of silence).
    std::string until_closed()
    {
        std::string text;
        char buffer[4096];
        for (;;) {
            pollfd p = {fd_, POLLIN, 0};
            if (fd_ < 0 || poll(&p, 1, 10000) <= 0)
                return text;
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return text;
            text.append(buffer, (size_t)n);
        }
    }

  private:
    int fd_ = -1;
};

const std::vector<person> people = {
    {"Ann Smith", "Physics", "1 Main St", "", "555-0101", "", "", "ann@example.org"},
};

std::string ini(int port, const std::string &extra)
{
    return "[CorvaneH]\nInterface : 127.0.0.1\nPort : " + std::to_string(port) +
           "\nAddressbook : people.abk\nLogfile : activity.log\nRefuse : 192.0.2.66\n" + extra;
}

TEST(ProxyHost, ClientsNamedByTheBalancerUntilAReloadDropsIt)
{
    temp_dir dir;
    int port = free_port();
    write_address_book(dir.file("people.abk"), people);
    dir.write("CORVANE.INI", ini(port, "Proxy : 127.0.0.5\n"));
    host_process host(dir.path());
    ASSERT_TRUE(host.start(port)) << host.output();

    {
        source_client refused("127.0.0.5", port);
        ASSERT_TRUE(refused.send_bytes("PROXY TCP4 192.0.2.66 127.0.0.1 5000 105\r\nSITEINFO\r\n"));
        EXPECT_EQ(refused.until_closed(), "510:Connection not permitted from this address\r\n");
    }
    {
        source_client admitted("127.0.0.5", port);
        ASSERT_TRUE(
            admitted.send_bytes("PROXY TCP6 2001:db8::7 ::1 5000 105\r\nQUERY smith\r\nQUIT\r\n"));
        std::string reply = admitted.until_closed();
        EXPECT_NE(reply.find("ann@example.org"), std::string::npos) << reply;
        EXPECT_NE(reply.find("200:Closing connection.\r\n"), std::string::npos) << reply;
    }
    {
        // Fail closed: a balancer's connection that is no header is cut without a reply.
        source_client bad("127.0.0.5", port);
        ASSERT_TRUE(bad.send_bytes("QUERY smith\r\n"));
        EXPECT_EQ(bad.until_closed(), "");
        EXPECT_TRUE(host.wait_output(
            "Connection from 127.0.0.5 closed, PROXY header refused: not a PROXY header."));
    }

    // Reloaded without the Proxy line, the same header is the client's own line.
    dir.write("CORVANE.INI", ini(port, ""));
    host.signal(SIGHUP);
    ASSERT_TRUE(host.wait_output("SIGHUP received; CORVANE.INI read again")) << host.output();
    {
        source_client former("127.0.0.5", port);
        ASSERT_TRUE(former.send_bytes("PROXY TCP4 192.0.2.66 127.0.0.1 5000 105\r\nQUIT\r\n"));
        EXPECT_EQ(former.until_closed(),
                  "598:PROXY:Command not recognized.\r\n200:Closing connection.\r\n");
    }

    EXPECT_EQ(host.stop(), 0) << host.output();
    std::map<int, long long> counters = host.counters();
    EXPECT_EQ(counters[3002], 2) << "the refused client and the bad header";
    EXPECT_EQ(counters[3001], 1);
    std::string log = dir.read("activity.log");
    EXPECT_NE(log.find("Connection refused from 192.0.2.66, "), std::string::npos) << log;
    EXPECT_NE(log.find("Connection from 2001:db8::7, "), std::string::npos) << log;
    EXPECT_NE(log.find("Connection from 127.0.0.5, "), std::string::npos)
        << "after the reload" << log;
}

// A Proxy line trusts the one address it names: a peer that shares its other parts cannot name
// an allowed client and so pass the rules that refuse it.
TEST(ProxyHost, ALineTrustsOnlyTheAddressItNames)
{
    temp_dir dir;
    int port = free_port();
    write_address_book(dir.file("people.abk"), people);
    dir.write("CORVANE.INI", ini(port, "Proxy : 127.0.0.1\nRefuse : 127.5.9.1\n"));
    host_process host(dir.path());
    ASSERT_TRUE(host.start(port)) << host.output();
    source_client impostor("127.5.9.1", port);
    ASSERT_TRUE(impostor.send_bytes("PROXY TCP4 192.0.2.7 127.0.0.1 5000 105\r\nSITEINFO\r\n"));
    EXPECT_EQ(impostor.until_closed(), "510:Connection not permitted from this address\r\n");
    source_client balancer("127.0.0.1", port);
    ASSERT_TRUE(balancer.send_bytes("PROXY TCP4 192.0.2.7 127.0.0.1 5000 105\r\nQUIT\r\n"));
    EXPECT_EQ(balancer.until_closed(), "200:Closing connection.\r\n");
    EXPECT_EQ(host.stop(), 0) << host.output();
}

// The balancer's health checks (a version 2 LOCAL header, as HAProxy's check-send-proxy sends
// with send-proxy-v2) are counted apart: no activity-log line, no transcript, nothing in the
// client counters, while the clients it names are logged and counted as ever.
TEST(ProxyHost, HealthChecksAreCountedApart)
{
    temp_dir dir;
    int port = free_port();
    write_address_book(dir.file("people.abk"), people);
    ASSERT_EQ(mkdir(dir.file("tr").c_str(), 0755), 0);
    dir.write("CORVANE.INI", ini(port, "Proxy : 127.0.0.5\nSession_logging : tr\n"
                                       "Session_logmode : 1\n"));
    host_process host(dir.path());
    ASSERT_TRUE(host.start(port)) << host.output();
    // The start's probe of the port is a client of its own; it is over once it is logged.
    for (int waited = 0; dir.read("activity.log").find("Connection from") == std::string::npos;
         waited++) {
        ASSERT_LT(waited, 5000);
        usleep(1000);
    }
    const std::string signature("\r\n\r\n\0\r\nQUIT\n", 12);
    const std::string local = signature + std::string("\x20\x00\x00\x00", 4);
    const std::string tcp4 = signature + std::string("\x21\x11\x00\x0c", 4) +
                             std::string("\xc0\x00\x02\x07\x7f\x00\x00\x01\x13\x88\x00\x69", 12);
    const int checks = 5;
    for (int i = 0; i < checks; i++) {
        source_client check("127.0.0.5", port);
        ASSERT_TRUE(check.send_bytes(local + "STATUS\r\nQUERY smith\r\nQUIT\r\n"));
        std::string reply = check.until_closed();
        EXPECT_EQ(reply.rfind("100:", 0), 0u) << reply;
        EXPECT_NE(reply.find("200:Closing connection.\r\n"), std::string::npos) << reply;
    }
    {
        source_client client("127.0.0.5", port);
        ASSERT_TRUE(client.send_bytes(tcp4 + "QUERY smith\r\nQUIT\r\n"));
        EXPECT_NE(client.until_closed().find("ann@example.org"), std::string::npos);
    }
    EXPECT_EQ(host.stop(), 0) << host.output();
    std::map<int, long long> counters = host.counters();
    EXPECT_EQ(counters[3003], checks);
    EXPECT_EQ(counters[3000], 2) << "the start's probe and the client the balancer named";
    EXPECT_EQ(counters[3001], 1) << "the client's query alone";
    std::string log = dir.read("activity.log");
    EXPECT_NE(log.find("Connection from 192.0.2.7, "), std::string::npos) << log;
    EXPECT_EQ(log.find("127.0.0.5"), std::string::npos) << log;
    int transcripts = 0;
    if (DIR *listing = opendir(dir.file("tr").c_str())) {
        while (dirent *entry = readdir(listing))
            transcripts += entry->d_name[0] != '.';
        closedir(listing);
    }
    EXPECT_EQ(transcripts, 2) << "the probe's and the client's";
    EXPECT_EQ(host.output().find("127.0.0.5"), std::string::npos) << host.output();
}

} // namespace
