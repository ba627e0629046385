// The host as a service manager runs it: start that fails when the port is taken, SIGHUP,
// readiness messages, problems with the log files told once, and --check.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace {

using lines = std::vector<std::string>;

// A query for smith that returns the name matches this one record, so a served reply has three
// lines: the 102 line, one field line and the 200 line. The tests that expect a size of 3 depend
// on the book holding a single match.
const std::vector<person> people = {
    {"Alice Smith", "Research", "North Hall", "", "555-0100", "", "", "alice@example.org"},
};

// The extra text goes after the last setting as it stands, so each line in it must end with its
// own newline. The book is given by a relative name, and the tests write it into the directory
// that holds CORVANE.INI.
std::string settings(int port, const std::string &extra = "")
{
    return "[CorvaneH]\nInterface : 127.0.0.1\nPort : " + std::to_string(port) +
           "\nAddressbook : people.abk\n" + extra;
}

// The search goes on one character after the start of the last match, so overlapping matches count
// as well: "aa" is found twice in "aaa".
int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// Runs a program of the build with arguments; its exit status and what it printed.
int run_program(const std::string &command, std::string *output)
{
    // The shell joins stderr to stdout, so error messages and normal output can be searched in one
    // string.
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[512];
    output->clear();
    while (fgets(buffer, sizeof buffer, pipe))
        *output += buffer;
    // pclose waits for the command and returns a wait status, not an exit code. The result is -1
    // when there was no normal exit, a value that none of the tables below expects.
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets its own directory, port and host. The host is created by the test or by start(),
// because its settings, environment and arguments have to be in place before it runs. Members are
// destroyed in reverse order, so the host goes before the directory it works in.
class DaemonHost : public ::testing::Test {
  protected:
    // Separate from start() for tests that must set an environment variable or an argument, or
    // occupy the port, between writing the settings and starting the host.
    void write(const std::string &extra)
    {
        write_address_book(dir.file("people.abk"), people);
        dir.write("CORVANE.INI", settings(port, extra));
    }
    void start(const std::string &extra)
    {
        write(extra);
        host = std::make_unique<host_process>(dir.path());
        // A failed ASSERT leaves only this function, not the test that called it.
        ASSERT_TRUE(host->start(port)) << host->output();
    }
    // One client's whole visit: the reply to a query, then QUIT.
    lines ask(const std::string &query = "query smith return name")
    {
        ph_client client(port);
        client.send_line(query);
        lines reply = client.reply();
        // A 510 line is the whole answer to a refused client, so there is no session to end with
        // quit.
        if (!reply.empty() && reply[0].rfind("510:", 0) == 0)
            return reply;
        // The answer to quit is read but dropped; the caller gets the reply to its query.
        client.send_line("quit");
        client.reply();
        return reply;
    }
    temp_dir dir;
    std::unique_ptr<host_process> host;
    int port = free_port();
};

TEST_F(DaemonHost, PortTakenAtStartEndsTheHostWithTheReason)
{
    int other = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(other, (sockaddr *)&a, sizeof a), 0);
    listen(other, 1);
    write("");
    host = std::make_unique<host_process>(dir.path());
    host->start(port, 300);
    ASSERT_TRUE(host->wait_output("cannot serve:", 15000)) << host->output();
    int status = host->stop();
    close(other);
    ASSERT_TRUE(WIFEXITED(status)) << host->output();
    EXPECT_EQ(WEXITSTATUS(status), 1) << host->output();
    EXPECT_NE(host->output().find("corvane-host: cannot serve: bind to 127.0.0.1:" +
                                  std::to_string(port) + " failed: address is already in use"),
              std::string::npos)
        << host->output();
    EXPECT_EQ(host->output().find("serving"), std::string::npos) << host->output();
}

// Linux would bind the broadcast address that inet_addr makes of a name, and serve nobody.
TEST_F(DaemonHost, InterfaceThatIsNotAnAddressEndsTheHost)
{
    write("Interface : localhost\n");
    host = std::make_unique<host_process>(dir.path());
    host->start(port, 300);
    ASSERT_TRUE(host->wait_output("cannot serve:", 15000)) << host->output();
    int status = host->stop();
    ASSERT_TRUE(WIFEXITED(status)) << host->output();
    EXPECT_EQ(WEXITSTATUS(status), 1) << host->output();
    EXPECT_NE(host->output().find("Listener stopped: bind to 255.255.255.255:"), std::string::npos)
        << host->output();
    EXPECT_EQ(host->output().find("serving"), std::string::npos) << host->output();
}

TEST_F(DaemonHost, SighupReadsTheSettingsAgainWithTheWindowToo)
{
    write("");
    host = std::make_unique<host_process>(dir.path());
    // Environment and arguments are set before start(), since a running process would not see
    // them.
    host->set_env("CORVANE_DISPLAY=headless");
    host->add_arg("--gui");
    ASSERT_TRUE(host->start(port)) << host->output();
    ASSERT_EQ(ask().size(), 3u) << host->output();
    // The refused address is the one ask() connects from, so the same call that was answered
    // before must now get the 510 line.
    dir.write("CORVANE.INI", settings(port, "Refuse : 127.0.0.1\n"));
    host->signal(SIGHUP);
    // A signal is handled at some later moment; waiting for the message makes sure the next client
    // meets the new settings.
    ASSERT_TRUE(host->wait_output("SIGHUP received; CORVANE.INI read again")) << host->output();
    EXPECT_EQ(ask(), lines{"510:Connection not permitted from this address"});
    // stop() returns a wait status, and 0 there means a normal exit with code 0.
    EXPECT_EQ(host->stop(), 0) << host->output();
}

