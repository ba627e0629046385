// The real module loaded into this process through the platform loader, with the host's own
// services, and the real WSOCK32.DLL, whose failure hooks make the listener's socket calls fail
// on purpose. Clients speak PH over loopback. Running in-process lets the thread checker watch
// the listener, the sessions and shutdown, and lets a test unload the module without shutting
// it down first.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_core.h"
#include "module/cpmi.h"
#include "platform/kernel/kernel.h"
#include "platform/sockets/winsock.h"
#include "service_fixture.h"
#include "support/host_services.h"

namespace {

std::mutex printed_lock;
std::string printed; // every status line of the module, as the host would print it

// A client connection whose server end is looked at while its session's history is printed:
// the client's descriptor (-1 for none) and local port, and the server's descriptor once found;
// then watched_state is 1 when the server end was still open at that moment, 2 when closed.
std::atomic<int> watched_fd{-1};
std::atomic<int> watched_port{0};
std::atomic<int> watched_server_fd{-1};
std::atomic<int> watched_state{0};

// The server's end of a client connection, a descriptor of this process (the module runs in
// it): the socket whose peer port is the client's local port; -1 when there is none. The
// client's own descriptor is left alone.
int server_side(int client_fd, int client_port)
{
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in peer = {};
        socklen_t size = sizeof peer;
        if (fd != client_fd && getpeername(fd, (sockaddr *)&peer, &size) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == client_port)
            return fd;
    }
    return -1;
}

// Run on the thread that prints, as a status line holding that text is printed (once).
std::mutex hook_lock;
std::string hook_text;
std::function<void()> hook;

void collect(const char *text, void *)
{
    std::function<void()> run;
    {
        std::lock_guard<std::mutex> guard(hook_lock);
        if (hook && strstr(text, hook_text.c_str())) {
            run = hook;
            hook = nullptr;
        }
    }
    if (run)
        run();
    int fd = watched_fd;
    if (fd >= 0 && strstr(text, "Connection from")) {
        // This runs on the session's thread. A connection that has ended in order no longer has
        // a peer name, so a server end found before is looked at by its descriptor.
        int server = watched_server_fd;
        bool open = server >= 0 ? fcntl(server, F_GETFD) != -1 : server_side(fd, watched_port) >= 0;
        watched_state = open ? 1 : 2;
    }
    std::lock_guard<std::mutex> guard(printed_lock);
    printed += text;
}

bool printed_holds(const std::string &text, int wait_ms = 5000)
{
    for (int waited = 0;; waited += 20) {
        {
            std::lock_guard<std::mutex> guard(printed_lock);
            if (printed.find(text) != std::string::npos)
                return true;
        }
        if (waited >= wait_ms)
            return false;
        usleep(20000);
    }
}

int threads_of_this_process()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Waits until the process is back to want threads (threads end just after they say so).
bool threads_settle(int want)
{
    for (int i = 0; i < 250; ++i) {
        if (threads_of_this_process() == want)
            return true;
        usleep(20000);
    }
    return false;
}

class ModuleInProcess : public ::testing::Test {
  protected:
    void SetUp() override
    {
        platform_set_debug_sink(collect, nullptr);
        {
            std::lock_guard<std::mutex> guard(printed_lock);
            printed.clear();
        }
        // The test's own reference keeps the sockets library (and its failure rules) loaded
        // across the module's loads and unloads.
        sockets = LoadLibraryA((bin_dir() + "/WSOCK32.DLL").c_str());
        ASSERT_NE(sockets, nullptr);
        inject = (wsock_inject_failure_fn)GetProcAddress(sockets, WSOCK_INJECT_FAILURE_NAME);
        clear = (wsock_clear_failures_fn)GetProcAddress(sockets, WSOCK_CLEAR_FAILURES_NAME);
        ASSERT_TRUE(inject && clear);
        // A thread made and joined first, so that helper threads that come with the first
        // thread of a process (the thread checker's) are counted in the baseline.
        std::thread([] {}).join();
        baseline_threads = threads_of_this_process();
        port = free_port();
        dir.write("CORVANE.INI",
                  "[CorvaneH]\r\nInterface : 127.0.0.1\r\nPort : " + std::to_string(port) + "\r\n");
        char error[512];
        ASSERT_TRUE(host_set_settings_directory(dir.path().c_str(), error, sizeof error)) << error;
        host_fill_services(services);
    }
    void TearDown() override
    {
        if (module)
            unload(true);
        clear();
        FreeLibrary(sockets);
        platform_set_debug_sink(nullptr, nullptr);
    }

