/*
 * Runs the real server program as a child process and talks to it over loopback, so that
 * end-to-end tests can see it as its users do. A test writes an address book, takes a port, starts
 * the host on a settings directory, drives it through client connections, then stops it. The
 * child's standard output and error go to one file in that directory, and the waits for a text and
 * the counter values are read back from there. The child's wait status is kept once it has been
 * collected, and the liveness check, the stop and the destructor all go by it.
 */
#include "service_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ph/abook_record.h"

namespace fs = std::filesystem;

// Deadlines are built on the monotonic clock, so a change of the wall clock neither cuts a wait
// short nor stretches it.
long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Raises only the soft limit, and fails without changing anything when the hard limit is below the
// wanted number. Children forked later inherit the result.
bool raise_descriptor_limit(long want)
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= (rlim_t)want)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < (rlim_t)want)
        return false;
    limit.rlim_cur = (rlim_t)want;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

std::string bin_dir()
{
    return CORVANE_BIN_DIR;
}

void write_address_book(const std::string &path, const std::vector<person> &people)
{
    std::string bytes(ABOOK_HEADER_SIZE, '\0');
    for (const person &p : people) {
        std::string record(ABOOK_RECORD_SIZE, '\0');
        // The order here must be that of abook_places, since one index picks both the text and its
        // place in the record.
        const std::string *texts[ABOOK_TEXT_COUNT] = {
            &p.name, &p.department, &p.address, &p.postal, &p.phone, &p.fax, &p.other, &p.email};
        // A text longer than its place is cut to fit. As many bytes are replaced as are put in, so
        // the record keeps its exact size and the rest of each place stays zero.
        for (int i = 0; i < ABOOK_TEXT_COUNT; ++i)
            record.replace(abook_places[i].offset,
                           std::min<size_t>(texts[i]->size(), abook_places[i].size),
                           texts[i]->substr(0, abook_places[i].size));
        bytes += record;
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// Ports handed out for the system's own choice of a client's local port come from the
// ephemeral range; a port taken from there could be given to another test's outgoing
// connection before the server under test binds it. Test ports come from below (or above)
// that range, from a start that differs between the test processes running side by side.
static void ephemeral_range(int *low, int *high)
{
    *low = 32768;
    *high = 60999;
    // The values set above stand when the file cannot be read or does not hold a sensible pair.
    if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        int lo = 0, hi = 0;
        if (fscanf(f, "%d %d", &lo, &hi) == 2 && lo > 0 && hi >= lo) {
            *low = lo;
            *high = hi;
        }
        fclose(f);
    }
}

static bool can_bind(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = bind(fd, (sockaddr *)&a, sizeof a) == 0;
    close(fd);
    return ok;
}

int free_port()
{
    int low, high;
    ephemeral_range(&low, &high);
    // With the range 32768 to 60999 the candidates are 10000 to 32767. Were low 11000, only 1000
    // ports would lie below it, so those above high are taken instead.
    int first = 10000, last = low - 1;
    if (last - first < 2000) {
        first = high + 1;
        last = 65535;
    }
    if (last - first >= 100) {
        // Seeded once per process; later calls go on along the same sequence instead of starting
        // again at the same port.
        static unsigned next = (unsigned)getpid() * 2654435761u ^ (unsigned)time(nullptr);
        int span = last - first + 1;
        for (int tries = 0; tries < 500; ++tries) {
            next = next * 1103515245u + 12345u;
            // The low bits of such a generator repeat after short periods, so the lowest eight are
            // dropped.
            int port = first + (int)((next >> 8) % (unsigned)span);
            if (can_bind(port))
                return port;
        }
    }
    // No room outside the ephemeral range: let the system choose.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for a free port; getsockname then tells which one it gave.
    bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr *)&a, &n);
    close(fd);
    return ntohs(a.sin_port);
}