// Stops, starts and reloads keep coming while the window closes: the module is shut down and
// unloaded only after the thread that takes them has ended, and the host ends as usual.
TEST_F(DaemonHost, SignalsDuringTheWindowsCloseNeverMeetTheUnload)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        port = free_port();
        write("");
        host = std::make_unique<host_process>(dir.path());
        host->set_env("CORVANE_DISPLAY=headless");
        host->add_arg("--gui");
        ASSERT_TRUE(host->start(port)) << host->output();
        std::atomic<bool> storming{true};
        std::thread storm([&] {
            const int kinds[] = {SIGHUP, SIGUSR1, SIGUSR2};
            for (int i = 0; storming; ++i) {
                host->signal(kinds[i % 3]);
                usleep(2000);
            }
        });
        ASSERT_TRUE(host->wait_output("SIGHUP received")) << host->output();
        host->signal(SIGTERM);
        ASSERT_TRUE(host->wait_output("corvane-host: shutting down", 15000)) << host->output();
        int status = host->stop();
        storming = false;
        storm.join();
        ASSERT_TRUE(WIFEXITED(status)) << host->output();
        EXPECT_EQ(WEXITSTATUS(status), 0) << host->output();
        host.reset();
    }
}

TEST_F(DaemonHost, SighupReadsTheSettingsAgainAndKeepsServing)
{
    start("Logfile : activity.log\n");
    ASSERT_EQ(ask().size(), 3u) << host->output(); // a match and the final line
    // As logrotate does: the log is moved away, and the next line starts a new one.
    ASSERT_EQ(rename(dir.file("activity.log").c_str(), dir.file("activity.log.1").c_str()), 0);
    dir.write("CORVANE.INI", settings(port, "Logfile : activity.log\nRefuse : 127.0.0.1\n"));
    host->signal(SIGHUP);
    ASSERT_TRUE(host->wait_output("SIGHUP received; CORVANE.INI read again")) << host->output();
    EXPECT_EQ(ask(), lines{"510:Connection not permitted from this address"});
    // The earlier log was renamed, so an address found under this name was written to a newly
    // created file.
    EXPECT_NE(dir.read("activity.log").find("127.0.0.1"), std::string::npos);
    // A file that cannot be read leaves the settings as they were.
    unlink(dir.file("CORVANE.INI").c_str());
    host->signal(SIGHUP);
    // This text differs from the message of the first reload, which is still in the output and
    // could otherwise satisfy the wait.
    ASSERT_TRUE(host->wait_output("could not be read again")) << host->output();
    // The refusal came with the first reload, so getting it again shows that the failed one did
    // not fall back to other settings.
    EXPECT_EQ(ask(), lines{"510:Connection not permitted from this address"});
    int status = host->stop();
    ASSERT_TRUE(WIFEXITED(status)) << host->output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << host->output();
}

// A reload builds the new settings aside: clients querying while SIGHUPs come back to back on
// an unchanged file never meet a missing book (a false 508), a missing log file or transcripts
// turned off for an instant.
TEST_F(DaemonHost, SighupsUnderLoadNeverBlankTheSettings)
{
    ASSERT_EQ(mkdir(dir.file("tr").c_str(), 0755), 0);
    start("Logfile : activity.log\nSession_logging : tr\nSession_logmode : 1\n");
    auto transcript_count = [&] {
        int n = 0;
        if (DIR *listing = opendir(dir.file("tr").c_str())) {
            while (dirent *entry = readdir(listing))
                n += entry->d_name[0] != '.';
            closedir(listing);
        }
        return n;
    };
    auto logged = [&] { return count_of(dir.read("activity.log"), "Connection from 127.0.0.1"); };
    // The start's own probe of the port is a session too: counted once it has ended.
    ASSERT_EQ(ask().size(), 3u) << host->output();
    for (int waited = 0; logged() < 2 || transcript_count() < 2; waited++) {
        ASSERT_LT(waited, 5000) << dir.read("activity.log");
        usleep(1000);
    }
    const int logged_before = logged(), transcripts_before = transcript_count();
    const int clients = 6;
    std::atomic<bool> done{false};
    std::atomic<int> visits{0}, wrong{0};
    std::vector<std::string> wrong_replies(clients);
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; t++)
        threads.emplace_back([&, t] {
            while (!done) {
                lines reply = ask();
                visits++;
                if (reply.size() != 3 || reply[0].rfind("102:", 0) != 0 || reply[2] != "200:OK.") {
                    wrong++;
                    wrong_replies[t] = reply.empty() ? "(nothing)" : reply[0];
                }
            }
        });
    const int reloads = 100;
    for (int i = 1; i <= reloads; i++) {
        host->signal(SIGHUP);
        // Each SIGHUP is taken before the next is sent, so none is merged with another.
        for (int waited = 0; count_of(host->output(), "CORVANE.INI read again") < i; waited++) {
            ASSERT_LT(waited, 5000) << host->output();
            usleep(1000);
        }
    }
    done = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0) << [&] {
        std::string all;
        for (const std::string &r : wrong_replies)
            all += r + "\n";
        return all;
    }();
    EXPECT_GT(visits.load(), clients);
    EXPECT_EQ(host->stop(), 0) << host->output();
    // Every session wrote its transcript and its line of the activity log.
    EXPECT_EQ(transcript_count() - transcripts_before, visits.load());
    EXPECT_EQ(logged() - logged_before, visits.load());
}