    // Loads and initialises the module; starting it is left to the test.
    void load()
    {
        module = LoadLibraryA((bin_dir() + "/corvaneh.so").c_str());
        ASSERT_NE(module, nullptr) << platform_load_error();
        init = (cpmi_init_fn)GetProcAddress(module, "_cpmi_init");
        startup = (cpmi_startup_fn)GetProcAddress(module, "_cpmi_startup");
        state = (cpmi_state_fn)GetProcAddress(module, "_cpmi_state");
        shutdown = (cpmi_shutdown_fn)GetProcAddress(module, "_cpmi_shutdown");
        ASSERT_TRUE(init && startup && state && shutdown);
        memset(record, 0x5A, sizeof record);
        ASSERT_EQ(init("", services, record), 1) << printed;
    }
    void start_listening()
    {
        size_t sessions_before = sessions_logged();
        startup(record);
        ASSERT_TRUE(wait_port(port, true, 5000)) << printed;
        // The probe that found the port open is served as a session once the listener takes
        // it; that session ends at the probe's close, and until then it holds a library
        // reference of its own. Its history reaches the status lines as it ends.
        ASSERT_TRUE(probe_session_ended(sessions_before)) << std::hex << state(0, 0) << printed;
    }
    size_t sessions_logged()
    {
        std::lock_guard<std::mutex> guard(printed_lock);
        size_t n = 0;
        for (size_t at = printed.find("Connection from"); at != std::string::npos;
             at = printed.find("Connection from", at + 1))
            ++n;
        return n;
    }
    bool probe_session_ended(size_t sessions_before)
    {
        for (int i = 0; i < 250; ++i) {
            if (sessions_logged() > sessions_before && (state(0, 0) & CPMI_STATE_NO_SESSIONS))
                return true;
            usleep(20000);
        }
        return false;
    }
    void unload(bool shut_down_first)
    {
        if (shut_down_first) {
            EXPECT_EQ(shutdown(), 1);
        }
        EXPECT_TRUE(FreeLibrary(module));
        module = nullptr;
    }
    // The low byte of the state word: what the run switch says.
    uint32_t run_bits() { return state(0, 0) & 0xFF; }

    temp_dir dir;
    int port = 0;
    int baseline_threads = 0;
    unsigned char services[HOST_SERVICES_SIZE];
    unsigned char record[CPMI_MODULE_RECORD_SIZE];
    HMODULE sockets = nullptr, module = nullptr;
    wsock_inject_failure_fn inject = nullptr;
    wsock_clear_failures_fn clear = nullptr;
    cpmi_init_fn init = nullptr;
    cpmi_startup_fn startup = nullptr;
    cpmi_state_fn state = nullptr;
    cpmi_shutdown_fn shutdown = nullptr;
};

// A session that has been answered once, so that it is surely running.
std::unique_ptr<ph_client> open_session(int port)
{
    auto client = std::make_unique<ph_client>(port);
    client->send_line("FIELDS fax");
    std::vector<std::string> reply = client->reply();
    EXPECT_FALSE(reply.empty());
    if (!reply.empty()) {
        EXPECT_EQ(reply.back(), "200:OK");
    }
    return client;
}

TEST_F(ModuleInProcess, InitWritesOnlyTheTwoNamesOfTheRecord)
{
    load();
    unsigned char expected[CPMI_MODULE_RECORD_SIZE];
    memset(expected, 0x5A, sizeof expected);
    memcpy(expected + CPMI_RECORD_SHORT_NAME, "CorvaneH", 9);
    memcpy(expected + CPMI_RECORD_DISPLAY_NAME, "CorvaneH PH Server", 19);
    EXPECT_EQ(memcmp(record, expected, sizeof record), 0);
}

