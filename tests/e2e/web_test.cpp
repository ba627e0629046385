// ph-web over real sockets: the real host behind it, or small PH servers of the test's own that
// are down, silent, turn the gateway away or answer with something of their own.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../support/dripping_client.h"
#include "service_fixture.h"

namespace {

// The fourth record puts markup, an ampersand, an apostrophe and double quotes into different
// fields, so that each kind of escaping in the page and in JSON has something to work on. The
// fifth holds UTF-8 as byte escapes; a hexadecimal escape takes in every hexadecimal digit that
// follows, so the next letter must not be one of a to f.
const std::vector<person> directory = {
    {"Alice Example", "Research", "1 High Street", "", "555-0101", "", "Room 12",
     "alice@example.org"},
    {"John Smith", "Sales", "", "", "555-0102", "555-0900", "", "jsmith@example.org"},
    {"Mary Smithson", "Smith Works", "", "", "555-0199", "", "", "mary@example.org"},
    {"<script>alert(1)</script>", "R&D \"Labs\"", "", "", "", "", "it's <b>bold</b> & \"quoted\"",
     "x\"@example.org"},
    {"Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m", "Forschung", "", "", "", "", "", "zoe@example.org"},
};

// Status 0 means that no complete HTTP/1.1 head arrived, and head and body are then empty. The
// head begins with the status line and ends before the blank line.
struct http_response {
    int status = 0;
    std::string head, body;
    std::string header(const std::string &name) const
    {
        // The search runs on a lower-case copy, but the value is cut from the original at the same
        // position and keeps its case. The line break in front of the name makes it match only at
        // the start of a line, so "Allow" is not found inside another header's name or value.
        std::string lower_head = head, key = "\r\n" + name + ":";
        for (char &c : lower_head)
            c = (char)tolower((unsigned char)c);
        for (char &c : key)
            c = (char)tolower((unsigned char)c);
        size_t at = lower_head.find(key);
        if (at == std::string::npos)
            return std::string();
        // For the last header no line break follows, since the head was cut before the blank line;
        // the length is then larger than what is left and substr takes the rest.
        size_t start = at + key.size(), end = head.find("\r\n", start);
        std::string v = head.substr(start, end - start);
        return v.substr(v.find_first_not_of(' '));
    }
};

// Sends bytes as they are and reads the answer to the end; status 0 when none came. From the
// loopback address source when one is given (the server then sees another client).
http_response http_exchange(int port, const std::string &request, int wait_ms = 20000,
                            const char *source = nullptr)
{
    http_response r;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (source) {
        struct sockaddr_in from = {};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        // The port stays 0, so the kernel picks one and only the address is fixed.
        bind(fd, (struct sockaddr *)&from, sizeof from);
    }
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return r;
    }
    size_t off = 0;
    while (off < request.size()) {
        // The server may answer and close before the whole request is sent, as with an oversized
        // header. MSG_NOSIGNAL turns the broken pipe into an error return; otherwise SIGPIPE would
        // end the test program. After such an error the answer is still read.
        ssize_t n = send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        off += (size_t)n;
    }
    std::string all;
    char buf[65536];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // The limit applies to each wait for data, not to the exchange as a whole. Reading ends
        // when the server closes, so a request that leaves the connection open costs the full
        // wait.
        if (poll(&p, 1, wait_ms) <= 0)
            break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        all.append(buf, (size_t)n);
    }
    close(fd);
    size_t end = all.find("\r\n\r\n");
    if (all.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos)
        return r;
    // The prefix checked above is 9 characters long, so the number starts at offset 9, and atoi
    // stops at the blank behind it.
    r.status = atoi(all.c_str() + 9);
    r.head = all.substr(0, end);
    r.body = all.substr(end + 4);
    return r;
}

http_response get(int port, const std::string &target, const std::string &method = "GET")
{
    // The target goes in as it is and must already be percent-encoded. "Connection: close" lets
    // http_exchange finish as soon as the answer is complete, and the user agent is the one that
    // the access log test looks for.
    return http_exchange(port, method + " " + target +
                                   " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: web-test\r\n"
                                   "Connection: close\r\n\r\n");
}