TEST_F(DaemonHost, ServiceManagerHearsReadyReloadingAndStopping)
{
    std::string path = dir.file("notify");
    int manager = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(manager, (sockaddr *)&address, sizeof address), 0);
    // The state changes in order; the status line the host sends every few seconds between
    // them is not one.
    auto next = [&]() {
        for (;;) {
            pollfd p = {manager, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1)
                return std::string("(nothing)");
            char text[256];
            ssize_t n = recv(manager, text, sizeof text, 0);
            std::string message(text, n > 0 ? (size_t)n : 0);
            if (message.rfind("STATUS=", 0) != 0)
                return message;
        }
    };
    write("");
    host = std::make_unique<host_process>(dir.path());
    host->set_env("NOTIFY_SOCKET=" + path);
    ASSERT_TRUE(host->start(port)) << host->output();
    EXPECT_EQ(next(), "READY=1");
    host->signal(SIGHUP);
    EXPECT_EQ(next(), "RELOADING=1");
    EXPECT_EQ(next(), "READY=1");
    EXPECT_EQ(host->stop(), 0);
    EXPECT_EQ(next(), "STOPPING=1");
    close(manager);
}

// The service manager's side of the notify socket: every message with the time it came, read
// on a thread of its own while the test does other things.
class notify_manager {
  public:
    explicit notify_manager(const std::string &path)
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bound_ = bind(fd_, (sockaddr *)&address, sizeof address) == 0;
        reader_ = std::thread([this] {
            while (!done_) {
                pollfd p = {fd_, POLLIN, 0};
                if (poll(&p, 1, 100) != 1)
                    continue;
                char text[512];
                ssize_t n = recv(fd_, text, sizeof text, 0);
                if (n <= 0)
                    continue;
                std::lock_guard<std::mutex> guard(lock_);
                heard_.push_back({now_ms(), std::string(text, (size_t)n)});
            }
        });
    }
    ~notify_manager()
    {
        done_ = true;
        reader_.join();
        close(fd_);
    }
    bool bound() const { return bound_; }
    // The times of the messages that begin with prefix, since the time since_ms.
    std::vector<long long> times(const std::string &prefix, long long since_ms = 0)
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<long long> found;
        for (const auto &message : heard_)
            if (message.first >= since_ms && message.second.rfind(prefix, 0) == 0)
                found.push_back(message.first);
        return found;
    }
    // Waits until count such messages came since since_ms; false after a minute.
    bool wait_for(const std::string &prefix, size_t count, long long since_ms = 0)
    {
        for (int i = 0; i < 600 && times(prefix, since_ms).size() < count; ++i)
            usleep(100000);
        return times(prefix, since_ms).size() >= count;
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> done_{false};
    std::mutex lock_;
    std::vector<std::pair<long long, std::string>> heard_;
    std::thread reader_;
};

// More clients than descriptors (a limit of 256, 300 connections held): the manager goes on
// hearing the status and the watchdog in time, a new client is closed at once instead of
// waiting unanswered in the queue, and once the connections go new clients are served again.
TEST_F(DaemonHost, OutOfDescriptorsThePingsGoOnAndNewClientsAreClosed)
{
    const int held_count = 300;
    if (!raise_descriptor_limit(held_count + 100))
        GTEST_SKIP() << "this process cannot open " << held_count << " connections";
    notify_manager manager(dir.file("notify"));
    ASSERT_TRUE(manager.bound());
    const long long watchdog_ms = 4000;
    write("Timeout : 120\n");
    host = std::make_unique<host_process>(dir.path());
    host->set_env("NOTIFY_SOCKET=" + dir.file("notify"));
    host->set_env("WATCHDOG_USEC=" + std::to_string(watchdog_ms * 1000));
    host->set_descriptor_limit(256);
    ASSERT_TRUE(host->start(port)) << host->output();
    ASSERT_TRUE(manager.wait_for("READY=1", 1)) << host->output();

    std::vector<std::unique_ptr<ph_client>> held;
    for (int i = 0; i < held_count; ++i)
        held.push_back(std::make_unique<ph_client>(port));
    ASSERT_TRUE(host->wait_output("Accept failed: too many open files", 60000)) << host->output();
    long long out_at = now_ms();

    ph_client late(port);
    ASSERT_TRUE(late.connected());
    long long asked = now_ms();
    EXPECT_TRUE(late.closed_by_peer(5000)) << "a client beyond the limit waits unanswered";
    EXPECT_LT(now_ms() - asked, 3000) << "closed, but only after a while";

    // Three pings while the descriptors are gone, none of them later than the manager allows.
    ASSERT_TRUE(manager.wait_for("WATCHDOG=1", 3, out_at)) << host->output();
    ASSERT_TRUE(manager.wait_for("STATUS=Ready: ", 1, out_at)) << host->output();
    std::vector<long long> pings = manager.times("WATCHDOG=1");
    for (size_t i = 1; i < pings.size(); ++i)
        EXPECT_LT(pings[i] - pings[i - 1], watchdog_ms) << "ping " << i;

    held.clear();
    bool served = false;
    for (int i = 0; i < 600 && !served; ++i) {
        served = ask().size() == 3u;
        if (!served)
            usleep(100000);
    }
    EXPECT_TRUE(served) << host->output();
    EXPECT_EQ(host->stop(), 0) << host->output();
}