TEST_F(ModuleInProcess, StateWordDescribesTheStateBeforeTheChange)
{
    load();
    start_listening();
    EXPECT_EQ(state(0, 0xFFFF), 0x10081u); // listening, no session: "0xFFFF" only asks
    auto session = open_session(port);
    EXPECT_EQ(state(0, 0), 0x81u); // the session holds a second library reference
    EXPECT_EQ(state(1, CPMI_REQUEST_STOP), 0x81u);
    ASSERT_TRUE(wait_port(port, false, 5000));
    // Stopped, one session still running: its reference alone is below two.
    for (int i = 0; i < 100 && state(0, 0) != 0x10042u; ++i)
        usleep(20000);
    EXPECT_EQ(state(0, 0), 0x10042u);

    const struct {
        int apply, bits;
        uint32_t before; // low byte of the word returned
        uint32_t after;  // low byte of the next word
    } cases[] = {
        {1, 0x03, 0x42, 0x42},  // start, then stop
        {1, 0x05, 0x42, 0x42},  // start, then invert
        {1, 0x04, 0x42, 0x81},  // invert
        {1, 0x100, 0x81, 0x42}, // invert
        {1, 0x80, 0x42, 0x81},  // start
        {1, 0x40, 0x81, 0x42},  // stop
        {1, 0x01, 0x42, 0x81},  // start
        {0, 0x02, 0x81, 0x81},  // apply 0 only reports
        {1, 0x00, 0x81, 0x81},  // no request bit
        {1, 0x06, 0x81, 0x81},  // stop, then invert
        {1, 0x02, 0x81, 0x42},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(state(c.apply, c.bits) & 0xFF, c.before) << "bits " << c.bits;
        EXPECT_EQ(run_bits(), c.after) << "bits " << c.bits;
    }
    // The session went on through all of it.
    session->send_line("QUIT");
    EXPECT_EQ(session->reply(), std::vector<std::string>{"200:Closing connection."});
}

struct listener_failure {
    int ordinal, code;
    const char *line; // the status line printed
    bool fatal;       // the listener stops (until the next start)
};

TEST_F(ModuleInProcess, SocketFailuresOfTheListenerAreReported)
{
    // Failures of the set-up come with a start; failures of accept with a connection.
    const listener_failure cases[] = {
        {WSOCK_ORD_SOCKET, 10055,
         "Listener stopped: socket failed: insufficient internal Winsock buffers available", true},
        {WSOCK_ORD_SETSOCKOPT, 10042, "Listener stopped: setsockopt failed: ENOPROTOOPT", true},
        // The bind names the address it tried (the port is added below).
        {WSOCK_ORD_BIND, 10048, "Listener stopped: bind to 127.0.0.1:", true},
        {WSOCK_ORD_LISTEN, 10045, "Listener stopped: listen failed: operation not supported", true},
        {WSOCK_ORD_ACCEPT, 10045, "Listener stopped: accept failed: operation not supported", true},
        {WSOCK_ORD_ACCEPT, 10054,
         "Accept failed: connection aborted by remote host; still listening.", false},
        {WSOCK_ORD_ACCEPT, 10053, "Accept failed: ECONNABORTED; still listening.", false},
        {WSOCK_ORD_ACCEPT, 10055,
         "Accept failed: insufficient internal Winsock buffers available; still listening.", false},
        {WSOCK_ORD_ACCEPT, 10024, "Accept failed: too many open files; still listening.", false},
        {WSOCK_ORD_ACCEPT, 10093, "Listener stopped: accept failed: Winsock not initialised", true},
        {WSOCK_ORD_ACCEPT, 10022, "Listener stopped: accept failed: invalid argument", true},
        {WSOCK_ORD_ACCEPT, 10099, "Listener stopped: accept failed: error 10099", true},
    };
    load();
    start_listening();
    for (const listener_failure &c : cases) {
        SCOPED_TRACE(c.line);
        {
            std::lock_guard<std::mutex> guard(printed_lock);
            printed.clear();
        }
        bool at_accept = c.ordinal == WSOCK_ORD_ACCEPT;
        if (!at_accept) {
            state(1, CPMI_REQUEST_STOP);
            ASSERT_TRUE(wait_port(port, false, 5000));
        }
        inject(c.ordinal, c.code, 1, 0);
        std::unique_ptr<ph_client> client;
        if (at_accept)
            client = std::make_unique<ph_client>(port);
        else
            state(1, CPMI_REQUEST_START);
        std::string line = c.line;
        if (c.ordinal == WSOCK_ORD_BIND)
            line += std::to_string(port) + " failed: address is already in use";
        EXPECT_TRUE(printed_holds(line)) << printed;
        if (c.fatal) {
            // The state says what is true: nothing listens. A start tries again.
            for (int i = 0; i < 100 && run_bits() != 0x42; ++i)
                usleep(20000);
            EXPECT_EQ(run_bits(), 0x42u);
            if (client) {
                EXPECT_TRUE(client->closed_by_peer());
            }
            EXPECT_EQ(state(1, CPMI_REQUEST_START) & 0xFF, 0x42u);
            EXPECT_TRUE(wait_port(port, true, 5000)) << printed;
            open_session(port);
        } else {
            // The connection whose accept failed is taken at the next round and served.
            client->send_line("FIELDS fax");
            std::vector<std::string> reply = client->reply();
            EXPECT_TRUE(!reply.empty() && reply.back() == "200:OK") << printed;
            EXPECT_EQ(run_bits(), 0x81u);
        }
    }
}

