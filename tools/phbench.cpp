// phbench: a load client for PH servers. Each of N clients sends K commands and reads every
// reply up to its final line; latencies are measured per command.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/select.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ph_net.h"

namespace {

const char usage_text[] =
    "Usage:\n"
    "  phbench [-s HOST] [-p PORT] [-c CLIENTS] [-n COMMANDS] [--persist|--reconnect]\n"
    "          [--query 'LINE' | --mix FILE] [-t SECONDS] [--json]\n"
    "  phbench [-s HOST] [-p PORT] -c CONNECTIONS --hold SECONDS\n"
    "  phbench --help | --version\n";

const char help_text[] =
    "\n"
    "  -c CLIENTS     concurrent clients, one thread each (default 1)\n"
    "  -n COMMANDS    commands each client sends (default 100)\n"
    "  --persist      one connection per client for all its commands (default)\n"
    "  --reconnect    a new connection for every command, then QUIT and close\n"
    "  --query LINE   the command to send (default 'QUERY smith')\n"
    "  --mix FILE     commands read from FILE, one a line (blank lines and lines\n"
    "                 beginning with # are skipped); client i starts at line i\n"
    "  -t SECONDS     time-out for each read (default 30)\n"
    "  --json         print the results as one JSON object\n"
    "  --hold SECONDS open CONNECTIONS idle connections, print 'ready' when all are\n"
    "                 open, keep them for SECONDS (or until standard input closes),\n"
    "                 then QUIT them\n"
    "\n"
    "A reply ends at its final line: one that does not begin with '-' and whose\n"
    "code is 200 or more. Errors count failed connections, sends and reads, and\n"
    "final codes of 500 or more other than 508 (no matches).\n"
    "Latency is from sending a command to its final line; with --reconnect it\n"
    "includes making the connection.\n"
    "\n"
    "Exit status: 0 when every command was answered without error, 1 otherwise,\n"
    "2 on a usage error.\n";

// Filled by parse_options and load_lines before any client thread starts, then only read, so the
// threads share it without a lock.
struct config {
    std::string host = "127.0.0.1";
    std::string port = "105";
    int clients = 1;
    long commands = 100;
    bool reconnect = false;
    int timeout_ms = 30000;
    bool json = false;
    // Negative means a load run; 0 or more selects run_hold.
    double hold = -1;
    // Must not be empty when run_client starts, since it takes an index modulo the size. Each line
    // already ends in CR LF by then.
    std::vector<std::string> lines;
};

// Each client thread writes only its own one, and report reads them after the threads are joined.
// latency_ms has an entry for each answered command, error replies included, so its size is the
// number of replies.
struct client_result {
    std::vector<double> latency_ms;
    long errors = 0;
    long error_replies = 0;
    std::string first_error;
};

using clock_type = std::chrono::steady_clock;

// Uses a steady clock, so setting the system time during a run does not distort the figures.
double ms_since(clock_type::time_point t)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

void note_error(client_result &res, const std::string &e)
{
    res.errors++;
    if (res.first_error.empty())
        res.first_error = e;
}

// The reader's buffer is kept for the next connection.
void quit_and_close(ph_reader &r)
{
    std::string ignored;
    // A failed QUIT or a missing answer is not counted as an error. The short time-out keeps a
    // silent server from holding up the end of a run, and it stays in the reader until the next
    // reset.
    if (ph_send_all(r.fd, "QUIT\r\n", 1000, ignored)) {
        r.timeout_ms = 1000;
        int code;
        ph_read_reply(r, code, ignored);
    }
    close(r.fd);
    // Clears only the reader's copy of the descriptor; run_client has its own and must set that to
    // -1 itself.
    r.fd = -1;
}

// Sends the commands one after another, waiting for each final line before the next send. A failed
// command is counted and not repeated; the following one opens a new connection.
void run_client(const config &c, int id, client_result &res)
{
    // Reserved beforehand so that the vector does not reallocate between measurements.
    res.latency_ms.reserve((size_t)c.commands);
    int fd = -1;
    ph_reader r;
    std::string error;
    for (long k = 0; k < c.commands; k++) {
        const std::string &line = c.lines[(size_t)(id + k) % c.lines.size()];
        clock_type::time_point start = clock_type::now();
        if (fd < 0) {
            fd = ph_connect(c.host, c.port, c.timeout_ms, error);
            if (fd < 0) {
                note_error(res, error);
                continue;
            }
            r.reset(fd, c.timeout_ms);
        }
        // Starts the clock again so that a persistent client's first command, or one after a
        // failure, does not include the connecting time.
        if (!c.reconnect)
            start = clock_type::now();
        int code = 0;
        int got = ph_send_all(fd, line, c.timeout_ms, error) ? ph_read_reply(r, code, error) : -1;
        // The connection is given up even after a mere time-out: a late reply would otherwise be
        // read as the answer to the next command.
        if (got <= 0) {
            note_error(res, got == 0 ? "connection closed by the server" : error);
            close(fd);
            fd = -1;
            continue;
        }
        res.latency_ms.push_back(ms_since(start));
        // The exchange itself worked, so the latency is kept and the connection can go on being
        // used.
        if (code >= 500 && code != 508) {
            res.error_replies++;
            if (res.first_error.empty())
                res.first_error = "final reply code " + std::to_string(code);
        }
        // Comes after the latency is stored, so the QUIT exchange is not part of it. It does count
        // in the run's total time.
        if (c.reconnect) {
            quit_and_close(r);
            fd = -1;
        }
    }
    if (fd >= 0)
        quit_and_close(r);
}

int run_hold(const config &c)
{
    std::vector<int> fds;
    std::string error;
    for (int i = 0; i < c.clients; i++) {
        int fd = ph_connect(c.host, c.port, c.timeout_ms, error);
        if (fd < 0) {
            fprintf(stderr, "phbench: connection %d: %s\n", i + 1, error.c_str());
            for (int f : fds)
                close(f);
            return 1;
        }
        fds.push_back(fd);
    }
    // A round trip on the last connection shows that the server has taken them all in.
    if (!fds.empty()) {
        ph_reader r;
        r.reset(fds.back(), c.timeout_ms);
        int code;
        if (!ph_send_all(r.fd, "SITEINFO\r\n", c.timeout_ms, error) ||
            ph_read_reply(r, code, error) <= 0)
            fprintf(stderr, "phbench: the last connection got no answer: %s\n", error.c_str());
    }
    printf("ready %d\n", (int)fds.size());
    fflush(stdout);
    auto start = clock_type::now();
    // Wait for the time to pass or standard input to close, whichever is first.
    while (ms_since(start) < c.hold * 1000) {
        struct timeval tv = {0, 100000};
        fd_set set;
        FD_ZERO(&set);
        FD_SET(0, &set);
        if (select(1, &set, nullptr, nullptr, &tv) > 0) {
            char b[256];
            if (read(0, b, sizeof b) <= 0)
                break;
        }
    }
    ph_reader r;
    for (int fd : fds) {
        r.reset(fd, 1000);
        quit_and_close(r);
    }
    return 0;
}

// Nearest sample, without interpolation; the values must be in ascending order. For 100 samples
// and p 0.99, 0.99 * 99 + 0.5 is 98.51, so index 98 is taken.
double percentile(const std::vector<double> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    size_t i = (size_t)(p * (double)(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

// fmt must hold exactly one %s for arg. The result is the exit status, so parse_options can return
// it directly.
int usage_error(const char *fmt, const char *arg)
{
    fprintf(stderr, "phbench: ");
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\n%sTry 'phbench --help' for more.\n", usage_text);
    return 2;
}

// False only when the file cannot be opened, with errno left for the message in load_lines.
bool read_mix(const char *path, std::vector<std::string> &out)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    char buf[4096];
    while (fgets(buf, sizeof buf, f)) {
        std::string l = buf;
        // Takes off CR as well as LF, so files with either line end work; load_lines adds the CR
        // LF that is sent.
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        if (l.empty() || l[0] == '#')
            continue;
        out.push_back(l);
    }
    fclose(f);
    return true;
}

} // namespace

// The command line into c (and the query text or mix file): -1 to go on, else the exit status.
int parse_options(int argc, char **argv, config &c, std::string &query, const char *&mix)
{
    enum { OPT_VERSION = 1000, OPT_PERSIST, OPT_RECONNECT, OPT_JSON, OPT_QUERY, OPT_MIX, OPT_HOLD };
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"persist", no_argument, nullptr, OPT_PERSIST},
        {"reconnect", no_argument, nullptr, OPT_RECONNECT},
        {"json", no_argument, nullptr, OPT_JSON},
        {"query", required_argument, nullptr, OPT_QUERY},
        {"mix", required_argument, nullptr, OPT_MIX},
        {"hold", required_argument, nullptr, OPT_HOLD},
        {nullptr, 0, nullptr, 0},
    };
    // The name of an option as the messages give it.
    auto name_of = [](int code) -> std::string {
        switch (code) {
        case OPT_QUERY:
            return "--query";
        case OPT_MIX:
            return "--mix";
        case OPT_HOLD:
            return "--hold";
        default:
            return std::string("-") + (char)code;
        }
    };
    opterr = 0; // the messages are phbench's own
    for (;;) {
        int code = getopt_long(argc, argv, ":hs:p:c:n:t:", long_options, nullptr);
        if (code == -1)
            break;
        switch (code) {
        case 'h':
            fputs(usage_text, stdout);
            fputs(help_text, stdout);
            return 0;
        case OPT_VERSION:
            printf("phbench %s\n", CORVANE_VERSION);
            return 0;
        case OPT_PERSIST:
            c.reconnect = false;
            break;
        case OPT_RECONNECT:
            c.reconnect = true;
            break;
        case OPT_JSON:
            c.json = true;
            break;
        case 's':
            c.host = optarg;
            break;
        case 'p':
            c.port = optarg;
            break;
        case 'c':
        case 'n':
        case 't':
        case OPT_HOLD: {
            char *end = nullptr;
            double v = strtod(optarg, &end);
            if (*end || !(v >= (code == OPT_HOLD ? 0 : 1)))
                return usage_error("%s needs a positive number", name_of(code).c_str());
            if (code == 'c')
                c.clients = (int)v;
            else if (code == 'n')
                c.commands = (long)v;
            else if (code == 't')
                c.timeout_ms = (int)(v * 1000);
            else
                c.hold = v;
            break;
        }
        case OPT_QUERY:
            query = optarg;
            break;
        case OPT_MIX:
            mix = optarg;
            break;
        case ':':
            return usage_error("%s needs a value", name_of(optopt).c_str());
        default: {
            std::string unknown = optopt ? std::string("-") + (char)optopt : argv[optind - 1];
            return usage_error("unknown option '%s'", unknown.c_str());
        }
        }
    }
    if (optind < argc)
        return usage_error("unknown option '%s'", argv[optind]);
    return -1;
}