// SIGTERM drains: the port closes at once, a reply under way when the signal came arrives
// whole, a client connected before it is served its next command, and the host ends once both
// have quit. A second SIGTERM cuts what is left.
TEST_F(DaemonHost, SigtermLetsTheSessionsInProgressFinish)
{
    std::vector<person> many;
    for (int i = 0; i < 20000; ++i)
        many.push_back({"Person Smith " + std::to_string(i), "Research", std::string(60, 'a'), "",
                        "555-0100", "", std::string(60, 'o'), "p@example.org"});
    write_address_book(dir.file("people.abk"), many);
    dir.write("CORVANE.INI", settings(port));
    host = std::make_unique<host_process>(dir.path());
    ASSERT_TRUE(host->start(port)) << host->output();

    ph_client reading(port), waiting(port);
    reading.send_line("query smith return all");
    std::string first;
    ASSERT_TRUE(reading.read_line(&first, 30000)); // the reply is under way
    ASSERT_TRUE(waiting.send_line("fields name"));
    ASSERT_FALSE(waiting.reply().empty());
    host->signal(SIGTERM);
    ASSERT_TRUE(host->wait_output("draining: the port is closed; 2 sessions")) << host->output();
    EXPECT_TRUE(wait_port(port, false, 10000)) << "the port stays open while draining";

    lines rest = reading.reply(30000);
    ASSERT_FALSE(rest.empty()) << host->output();
    EXPECT_EQ(rest.back().rfind("200:", 0), 0u) << rest.back();
    ASSERT_GE(rest.size(), 2u);
    EXPECT_EQ(rest[rest.size() - 2].rfind("-200:20000:", 0), 0u) << rest[rest.size() - 2];
    reading.send_line("quit");
    EXPECT_FALSE(reading.reply().empty());
    waiting.send_line("query smith return name");
    EXPECT_FALSE(waiting.reply().empty()) << "a session open at the signal is served";
    waiting.send_line("quit");
    waiting.reply();
    ASSERT_TRUE(host->wait_output("drained: every session has ended", 15000)) << host->output();
    int status = host->stop();
    ASSERT_TRUE(WIFEXITED(status)) << host->output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << host->output();

    // An idle client holds the drain only until a second SIGTERM.
    host = std::make_unique<host_process>(dir.path());
    ASSERT_TRUE(host->start(port)) << host->output();
    ph_client idle(port);
    ASSERT_TRUE(idle.send_line("fields name"));
    ASSERT_FALSE(idle.reply().empty());
    host->signal(SIGTERM);
    ASSERT_TRUE(host->wait_output("draining: the port is closed; 1 session")) << host->output();
    host->signal(SIGTERM);
    ASSERT_TRUE(host->wait_output("SIGTERM received again")) << host->output();
    EXPECT_TRUE(idle.closed_by_peer(15000));
    EXPECT_EQ(host->stop(), 0) << host->output();
}

// With the window the manager hears the status line and the watchdog as without it, and a
// stop asked for (here by SIGUSR1) is still fed.
TEST_F(DaemonHost, WithTheWindowTheManagerHearsTheStatusAndTheWatchdog)
{
    notify_manager manager(dir.file("notify"));
    ASSERT_TRUE(manager.bound());
    write("");
    host = std::make_unique<host_process>(dir.path());
    host->set_env("CORVANE_DISPLAY=headless");
    host->add_arg("--gui");
    host->set_env("NOTIFY_SOCKET=" + dir.file("notify"));
    host->set_env("WATCHDOG_USEC=2000000");
    ASSERT_TRUE(host->start(port)) << host->output();
    ASSERT_TRUE(manager.wait_for("READY=1", 1)) << host->output();
    EXPECT_TRUE(manager.wait_for("STATUS=Ready: 0 connections", 1)) << host->output();
    EXPECT_TRUE(manager.wait_for("WATCHDOG=1", 2)) << host->output();
    host->signal(SIGUSR1);
    ASSERT_TRUE(host->wait_output("stop requested")) << host->output();
    long long stopped = now_ms();
    EXPECT_TRUE(manager.wait_for("STATUS=Offline", 1, stopped)) << host->output();
    EXPECT_TRUE(manager.wait_for("WATCHDOG=1", 2, stopped)) << host->output();
    EXPECT_EQ(host->stop(), 0) << host->output();
    EXPECT_TRUE(manager.wait_for("STOPPING=1", 1)) << host->output();
}

// Of a stop and a start in quick succession the last decides. Sent back to back they reach the
// host together; sent once the host has told the first, the second comes while the first is
// still under way. A start binds with the settings in force by then.
TEST_F(DaemonHost, TheLastOfAStopAndAStartDecides)
{
    const struct order_case {
        const char *name;
        bool running; // the service as the signals come; a SIGHUP has moved it to a new port
        int first, second;
        bool apart;   // the second is sent once the host has told the first
        bool serving; // the service at the end
    } cases[] = {
        {"stop and start together", true, SIGUSR1, SIGUSR2, false, true},
        {"start while stopping", true, SIGUSR1, SIGUSR2, true, true},
        {"start and stop together", false, SIGUSR2, SIGUSR1, false, false},
        {"stop while starting", false, SIGUSR2, SIGUSR1, true, false},
    };
    for (const order_case &c : cases) {
        SCOPED_TRACE(c.name);
        port = free_port();
        start("");
        int old_port = port;
        if (c.running) {
            port = free_port();
            dir.write("CORVANE.INI", settings(port));
            host->signal(SIGHUP);
            ASSERT_TRUE(host->wait_output("CORVANE.INI read again")) << host->output();
        } else {
            host->signal(SIGUSR1);
            ASSERT_TRUE(wait_port(port, false, 10000)) << host->output();
        }
        int told = count_of(host->output(), " requested; ");
        auto told_more = [&](int more) {
            for (int i = 0; i < 500 && count_of(host->output(), " requested; ") < told + more; ++i)
                usleep(10000);
            return count_of(host->output(), " requested; ") == told + more;
        };
        host->signal(c.first);
        if (c.apart) {
            ASSERT_TRUE(told_more(1)) << host->output();
        }
        host->signal(c.second);
        ASSERT_TRUE(told_more(2)) << host->output();
        if (c.serving) {
            EXPECT_TRUE(wait_port(port, true, 10000)) << host->output();
            EXPECT_TRUE(wait_port(old_port, false, 10000)) << host->output();
            EXPECT_EQ(ask().size(), 3u) << host->output();
        } else {
            EXPECT_TRUE(wait_port(port, false, 10000)) << host->output();
            // One more stop reports the state it found: stopped, with no session.
            host->signal(SIGUSR1);
            ASSERT_TRUE(told_more(3)) << host->output();
            EXPECT_NE(host->output().find("stop requested; state word was 0x10042\n",
                                          host->output().rfind(" requested; ") - 4),
                      std::string::npos)
                << host->output();
        }
        EXPECT_EQ(host->stop(), 0) << host->output();
        host.reset();
    }
}