// A service thread that cannot be made: startup says so with 0 and a status line, no thread of
// the module is left and nothing listens; a later startup serves.
TEST_F(ModuleInProcess, StartupWithoutAServiceThreadFails)
{
    load();
    platform_inject_alloc_failure(PLATFORM_TAG_THREAD, 1000, 0);
    int started = startup(record);
    platform_inject_alloc_failure(PLATFORM_TAG_THREAD, 0, 0);
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(printed_holds("The service cannot start: no thread for it")) << printed;
    EXPECT_TRUE(threads_settle(baseline_threads));
    EXPECT_FALSE(port_open(port));
    start_listening();
    open_session(port)->send_line("QUIT");
}

// A session closes its socket only once its entry has left the session list (its history is
// printed after the removal): a stop of all sessions in between must not meet a descriptor that
// another connection may reuse. So on every way out, the out-of-memory one included.
TEST_F(ModuleInProcess, SessionsCloseTheirSocketAfterLeavingTheList)
{
    const struct {
        const char *name;
        bool no_memory; // the session gets no connection object
        std::string sent;
        std::string reply;
    } cases[] = {
        {"no memory", true, "", ""},
        {"QUIT", false, "QUIT\r\n", "200:Closing connection.\r\n"},
        {"over-long line", false, std::string(400, 'x') + "\r\n",
         "501:Lamer break-in attempt detected - your IP has been reported.\r\n"},
        {"client leaves", false, "", ""},
    };
    load();
    start_listening();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        size_t sessions_before = sessions_logged();
        if (c.no_memory)
            platform_inject_alloc_failure(13104, 1, 0); // the session's connection object
        // The client's port is known before the connect: the session may end before the
        // connect returns.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(fd, (sockaddr *)&address, sizeof address), 0);
        ASSERT_EQ(getsockname(fd, (sockaddr *)&address, &size), 0);
        watched_state = 0;
        watched_port = address.sin_port;
        watched_fd = fd;
        address.sin_port = htons((uint16_t)port);
        ASSERT_EQ(::connect(fd, (sockaddr *)&address, sizeof address), 0);
        if (!c.no_memory) {
            for (int i = 0; i < 100 && watched_server_fd < 0; ++i) {
                watched_server_fd = server_side(fd, watched_port);
                usleep(10000);
            }
            EXPECT_GE(watched_server_fd, 0);
        }
        ::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
        if (!c.no_memory && c.reply.empty())
            ::shutdown(fd, SHUT_WR);
        std::string received;
        char buffer[256];
        ssize_t n;
        pollfd p = {fd, POLLIN, 0};
        while (::poll(&p, 1, 5000) == 1 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            received.append(buffer, (size_t)n);
        EXPECT_EQ(received, c.reply);
        ::shutdown(fd, SHUT_WR); // ends the lingering after a final reply
        for (int i = 0; i < 250 && sessions_logged() == sessions_before; ++i)
            usleep(20000);
        EXPECT_GT(sessions_logged(), sessions_before) << printed;
        watched_fd = -1;
        watched_server_fd = -1;
        ::close(fd);
        EXPECT_EQ(watched_state, 1) << "closed while still listed";
        platform_inject_alloc_failure(13104, 0, 0);
        for (int i = 0; i < 100 && !(state(0, 0) & CPMI_STATE_NO_SESSIONS); ++i)
            usleep(20000);
        EXPECT_TRUE(state(0, 0) & CPMI_STATE_NO_SESSIONS);
    }
    open_session(port)->send_line("QUIT");
}