// ph-web as a child process, its access log and messages in files of the test's directory.
class web_process {
  public:
    web_process(const temp_dir &dir, std::vector<std::string> args)
        : log_(dir.file("web.log")), err_(dir.file("web.err"))
    {
        port_ = free_port();
        // The chosen address is put in front of the test's own options; args is taken by value so
        // that it can be changed here.
        args.insert(args.begin(), {"--listen", "127.0.0.1:" + std::to_string(port_)});
        pid_ = fork();
        if (pid_ == 0) {
            // Truncating matters when several gateways run one after another in the same
            // directory: log() and err() then show the messages of the current one alone.
            int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            std::string program = bin_dir() + "/ph-web";
            // The pointers refer to program and args, which stay alive until execv replaces the
            // process. The null pointer at the end is how execv finds the end of the list.
            std::vector<char *> argv = {(char *)program.c_str()};
            for (std::string &a : args)
                argv.push_back((char *)a.c_str());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // Reached only when execv fails. _exit leaves the child without running the exit
            // handlers or flushing the buffers it inherited from the test program.
            _exit(127);
        }
        // When the port does not open in time, for example because the program ended at once,
        // started() gives false; tests check it and print err().
        started_ = wait_port(port_, true, 15000);
    }
    ~web_process() { stop(); }
    int stop()
    {
        // A second call, such as the destructor's after an explicit stop, skips the signal and
        // returns the same result. The check is vital, since kill with a pid of -1 would signal
        // every process this user may reach. The return value is the exit code, or -1 when the
        // program did not exit normally.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    bool started() const { return started_; }
    int port() const { return port_; }
    // The most resident memory it has had, in kB, from /proc.
    long peak_kb() const
    {
        // This works only while the process runs: stop() resets the pid. The 6 skips "VmHWM:", and
        // atol passes over the blanks and stops before the unit. Without such a line the result is
        // -1, which the caller's check for more than 0 catches.
        std::string status = test_util::read_file("/proc/" + std::to_string(pid_) + "/status");
        size_t at = status.find("VmHWM:");
        return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
    }
    std::string log() const { return test_util::read_file(log_); }
    std::string err() const { return test_util::read_file(err_); }

  private:
    std::string log_, err_;
    int port_ = 0;
    pid_t pid_ = -1;
    int status_ = -1;
    bool started_ = false;
};

// A PH server of the test's own: with a greeting, it sends that at once and closes (a server
// A socket listening on a free port of 127.0.0.1 with the given backlog; its port in *port.
int listen_on_loopback(int backlog, int *port)
{
    // The port in the address is left 0, so bind takes a free one and getsockname then tells
    // which. Unlike with free_port() the socket stays bound, so nobody else can take the port in
    // the meantime. The caller has to close the descriptor.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (struct sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (struct sockaddr *)&a, &len);
    *port = ntohs(a.sin_port);
    listen(fd, backlog);
    return fd;
}

// turning peers away); otherwise it answers each command line from the table by its first word
// (a word not in the table gets a 598), or, when silent, reads and never answers.
class canned_server {
  public:
    canned_server(std::map<std::string, std::string> replies, std::string greeting = "",
                  bool silent = false)
        : replies_(std::move(replies)), greeting_(std::move(greeting)), silent_(silent)
    {
        // The socket listens before the constructor returns, so a gateway started afterwards can
        // connect even if the thread has not reached accept yet. The thread starts last, when all
        // members it uses are ready.
        fd_ = listen_on_loopback(64, &port_);
        thread_ = std::thread([this] { run(); });
    }
    ~canned_server()
    {
        // The order matters. The shutdown wakes the thread blocked in accept, and joining it first
        // means that sessions_ no longer grows while it is walked below. The descriptor is closed
        // after that join, so its number cannot be reused under a running accept. Sessions notice
        // stopping_ at their next poll, within about 200 ms.
        stopping_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
        for (std::thread &t : sessions_)
            t.join();
    }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    void run()
    {
        while (!stopping_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            // The accepting thread alone adds to this vector, and the destructor touches it after
            // joining that thread, so no lock is needed.
            sessions_.emplace_back([this, c] { serve(c); });
        }
    }
    void serve(int c)
    {
        // The greeting is sent without reading a command, which is how a server turns a peer away.
        if (!greeting_.empty()) {
            (void)!write(c, greeting_.data(), greeting_.size());
            close(c);
            return;
        }
        std::string pending;
        char buf[1024];
        for (;;) {
            struct pollfd p = {c, POLLIN, 0};
            // The short poll keeps an idle session from blocking the destructor: after 200 ms
            // without data the loop comes round and looks at stopping_ again.
            if (stopping_ || poll(&p, 1, 200) < 0)
                break;
            if (!(p.revents & POLLIN))
                continue;
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            pending.append(buf, (size_t)n);
            size_t nl;
            // One read may hold several commands or part of one, so complete lines are taken off
            // the front and the remainder waits for the next read.
            while ((nl = pending.find("\r\n")) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 2);
                // A silent server goes on reading, so the gateway's send succeeds and what it
                // meets is a missing reply, not a lost connection.
                if (silent_)
                    continue;
                // Without a blank, find gives npos and the whole line is the word. The look-up
                // respects case, so the table has to hold command words just as the gateway sends
                // them. QUIT is answered ahead of the table.
                std::string word = line.substr(0, line.find(' '));
                auto it = replies_.find(word);
                std::string reply = word == "QUIT" ? "200:Bye.\r\n"
                                    : it == replies_.end()
                                        ? "598:" + word + ":Command not recognized.\r\n"
                                        : it->second;
                (void)!send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        close(c);
    }
    std::map<std::string, std::string> replies_;
    std::string greeting_;
    bool silent_;
    int fd_ = -1, port_ = 0;
    // Atomic because the destructor sets it in the test's thread while the accepting thread and
    // the sessions read it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> sessions_;
};

// A broken or hostile PH server: whatever it is asked, it sends the same continuation line for
// ever, as fast as the peer takes it.
class endless_server {
  public:
    endless_server()
    {
        // The queue is long enough for the hundred requests that AnEndlessReplyHoldsBoundedMemory
        // makes at once.
        fd_ = listen_on_loopback(256, &port_);
        thread_ = std::thread([this] {
            for (;;) {
                int c = accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return;
                std::lock_guard<std::mutex> hold(lock_);
                sessions_.emplace_back([c] {
                    std::string chunk;
                    // Each line is 18 bytes, so a chunk is 4096 * 18 = 73,728 bytes, and one send
                    // passes thousands of reply lines.
                    for (int i = 0; i < 4096; i++)
                        chunk += "-200:1:  name: E\r\n";
                    char line[512];
                    // One read of whatever the gateway asks starts the flood, which ends when send
                    // fails because the gateway has closed the connection.
                    if (recv(c, line, sizeof line, 0) > 0)
                        while (send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
                        }
                    close(c);
                });
            }
        });
    }
    ~endless_server()
    {
        // The sessions have no stop flag: they end when their peer closes. The gateway must
        // therefore be gone, or have dropped its connections, before this destructor joins them,
        // and so it has to be declared after this server.
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
        for (std::thread &t : sessions_)
            t.join();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1, port_ = 0;
    std::mutex lock_;
    std::thread thread_;
    std::vector<std::thread> sessions_;
};

// A listening socket whose queue is full and that never accepts: a connect to it is never
// answered, as with a host that is down behind a firewall that drops.
class unanswering_server {
  public:
    unanswering_server()
    {
        // Even with a backlog of 0, Linux queues a connection, so the two sockets opened below
        // take up that room and later attempts get no answer.
        fd_ = listen_on_loopback(0, &port_);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port_);
        for (int &f : fillers_) {
            // Non-blocking, because a connect that is never answered would otherwise hold up the
            // constructor itself.
            f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(f, (struct sockaddr *)&a, sizeof a);
        }
        // Gives the kernel time to fill the queue before a gateway tries to connect.
        usleep(100000);
    }
    ~unanswering_server()
    {
        for (int f : fillers_)
            close(f);
        close(fd_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1, port_ = 0;
    int fillers_[2] = {-1, -1};
};

} // namespace

class WebGateway : public ::testing::Test {
  protected:
    // The host must accept connections before the gateway is pointed at it. The rate limit is set
    // to 0 because the suite sends hundreds of requests from one address, which a limit per client
    // would turn away.
    static void SetUpTestSuite()
    {
        dir = new temp_dir;
        ph_port = free_port();
        write_address_book(dir->file("people.abk"), directory);
        dir->write("CORVANE.INI", "[CorvaneH]\nInterface : 127.0.0.1\nPort : " +
                                      std::to_string(ph_port) + "\nAddressbook : people.abk\n");
        host = new host_process(dir->path());
        ASSERT_TRUE(host->start(ph_port)) << host->output();
        web = new web_process(*dir, {"--server", "127.0.0.1:" + std::to_string(ph_port), "--title",
                                     "Test Site", "--rate-limit", "0"});
        ASSERT_TRUE(web->started()) << web->err();
    }
    static void TearDownTestSuite()
    {
        // A clean exit on SIGTERM; under the address checker also one without a leak.
        EXPECT_EQ(web->stop(), 0) << web->err();
        // The gateway goes before the host it asks, and the directory last, because the files of
        // both lie there. The gateway's destructor finds it already stopped.
        delete web;
        delete host;
        delete dir;
    }
    static temp_dir *dir;
    static host_process *host;
    static web_process *web;
    static int ph_port;
};
temp_dir *WebGateway::dir;
host_process *WebGateway::host;
web_process *WebGateway::web;
int WebGateway::ph_port;

TEST_F(WebGateway, QueriesAnswerJsonWithTheirStatus)
{
    struct query_case {
        const char *what;
        std::string target;
        int status;
        std::string body;
    };
    // Finding nobody is a successful request: status 200 with an empty list, and the PH server's
    // own code 508 beside it. Requests the gateway refuses get status 400 and no "matches" member
    // at all.
    const std::string none =
        "{\"matches\":[],\"error\":{\"code\":508,\"text\":\"No matches for your query.\"}}\n";
    const std::string empty =
        "{\"error\":{\"code\":400,\"text\":\"Empty search not permitted.\"}}\n";
    const std::string control = "{\"error\":{\"code\":400,\"text\":\"The query must not hold "
                                "control characters such as a line break.\"}}\n";
    const std::string too_long =
        "{\"error\":{\"code\":400,\"text\":\"The query is longer than 384 bytes.\"}}\n";
    const std::string no_term = "{\"error\":{\"code\":400,\"text\":\"Give at least one search "
                                "term before \\\"return\\\": a name, or FIELD=TEXT.\"}}\n";
    // The lengths surround the limit of 384. With "QUERY " in front 378 makes exactly 384 and is
    // served; 379 fits by itself but makes 385 and gets the message about query and fields
    // together; 385 is too long on its own and gets the other message.
    const std::string x378(378, 'x'), x379(379, 'x'), x385(385, 'x');
    // Two words without quotes must both match, so "smith mary" leaves one of the two records that
    // "smith" finds. Without a return list the fields come in the server's order, email before
    // other, and empty ones are left out. A query that consists of just a return clause is refused
    // here, although the PH server itself would answer it with every record.
    const query_case cases[] = {
        {"one match", "/api/query?q=alice&return=name,email", 200,
         "{\"matches\":[{\"name\":\"Alice Example\",\"email\":\"alice@example.org\"}]}\n"},
        {"several", "/api/query?q=smith&return=name", 200,
         "{\"matches\":[{\"name\":\"John Smith\"},{\"name\":\"Mary Smithson\"}]}\n"},
        {"none", "/api/query?q=nobody", 200, none},
        {"field=text", "/api/query?q=department%3Dsales&return=name", 200,
         "{\"matches\":[{\"name\":\"John Smith\"}]}\n"},
        {"quoted text with a blank", "/api/query?q=name%3D%22Alice+Example%22&return=name", 200,
         "{\"matches\":[{\"name\":\"Alice Example\"}]}\n"},
        {"a blank without quotes makes two terms", "/api/query?q=smith+mary&return=name", 200,
         "{\"matches\":[{\"name\":\"Mary Smithson\"}]}\n"},
        {"repeated return", "/api/query?q=jsmith&return=name&return=fax", 200,
         "{\"matches\":[{\"name\":\"John Smith\",\"fax\":\"555-0900\"}]}\n"},
        {"every field in table order", "/api/query?q=alice", 200,
         "{\"matches\":[{\"name\":\"Alice Example\",\"department\":\"Research\",\"address\":\"1 "
         "High Street\","
         "\"phone\":\"555-0101\",\"email\":\"alice@example.org\",\"other\":\"Room 12\"}]}\n"},
        {"UTF-8 in the directory", "/api/query?q=%C3%85ngstr&return=name", 200,
         "{\"matches\":[{\"name\":\"Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m\"}]}\n"},
        {"quotes and markup in JSON", "/api/query?q=alert&return=name,department,other", 200,
         "{\"matches\":[{\"name\":\"<script>alert(1)</script>\",\"department\":\"R&D "
         "\\\"Labs\\\"\","
         "\"other\":\"it's <b>bold</b> & \\\"quoted\\\"\"}]}\n"},
        {"empty", "/api/query?q=", 400, empty},
        {"no q at all", "/api/query", 400, empty},
        {"blanks only", "/api/query?q=+%20+", 400, empty},
        {"no search term: the whole book to a PH server", "/api/query?q=return+all", 400, no_term},
        {"the same in capitals", "/api/query?q=RETURN", 400, no_term},
        {"a field to return that the server lacks", "/api/query?q=smith&return=name,colour", 400,
         "{\"error\":{\"code\":400,\"text\":\"No such field to return: 'colour'. The fields "
         "are: name, department, address, postal, phone, fax, email, other.\"}}\n"},
        {"a tab is a control byte too", "/api/query?q=a%09b", 400, control},
        {"CR LF and a second command", "/api/query?q=smith%0D%0AQUIT", 400, control},
        {"a NUL", "/api/query?q=smith%00x", 400, control},
        {"the longest line the server takes", "/api/query?q=" + x378, 200, none},
        {"one byte more with QUERY", "/api/query?q=" + x379, 400,
         "{\"error\":{\"code\":400,\"text\":\"The query is too long together with the fields to "
         "return.\"}}\n"},
        {"overlong", "/api/query?q=" + x385, 400, too_long},
        {"a return list that is no list", "/api/query?q=smith&return=name%22x", 400,
         "{\"error\":{\"code\":400,\"text\":\"The fields to return must be field names separated "
         "by "
         "commas.\"}}\n"},
    };
    // Bodies are compared in full, with their final line feed. The content type is the same for
    // errors, so a caller can parse a refusal the same way as a result.
    for (const query_case &c : cases) {
        http_response r = get(web->port(), c.target);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.body, c.body) << c.what;
        EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8") << c.what;
    }
}

TEST_F(WebGateway, FieldsAndHealth)
{
    http_response f = get(web->port(), "/api/fields");
    EXPECT_EQ(f.status, 200);
    // rfind with position 0 tries the start of the text alone, so a result of 0 means that the
    // body begins with this text.
    EXPECT_EQ(
        f.body.rfind(
            "{\"fields\":[{\"name\":\"name\",\"max\":40,\"flags\":[\"public\",\"lookup\","
            "\"unique\","
            "\"indexed\",\"default\"],\"description\":\"Familiar name\"},{\"name\":\"department\"",
            0),
        0u)
        << f.body;
    // The closing "]}" in the text searched for also shows that "other" is the last field of the
    // list.
    EXPECT_NE(
        f.body.find("{\"name\":\"other\",\"max\":80,\"flags\":[\"public\",\"lookup\",\"default\"],"
                    "\"description\":\"Other related information\"}]}"),
        std::string::npos)
        << f.body;
    http_response h = get(web->port(), "/healthz");
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.body, "ok\n");
}

TEST_F(WebGateway, PageEscapesEveryTextForItsPlace)
{
    http_response r = get(web->port(), "/?q=alert");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    std::string csp = r.header("Content-Security-Policy");
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
    // Neither inline code nor an absolute address may appear in the policy, so markup that slipped
    // through the escaping would still not run as a script.
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("http"), std::string::npos) << "no other origin: " << csp;
    // The one script is the file of this origin; none is inline.
    size_t script = r.body.find("<script");
    const std::string tag = "<script src=\"search.js\" defer></script>\n";
    EXPECT_EQ(r.body.compare(script, tag.size(), tag), 0) << r.body;
    // The search finds the fourth record, whose name contains a script element. A second "<script"
    // would mean that this name reached the page without escaping.
    EXPECT_EQ(r.body.find("<script", script + 1), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("<b>"), std::string::npos);
    // The same record is checked in different places: names and remarks as text, the email inside
    // a link. There the double quote becomes %22, since it must neither end the attribute nor
    // stand bare in the address.
    for (const char *escaped : {"&lt;script&gt;alert(1)&lt;/script&gt;", "R&amp;D &quot;Labs&quot;",
                                "it&#39;s &lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot;",
                                "href=\"mailto:x%22@example.org\""})
        EXPECT_NE(r.body.find(escaped), std::string::npos) << escaped;
    EXPECT_NE(r.body.find("<title>alert – Test Site directory</title>"), std::string::npos);
    EXPECT_NE(r.body.find("<meta name=\"viewport\""), std::string::npos);