// A log or transcript place that cannot be written is told once, and again only after it was
// written in between.
TEST_F(DaemonHost, UnwritableLogsAreToldOncePerFailure)
{
    struct place {
        const char *settings;
        const char *told;
        std::string directory;
    } places[] = {
        {"Logfile : logs/activity.log\n", "Activity log ", "logs"},
        {"Session_Logging : transcripts\nSession_Logmode : 1\n", "Transcript ", "transcripts"},
    };
    for (const place &p : places) {
        SCOPED_TRACE(p.settings);
        std::string where = dir.file(p.directory);
        start(p.settings);
        ask();
        ask();
        ASSERT_TRUE(host->wait_output(std::string(p.told))) << host->output();
        EXPECT_EQ(count_of(host->output(), p.told), 1) << host->output();
        EXPECT_NE(host->output().find("cannot be written: No such file or directory"),
                  std::string::npos)
            << host->output();
        ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
        ask();
        // Written in between: wait for the whole session there (a transcript's last line comes
        // after the client has its reply, once its connection closes).
        const std::string whole = p.directory == "transcripts" ? "Connection closed" : "Connection";
        auto written = [&] {
            std::string all;
            if (DIR *d = opendir(where.c_str())) {
                while (dirent *e = readdir(d))
                    if (e->d_name[0] != '.')
                        all += test_util::read_file(where + "/" + e->d_name);
                closedir(d);
            }
            return all.find(whole) != std::string::npos;
        };
        for (int i = 0; i < 1000 && !written(); ++i)
            usleep(10000);
        ASSERT_TRUE(written()) << host->output();
        ASSERT_EQ(system(("rm -rf " + where).c_str()), 0);
        ask();
        ask();
        EXPECT_TRUE(host->wait_output(std::string(p.told))) << host->output();
        usleep(300000);
        EXPECT_EQ(count_of(host->output(), p.told), 2) << host->output();
        EXPECT_EQ(host->stop(), 0);
        host.reset();
    }
}

// A FIFO nobody reads in the log's place once held the service for good: clients are served,
// the log is told once, and --check names it.
TEST_F(DaemonHost, LogThatIsAFifoNeitherHoldsTheServiceNorPassesTheCheck)
{
    ASSERT_EQ(mkfifo(dir.file("activity.log").c_str(), 0600), 0);
    start("Logfile : activity.log\n");
    EXPECT_EQ(ask().size(), 3u) << host->output();
    EXPECT_EQ(ask().size(), 3u) << host->output();
    EXPECT_EQ(count_of(host->output(), "cannot be written: not a regular file"), 1)
        << host->output();
    EXPECT_EQ(host->stop(), 0) << host->output();
    std::string output;
    EXPECT_EQ(run_program(bin_dir() + "/corvane-host --check --settings=" + dir.path() +
                              (geteuid() == 0 ? " --user root" : ""),
                          &output),
              1);
    EXPECT_NE(output.find("activity.log is not a regular file (a FIFO)"), std::string::npos)
        << output;
}

