// The host's view of the service for the service manager and the metrics endpoint: the status
// line, the watchdog's judgement, the metric names and the settings they come from, and the
// endpoint itself over a real socket, with a stand-in for the module's exports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../support/dripping_client.h"
#include "../../support/test_util.h"
#include "host_core.h"
#include "host_metrics.h"
#include "host_monitor.h"
#include "host_settings.h"

namespace {

host_service_view view_of(int running, int listening, int paused, unsigned sessions,
                          uint32_t rounds, int has_health = 1)
{
    host_service_view view;
    view.running = running;
    view.has_health = has_health;
    view.listening = listening;
    view.paused = paused;
    view.sessions = sessions;
    view.rounds = rounds;
    return view;
}

TEST(HostMonitor, StatusLine)
{
    struct {
        host_service_view view;
        long long queries, refused;
        const char *line;
    } cases[] = {
        {view_of(1, 1, 0, 3, 0), 1234, 2, "Ready: 3 connections, 1,234 queries, 2 refused"},
        {view_of(1, 1, 0, 1, 0), 1, 0, "Ready: 1 connection, 1 query, 0 refused"},
        {view_of(1, 1, 0, 0, 0), 1234567, 1000,
         "Ready: 0 connections, 1,234,567 queries, 1,000 refused"},
        {view_of(1, 1, 1, 2, 0), 999, 0, "Paused: 2 connections, 999 queries, 0 refused"},
        // Stopped, or started but not yet bound: not ready.
        {view_of(0, 0, 0, 1, 0), 5, 0, "Offline: 1 connection, 5 queries, 0 refused"},
        {view_of(1, 0, 0, 0, 0), 0, 0, "Offline: 0 connections, 0 queries, 0 refused"},
        // A module without the health export: the run switch alone; counters not registered.
        {view_of(1, 0, 0, 0, 0, 0), -1, -1, "Ready"},
        {view_of(0, 0, 0, 0, 0, 0), 7, -1, "Offline: 7 queries"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host_status_line(c.view, c.queries, c.refused), c.line);
}

TEST(HostMonitor, WatchdogJudgesRoundsAndListener)
{
    const long long wedged = HOST_ROUNDS_STILL_MS + 1;
    struct {
        host_service_view view;
        long long still_ms; // since the round count last changed
        int expect_running;
        int alive;
    } cases[] = {
        {view_of(1, 1, 0, 0, 11), 0, 1, 1},      // going round, listening
        {view_of(1, 1, 0, 0, 11), 999, 1, 1},    // between two of the listener's rounds
        {view_of(1, 1, 0, 0, 10), wedged, 1, 0}, // wedged: the rounds stand still
        {view_of(0, 0, 0, 0, 11), 0, 0, 1},      // stopped on request: the thread still goes round
        {view_of(0, 0, 0, 0, 10), wedged, 0, 0}, // stopped on request but wedged
        {view_of(0, 0, 0, 0, 11), 0, 1, 0},      // the listener failed: not stopped on request
        {view_of(1, 0, 0, 0, 11), 0, 1, 0},      // the switch on but nothing listens
        {view_of(1, 1, 1, 0, 11), 0, 1, 1},      // paused is alive
        {view_of(1, 0, 0, 0, 0, 0), wedged, 1, 1}, // no health export: the run switch
        {view_of(0, 0, 0, 0, 0, 0), 0, 1, 0},      {view_of(0, 0, 0, 0, 0, 0), 0, 0, 1},
    };
    int i = 0;
    for (const auto &c : cases)
        EXPECT_EQ(host_service_alive(c.view, c.still_ms, c.expect_running), c.alive)
            << "case " << i++;
}

TEST(HostMonitor, IntervalFollowsTheManager)
{
    struct {
        const char *socket, *usec, *pid;
        int interval;
    } cases[] = {
        {nullptr, nullptr, nullptr, 0},
        {"/run/x", nullptr, nullptr, 5000},
        {"/run/x", "30000000", nullptr, 5000},
        {"/run/x", "9000000", nullptr, 4500},
        // Half the time however short: a floor above it would let the manager kill a healthy
        // service.
        {"/run/x", "1000000", nullptr, 500},
        {"/run/x", "300000", nullptr, 150},
        {"/run/x", "1000", nullptr, 1},
        {"/run/x", "9000000", "1", 5000}, // another process's watchdog
        {"/run/x", "0", nullptr, 5000},
    };
    for (const auto &c : cases) {
        auto put = [](const char *name, const char *value) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        put("NOTIFY_SOCKET", c.socket);
        put("WATCHDOG_USEC", c.usec);
        put("WATCHDOG_PID", c.pid);
        EXPECT_EQ(host_monitor_interval_ms(), c.interval) << (c.usec ? c.usec : "-");
    }
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
}

TEST(HostMetrics, CounterNames)
{
    struct {
        const char *name;
        int id;
        const char *metric;
    } cases[] = {
        {"Total connections", 3000, "corvane_connections_total"},
        {"Queries processed", 3001, "corvane_queries_processed_total"},
        {"Connections refused", 3002, "corvane_connections_refused_total"},
        {"Bytes sent total", 7, "corvane_bytes_sent_total"},
        {"  Odd -- name (v2)! ", 8, "corvane_odd_name_v2_total"},
        {"Total", 9, "corvane_counter_9_total"},
        {"", 10, "corvane_counter_10_total"},
        {"\xc3\xa9t\xc3\xa9", 11, "corvane_t_total"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host_metric_name(c.name, c.id), c.metric) << c.name;
}

TEST(HostMetrics, AddressText)
{
    struct {
        const char *text;
        int ok, on;
        const char *address;
        int port;
    } cases[] = {
        {"9105", 1, 1, "127.0.0.1", 9105},
        {" 127.0.0.1:9105 ", 1, 1, "127.0.0.1", 9105},
        {"0.0.0.0:80", 1, 1, "0.0.0.0", 80},
        {"off", 1, 0, nullptr, 0},
        {"OFF", 1, 0, nullptr, 0},
        {"", 1, 0, nullptr, 0},
        {"0", 0, 0, nullptr, 0},
        {"65536", 0, 0, nullptr, 0},
        {"-1", 0, 0, nullptr, 0},
        {"12ab", 0, 0, nullptr, 0},
        {"localhost:9105", 0, 0, nullptr, 0},
        {"127.0.0.1:", 0, 0, nullptr, 0},
        {"::1:9105", 0, 0, nullptr, 0},
        {"99999999999999999999", 0, 0, nullptr, 0},
    };
    for (const auto &c : cases) {
        int on = -1;
        sockaddr_in where;
        char why[200] = "";
        EXPECT_EQ(host_metrics_parse(c.text, &on, &where, why, sizeof why), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(why[0], '\0') << c.text;
            continue;
        }
        EXPECT_EQ(on, c.on) << c.text;
        if (c.on) {
            char dotted[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &where.sin_addr, dotted, sizeof dotted);
            EXPECT_STREQ(dotted, c.address) << c.text;
            EXPECT_EQ(ntohs(where.sin_port), c.port) << c.text;
        }
    }
}

TEST(HostMetrics, SettingsValue)
{
    test_util::temp_dir dir("corvane-monitor");
    ASSERT_FALSE(dir.path().empty());
    std::string ini = dir.file("CORVANE.INI");
    std::ofstream(ini) << "[CorvaneH]\r\nMetrics : 1\r\nPort : 105\r\n\r\n"
                          "[ Corvane-Host ]\r\n  metrics :  127.0.0.1:9105  # the endpoint\r\n"
                          "Other : x\r\n[Else]\r\nMetrics : 3\r\n";
    std::string value;
    EXPECT_TRUE(host_ini_value(ini.c_str(), "[CorvaneH]", "Port", &value));
    EXPECT_EQ(value, "105");
    // The section's header as written may have blanks inside the brackets: the host's own
    // section is found only when written as [corvane-host], in any case.
    EXPECT_FALSE(host_ini_value(ini.c_str(), HOST_METRICS_SECTION, HOST_METRICS_KEY, &value));
    std::ofstream(ini)
        << "[CorvaneH]\nMetrics : 1\n[corvane-hostess]\nMetrics : 4\n[CORVANE-HOST]\nMetrics : 2\n"
           "  metrics :  127.0.0.1:9105  # the last one counts\n[Else]\nMetrics : 3\n";
    EXPECT_TRUE(host_ini_value(ini.c_str(), HOST_METRICS_SECTION, HOST_METRICS_KEY, &value));
    EXPECT_EQ(value, "127.0.0.1:9105");
    EXPECT_FALSE(host_ini_value(ini.c_str(), HOST_METRICS_SECTION, "Port", &value));
    EXPECT_FALSE(host_ini_value(dir.file("none").c_str(), "[CorvaneH]", "Port", &value));
}

// A stand-in for the module's exports, changed by the test while the endpoint reads it.
std::atomic<uint32_t> fake_word{CPMI_STATE_RUNNING};
std::atomic<uint32_t> fake_sessions{0};
uint32_t fake_state(int, int)
{
    return fake_word;
}
void fake_health(cpmi_health *out)
{
    out->rounds = 1;
    out->listening = (fake_word & CPMI_STATE_RUNNING) == CPMI_STATE_RUNNING;
    out->sessions = fake_sessions;
    out->paused = 0;
}

// One request on a fresh connection: the whole answer as sent.
std::string http(int port, const std::string &request)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, (sockaddr *)&to, sizeof to) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size()) {
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
            answer.append(buf, (size_t)n);
    }
    close(fd);
    return answer;
}