// The lines each client sends, in turn: the mix file's or the one query. 0 after a message
// when the mix file gives none.
bool load_lines(config &c, const std::string &query, const char *mix)
{
    if (mix) {
        // A mix file takes precedence over --query, in whichever order the two were given.
        if (!read_mix(mix, c.lines)) {
            fprintf(stderr, "phbench: cannot read %s: %s\n", mix, strerror(errno));
            return false;
        }
        if (c.lines.empty()) {
            fprintf(stderr, "phbench: %s holds no commands\n", mix);
            return false;
        }
    } else {
        c.lines.push_back(query);
    }
    // Appends in place, so this function must run only once on a config.
    for (std::string &l : c.lines)
        l += "\r\n";
    return true;
}

// Prints the figures of a run; the exit status: 1 when any error or error reply was met.
int report(const config &c, const std::vector<client_result> &results, double seconds)
{
    std::vector<double> all;
    long errors = 0, error_replies = 0;
    std::string first_error;
    for (const client_result &r : results) {
        all.insert(all.end(), r.latency_ms.begin(), r.latency_ms.end());
        errors += r.errors;
        error_replies += r.error_replies;
        // Takes the error of the lowest-numbered client that has one, which need not be the
        // earliest in time.
        if (first_error.empty())
            first_error = r.first_error;
    }
    // percentile needs this order, and the maximum below is simply the last element.
    std::sort(all.begin(), all.end());
    // Counts answered commands over the time of the whole run, which includes connecting and the
    // closing QUITs.
    double qps = seconds > 0 ? (double)all.size() / seconds : 0;
    double p50 = percentile(all, 0.50), p99 = percentile(all, 0.99);
    double mx = all.empty() ? 0 : all.back();
    const char *mode = c.reconnect ? "reconnect" : "persist";
    if (c.json) {
        printf("{\"host\":\"%s\",\"port\":\"%s\",\"clients\":%d,\"commands\":%ld,\"mode\":\"%s\","
               "\"replies\":%zu,\"errors\":%ld,\"error_replies\":%ld,\"seconds\":%.6f,"
               "\"qps\":%.1f,\"p50_ms\":%.4f,\"p99_ms\":%.4f,\"max_ms\":%.4f}\n",
               c.host.c_str(), c.port.c_str(), c.clients, c.commands, mode, all.size(), errors,
               error_replies, seconds, qps, p50, p99, mx);
    } else {
        printf("phbench: %s:%s, %d clients x %ld commands, %s\n", c.host.c_str(), c.port.c_str(),
               c.clients, c.commands, mode);
        printf("replies     %zu in %.3f s\n", all.size(), seconds);
        printf("queries/s   %.1f\n", qps);
        printf("latency     p50 %.3f ms   p99 %.3f ms   max %.3f ms\n", p50, p99, mx);
        printf("errors      %ld (and %ld error replies)\n", errors, error_replies);
    }
    // Goes to standard error so that standard output holds nothing but the JSON object with
    // --json.
    if (!first_error.empty())
        fprintf(stderr, "phbench: first error: %s\n", first_error.c_str());
    return errors || error_replies ? 1 : 0;
}