// Started as root with --user, the host serves as that user with the bind right alone.
TEST_F(DaemonHost, UserOptionNeverServesAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    write("");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(dir.file("host.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        std::string program = bin_dir() + "/corvane-host";
        execl(program.c_str(), program.c_str(), "--user", "nobody", "--settings",
              dir.path().c_str(), (char *)nullptr);
        _exit(127);
    }
    ASSERT_TRUE(wait_port(port, true, 10000)) << dir.read("host.out");
    std::string status = test_util::read_file("/proc/" + std::to_string(pid) + "/status");
    EXPECT_NE(status.find("Uid:\t65534\t65534\t65534\t65534"), std::string::npos) << status;
    EXPECT_NE(status.find("CapEff:\t0000000000000400"), std::string::npos) << status;
    // Nothing it runs can gain more: the bounding set holds the bind right alone.
    EXPECT_NE(status.find("CapBnd:\t0000000000000400"), std::string::npos) << status;
    EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
    EXPECT_EQ(ask().size(), 3u);
    kill(pid, SIGTERM);
    int exit_status = 0;
    waitpid(pid, &exit_status, 0);
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << dir.read("host.out");
}

TEST(DaemonCheck, ReportsEveryProblemWithoutServing)
{
    struct check_case {
        const char *name;
        std::string extra;
        bool book;
        int status;
        std::vector<std::string> told;
    } cases[] = {
        {"sound", "Logfile : activity.log\n", true, 0, {"no problem found; serving would work"}},
        {"no book", "", false, 1, {"the address book ", "cannot be read: No such file"}},
        {"unknown keyword", "Frobnicate : 1\n", true, 1, {"unknown keyword 'Frobnicate'"}},
        {"log directory",
         "Logfile : missing/activity.log\n",
         true,
         1,
         {"the log file's directory ", "cannot be written"}},
        {"transcripts", "Session_Logging : missing\n", true, 1, {"the transcript directory "}},
        {"motd", "MOTD : none.txt\n", true, 1, {"the MOTD "}},
        {"loopback refused",
         "Allow : 10.0.0.0\nRefuse : 0.0.0.0\n",
         true,
         1,
         {"refuse every client that can reach the loopback Interface"}},
        {"loopback allowed", "Allow : 127.0.0.1\nRefuse : 0.0.0.0\n", true, 0, {"no problem"}},
        // 127.0.0.2 reaches the loopback Interface too, and is served.
        {"loopback neighbour allowed",
         "Allow : 127.0.0.2\nRefuse : 127.0.0.0\n",
         true,
         0,
         {"no problem"}},
        {"loopback refused but for another network",
         "Allow : 10.0.0.2\nRefuse : 127.0.0.0\n",
         true,
         1,
         {"refuse every client that can reach the loopback Interface"}},
        {"prefix taken", "Allow : 127.0.0.0/8\nRefuse : 0.0.0.0/32\n", true, 0, {"no problem"}},
        {"rule not an address",
         "Refuse : 10.0.0.0/12\n",
         true,
         1,
         {"Refuse '10.0.0.0/12' in CORVANE.INI line 5 has a prefix length"}},
        {"interface not an address",
         "Interface : localhost\n",
         true,
         1,
         {"Interface 'localhost' in CORVANE.INI line 5 is not an address"}},
        {"log is a directory",
         "Logfile : /tmp\n",
         true,
         1,
         {"the log file /tmp is not a regular file (a directory)"}},
        {"never cut",
         "Timeout : -1\n",
         true,
         0,
         {"warning: Timeout -1 lets a silent client stay 49 days", "no problem found"}},
        {"cut at once",
         "Timeout : 0\n",
         true,
         0,
         {"warning: Timeout 0 cuts a client that is silent for a second", "no problem found"}},
        {"proxy named",
         "Proxy : 10.0.0.5\nProxy : 10.1.0.0/16\n",
         true,
         0,
         {"check: Proxy 10.0.0.5 trusts 10.0.0.5 only to name the client",
          "check: Proxy 10.1.0.0/16 trusts 10.1.0.0 to 10.1.255.255 (65536 addresses)",
          "no problem"}},
        {"proxy not an address",
         "Proxy : balancer.example\n",
         true,
         1,
         {"Proxy 'balancer.example' in CORVANE.INI line 5 is not an address of four decimal "
          "parts; it is ignored."}},
        {"proxy with trailing text",
         "Proxy : 127.0.0.5 127.0.0.6\n",
         true,
         1,
         {"Proxy '127.0.0.5 127.0.0.6' in CORVANE.INI line 5 has trailing text; 127.0.0.5 is "
          "used.",
          "Proxy 127.0.0.5 trusts 127.0.0.5 only"}},
        {"rule read as another address",
         "Refuse : 127.0.0.010\n",
         true,
         1,
         {"Refuse '127.0.0.010' in CORVANE.INI line 5 is read as 127.0.0.8"}},
        {"unknown keyword of the host",
         "[corvane-host]\nMetric : 9105\n",
         true,
         1,
         {"unknown keyword 'Metric' in CORVANE.INI [corvane-host] line 6; it is ignored"}},
        {"rule with three parts",
         "Refuse : 127.0.9\n",
         true,
         1,
         {"Refuse '127.0.9' in CORVANE.INI line 5 is read as 127.0.0.9"}},
    };
    for (const check_case &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        int port = free_port();
        dir.write("CORVANE.INI", settings(port, c.extra));
        if (c.book)
            write_address_book(dir.file("people.abk"), people);
        std::string output;
        // As root the check would take on the package's user, who cannot enter this directory.
        int status = run_program(bin_dir() + "/corvane-host --check --settings=" + dir.path() +
                                     (geteuid() == 0 ? " --user root" : ""),
                                 &output);
        EXPECT_EQ(status, c.status) << output;
        for (const std::string &part : c.told)
            EXPECT_NE(output.find(part), std::string::npos) << part << "\n" << output;
        EXPECT_EQ(output.find("serving ("), std::string::npos) << output;
        EXPECT_FALSE(port_open(port));
    }
}

// The page of the metrics endpoint at 127.0.0.1:port, or "" when nothing answers.
std::string metrics_page(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string page;
    if (connect(fd, (sockaddr *)&a, sizeof a) == 0) {
        const char request[] = "GET /metrics HTTP/1.0\r\n\r\n";
        if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == (ssize_t)(sizeof request - 1)) {
            char buffer[4096];
            for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
                page.append(buffer, (size_t)n);
        }
    }
    close(fd);
    return page;
}