static int connect_to(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The probe is a full connection, so the server sees it as a client: tests that count connections
// must allow for it.
bool port_open(int port)
{
    int fd = connect_to(port);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Tries at least once, even with no time to wait. With want false it waits for the port to stop
// accepting.
bool wait_port(int port, bool want, int wait_ms)
{
    long long end = now_ms() + wait_ms;
    for (;;) {
        if (port_open(port) == want)
            return true;
        if (now_ms() > end)
            return false;
        usleep(20000);
    }
}

// ---- host ----------------------------------------------------------------------------------
host_process::host_process(const std::string &dir) : dir_(dir), log_(dir + "/host-output.txt")
{
}

// A test that leaves early on a failed assertion still leaves no child behind, neither running nor
// as a zombie.
host_process::~host_process()
{
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Returns true once the port accepts a connection, false as soon as the child ends or when the
// time is up. In the last case the child runs on until stop() or the destructor.
bool host_process::start(int port, int wait_ms)
{
    pid_ = fork();
    if (pid_ == 0) {
        // Both streams share this one open file and its offset, so neither writes over the other.
        // A new start empties the file.
        int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        for (const std::string &assignment : env_)
            putenv(const_cast<char *>(assignment.c_str()));
        if (descriptor_limit_ > 0) {
            struct rlimit limit;
            // The hard limit too: the host raises its soft limit to the hard one.
            limit.rlim_cur = limit.rlim_max = (rlim_t)descriptor_limit_;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        std::string host = bin_dir() + "/corvane-host";
        std::vector<char *> argv = {(char *)host.c_str(), (char *)"--settings",
                                    (char *)dir_.c_str()};
        for (const std::string &arg : args_)
            argv.push_back((char *)arg.c_str());
        argv.push_back(nullptr);
        execv(host.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers
        // copied from the test process; the parent then finds the child ended.
        _exit(127);
    }
    long long end = now_ms() + wait_ms;
    while (now_ms() < end) {
        if (!running())
            return false;
        if (port_open(port))
            return true;
        usleep(20000);
    }
    return false;
}

static int count_entries(const std::string &path)
{
    std::error_code error;
    int n = 0;
    for (auto it = fs::directory_iterator(path, error); !error && it != fs::directory_iterator();
         it.increment(error))
        ++n;
    return n;
}

int host_process::thread_count() const
{
    return count_entries("/proc/" + std::to_string(pid_) + "/task");
}

long long host_process::cpu_ms() const
{
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or a closing one, so
    // fields are counted from the last.
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) { // field 3 is the state
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    // Clock ticks to milliseconds: at 100 ticks a second, 30 user and 12 system ticks give 420.
    return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

long long host_process::resident_kb() const
{
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    return -1;
}

int host_process::descriptor_count() const
{
    return count_entries("/proc/" + std::to_string(pid_) + "/fd");
}

// Also collects the child when it has ended, which can be done only once; the status is therefore
// kept, and later calls answer from it.
bool host_process::running() const
{
    if (pid_ <= 0 || status_ != -1)
        return false;
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        const_cast<host_process *>(this)->status_ = status;
        return false;
    }
    return true;
}

void host_process::signal(int sig) const
{
    // To kill(), 0 means the caller's own process group and -1 every process it may signal, so
    // neither may get through.
    if (pid_ > 0)
        kill(pid_, sig);
}

// The result is the raw wait status, not the exit code: 0 is a normal exit with code 0, while exit
// code 3 reads as 768. A host that outlasts the wait is killed and gives -2.
int host_process::stop(int wait_ms)
{
    if (!running())
        return status_;
    kill(pid_, SIGTERM);
    long long end = now_ms() + wait_ms;
    while (running() && now_ms() < end)
        usleep(10000);
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        return -2;
    }
    return status_;
}

std::string host_process::output() const
{
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The whole output is searched each time, so a text from earlier in the run matches at once.
bool host_process::wait_output(const std::string &text, int wait_ms) const
{
    long long end = now_ms() + wait_ms;
    for (;;) {
        if (output().find(text) != std::string::npos)
            return true;
        if (now_ms() > end)
            return false;
        usleep(20000);
    }
}

std::map<int, long long> host_process::counters() const
{
    std::map<int, long long> result;
    std::istringstream in(output());
    std::string line;
    while (std::getline(in, line)) {
        // A line ending in "(3002): 2" gives key 3002 and value 2. When a number comes up again,
        // the later line wins.
        size_t open = line.rfind(" (");
        size_t close = line.rfind("): ");
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        result[atoi(line.c_str() + open + 2)] = atoll(line.c_str() + close + 3);
    }
    return result;
}

// ---- client --------------------------------------------------------------------------------
ph_client::ph_client(int port) : fd_(connect_to(port))
{
}

ph_client::~ph_client()
{
    if (fd_ >= 0)
        close(fd_);
}

// One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection
// into a false result instead of a signal that would end the test process.
bool ph_client::send_raw(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

bool ph_client::send_line(const std::string &line)
{
    return send_raw(line + "\r\n");
}

bool ph_client::read_line(std::string *line, int wait_ms)
{
    long long end = now_ms() + wait_ms;
    for (;;) {
        // What is already held is looked at before waiting, as one receive can bring several
        // lines. An unfinished line stays in pending_ for the next call.
        size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            *line = pending_.substr(0, lf);
            if (!line->empty() && line->back() == '\r')
                line->pop_back();
            pending_.erase(0, lf + 1);
            return true;
        }
        if (receive(end) <= 0)
            return false;
    }
}

// Appends what arrives before the deadline to pending_: the byte count, 0 when the peer has
// closed, -1 on time-out or error.
long ph_client::receive(long long end_ms)
{
    long long left = end_ms - now_ms();
    if (left <= 0)
        return -1;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, (int)left) <= 0)
        return -1;
    char buffer[4096];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0)
        pending_.append(buffer, (size_t)n);
    return n < 0 ? -1 : (long)n;
}

std::vector<std::string> ph_client::reply(int wait_ms)
{
    std::vector<std::string> lines;
    std::string line;
    while (read_line(&line, wait_ms)) {
        lines.push_back(line);
        // In "102:...", "-200:1:..." and "200:OK." only the last ends the reply: the first code is
        // below 200 and the second line starts with a dash. The time allowed is per line, not for
        // the whole reply.
        if (!line.empty() && line[0] != '-' && atoi(line.c_str()) >= 200)
            return lines;
    }
    return lines;
}

// Data that arrives before the close is kept in pending_, where read_line() still finds it.
bool ph_client::closed_by_peer(int wait_ms)
{
    long long end = now_ms() + wait_ms;
    for (;;) {
        long got = receive(end);
        if (got == 0)
            return true;
        if (got < 0)
            return now_ms() < end; // an error before the deadline is a reset: closed too
    }
}