    // The query itself comes back in the box as an attribute value and in the title as text.
    http_response q = get(web->port(), "/?q=%22%3E%3Cscript%3Ex%26");
    // The query decodes to a quote, a closing bracket and a script tag, which would break out of
    // the value attribute. The page's own script tag carries attributes, so it does not match
    // "<script>".
    EXPECT_EQ(q.body.find("<script>"), std::string::npos);
    EXPECT_NE(q.body.find("value=\"&quot;&gt;&lt;script&gt;x&amp;\""), std::string::npos) << q.body;
}

TEST_F(WebGateway, PageShowsMatchesLinksAndMessages)
{
    http_response r = get(web->port(), "/?q=alice");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<a href=\"mailto:alice@example.org\">alice@example.org</a>"),
              std::string::npos);
    // The link keeps the digits and drops the hyphen, while the visible text stays as it is in the
    // directory.
    EXPECT_NE(r.body.find("<a href=\"tel:5550101\">555-0101</a>"), std::string::npos);
    EXPECT_NE(r.body.find("<th scope=\"col\">Phone</th>"), std::string::npos);
    // Alice has neither postal address nor fax: no column for them.
    EXPECT_EQ(r.body.find("<th scope=\"col\">Fax</th>"), std::string::npos);
    EXPECT_EQ(r.body.find("<th scope=\"col\">Postal</th>"), std::string::npos);
    // The choices come from the server's FIELDS; the ticked ones from the address.
    http_response ticked = get(web->port(), "/?q=smith&return=name,phone");
    // A field named in the return list is ticked; fax was not asked for, so its tag closes right
    // after the value. The email column is missing for the same reason, although both matches have
    // an email.
    EXPECT_NE(ticked.body.find("value=\"phone\" checked"), std::string::npos);
    EXPECT_NE(ticked.body.find("value=\"fax\">"), std::string::npos);
    EXPECT_EQ(ticked.body.find("<th scope=\"col\">Email</th>"), std::string::npos);

    http_response none = get(web->port(), "/?q=nobody");
    EXPECT_EQ(none.status, 200);
    EXPECT_NE(none.body.find("<p class=\"none\" role=\"status\">No matches for your query.</p>"),
              std::string::npos);
    http_response bad = get(web->port(), "/?q=a%0Ab");
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("class=\"error\""), std::string::npos);
    // Without a query the page is just the form: no table, and the search box takes the focus.
    http_response first = get(web->port(), "/");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body.find("<table"), std::string::npos);
    EXPECT_NE(first.body.find("autofocus"), std::string::npos);
    http_response css = get(web->port(), "/style.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.header("Content-Type"), "text/css; charset=utf-8");
    EXPECT_NE(css.body.find("@media (max-width: 600px)"), std::string::npos);
}