// One corpus of settings files, each read by the module as it serves, by --check and by the
// metrics endpoint: what the module does with a client, the check says, and the endpoint shows.
TEST(DaemonCheck, AgreesWithTheModuleOnEveryFile)
{
    enum outcome { SERVED, REFUSED, NO_BOOK };
    const std::string listen = "Interface : 127.0.0.1\nPort : {port}\n";
    const std::string book = "Addressbook : people.abk\n";
    // The old --check read 511 characters at a time: this comment's last 16 were a line of their
    // own to it, while the module reads 179 characters of a line and the rest is comment.
    const std::string long_comment = "# " + std::string(509, 'c') + "Refuse : 0.0.0.0";
    const struct corpus_case {
        const char *name;
        std::string ini;
        outcome expected;
    } corpus[] = {
        {"plain", "[CorvaneH]\n" + listen + book, SERVED},
        {"refuses everyone", "[CorvaneH]\n" + listen + book + "Refuse : 0.0.0.0\n", REFUSED},
        {"no book", "[CorvaneH]\n" + listen, NO_BOOK},
        {"header with a comment is no section",
         "[CorvaneH] # the service\nRefuse : 0.0.0.0\nAddressbook : none.abk\n[CorvaneH]\n" +
             listen + book,
         SERVED},
        {"long comment line", "[CorvaneH]\n" + listen + book + long_comment + "\n", SERVED},
        {"value longer than the reader keeps",
         "[CorvaneH]\n" + listen + book + "Refuse : 0.0.0.0" + std::string(120, ' ') + "x\n",
         SERVED},
        {"indented header does not end the section",
         "[CorvaneH]\n" + listen + book + " [Other]\nRefuse : 0.0.0.0\n", REFUSED},
        {"header case ignored", "[corvaneh]\n" + listen + book + "Refuse : 127.0.0.0\n", REFUSED},
        {"next section ends the reading",
         "[CorvaneH]\n" + listen + book + "[Other]\nRefuse : 0.0.0.0\n", SERVED},
        {"second section is never read",
         "[CorvaneH]\n" + listen + book + "[CorvaneH]\nRefuse : 0.0.0.0\n", SERVED},
        {"comment and quotes", "[CorvaneH]\n" + listen + "Addressbook : \"people.abk\" # book\n",
         SERVED},
        {"octal part read as it always was",
         "[CorvaneH]\n" + listen + book + "Refuse : 0177.0.0.0\n", REFUSED},
        {"later value wins", "[CorvaneH]\n" + listen + book + "Addressbook : none.abk\n", NO_BOOK},
        {"rule line longer than the reader keeps",
         "[CorvaneH]\n" + listen + book + "Refuse : 0.0.0.0" + std::string(170, ' ') + "more\n",
         REFUSED},
        {"colon only after a comment", "[CorvaneH]\n" + listen + book + "Refuse # : 0.0.0.0\n",
         SERVED},
    };
    for (const corpus_case &c : corpus) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        int port = free_port(), metrics = free_port();
        std::string ini = c.ini;
        for (size_t at; (at = ini.find("{port}")) != std::string::npos;)
            ini.replace(at, 6, std::to_string(port));
        dir.write("CORVANE.INI",
                  ini + "[corvane-host]\nMetrics : 127.0.0.1:" + std::to_string(metrics) + "\n");
        write_address_book(dir.file("people.abk"), people);
        std::string checked;
        run_program(bin_dir() + "/corvane-host --check --settings=" + dir.path() +
                        (geteuid() == 0 ? " --user root" : ""),
                    &checked);

        host_process host(dir.path());
        ASSERT_TRUE(host.start(port)) << host.output();
        outcome served;
        {
            // Gone before the stop, which would otherwise wait for its session to end.
            ph_client client(port);
            ASSERT_TRUE(client.send_line("query smith return name"));
            lines reply = client.reply();
            ASSERT_FALSE(reply.empty()) << host.output();
            served = reply[0].rfind("510:", 0) == 0   ? REFUSED
                     : reply[0].rfind("508:", 0) == 0 ? NO_BOOK
                                                      : SERVED;
            EXPECT_EQ(served, c.expected) << reply[0];
            client.send_line("QUIT");
            client.closed_by_peer();
        }
        std::string page = metrics_page(metrics);
        EXPECT_NE(page.find("corvane_connections_total"), std::string::npos) << page;
        EXPECT_EQ(host.stop(), 0) << host.output();

        EXPECT_EQ(checked.find("refuse every client") != std::string::npos, served == REFUSED)
            << checked;
        bool no_book = checked.find("no AddressBook is named") != std::string::npos ||
                       checked.find("the address book ") != std::string::npos;
        EXPECT_EQ(no_book, served == NO_BOOK) << checked;
        EXPECT_EQ(page.find("corvane_book_records 1") != std::string::npos, served != NO_BOOK)
            << page;
    }
}

// The check binds the listener's address and closes it again: what stands in the way is named.
TEST(DaemonCheck, TriesTheListenersAddress)
{
    int port = free_port();
    int other = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(other, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(other, 1), 0);
    const std::string held = std::to_string(port);
    const struct bind_case {
        std::string settings;
        int status;
        std::string told;
    } cases[] = {
        {"Interface : 127.0.0.1\nPort : " + held + "\n", 1,
         "corvane-host: check: bind to 127.0.0.1:" + held + " failed: address is already in use"},
        {"Port : " + held + "\n", 1,
         "corvane-host: check: bind to 0.0.0.0:" + held + " failed: address is already in use"},
        // An address of no interface of this machine (documentation range): the service
        // listens for it all the same, and serves once it comes up.
        {"Interface : 192.0.2.1\nPort : " + std::to_string(free_port()) + "\n", 0,
         "corvane-host: check: warning: Interface 192.0.2.1 is not an address of this machine "
         "now; the service listens for it"},
        {"Interface : 127.0.0.1\nPort : " + std::to_string(free_port()) + "\n", 0,
         "no problem found"},
    };
    for (const bind_case &c : cases) {
        SCOPED_TRACE(c.settings);
        temp_dir dir;
        write_address_book(dir.file("people.abk"), people);
        dir.write("CORVANE.INI", "[CorvaneH]\nAddressbook : people.abk\n" + c.settings);
        std::string output;
        int status = run_program(bin_dir() + "/corvane-host --check --settings=" + dir.path() +
                                     (geteuid() == 0 ? " --user root" : ""),
                                 &output);
        EXPECT_EQ(status, c.status) << output;
        EXPECT_NE(output.find(c.told), std::string::npos) << output;
    }
    close(other);
}