// The listener fails and the service thread stops the service; a stop and a start asked for in
// between (here, while the failure is told) must not be undone by that stop: the last request
// stands, and the start binds again.
TEST_F(ModuleInProcess, RequestsMadeWhileTheListenerFailsStand)
{
    load();
    start_listening();
    state(1, CPMI_REQUEST_STOP);
    ASSERT_TRUE(wait_port(port, false, 5000));
    inject(WSOCK_ORD_BIND, 10048, 1, 0);
    {
        std::lock_guard<std::mutex> guard(hook_lock);
        hook_text = "Listener stopped: bind";
        hook = [this] {
            state(1, CPMI_REQUEST_STOP);
            state(1, CPMI_REQUEST_START);
        };
    }
    state(1, CPMI_REQUEST_START);
    ASSERT_TRUE(printed_holds("Listener stopped: bind")) << printed;
    EXPECT_TRUE(wait_port(port, true, 5000)) << printed;
    EXPECT_EQ(run_bits(), 0x81u);
}

TEST_F(ModuleInProcess, StartupAfterShutdownServesAndCountsAgain)
{
    load();
    start_listening();
    open_session(port)->send_line("QUIT");
    EXPECT_EQ(shutdown(), 1);
    EXPECT_FALSE(port_open(port));
    start_listening();
    EXPECT_EQ(state(0, 0), 0x10081u);
    auto session = open_session(port);
    EXPECT_EQ(state(0, 0), 0x81u);
}

TEST_F(ModuleInProcess, ShutdownAndUnloadLeaveNoThreadOfTheModule)
{
    const struct {
        bool shut_down_first;
        bool stopped; // the service is stopped before, with the sessions still open
    } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.shut_down_first ? "shutdown, then unload" : "unload alone") +
                     (c.stopped ? ", service stopped" : ", service listening"));
        load();
        start_listening();
        std::vector<std::unique_ptr<ph_client>> sessions;
        for (int i = 0; i < 3; ++i)
            sessions.push_back(open_session(port));
        if (c.stopped) {
            state(1, CPMI_REQUEST_STOP);
            ASSERT_TRUE(wait_port(port, false, 5000));
        }
        unload(c.shut_down_first);
        for (auto &session : sessions)
            EXPECT_TRUE(session->closed_by_peer());
        EXPECT_TRUE(threads_settle(baseline_threads))
            << threads_of_this_process() << " threads, " << baseline_threads << " before";
        EXPECT_FALSE(port_open(port));
    }
}