TEST_F(WebGateway, MethodsPathsAndRejectedRequests)
{
    for (const char *m : {"POST", "PUT", "DELETE", "OPTIONS"}) {
        http_response r = get(web->port(), "/api/query?q=smith", m);
        EXPECT_EQ(r.status, 405) << m;
        EXPECT_EQ(r.header("Allow"), "GET, HEAD") << m;
    }
    // HEAD gives the status of the same GET but must not send a body.
    http_response head = get(web->port(), "/?q=smith", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(get(web->port(), "/nothing/here").status, 404);
    EXPECT_EQ(http_exchange(web->port(), "NOT A REQUEST\r\n\r\n").status, 400);
    http_response huge = http_exchange(
        web->port(), "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40000, 'a') + "\r\n\r\n");
    // The exact code for an oversized header is left open; what counts is that the client is told
    // that the fault lies with its request.
    EXPECT_GE(huge.status, 400) << huge.head;
    EXPECT_LT(huge.status, 500) << huge.head;
    // Each argument costs the library memory of its own: too many get a 400, not a bare close.
    std::string many = "/api/query?q=smith";
    for (int i = 0; i < 600; i++)
        many += "&a";
    EXPECT_EQ(get(web->port(), many).status, 400);

    // One combined log line per request on standard output, the query string included.
    get(web->port(), "/api/query?q=alice&return=name");
    // Raw strings keep the backslashes readable, and the two pieces are joined into one
    // expression. The time and the size vary and are matched by pattern; the remainder is fixed,
    // including the "web-test" user agent that get() sends.
    std::regex line(R"(127\.0\.0\.1 - - \[\d\d/\w{3}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] )"
                    R"("GET /api/query\?q=alice&return=name HTTP/1\.1" 200 \d+ "-" "web-test")");
    std::string log;
    // The answer can arrive before the other process has written its log line, so the log is read
    // again up to 100 times, 20 ms apart. The assignment inside the condition leaves the last text
    // read in log for the checks below.
    for (int i = 0; i < 100 && !std::regex_search(log = web->log(), line); i++)
        usleep(20000);
    EXPECT_TRUE(std::regex_search(log, line)) << log;
    EXPECT_NE(log.find("\"POST /api/query?q=smith HTTP/1.1\" 405 "), std::string::npos);
}

// A browser can add the directory as a search engine, and finds the icon the page names.
TEST_F(WebGateway, OpenSearchDescriptionAndIcon)
{
    http_response page = get(web->port(), "/");
    EXPECT_NE(page.body.find("<link rel=\"search\" href=\"opensearch.xml\" "
                             "type=\"application/opensearchdescription+xml\" "
                             "title=\"Test Site directory\">"),
              std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("<link rel=\"icon\" href=\"favicon.svg\""), std::string::npos);
    struct host_case {
        const char *host, *base;
    };
    // The description needs an absolute address, which the gateway builds from the Host header.
    // The second case holds markup instead of a host name and must fall back to localhost, not be
    // copied into the XML.
    const host_case hosts[] = {{"dir.example.org:8105", "http://dir.example.org:8105/"},
                               {"x\"><script>", "http://localhost/"}};
    for (const host_case &h : hosts) {
        // The request is written by hand because get() sends a fixed Host header.
        http_response os = http_exchange(web->port(), std::string("GET /opensearch.xml HTTP/1.1\r\n"
                                                                  "Host: ") +
                                                          h.host + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(os.status, 200) << h.host;
        EXPECT_EQ(os.header("Content-Type"),
                  "application/opensearchdescription+xml; charset=utf-8");
        EXPECT_NE(os.body.find(std::string("<Url type=\"text/html\" method=\"get\" template=\"") +
                               h.base + "?q={searchTerms}\"/>"),
                  std::string::npos)
            << os.body;
        EXPECT_NE(os.body.find("<ShortName>Test Site</ShortName>"), std::string::npos);
        EXPECT_EQ(os.body.find("<script"), std::string::npos);
    }
    http_response icon = get(web->port(), "/favicon.svg");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header("Content-Type"), "image/svg+xml");
    EXPECT_EQ(icon.body.compare(0, 4, "<svg"), 0);
    http_response old = get(web->port(), "/favicon.ico");
    // The icon's usual old path leads to the real one through a relative address, so it does not
    // depend on the name under which the gateway is reached.
    EXPECT_EQ(old.status, 301);
    EXPECT_EQ(old.header("Location"), "favicon.svg");
}

TEST_F(WebGateway, TwoHundredConcurrentRequests)
{
    const int count = 200;
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    // One slot per thread, made before the threads start: each writes its own element and the
    // vector does not grow, so no lock is needed.
    std::vector<std::string> failures(count);
    for (int i = 0; i < count; i++)
        threads.emplace_back([&, i] {
            // Odd numbers ask the API and even ones the page, so both kinds run side by side. i is
            // captured by value because the loop goes on changing it.
            http_response r =
                get(web->port(), i % 2 ? "/api/query?q=smith&return=name" : "/?q=smith");
            bool ok = r.status == 200 &&
                      (i % 2 ? r.body == "{\"matches\":[{\"name\":\"John Smith\"},{\"name\":"
                                         "\"Mary Smithson\"}]}\n"
                             : r.body.find("Mary Smithson") != std::string::npos);
            if (ok)
                good++;
            else
                failures[i] = std::to_string(r.status) + " " + r.body.substr(0, 200);
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(good.load(), count);
    for (const std::string &f : failures)
        if (!f.empty()) {
            // One failure is enough to see the cause; up to 200 of the same kind would bury it.
            ADD_FAILURE() << f;
            break;
        }
}

TEST(WebGatewayServers, DownSilentTurnedAwayAndForeign)
{
    temp_dir dir;
    int nothing = free_port(); // nobody listens there
    canned_server silent({}, "", true);
    canned_server turned_away({}, "510:Service temporarily unavailable.\r\n");
    // A server with fields of its own. The repeated name line of entry 1 continues the first and
    // is joined to it with a line break, the line with code 501 says that a field is absent and
    // yields nothing, and entry number 2 begins a new match. FIELDS is not in the table and gets a
    // 598, so the gateway has to manage without a field list.
    canned_server foreign(
        {{"SITEINFO", "-200:1:version:2\r\n-200:2:name:Fake <University>\r\n200:Ready\r\n"},
         {"QUERY", "-200:1:name:Ann\r\n-200:1:name:Second line\r\n-200:1:mail:ann@x\r\n"
                   "-501:1:phone:Not present in entry.\r\n-200:2:name:Bo\r\n200:Ok.\r\n"},
         {"STATUS", "100:fine\r\n200:Ready\r\n"}});
    canned_server broken(std::map<std::string, std::string>{{"QUERY", "this is no PH reply\r\n"}});

    struct server_case {
        const char *what;
        std::vector<std::string> servers;
        int status;
        std::string body_has;
        int health;
        std::string log_has; // the detail, for the operator only
    };
    const std::string down = "127.0.0.1:" + std::to_string(nothing);
    const std::string unavailable = "The directory is unavailable just now";
    // A server that refuses the connection or turns the gateway away is passed over for the next
    // one. One that accepts and stays silent is not: the request ends with 504 even though a
    // working server follows. The health check reports 503 for each of these failures, whatever
    // status the query gets.
    const server_case cases[] = {
        {"down",
         {down},
         502,
         "\"code\":502,\"text\":\"" + unavailable,
         503,
         "cannot connect to 127.0.0.1 port"},
        {"silent",
         {silent.address()},
         504,
         "\"code\":504,\"text\":\"" + unavailable,
         503,
         silent.address() + ": no reply within 500 ms"},
        {"turned away, then none",
         {turned_away.address()},
         502,
         unavailable,
         503,
         "Service temporarily unavailable."},
        {"down, turned away, then one that answers",
         {down, turned_away.address(), foreign.address()},
         200,
         "{\"matches\":[{\"name\":\"Ann\\nSecond line\",\"mail\":\"ann@x\"},{\"name\":\"Bo\"}]}",
         200,
         ""},
        {"silent is not passed over",
         {silent.address(), foreign.address()},
         504,
         "\"code\":504",
         503,
         "no reply within"},
        {"no PH reply",
         {broken.address()},
         502,
         unavailable,
         503,
         "sent a line that is not a PH reply"},
    };
    for (const server_case &c : cases) {
        // Half a second keeps the silent cases short, and it is the "500 ms" that the log is
        // expected to name.
        std::vector<std::string> args = {"--timeout", "0.5"};
        for (const std::string &s : c.servers)
            args.insert(args.end(), {"--server", s});
        web_process web(dir, args);
        ASSERT_TRUE(web.started()) << c.what << ": " << web.err();
        http_response r = get(web.port(), "/api/query?q=ann");
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_NE(r.body.find(c.body_has), std::string::npos) << c.what << ": " << r.body;
        EXPECT_EQ(get(web.port(), "/healthz").status, c.health) << c.what;
        if (c.status != 200) {
            // The page still comes, with the same status, saying the directory is unavailable
            // and naming no server behind it; the log keeps the detail.
            http_response page = get(web.port(), "/?q=ann");
            EXPECT_EQ(page.status, c.status) << c.what;
            EXPECT_NE(page.body.find("<p class=\"error\" role=\"status\">" + unavailable),
                      std::string::npos)
                << c.what;
            EXPECT_NE(page.body.find("<form"), std::string::npos) << c.what;
            // Addresses behind the gateway are for the operator: they may appear in the log but
            // not in the page or in the JSON.
            EXPECT_EQ(page.body.find("127.0.0.1"), std::string::npos) << c.what;
            EXPECT_EQ(r.body.find("127.0.0.1"), std::string::npos) << c.what;
            EXPECT_NE(web.err().find(c.log_has), std::string::npos) << c.what << ": " << web.err();
        }
        EXPECT_EQ(web.stop(), 0) << c.what;
    }

    // The site's name from SITEINFO, escaped, in the title; a field FIELDS did not offer still
    // gets its column.
    web_process web(dir, {"--server", foreign.address(), "--title", "Unused"});
    ASSERT_TRUE(web.started());
    http_response page = get(web.port(), "/?q=ann");
    EXPECT_NE(page.body.find("<title>ann – Fake &lt;University&gt; directory</title>"),
              std::string::npos)
        << page.body;
    // The column heading is made from the field's own name, "mail", as there is no description to
    // take it from. The line break within the name becomes a br element below.
    EXPECT_NE(page.body.find("<th scope=\"col\">Mail</th>"), std::string::npos);
    EXPECT_NE(page.body.find("Ann<br>Second line"), std::string::npos);
}

TEST(WebGatewayServers, ALongAnswerIsCutAfterAThousandMatches)
{
    std::string reply = "102:There were 1500 matches.\r\n";
    // One short line for each of 1500 entries, so the cut comes from the number of matches and not
    // from the size of the reply.
    for (int i = 1; i <= 1500; i++)
        reply += "-200:" + std::to_string(i) + ":name:P" + std::to_string(i) + "\r\n";
    reply += "200:Ok.\r\n";
    canned_server many(std::map<std::string, std::string>{{"QUERY", reply}});
    temp_dir dir;
    web_process web(dir, {"--server", many.address()});
    ASSERT_TRUE(web.started()) << web.err();
    http_response r = get(web.port(), "/api/query?q=p");
    EXPECT_EQ(r.status, 200);
    // The list has to close right after the thousandth entry, and the flag tells a program that
    // more exist. The status stays 200, since the matches shown are valid.
    EXPECT_NE(r.body.find("{\"name\":\"P1000\"}],\"truncated\":true}"), std::string::npos)
        << r.body.substr(0, 200);
    EXPECT_EQ(r.body.find("P1001"), std::string::npos);
    http_response page = get(web.port(), "/?q=p");
    EXPECT_NE(page.body.find("1000 matches shown; there are more"), std::string::npos);
}

// Each stored line costs far more than its text: what one request and all of them together
// hold is bounded by the bytes held, so many requests to a server that never ends its reply
// get an error each, and the gateway's memory stays small.
TEST(WebGatewayServers, AnEndlessReplyHoldsBoundedMemory)
{
    // Declared before the gateway, so it is destroyed after it. Its threads send until their peer
    // closes, and the joins in its destructor would not return while the gateway still held the
    // connections.
    endless_server endless;
    temp_dir dir;
    web_process web(dir, {"--server", endless.address(), "--max-memory", "32"});
    ASSERT_TRUE(web.started()) << web.err();
    std::vector<std::thread> threads;
    std::atomic<int> too_large{0}, busy{0}, other{0};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The checkers slow each request so much that a hundred at once pass their deadline.
    const int requests = 30;
#else
    const int requests = 100;
#endif
    std::vector<int> others;
    std::mutex others_lock;
    for (int i = 0; i < requests; i++)
        threads.emplace_back([&] {
            http_response r = get(web.port(), "/api/query?q=x");
            // Two outcomes are expected. A request that reaches its own bound gets a 502 that
            // advises a narrower search; one that finds the common memory used up gets a 503.
            // Which request meets which depends on timing, so both are merely counted.
            if (r.status == 502 && r.body.find("narrow the search") != std::string::npos)
                too_large++;
            else if (r.status == 503)
                busy++;
            else {
                other++;
                // Many threads may add to this vector at once, hence the lock; the counters are
                // atomic and need none.
                std::lock_guard<std::mutex> guard(others_lock);
                others.push_back(r.status);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(other.load(), 0) << ::testing::PrintToString(others);
    // At least one request must have got as far as its own bound. If all were turned away as busy,
    // the test would show nothing about a single large reply.
    EXPECT_GT(too_large.load(), 0);
    // 32 MiB for the replies, some for the program and its threads; unbounded it was gigabytes.
    long peak = web.peak_kb();
    EXPECT_GT(peak, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The address checker keeps freed memory in quarantine, the thread checker a shadow of it:
    // their resident set says nothing here.
    EXPECT_LT(peak, 160 * 1024) << "busy " << busy.load();
#endif
    // Every share was given back: one request alone gets the whole per-request bound again.
    http_response after = get(web.port(), "/api/query?q=x");
    // A 503 here would mean that memory counted for the finished requests had not been released.
    EXPECT_EQ(after.status, 502) << after.body;
}

// Four servers that never answer a connect, with a time-out of 1 s: the exchange keeps its one
// deadline of three time-outs, so the fourth is never tried and the answer comes in time.
TEST(WebGatewayServers, UnansweringServersShareOneDeadline)
{
    unanswering_server a, b, c, d;
    temp_dir dir;
    // Each attempt uses up its full second, so three of them reach the deadline of 3 * 1 s. The
    // log line must therefore say that 3 of 4 were tried.
    web_process web(dir, {"--timeout", "1", "--server", a.address(), "--server", b.address(),
                          "--server", c.address(), "--server", d.address()});
    ASSERT_TRUE(web.started()) << web.err();
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    http_response r = get(web.port(), "/healthz");
    clock_gettime(CLOCK_MONOTONIC, &end);
    EXPECT_EQ(r.status, 503);
    // The health check answers in plain text and names no server; the number of servers tried goes
    // to the log.
    EXPECT_EQ(r.body,
              "unavailable: The directory is unavailable just now; please try again later.\n");
    EXPECT_NE(
        web.err().find("ph-web: /healthz: no PH server answered within 3 seconds (tried 3 of 4)"),
        std::string::npos)
        << web.err();
    EXPECT_LT(end.tv_sec - start.tv_sec, 30); // only a hang catcher
}

// Requests that ask a PH server are limited per client address; behind a proxy named as
// trusted the client is the one X-Forwarded-For names, and from anyone else that header counts
// for nothing, so no client can spend another's share or escape its own.
TEST(WebGatewayLimits, RequestsPerClientAreLimited)
{
    temp_dir dir;
    canned_server ph(std::map<std::string, std::string>{
        {"QUERY", "508:No matches for your query.\r\n"}, {"STATUS", "200:Ready\r\n"}});
    web_process web(
        dir, {"--server", ph.address(), "--rate-limit", "5", "--trusted-proxy", "127.0.0.1"});
    ASSERT_TRUE(web.started()) << web.err();
    // The header is left out when forwarded is empty. source sets the address from which the
    // connection itself comes, and so whether the gateway sees its trusted proxy or some other
    // peer.
    auto ask = [&](const std::string &forwarded, const char *source = nullptr) {
        std::string request = "GET /api/query?q=x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                              (forwarded.empty() ? "" : "X-Forwarded-For: " + forwarded + "\r\n") +
                              "\r\n";
        return http_exchange(web.port(), request, 20000, source);
    };
    // Five from one client behind the proxy, then 429 with a wait; another client still asks.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(ask("192.0.2.7").status, 200) << i;
    http_response over = ask("192.0.2.7");
    EXPECT_EQ(over.status, 429);
    // A missing header gives an empty string and atoi makes 0 of it, which the lower bound of 1
    // rejects.
    int wait = atoi(over.header("Retry-After").c_str());
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 12);
    EXPECT_NE(over.body.find("\"code\":429"), std::string::npos) << over.body;
    // This request and the next are both counted for the same client, two of its five. Taking the
    // first address of the list here would let a client choose who is charged, by sending a header
    // of its own through the proxy.
    EXPECT_EQ(ask("198.51.100.1, 192.0.2.8").status, 200); // the last untrusted address counts
    EXPECT_EQ(ask("192.0.2.8, 127.0.0.1").status, 200);    // a trusted hop is passed over
    // From a peer not trusted the header is ignored: every request is that peer's.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(ask("192.0.2." + std::to_string(100 + i), "127.0.0.2").status, 200) << i;
    // The five requests before this one each named another client and passed. The sixth, with yet
    // another name, is refused, and that shows they were all charged to the connecting address.
    EXPECT_EQ(ask("192.0.2.200", "127.0.0.2").status, 429);
    // Static files are not counted.
    EXPECT_EQ(get(web.port(), "/style.css").status, 200);
    // The log names the client from the header, not the proxy that made the connection.
    EXPECT_NE(web.log().find("192.0.2.7 - - ["), std::string::npos) << web.log();
}

// The page's language and its texts come from the settings; what is not set stays English.
TEST(WebGatewayOptions, PageLanguageAndTextsFromTheSettings)
{
    temp_dir dir;
    canned_server ph(
        std::map<std::string, std::string>{{"QUERY", "508:No matches for your query.\r\n"}});
    // Three texts are replaced and the rest left alone. {site} stands for the title, which is
    // escaped when it is put into the page. The PH server here does not know SITEINFO, so the
    // title option supplies the name.
    dir.write("de.conf", "lang = de\ntext.search-button = Suchen\ntext.no-matches = Keine "
                         "Treffer.\ntext.site-directory = Verzeichnis von {site}\n");
    web_process web(
        dir, {"--config", dir.file("de.conf"), "--server", ph.address(), "--title", "A & B"});
    ASSERT_TRUE(web.started()) << web.err();
    http_response page = get(web.port(), "/?q=nobody");
    // The last text is not in the settings file and must still appear in English.
    for (const char *has :
         {"<html lang=\"de\">", "<button type=\"submit\">Suchen</button>",
          "role=\"status\">Keine Treffer.</p>", "Verzeichnis von A &amp; B", "Search for a person"})
        EXPECT_NE(page.body.find(has), std::string::npos) << has << "\n" << page.body;
}

TEST(WebGatewayOptions, UsageAndSettingsErrors)
{
    temp_dir dir;
    dir.write("good.conf",
              "# comment\nlisten = 127.0.0.1:1\nserver = [::1]:105\ntimeout = 2\ntitle = A B\n");
    dir.write("bad.conf", "listen = 127.0.0.1:1\ncolour = blue\n");
    dir.write("texts.conf", "lang = de\ntext.colour = blau\n");
    struct option_case {
        std::string args;
        int status;
        const char *says;
    };
    const std::string conf = " --config " + dir.file("bad.conf");
    // Status 2 stands for a mistake in the options or settings, 1 for a start that failed although
    // they were valid, and 0 for the help text. In the last case the message names the address
    // from the command line, so an option given after the file replaces the file's value.
    const option_case cases[] = {
        {"--help", 0, "Usage:"},
        {"--server", 2, "--server needs a value"},
        {"--server host:99999", 2, "--server needs HOST or HOST:PORT"},
        {"--listen nowhere:x", 2, "--listen needs ADDR:PORT"},
        {"--timeout 0", 2, "--timeout needs a number of seconds"},
        {"--bogus", 2, "unknown option '--bogus'"},
        {"stray", 2, "unexpected argument 'stray'"},
        {conf, 2, "bad.conf:2: unknown setting 'colour'"},
        {" --config " + dir.file("missing.conf"), 2, "cannot read"},
        {" --config " + dir.file("texts.conf"), 2, "texts.conf:2: unknown text 'text.colour'"},
        // The file's settings are good; the address they name cannot be served.
        {" --config " + dir.file("good.conf") + " --listen 192.0.2.1:1", 1,
         "cannot listen on 192.0.2.1:1"},
    };
    for (const option_case &c : cases) {
        std::string out = dir.file("out");
        // The shell splits the arguments at blanks and joins both output streams in one file. That
        // file is overwritten for each case, so a message cannot be left over from the previous
        // one.
        int st = system((bin_dir() + "/ph-web " + c.args + " >" + out + " 2>&1").c_str());
        EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, c.status) << c.args;
        EXPECT_NE(dir.read("out").find(c.says), std::string::npos)
            << c.args << ": " << dir.read("out");
    }
}

// Whether the peer closes fd within wait_ms (what it sends before is read and dropped).
static bool closed_within(int fd, int wait_ms)
{
    char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // The wait starts anew after each piece of data, so the limit is for silence, not for the
        // total time.
        if (poll(&p, 1, wait_ms) <= 0)
            return false;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // An orderly end (0) and a reset (below 0) both count as closed.
        if (n <= 0)
            return true;
    }
}

static int connect_local(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the descriptor is closed here and -1 returned; otherwise the caller has to close
    // it.
    if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(WebGatewayLimits, SlowAndSurplusClientsGetAnAnswer)
{
    temp_dir dir;
    canned_server ph(
        std::map<std::string, std::string>{{"QUERY", "508:No matches for your query.\r\n"}});
    // The limits are far below the load that follows: four connections, two per client, against 20
    // slow and 20 whole requests at once. The short time-outs let the slow clients be answered
    // within the test.
    web_process web(dir,
                    {"--server", ph.address(), "--max-connections", "4", "--max-per-client", "2",
                     "--request-timeout", "3", "--connection-timeout", "2", "--rate-limit", "0"});
    ASSERT_TRUE(web.started()) << web.err();

    // Slow clients from the requests' own address and another hold what they can ...
    std::vector<std::unique_ptr<dripping_client>> slow;
    // Half of the slow clients share the address of the whole requests and so compete with them
    // under the limit per client; the others come from a second loopback address.
    for (int i = 0; i < 20; i++)
        slow.push_back(
            std::make_unique<dripping_client>(web.port(), i % 2 ? "127.0.0.1" : "127.0.0.2", 1000));
    // The slow clients should be connected before the whole requests arrive.
    usleep(300000);
    // ... and whole requests, more at once than are served, are all answered meanwhile.
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 20; i++)
        threads.emplace_back([&] { good += get(web.port(), "/api/query?q=x").status == 200; });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(good.load(), 20);
    for (auto &c : slow) {
        // The join has to come first, because the answer is complete only when the client has
        // finished. Being too slow earns a 408, not a silent close.
        c->join();
        EXPECT_TRUE(c->connected());
        EXPECT_EQ(c->answer().compare(0, 13, "HTTP/1.1 408 "), 0) << c->answer();
    }

    // Far more at once than are served or may wait: each gets an answer, none a bare close.
    threads.clear();
    std::atomic<int> answered{0}, ok{0};
    for (int i = 0; i < 300; i++)
        threads.emplace_back([&] {
            int st = get(web.port(), "/api/query?q=x").status;
            // A connection closed without an answer gives status 0 and is counted by neither line,
            // so the total falls short of 300.
            answered += st == 200 || st == 503;
            ok += st == 200;
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(answered.load(), 300);
    EXPECT_GT(ok.load(), 0);

    // A kept connection that then says nothing is closed by the connection time-out.
    int kept = connect_local(web.port());
    ASSERT_GE(kept, 0);
    // Without "Connection: close" an HTTP/1.1 connection stays open after the answer, which is the
    // state wanted here.
    std::string request = "GET /api/query?q=x HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(kept, request.data(), request.size(), 0), (ssize_t)request.size());
    // The answer is read and dropped on the way to the close. The 15 seconds are a generous limit;
    // the time-out configured for the connection is 2.
    EXPECT_TRUE(closed_within(kept, 15000));
    close(kept);
    EXPECT_EQ(get(web.port(), "/api/query?q=x").status, 200);
    // A request that was cut off for slowness must leave a line in the access log as well.
    EXPECT_NE(web.log().find("\"GET /metrics HTTP/1.1\" 408 "), std::string::npos);
}