// "Check, then reload": while a host serves these settings, the port and the metrics address it
// holds are no problem to --check; the same ports held by anything else are.
TEST_F(DaemonHost, CheckWhileServingTellsTheServicesOwnPortsApart)
{
    int metrics = free_port();
    const std::string host_section =
        "[corvane-host]\nMetrics : 127.0.0.1:" + std::to_string(metrics) + "\n";
    start(host_section);
    const std::string as_root = geteuid() == 0 ? " --user root" : "";
    std::string output;
    EXPECT_EQ(run_program(bin_dir() + "/corvane-host --check --settings=" + dir.path() + as_root,
                          &output),
              0)
        << output;
    for (const std::string &held :
         {"check: 127.0.0.1:" + std::to_string(port),
          "check: metrics endpoint: 127.0.0.1:" + std::to_string(metrics)})
        EXPECT_NE(output.find(held + " is held by the corvane-host serving these settings"),
                  std::string::npos)
            << output;
    // Another settings directory naming the same ports.
    temp_dir other;
    write_address_book(other.file("people.abk"), people);
    other.write("CORVANE.INI", settings(port, host_section));
    EXPECT_EQ(run_program(bin_dir() + "/corvane-host --check --settings=" + other.path() + as_root,
                          &output),
              1)
        << output;
    EXPECT_NE(output.find("bind to 127.0.0.1:" + std::to_string(port) +
                          " failed: address is already in use"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("metrics endpoint: bind to 127.0.0.1:" + std::to_string(metrics) +
                          " failed: address is already in use"),
              std::string::npos)
        << output;
    EXPECT_EQ(host->stop(), 0) << host->output();
}

// As root, the check reads the files as the user that will serve: a book only root may read
// passes for root and fails for that user, and the check says whom it checked as.
TEST(DaemonCheck, ChecksAsTheUserThatWillServe)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    temp_dir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    dir.write("CORVANE.INI", settings(free_port()));
    write_address_book(dir.file("people.abk"), people);
    ASSERT_EQ(chmod(dir.file("people.abk").c_str(), 0600), 0);
    const struct user_case {
        const char *user;
        int status;
        std::vector<std::string> told;
    } cases[] = {
        {"nobody",
         1,
         {"checking as user nobody (uid 65534", "the address book ",
          "cannot be read: Permission denied"}},
        {"root", 0, {"checking as root", "no problem found"}},
    };
    for (const user_case &c : cases) {
        SCOPED_TRACE(c.user);
        std::string output;
        int status = run_program(bin_dir() + "/corvane-host --check --user " + c.user +
                                     " --settings " + dir.path(),
                                 &output);
        EXPECT_EQ(status, c.status) << output;
        for (const std::string &part : c.told)
            EXPECT_NE(output.find(part), std::string::npos) << part << "\n" << output;
    }
}

TEST(DaemonCommandLine, VersionAndOptionForms)
{
    struct line_case {
        std::string command;
        int status;
        std::string told;
    } cases[] = {
        {"corvane-host --version", 0, "corvane-host 1."},
        {"ph --version", 0, "ph 1."},
        {"abook --version", 0, "abook 1."},
        {"phbench --version", 0, "phbench 1."},
        {"corvane-host --help", 0, "See corvane-host(8)"},
        {"corvane-host --port=3", 2,
         "corvane-host: unknown option --port=3 (see corvane-host --help)"},
        {"corvane-host --settings", 2, "corvane-host: --settings needs a value"},
        {"corvane-host stray", 2, "corvane-host: unknown option stray"},
        {"corvane-host --settings=/nonexistent/place", 1, "corvane-host: "},
        {"corvane-host --check --gui", 2, "--check serves nothing"},
        {"corvane-host --grace=-1", 2, "corvane-host: --grace takes a number of seconds"},
        {"ph --port=0 smith", 2, "ph: -p needs a port number from 1 to 65535"},
        {"ph --server", 2, "ph: -s needs a host"},
        {"abook list --bogus x.abk", 2, "abook: unknown option '--bogus'"},
        {"abook import x.abk --from", 2, "abook: --from needs a value"},
        {"phbench -c", 2, "phbench: -c needs a value"},
        {"phbench --hold=-1", 2, "phbench: --hold needs a positive number"},
    };
    for (const line_case &c : cases) {
        std::string output;
        EXPECT_EQ(run_program(bin_dir() + "/" + c.command, &output), c.status) << c.command;
        EXPECT_NE(output.find(c.told), std::string::npos) << c.command << "\n" << output;
    }
}

// Written to the journal (JOURNAL_STREAM names the stream), each line begins with its priority;
// written anywhere else, nothing changes. The tools a unit runs (ph-web, abook sync) do the same.
TEST(DaemonJournal, LinesCarryTheirPriorityOnlyInTheJournal)
{
    temp_dir dir;
    write_address_book(dir.file("people.abk"), people);
    dir.write("CORVANE.INI", settings(free_port(), "Colour : blue\n"));
    struct journal_case {
        const char *name;
        const char *stream;  // what JOURNAL_STREAM names: "out" the output file, else as given
        std::string command; // a program of the build and its arguments
        std::vector<std::string> lines; // each at the start of a line of the output
    } cases[] = {
        {"check",
         "out",
         "corvane-host --check --settings " + dir.path() + (geteuid() == 0 ? " --user root" : ""),
         {"<4>Warning: unknown keyword 'Colour'", "<6>corvane-host: check: descriptor limit"}},
        {"error", "out", "corvane-host --grace=x", {"<3>corvane-host: --grace takes"}},
        {"terminal", "", "corvane-host --grace=x", {"corvane-host: --grace takes"}},
        {"another stream", "1:1", "corvane-host --grace=x", {"corvane-host: --grace takes"}},
        {"ph-web error", "out", "ph-web --no-such-option", {"<3>ph-web: "}},
        {"abook sync error", "out", "abook sync", {"<3>abook: "}},
    };
    for (const journal_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir.file("out.txt");
        std::string stream =
            std::string(c.stream) == "out" ? "$(stat -c %d:%i " + out + ")" : std::string(c.stream);
        std::string command = "sh -c ': >" + out + "; JOURNAL_STREAM=" + stream + " " + bin_dir() +
                              "/" + c.command + " >>" + out + " 2>&1'";
        std::string ignored;
        run_program(command, &ignored);
        // Built piece by piece: GCC 12's -Wrestrict misreads "..." + std::string.
        std::string text = "\n";
        text += dir.read("out.txt");
        for (const std::string &line : c.lines) {
            std::string wanted = "\n";
            wanted += line;
            EXPECT_NE(text.find(wanted), std::string::npos) << line << text;
        }
        if (std::string(c.stream) != "out") {
            EXPECT_EQ(text.find("\n<"), std::string::npos) << text;
        }
    }
}

} // namespace