int main(int argc, char **argv)
{
    config c;
    std::string query = "QUERY smith";
    const char *mix = nullptr;
    int status = parse_options(argc, argv, c, query, mix);
    if (status >= 0)
        return status;
    // Many connections need many descriptors; take what the hard limit allows.
    struct rlimit rl;
    // Raises only the soft limit, which needs no privilege. A failure is passed over; too few
    // descriptors then show up as failed connections.
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    // Comes before load_lines because holding sends none of those lines, so a mix file is not even
    // opened.
    if (c.hold >= 0)
        return run_hold(c);
    if (!load_lines(c, query, mix))
        return 2;

    // Given its full size before the first thread starts and not resized afterwards, because the
    // threads hold references to its elements.
    std::vector<client_result> results((size_t)c.clients);
    std::vector<std::thread> threads;
    auto start = clock_type::now();
    // std::thread copies its arguments, so cref and ref are needed for the client to share c and
    // write to the real result.
    for (int i = 0; i < c.clients; i++)
        threads.emplace_back(run_client, std::cref(c), i, std::ref(results[(size_t)i]));
    // All threads must be finished before report reads the results and before c and results go out
    // of scope.
    for (std::thread &t : threads)
        t.join();
    return report(c, results, ms_since(start) / 1000.0);
}