TEST(HostMetrics, EndpointServesThePage)
{
    host_reset_counters();
    intptr_t stats = host_entry_stats_register("Test Server");
    host_entry_counter_register(stats, "Total connections", 3000, 0, 4, 1);
    host_entry_counter_register(stats, "Queries processed", 3001, 0, 4, 1);
    // Started again, the module registers its counters a second time: one metric, summed.
    intptr_t again = host_entry_stats_register("Test Server");
    host_entry_counter_register(again, "Queries processed", 3001, 0, 4, 1);
    for (int i = 0; i < 5; i++)
        host_entry_counter_add(stats, 3001, 1);
    host_entry_counter_add(again, 3001, 1);
    host_entry_counter_add(stats, 3000, 1);
    fake_word = CPMI_STATE_RUNNING;
    fake_sessions = 2;
    host_monitor_start(fake_state, fake_health);

    sockaddr_in where;
    memset(&where, 0, sizeof where);
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char why[200];
    ASSERT_TRUE(host_metrics_start(where, why, sizeof why)) << why;
    int port = host_metrics_port();
    ASSERT_GT(port, 0);

    // The module's state changes while the endpoint reads it (the thread checker watches).
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (uint32_t i = 0; !done; i++) {
            fake_sessions = i % 7;
            usleep(100);
        }
    });
    for (int i = 0; i < 20; i++)
        EXPECT_NE(http(port, "GET /metrics HTTP/1.0\r\n\r\n").find(" 200 "), std::string::npos);
    done = true;
    changer.join();

    fake_sessions = 2;
    std::string page = http(port, "GET /metrics HTTP/1.0\r\n\r\n");
    EXPECT_NE(page.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << page;
    for (const char *line :
         {"\ncorvane_queries_processed_total 6\n", "\ncorvane_connections_total 1\n",
          "\n# TYPE corvane_queries_processed_total counter\n", "\ncorvane_connections_open 2\n",
          "\ncorvane_service_state{state=\"ready\"} 1\n",
          "\ncorvane_service_state{state=\"offline\"} 0\n", "\nprocess_threads "})
        EXPECT_NE(page.find(line), std::string::npos) << line << page;
    size_t first = page.find("# TYPE corvane_queries_processed_total");
    EXPECT_EQ(page.find("# TYPE corvane_queries_processed_total", first + 1), std::string::npos);

    fake_word = CPMI_STATE_STOPPED;
    page = http(port, "GET /metrics HTTP/1.0\r\n\r\n");
    EXPECT_NE(page.find("\ncorvane_service_state{state=\"offline\"} 1\n"), std::string::npos);

    for (const char *request :
         {"GET / HTTP/1.0\r\n\r\n", "POST /metrics HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc",
          "GET /metricsx HTTP/1.0\r\n\r\n", "DELETE /metrics HTTP/1.0\r\n\r\n"})
        EXPECT_NE(http(port, request).find(" 404 "), std::string::npos) << request;
    // Headers beyond the memory a connection may use are refused, not taken in.
    std::string huge = "GET /metrics HTTP/1.0\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n";
    std::string refused = http(port, huge);
    EXPECT_EQ(refused.find(" 200 "), std::string::npos) << refused.substr(0, 100);

    // Once stopped, nothing answers and the module is not called.
    host_metrics_stop();
    host_monitor_stop();
    EXPECT_EQ(host_metrics_port(), 0);
    EXPECT_EQ(http(port, "GET /metrics HTTP/1.0\r\n\r\n"), "");
    host_service_view view;
    EXPECT_FALSE(host_monitor_view(&view));
    host_reset_counters();
}