// Every allocation of the module's allocator that a session meets can fail: the Nth one is made
// to fail, for every N from the first until the exchange no longer reaches it, across an
// admission under a rule, a session, a query and its reply, with a book scanned by one thread
// and one scanned in parallel. Whatever fails, the client sees the whole reply, or a prefix of
// it cut where the session ended, or an error line where the query's answer would be, never a
// false answer ("508" for a book that holds matches); the service then serves the next client
// whole.
TEST_F(ModuleInProcess, EveryAllocationOfASessionCanFailWithoutAWrongAnswer)
{
    const struct {
        const char *name;
        int records;
        const char *parallel_bytes; // the parallel scan's threshold, or null for the default
    } cases[] = {{"one thread", 40, nullptr}, {"in parallel", 5000, "1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<person> people;
        for (int i = 0; i < c.records; ++i)
            people.push_back({(i % 97 ? "Jones " : "Smith ") + std::to_string(i), "Library", "", "",
                              "555-01" + std::to_string(i), "", "",
                              "p" + std::to_string(i) + "@example.org"});
        write_address_book(dir.file("people.abk"), people);
        dir.write("CORVANE.INI",
                  "[CorvaneH]\r\nInterface : 127.0.0.1\r\nPort : " + std::to_string(port) +
                      "\r\nAddressbook : " + dir.file("people.abk") + "\r\nLogfile : " +
                      dir.file("activity.log") + "\r\nAllow : 127.0.0.1\r\nRefuse : 0.0.0.0\r\n");
        if (c.parallel_bytes)
            setenv("CORVANE_QUERY_PARALLEL_BYTES", c.parallel_bytes, 1);
        else
            unsetenv("CORVANE_QUERY_PARALLEL_BYTES");
        load();
        start_listening();
        const std::string commands = "FIELDS fax\r\nQUERY smith return name email\r\nQUIT\r\n";
        auto exchange = [&]() {
            std::string received;
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons((uint16_t)port);
            if (::connect(fd, (sockaddr *)&address, sizeof address) == 0) {
                ::send(fd, commands.data(), commands.size(), MSG_NOSIGNAL);
                char buffer[4096];
                ssize_t n;
                pollfd p = {fd, POLLIN, 0};
                while (::poll(&p, 1, 10000) == 1 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                    received.append(buffer, (size_t)n);
            }
            ::close(fd);
            return received;
        };
        auto settle = [&]() {
            for (int i = 0; i < 500 && !(state(0, 0) & CPMI_STATE_NO_SESSIONS); ++i)
                usleep(10000);
            return (state(0, 0) & CPMI_STATE_NO_SESSIONS) != 0;
        };
        const std::string whole = exchange();
        ASSERT_TRUE(settle());
        size_t answer_at = whole.find("102:");
        size_t answer_end = whole.find("200:OK.\r\n", answer_at);
        ASSERT_NE(answer_at, std::string::npos) << whole;
        ASSERT_NE(answer_end, std::string::npos) << whole;
        answer_end += 9;
        int reached = 0;
        for (int n = 0; n < 2000; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n + 1) + " fails");
            platform_inject_alloc_failure(PLATFORM_ALLOC_ANY_TAG, 1, n);
            std::string got = exchange();
            ASSERT_TRUE(settle()) << printed;
            int left = platform_inject_alloc_failure(PLATFORM_ALLOC_ANY_TAG, 0, 0);
            bool whole_reply = got == whole;
            bool cut = got.size() < whole.size() && whole.compare(0, got.size(), got) == 0 &&
                       (got.empty() || got.back() == '\n');
            // An error line in place of the answer, then the rest as it would have come.
            bool error_instead = false;
            if (got.compare(0, answer_at, whole, 0, answer_at) == 0 && got.size() > answer_at + 4 &&
                got[answer_at] == '5' && got.compare(answer_at, 4, "508:") != 0) {
                size_t line_end = got.find("\r\n", answer_at);
                std::string rest = line_end == std::string::npos ? "" : got.substr(line_end + 2);
                std::string after = whole.substr(answer_end);
                error_instead = line_end != std::string::npos && rest.size() <= after.size() &&
                                after.compare(0, rest.size(), rest) == 0;
            }
            EXPECT_TRUE(whole_reply || cut || error_instead) << "got:\n"
                                                             << got.substr(0, 2000) << "\nwanted:\n"
                                                             << whole.substr(0, 2000);
            // The service is whole again for the next client.
            EXPECT_EQ(exchange(), whole);
            ASSERT_TRUE(settle());
            if (left > 0) { // fewer than n + 1 allocations were made: every one has failed once
                reached = n;
                break;
            }
        }
        EXPECT_GT(reached, 0) << "no allocation was ever made";
        unload(true);
        EXPECT_TRUE(threads_settle(baseline_threads));
    }
    unsetenv("CORVANE_QUERY_PARALLEL_BYTES");
}

} // namespace