// Clients that send a header line now and then, from the scraper's address and from others,
// more of them than the endpoint serves at once: scrapes are still answered, and every slow
// client gets an answer (408, or 503 when no slot freed), never a bare close.
TEST(HostMetrics, SlowClientsLeaveTheScrapesTheirTurn)
{
    host_reset_counters();
    fake_word = CPMI_STATE_RUNNING;
    host_monitor_start(fake_state, fake_health);
    sockaddr_in where;
    memset(&where, 0, sizeof where);
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char why[200];
    ASSERT_TRUE(host_metrics_start(where, why, sizeof why)) << why;
    int port = host_metrics_port();
    std::vector<std::unique_ptr<dripping_client>> slow;
    for (int i = 0; i < 24; i++)
        slow.push_back(
            std::make_unique<dripping_client>(port, i % 2 ? "127.0.0.1" : "127.0.0.2", 1000));
    usleep(300000);
    for (int i = 0; i < 3; i++) {
        std::string page = http(port, "GET /metrics HTTP/1.0\r\n\r\n");
        EXPECT_NE(page.find(" 200 "), std::string::npos) << i << ": " << page.substr(0, 100);
    }
    for (auto &c : slow) {
        c->join();
        EXPECT_TRUE(c->connected());
        EXPECT_EQ(c->answer().compare(0, 13, "HTTP/1.1 408 "), 0) << c->answer();
    }
    // A whole head that names more query arguments than are taken is answered, not dropped.
    std::string many = "GET /metrics?x";
    for (int i = 0; i < 600; i++)
        many += "&a";
    EXPECT_NE(http(port, many + " HTTP/1.0\r\n\r\n").find(" 400 "), std::string::npos);
    host_metrics_stop();
    host_monitor_stop();
}

TEST(HostMetrics, TakenPortIsNamed)
{
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where;
    memset(&where, 0, sizeof where);
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, (sockaddr *)&where, sizeof where), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t size = sizeof where;
    getsockname(holder, (sockaddr *)&where, &size);
    char why[200] = "";
    EXPECT_FALSE(host_metrics_start(where, why, sizeof why));
    std::string expected = "bind to 127.0.0.1:" + std::to_string(ntohs(where.sin_port)) +
                           " failed: address is already in use";
    EXPECT_NE(std::string(why).find(expected), std::string::npos) << why;
    close(holder);
}

} // namespace
