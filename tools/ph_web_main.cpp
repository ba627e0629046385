// ph-web: a web page and a JSON API for PH directory servers, served with libmicrohttpd.
#include <arpa/inet.h>
#include <errno.h>
#include <getopt.h>
#include <malloc.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <microhttpd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/http_gate.h"
#include "journal/journal_stream.h"
#include "ph_web_client.h"
#include "ph_web_core.h"
#include "text_blanks.h"
#include "tool_config.h"

namespace {

// Serves HTTP requests by putting each one to a PH server and turning the replies into HTML, JSON,
// vCards or plain text. main fills one global settings object before any thread starts, then hands
// the listening socket to a connection gate and the requests to libmicrohttpd, which runs a thread
// for each connection. Every request passes through answer, which works out the client, applies
// the rate limit to paths that ask a PH server, and picks a serve_ function that ends in
// send_answer. A request_info travels with the request from log_start to log_end and becomes its
// access log line. The log and the rate table are shared by threads, each under its own mutex.
const char usage_text[] =
    "Usage:\n"
    "  ph-web [--listen ADDR:PORT] [--server HOST[:PORT]]... [--config FILE]\n"
    "         [--timeout SECONDS] [--title TEXT] [--max-connections N]\n"
    "         [--connection-timeout SECONDS] [--request-timeout SECONDS]\n"
    "         [--max-per-client N] [--max-memory MIB] [--rate-limit N]\n"
    "         [--trusted-proxy ADDRESS]...\n"
    "  ph-web --help | --version\n";

const char help_text[] =
    "\n"
    "Serves a search page and a JSON API over HTTP for PH directory servers. Each\n"
    "request opens one PH connection, to the first server that can be reached.\n"
    "\n"
    "  -l, --listen ADDR:PORT   where to serve HTTP (default 127.0.0.1:8105;\n"
    "                           [::1]:8105 for IPv6)\n"
    "  -s, --server HOST[:PORT] a PH server (default 127.0.0.1:105); give several\n"
    "                           to try them in turn when one cannot be reached\n"
    "  -c, --config FILE        read settings from FILE first (lines KEY = VALUE with\n"
    "                           the keys listen, server, timeout, title,\n"
    "                           max-connections, max-per-client, request-timeout,\n"
    "                           connection-timeout, max-memory, rate-limit,\n"
    "                           trusted-proxy, public-url, lang, text.NAME); options given\n"
    "                           here win, and --server replaces the file's servers\n"
    "  -t, --timeout SECONDS    how long a PH server may be silent (default 5); a\n"
    "                           whole answer must come within three times that\n"
    "      --title TEXT         the site's name when SITEINFO gives none\n"
    "      --max-connections N  HTTP connections served at once (default 256); more\n"
    "                           wait for a free one, and get 503 after the request\n"
    "                           time-out\n"
    "      --max-per-client N   of those, from one client address (default 16)\n"
    "      --request-timeout SECONDS\n"
    "                           a request must arrive whole within this long of its\n"
    "                           connection's start or the answer before it, else 408\n"
    "                           (default 10)\n"
    "      --connection-timeout SECONDS\n"
    "                           a connection that sends nothing for this long is\n"
    "                           closed (default 30)\n"
    "      --max-memory MIB     what the PH replies of all requests may hold at once\n"
    "                           (default 256; one request holds at most 8 MiB)\n"
    "      --rate-limit N       requests that ask a PH server, per minute and client\n"
    "                           address (default 120, in bursts of as many; 0: no limit);\n"
    "                           more get 429 with Retry-After\n"
    "      --trusted-proxy ADDRESS\n"
    "                           a reverse proxy in front (give it once for each): from\n"
    "                           it, the client is the last address of X-Forwarded-For\n"
    "                           that is no trusted proxy; from anyone else that header\n"
    "                           is ignored\n"
    "\n"
    "Paths: /  the search page (/?q=smith&return=name,phone), /api/query?q=...\n"
    "&return=... and /api/fields (JSON), /healthz (200 when a PH server answered\n"
    "STATUS, else 503). Only GET and HEAD are served.\n"
    "\n"
    "The access log goes to standard output in the combined log format; other\n"
    "messages go to standard error. SIGTERM or SIGINT stops the server.\n"
    "\n"
    "Exit status: 0 after a stop by signal, 1 when the address cannot be served,\n"
    "2 on a usage or settings error.\n"
    "\n"
    "See ph-web(1).\n";

// The defaults are the values that hold when neither the file nor the command line sets a key.
// servers starts empty on purpose, so that parse_options can tell that none was given and add the
// default server only then.
struct settings {
    std::string listen = "127.0.0.1:8105";
    std::vector<web_server> servers;
    web_limits limits;
    std::string title;
    unsigned max_connections = 256;
    unsigned connection_timeout = 30;
    unsigned max_per_client = 16;
    unsigned request_timeout = 10;
    unsigned rate_limit = 120;
    web_texts texts;
    std::string public_url; // the page's absolute address, for the OpenSearch description
    std::vector<std::string> trusted_proxies; // numeric, as inet_ntop writes them
};

// Written by parse_options before the HTTP library starts its threads and only read afterwards,
// which is why the request threads use it without a lock. Code that changes it while serving would
// need one.
settings config;
// Held around each write to standard output or standard error, so that lines from different
// connection threads do not mix.
std::mutex log_lock;

// Returns 2, the exit status for usage errors, so a caller can write return usage_error(...) and
// main passes the value on.
int usage_error(const std::string &message)
{
    fprintf(stderr, "ph-web: %s\n%sTry 'ph-web --help' for more.\n", message.c_str(), usage_text);
    return 2;
}

// Leaves out untouched on failure. Fractions are accepted, so the callers decide how to round.
bool parse_seconds(const std::string &v, double max, double &out)
{
    char *end = nullptr;
    double t = strtod(v.c_str(), &end);
    // Written as !(t > 0) rather than t <= 0 so that a NaN, which strtod accepts as text, is
    // refused as well. The *end test refuses trailing text such as "5s", and infinity fails the
    // comparison with max.
    if (v.empty() || *end || !(t > 0) || t > max)
        return false;
    out = t;
    return true;
}

// An address in the one text form inet_ntop gives (an IPv4 address mapped into IPv6 as its
// IPv4 form), or empty when v is no numeric address.
std::string numeric_address(const std::string &v)
{
    // Sixteen bytes hold either family: inet_pton writes 4 for IPv4 and 16 for IPv6.
    unsigned char bytes[16];
    char text[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, v.c_str(), bytes) == 1)
        return inet_ntop(AF_INET, bytes, text, sizeof text) ? text : "";
    if (inet_pton(AF_INET6, v.c_str(), bytes) != 1)
        return std::string();
    // The prefix of an IPv4-mapped IPv6 address; the IPv4 address is the last four bytes. Reducing
    // it to the IPv4 form matters because trusted proxies and rate buckets are compared as plain
    // text, and one host must not have two spellings.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (memcmp(bytes, mapped, 12) == 0)
        return inet_ntop(AF_INET, bytes + 12, text, sizeof text) ? text : "";
    return inet_ntop(AF_INET6, bytes, text, sizeof text) ? text : "";
}

// Accepts 1 to max and leaves out untouched otherwise. Zero is refused here, so a setting where 0
// has a meaning must test for it first, as rate-limit does.
bool parse_count(const std::string &v, unsigned max, unsigned &out)
{
    char *end = nullptr;
    long n = strtol(v.c_str(), &end, 10);
    // A number too large for long comes back from strtol as LONG_MAX, which the comparison with
    // max refuses, so errno need not be read.
    if (v.empty() || *end || n < 1 || n > (long)max)
        return false;
    out = (unsigned)n;
    return true;
}

// One setting, from the file or the command line; an empty text when it is good.
std::string apply(settings &s, const std::string &key, const std::string &value)
{
    double seconds;
    if (key == "listen") {
        // Parsed only to check the text. The setting keeps the text itself, and main parses it
        // again when it opens the socket.
        web_server a;
        if (!web_parse_address(value, "8105", a))
            return "--listen needs ADDR:PORT, not '" + value + "'";
        s.listen = value;
    } else if (key == "server") {
        web_server a;
        if (!web_parse_address(value, "105", a))
            return "--server needs HOST or HOST:PORT, not '" + value + "'";
        // Servers add up, and their order is the order they are handed to web_ask. parse_options
        // clears the list first when the command line names servers of its own.
        s.servers.push_back(a);
    } else if (key == "timeout") {
        if (!parse_seconds(value, 3600, seconds))
            return "--timeout needs a number of seconds";
        // Whole milliseconds, but never 0: 2.5 gives 2500, while 0.0004 would be cut to 0 and
        // becomes 1.
        s.limits.timeout_ms = seconds * 1000 < 1 ? 1 : (int)(seconds * 1000);
    } else if (key == "title") {
        s.title = value;
    } else if (key == "max-connections") {
        if (!parse_count(value, 10000, s.max_connections))
            return "--max-connections needs a number from 1 to 10000";
    } else if (key == "max-per-client") {
        if (!parse_count(value, 10000, s.max_per_client))
            return "--max-per-client needs a number from 1 to 10000";
    } else if (key == "request-timeout") {
        if (!parse_seconds(value, 3600, seconds))
            return "--request-timeout needs a number of seconds";
        // Cut to whole seconds with a floor of 1: 2.9 gives 2 and 0.5 gives 1.
        s.request_timeout = seconds < 1 ? 1 : (unsigned)seconds;
    } else if (key == "lang" || key.compare(0, 5, "text.") == 0) {
        // "lang" is passed on as it is, and "text.NAME" without its first five characters. Neither
        // has a command-line option, so they come only from the settings file, as does public-url.
        if (!web_set_text(s.texts, key == "lang" ? key : key.substr(5), value))
            return "unknown text '" + key + "'";
    } else if (key == "public-url") {
        // The quotes, angle brackets and blank are refused because the address is later written
        // into the OpenSearch description.
        if ((value.compare(0, 7, "http://") != 0 && value.compare(0, 8, "https://") != 0) ||
            value.find_first_of("\"<>'` ") != std::string::npos)
            return "--public-url needs an http:// or https:// address, not '" + value + "'";
        // Stored with one closing slash, so that a path can be appended directly. back() is valid
        // here because the test above has made sure the value holds at least the scheme.
        s.public_url = value.back() == '/' ? value : value + "/";
    } else if (key == "rate-limit") {
        // Only the exact text "0" switches the limit off; parse_count would refuse it.
        if (value == "0")
            s.rate_limit = 0;
        else if (!parse_count(value, 1000000, s.rate_limit))
            return "--rate-limit needs a number of requests per minute (0: no limit)";
    } else if (key == "trusted-proxy") {
        // Stored in the normal form, because is_trusted_proxy compares texts and client_of
        // normalises the other side the same way. A host name is refused, since it has no such
        // form.
        std::string a = numeric_address(value);
        if (a.empty())
            return "--trusted-proxy needs a numeric IPv4 or IPv6 address, not '" + value + "'";
        s.trusted_proxies.push_back(a);
    } else if (key == "max-memory") {
        unsigned mib = 0;
        if (!parse_count(value, 1u << 20, mib) || mib < 16)
            return "--max-memory needs a number of MiB, 16 or more";
        // Widened to size_t before the shift: 256 MiB gives 268435456 bytes, but in 32-bit
        // unsigned arithmetic 4096 MiB would already wrap to 0.
        s.limits.max_total_bytes = (size_t)mib << 20;
    } else if (key == "connection-timeout") {
        if (!parse_seconds(value, 3600, seconds))
            return "--connection-timeout needs a number of seconds";
        // The floor of 1 matters here, since libmicrohttpd takes a connection time-out of 0 to
        // mean none at all.
        s.connection_timeout = seconds < 1 ? 1 : (unsigned)seconds;
    } else {
        return "unknown setting '" + key + "'";
    }
    return std::string();
}

// 0, or the exit status of an error.
int read_config(const std::string &path, settings &s)
{
    std::string error;
    // The callback hands back the text of a problem, or an empty text to accept the line, and the
    // file reader puts its message in error.
    auto set = [&s](const std::string &key, const std::string &value) {
        std::string problem = apply(s, key, value);
        // apply words its messages for the command line. In a file the key has no dashes, so
        // "--timeout needs a number of seconds" becomes "timeout needs a number of seconds".
        return problem.compare(0, 2, "--") == 0 ? problem.substr(2) : problem;
    };
    if (!tool_config_read_file(path, set, error)) {
        fprintf(stderr, "ph-web: %s\n", error.c_str());
        return 2;
    }
    return 0;
}

// Returns 0 or an exit status, and does not return for --help and --version. It works in three
// steps: collect the options, read the settings file, then apply the options over it. The file
// therefore yields to the command line wherever --config stands among the arguments.
int parse_options(int argc, char **argv, settings &s)
{
    enum {
        // Starts above any character code, so that a long-only option cannot be taken for a short
        // letter or for the ':' and '?' that getopt_long returns.
        OPT_VERSION = 1000,
        OPT_TITLE,
        OPT_MAX_CONNECTIONS,
        OPT_CONNECTION_TIMEOUT,
        OPT_MAX_PER_CLIENT,
        OPT_REQUEST_TIMEOUT,
        OPT_MAX_MEMORY,
        OPT_RATE_LIMIT,
        OPT_TRUSTED_PROXY
    };
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"listen", required_argument, nullptr, 'l'},
        {"server", required_argument, nullptr, 's'},
        {"config", required_argument, nullptr, 'c'},
        {"timeout", required_argument, nullptr, 't'},
        {"title", required_argument, nullptr, OPT_TITLE},
        {"max-connections", required_argument, nullptr, OPT_MAX_CONNECTIONS},
        {"connection-timeout", required_argument, nullptr, OPT_CONNECTION_TIMEOUT},
        {"max-per-client", required_argument, nullptr, OPT_MAX_PER_CLIENT},
        {"request-timeout", required_argument, nullptr, OPT_REQUEST_TIMEOUT},
        {"max-memory", required_argument, nullptr, OPT_MAX_MEMORY},
        {"rate-limit", required_argument, nullptr, OPT_RATE_LIMIT},
        {"trusted-proxy", required_argument, nullptr, OPT_TRUSTED_PROXY},
        {nullptr, 0, nullptr, 0},
    };
    // Options wait here as key and value in the order given. Applying them at once would let a
    // later --config overwrite them: with "-t 3 -c FILE", a timeout in FILE would win.
    std::vector<std::pair<std::string, std::string>> given;
    std::string config_file;
    opterr = 0; // the messages are ph-web's own
    for (;;) {
        // The leading ':' makes getopt_long return ':' for a missing value instead of '?', which
        // gives the two errors separate messages.
        int c = getopt_long(argc, argv, ":hl:s:c:t:", long_options, nullptr);
        if (c == -1)
            break;
        std::string v = optarg ? optarg : "";
        switch (c) {
        case 'h':
            fputs(usage_text, stdout);
            fputs(help_text, stdout);
            exit(0);
        case OPT_VERSION:
            printf("ph-web %s\n", CORVANE_VERSION);
            exit(0);
        case 'l':
            given.emplace_back("listen", v);
            break;
        case 's':
            given.emplace_back("server", v);
            break;
        case 'c':
            // A second --config replaces the first; only the last file named is read.
            config_file = v;
            break;
        case 't':
            given.emplace_back("timeout", v);
            break;
        case OPT_TITLE:
            given.emplace_back("title", v);
            break;
        case OPT_MAX_CONNECTIONS:
            given.emplace_back("max-connections", v);
            break;
        case OPT_CONNECTION_TIMEOUT:
            given.emplace_back("connection-timeout", v);
            break;
        case OPT_MAX_PER_CLIENT:
            given.emplace_back("max-per-client", v);
            break;
        case OPT_REQUEST_TIMEOUT:
            given.emplace_back("request-timeout", v);
            break;
        case OPT_MAX_MEMORY:
            given.emplace_back("max-memory", v);
            break;
        case OPT_RATE_LIMIT:
            given.emplace_back("rate-limit", v);
            break;
        case OPT_TRUSTED_PROXY:
            given.emplace_back("trusted-proxy", v);
            break;
        case ':':
            return usage_error(std::string(argv[optind - 1]) + " needs a value");
        default: {
            // optopt holds the letter of an unknown short option, and is 0 for an unknown long
            // one, whose text is then taken from argv.
            std::string unknown = optopt ? std::string("-") + (char)optopt : argv[optind - 1];
            return usage_error("unknown option '" + unknown + "'");
        }
        }
    }
    // getopt_long moves plain arguments behind the options, so whatever is left at optind is an
    // argument this program does not take.
    if (optind < argc)
        return usage_error(std::string("unexpected argument '") + argv[optind] + "'");
    if (!config_file.empty()) {
        int rc = read_config(config_file, s);
        if (rc)
            return rc;
    }
    // The command line's servers and proxies replace the file's.
    bool servers_given = false, proxies_given = false;
    // The flags make each list be cleared once, at the first option of its kind. The clearing has
    // to come before the loop that applies the options, which appends to the lists. Without such
    // an option the file's list stays.
    for (const auto &g : given)
        if (g.first == "server" && !servers_given) {
            s.servers.clear();
            servers_given = true;
        } else if (g.first == "trusted-proxy" && !proxies_given) {
            s.trusted_proxies.clear();
            proxies_given = true;
        }
    for (const auto &g : given) {
        std::string problem = apply(s, g.first, g.second);
        if (!problem.empty())
            return usage_error(problem);
    }
    // Tested after both sources have been applied, so the default server is never added beside a
    // configured one.
    if (s.servers.empty())
        s.servers.push_back({"127.0.0.1", "105"});
    return 0;
}

// ---- the access log ----------------------------------------------------------------------------

// What the log line of one request needs, kept from its start to its end.
struct request_info {
    // peer starts as the address of the socket's other end, and answer replaces it with the client
    // behind a trusted proxy. method stays empty when the request never reached answer, and
    // log_end relies on that.
    std::string uri, method, version, peer, referer, agent;
    // 0 means not answered yet. answer tests it to recognise later calls for the same request, so
    // each path that queues a response has to set it.
    int status = 0;
    size_t bytes = 0;
};

// A text in a log field: quotes, backslashes and bytes that are not printable ASCII as escapes.
std::string log_text(const std::string &s)
{
    // A lone dash is the log format's mark for an empty field.
    if (s.empty())
        return "-";
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char ch : s) {
        // As a signed char, a byte from 0x80 up would be negative, and would pass the range test
        // wrongly and index hex outside its bounds. A newline becomes \x0a and the byte 0xC3
        // becomes \xc3, so one request stays on one line.
        unsigned char c = (unsigned char)ch;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Declared ahead of its body because log_start already needs it.
std::string peer_of(struct MHD_Connection *c);

// libmicrohttpd calls this when it has read the request line, before answer runs. The pointer
// returned becomes *con_cls of the request, and log_end takes it back and deletes it.
void *log_start(void *cls, const char *uri, struct MHD_Connection *connection)
{
    request_info *info = new request_info;
    info->uri = uri ? uri : "";
    // Set this early so that a request which never gets as far as answer still has an address in
    // its log line.
    info->peer = peer_of(connection);
    return info;
}

// Expects request to be escaped already; referer and agent are escaped here. Escaping request
// again would double its backslashes.
void write_log_line(const std::string &peer, const std::string &request, int status, size_t bytes,
                    const std::string &referer, const std::string &agent)
{
    char when[64];
    time_t now = time(nullptr);
    // localtime_r with a local struct, because connection threads log at the same time and
    // localtime shares one static result.
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S %z", &tm);
    std::string line = (peer.empty() ? "-" : peer) + " - - [" + when + "] \"" + request + "\" " +
                       std::to_string(status) + " " + (bytes ? std::to_string(bytes) : "-") +
                       " \"" + log_text(referer) + "\" \"" + log_text(agent) + "\"\n";
    // Taken only once the line is complete, so that the lock covers no formatting. The flush gets
    // the line out at once even when standard output is a pipe or a file.
    std::lock_guard<std::mutex> hold(log_lock);
    fputs(line.c_str(), stdout);
    fflush(stdout);
}

// Runs once when the library is done with a request, whether it was answered or broken off. It is
// the counterpart of log_start and the owner of the final delete.
void log_end(void *cls, struct MHD_Connection *connection, void **con_cls,
             enum MHD_RequestTerminationCode toe)
{
    // Comes before the early return below, so the gate is told even when the request has no info.
    // It closes what http_gate_answering opened in answer.
    http_gate_answered(connection);
    request_info *info = (request_info *)*con_cls;
    *con_cls = nullptr;
    if (!info)
        return;
    // Without a method the request line was never completed for this program, so only the address
    // is logged; otherwise the three parts are joined again and escaped as one.
    std::string request = info->method.empty()
                              ? log_text(info->uri)
                              : log_text(info->method + " " + info->uri + " " + info->version);
    // A request the library refused before it reached this program got the library's own
    // error answer, whose status is not told here.
    write_log_line(info->peer, request, info->status ? info->status : 400, info->bytes,
                   info->referer, info->agent);
    delete info;
}

// A connection the gate answered by itself (too slow, too many, too large).
void log_refusal(void *, const std::string &client, const std::string &request_line, int status)
{
    write_log_line(client, request_line.empty() ? "-" : log_text(request_line), status, 0, "", "");
}

std::string peer_of(struct MHD_Connection *c)
{
    // The address of the socket's other end, which is the proxy when there is one; client_of looks
    // behind it. Empty when the library gives no address or it cannot be written as text.
    const union MHD_ConnectionInfo *ci =
        MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!ci || !ci->client_addr)
        return std::string();
    char host[NI_MAXHOST];
    // The library's structure gives no length, and getnameinfo wants the one that fits the family.
    socklen_t len = ci->client_addr->sa_family == AF_INET6 ? sizeof(struct sockaddr_in6)
                                                           : sizeof(struct sockaddr_in);
    // NI_NUMERICHOST avoids a reverse DNS lookup, which could hold up the request.
    if (getnameinfo(ci->client_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return std::string();
    return host;
}

// An absent header and an empty one both give an empty text.
std::string header(struct MHD_Connection *c, const char *name)
{
    const char *v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    return v ? v : "";
}

// address has to be in the form numeric_address gives, since this is a plain comparison of texts.
// An empty address matches nothing, because apply refuses to store one.
bool is_trusted_proxy(const std::string &address)
{
    for (const std::string &p : config.trusted_proxies)
        if (p == address)
            return true;
    return false;
}

// The client a request is from: the peer, or behind a trusted proxy the address that proxy
// (and any trusted one before it) was handed by, the last of X-Forwarded-For that is no
// trusted proxy. A header that names no usable address leaves the peer.
std::string client_of(struct MHD_Connection *c)
{
    std::string peer = numeric_address(peer_of(c));
    if (peer.empty() || !is_trusted_proxy(peer))
        return peer;
    // Read only after the peer has proved to be a trusted proxy. Anyone can send this header, and
    // taking it from another peer would let a client choose the address it is limited and logged
    // by.
    std::string forwarded = header(c, "X-Forwarded-For");
    size_t end = forwarded.size();
    // Walks from the right, since each proxy appends the address it was reached from. With the
    // header "A, B" from a trusted peer, where B is trusted too, the first turn passes over B and
    // the second returns A. Whatever stands left of A was supplied by A itself and is not looked
    // at.
    while (end > 0) {
        size_t comma = forwarded.rfind(',', end - 1);
        size_t start = comma == std::string::npos ? 0 : comma + 1;
        std::string a = numeric_address(trim_blanks(forwarded.substr(start, end - start)));
        // An empty or unreadable entry ends the walk, because what lies left of it can no longer
        // be tied to a proxy.
        if (a.empty())
            return peer;
        if (!is_trusted_proxy(a))
            return a;
        if (comma == std::string::npos)
            break;
        // The comma itself is left out of the next entry. A comma at position 0 makes end 0 and
        // ends the loop, so end - 1 does not wrap.
        end = comma;
    }
    return peer;
}

// Requests per client address, as a bucket of rate_limit tokens filled again at rate_limit a
// minute. The table forgets a client whose bucket is full again, so it holds only the active.
std::mutex rate_lock;
// tokens is the level as it was at last_ms, not now. The refill since then is worked out on each
// use, so no timer is needed.
struct rate_bucket {
    double tokens;
    long long last_ms;
};
// Keyed by the text client_of returns; guarded by rate_lock.
std::unordered_map<std::string, rate_bucket> rate_buckets;

// The monotonic clock does not jump when the system time is set. With wall time, a step back would
// take tokens away and a step forward would fill every bucket.
long long monotonic_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// 0 when the client may ask now (its token is taken), else the seconds until it may.
int rate_wait(const std::string &client)
{
    if (!config.rate_limit)
        return 0;
    // At 120 a minute per_ms is 0.002, so a token comes back every 500 ms. full is also the
    // largest burst.
    double per_ms = config.rate_limit / 60000.0, full = config.rate_limit;
    long long now = monotonic_ms();
    std::lock_guard<std::mutex> hold(rate_lock);
    // Walks the whole table under the lock, so it is put off until the table has passed 10000
    // entries. A full bucket can go without loss, since a client that is not in the table starts
    // with a full one.
    if (rate_buckets.size() > 10000) {
        for (auto it = rate_buckets.begin(); it != rate_buckets.end();) {
            if (it->second.tokens + (double)(now - it->second.last_ms) * per_ms >= full)
                it = rate_buckets.erase(it);
            else
                ++it;
        }
    }
    auto found = rate_buckets.find(client);
    if (found == rate_buckets.end()) {
        if (rate_buckets.size() > 100000)
            return 1; // a flood of addresses: none gets a new bucket until old ones fill
        // now was read before the lock was taken, and a new bucket starts full at that moment.
        found = rate_buckets.emplace(client, rate_bucket{full, now}).first;
    }
    rate_bucket &b = found->second;
    // The refill is capped at full, so a long pause earns no more than one burst. At 120 a minute,
    // a bucket with 10 tokens after 3 seconds of quiet has 16.
    b.tokens = std::min(full, b.tokens + (double)(now - b.last_ms) * per_ms);
    b.last_ms = now;
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return 0;
    }
    // The time until the bucket reaches one token, cut to whole seconds plus one, so that it is at
    // least 1 and not too early. At 6 a minute with 0.25 tokens left, 0.75 token takes 7.5 seconds
    // and the answer is 8. A refused request takes no token.
    return (int)((1 - b.tokens) / per_ms / 1000) + 1;
}

// ---- answers -----------------------------------------------------------------------------------

// Scripts and fetches from this origin only (search.js), never inline.
const char csp[] = "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'self'; "
                   "img-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

// Queues an answer with the headers common to all of them and records its status and size in info
// for the log. cache defaults to no-store because most answers hold directory data; the fixed
// files pass their own value. retry_after adds its header only when above 0.
enum MHD_Result send_answer(struct MHD_Connection *c, request_info *info, int status,
                            const char *type, const std::string &body,
                            const char *cache = "no-store", int retry_after = 0)
{
    // The library sends the body after this function has returned, while body is often a temporary
    // of the caller, so the library has to make its own copy.
    struct MHD_Response *r =
        MHD_create_response_from_buffer(body.size(), (void *)body.data(), MHD_RESPMEM_MUST_COPY);
    if (!r)
        return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(r, "Content-Security-Policy", csp);
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "X-Frame-Options", "DENY");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, cache);
    // HTTP asks that a 405 name the methods that are allowed.
    if (status == 405)
        MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    if (retry_after > 0)
        MHD_add_response_header(r, MHD_HTTP_HEADER_RETRY_AFTER,
                                std::to_string(retry_after).c_str());
    enum MHD_Result ok = MHD_queue_response(c, (unsigned)status, r);
    // Gives up this function's reference only. The queued connection holds another, and the
    // response is freed when that one goes.
    MHD_destroy_response(r);
    if (info) {
        info->status = status;
        // For HEAD the library sends the headers without the body, so the log counts no bytes.
        info->bytes = info->method == "HEAD" ? 0 : body.size();
    }
    return ok;
}

const char json_type[] = "application/json; charset=utf-8";
const char html_type[] = "text/html; charset=utf-8";
const char text_type[] = "text/plain; charset=utf-8";

// The query string's q (the first) and return (every one, joined with commas); a value with a
// NUL in it stays whole, so that the check sees the NUL.
struct arguments {
    std::string q, fields;
    bool has_q = false;
};

// Called by the library once for each argument. The sizes come separately, so a value may contain
// NUL bytes.
enum MHD_Result take_argument(void *cls, enum MHD_ValueKind kind, const char *key, size_t key_size,
                              const char *value, size_t value_size)
{
    arguments *a = (arguments *)cls;
    // An argument written without "=" comes with a null value and is taken as empty. "?q&q=smith"
    // therefore searches for nothing, as the first q counts even when it is empty.
    std::string k(key ? key : "", key ? key_size : 0);
    std::string v(value ? value : "", value ? value_size : 0);
    if (k == "q" && !a->has_q) {
        a->q = v;
        a->has_q = true;
    } else if (k == "return" && !v.empty()) {
        // "return=name&return=phone,fax" becomes "name,phone,fax", the same as one argument
        // holding them all.
        a->fields += (a->fields.empty() ? "" : ",") + v;
    }
    // MHD_NO would stop the walk before the remaining arguments.
    return MHD_YES;
}

arguments arguments_of(struct MHD_Connection *c)
{
    arguments a;
    MHD_get_connection_values_n(c, MHD_GET_ARGUMENT_KIND, take_argument, &a);
    return a;
}

// Splits at commas and blanks and drops empty words: "name, phone" gives name and phone.
std::vector<std::string> field_list(const std::string &fields)
{
    std::vector<std::string> out;
    std::string word;
    for (size_t i = 0; i <= fields.size(); i++) {
        // One step past the end acts as a comma, so that the last word is stored by the same
        // branch as the others.
        char ch = i < fields.size() ? fields[i] : ',';
        if (ch == ',' || ch == ' ') {
            if (!word.empty())
                out.push_back(word);
            word.clear();
        } else {
            word += ch;
        }
    }
    return out;
}

const char *const standard_fields[] = {"name",  "department", "address", "postal",
                                       "phone", "fax",        "email",   "other"};

// Why no PH server answered, for the operator; the person is told only that the directory is
// unavailable.
void log_failure(const char *path, const web_exchange &x)
{
    // Callers may pass any exchange, as this returns at once for one that was answered.
    if (x.outcome == web_outcome::answered || x.error.empty())
        return;
    std::lock_guard<std::mutex> hold(log_lock);
    fprintf(stderr, "ph-web: %s: %s\n", path, x.error.c_str());
}

// A 400 text naming the fields to return that the server does not have, or empty.
std::string unknown_fields_problem(const std::vector<std::string> &asked,
                                   const std::vector<web_field> &known)
{
    std::string unknown = web_unknown_fields(asked, known);
    if (unknown.empty())
        return unknown;
    std::string names;
    for (const web_field &f : known)
        names += (names.empty() ? "" : ", ") + f.name;
    return "No such field to return: " + unknown + ". The fields are: " + names + ".";
}

// Renders the search page in every case, with a message in place of matches when something went
// wrong. The order of commands fixes the meaning of x.replies: 0 is SITEINFO, 1 is FIELDS, and 2
// is the search if there is one.
enum MHD_Result serve_page(struct MHD_Connection *c, request_info *info)
{
    arguments a = arguments_of(c);
    web_page p;
    p.texts = &config.texts;
    p.q = a.q;
    p.chosen = field_list(a.fields);
    std::vector<std::string> commands = {"SITEINFO", "FIELDS"};
    int status = 200;
    std::string command, problem;
    // A q of blanks alone counts as no search and shows the plain page with status 200.
    p.searched = !trim_blanks(a.q).empty();
    if (p.searched) {
        // A refused query is not sent, but the other two commands still are, so that the page with
        // the error has its site name and its field choices. Two replies then come back, the
        // branches for a third are skipped, and the 400 stands.
        if (web_check_query(a.q, a.fields, command, problem)) {
            commands.push_back(command);
        } else {
            p.message = problem;
            p.is_error = true;
            status = 400;
        }
    }
    web_exchange x = web_ask(config.servers, commands, config.limits);
    if (x.outcome == web_outcome::answered) {
        if (x.replies[0].final_line.code < 300)
            p.site = web_site_name(x.replies[0].lines);
        std::vector<web_field> known;
        if (x.replies[1].final_line.code < 300)
            known = web_collect_fields(x.replies[1].lines);
        for (const web_field &f : known)
            p.choices.push_back(f.name);
        std::string unknown = unknown_fields_problem(p.chosen, known);
        // A field the server lacks outranks the search's own reply, which is dropped, so the
        // person sees which name was wrong.
        if (x.replies.size() > 2 && !unknown.empty()) {
            status = 400;
            p.message = unknown;
            p.is_error = true;
        } else if (x.replies.size() > 2) {
            const web_reply &q = x.replies[2];
            status = web_status(x, 2);
            if (q.final_line.code < 300) {
                p.matches = web_collect_matches(q.lines);
                p.truncated = x.truncated;
                p.vcard_link = "matches.vcf?q=" + web_url_encode(a.q);
            } else {
                // Code 508 is the one failure shown as an ordinary result, with the configured
                // text for no matches and no error mark. Any other failure shows the server's own
                // words.
                p.message = q.final_line.code == 508 ? config.texts.no_matches : q.final_line.text;
                p.is_error = q.final_line.code != 508;
            }
        }
    } else {
        log_failure("/", x);
        // Replaces a 400 set above: when no server answered, that is what the status tells.
        status = web_status(x, 0);
        p.message = web_public_error(x, config.texts);
        p.is_error = true;
    }
    // Keeps the form usable when the server could not be reached or gave no field list.
    if (p.choices.empty())
        for (const char *f : standard_fields)
            p.choices.push_back(f);
    // The server's own name comes first; the configured title only fills the gap.
    if (p.site.empty())
        p.site = config.title;
    return send_answer(c, info, status, html_type, web_render_page(p));
}

const char vcard_type[] = "text/vcard; charset=utf-8";

// The query that finds the person a link names, from its name and email arguments. False with
// a message when the link is not one of ours.
bool person_query(struct MHD_Connection *c, std::string &name, std::string &email, bool &has_email,
                  std::string &command, std::string &problem)
{
    const char *n = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "name");
    const char *e = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "email");
    name = n ? n : "";
    email = e ? e : "";
    // Keeps "no email argument" apart from "an empty one", since web_is_person is told which of
    // the two it was.
    has_email = e != nullptr;
    // Checked before either value goes into a command. The joined temporary lives until the loop
    // ends.
    for (unsigned char ch : name + email)
        if (ch < 0x20 || ch == 0x7F) {
            problem = "A person's address holds no control characters.";
            return false;
        }
    if (trim_blanks(name).empty()) {
        problem = "A person's address names them: person?name=...&email=...";
        return false;
    }
    // The empty second argument asks for no particular fields to return.
    command = ph_build_query(web_person_terms(name, has_email ? email : ""), "");
    // Measured on the finished command, since that is the line to be sent and it is longer than
    // the name and email alone.
    if (command.size() > web_line_max) {
        problem = "The name and email are too long for a query.";
        return false;
    }
    return true;
}

// A person's page (html) or vCard, found again by the name and email of its address.
enum MHD_Result serve_person(struct MHD_Connection *c, request_info *info, bool vcard)
{
    std::string name, email, command, problem;
    bool has_email = false;
    const char *type = vcard ? text_type : html_type;
    // type matters only for this answer; the later failures are plain text for both forms.
    if (!person_query(c, name, email, has_email, command, problem))
        return send_answer(c, info, 400, type, problem + "\n");
    web_exchange x = web_ask(config.servers, {"SITEINFO", command}, config.limits);
    log_failure("/person", x);
    // The order of the tests matters: replies is looked at only once the exchange was answered,
    // and its second entry only once it is there.
    if (x.outcome != web_outcome::answered || x.replies.size() < 2 ||
        x.replies[1].final_line.code >= 300) {
        // The address names one person, so a status of 200 for a search that brought nobody is
        // turned into 404.
        int status = web_status(x, 1);
        if (status == 200)
            status = 404;
        std::string why = x.outcome == web_outcome::answered ? config.texts.no_matches
                                                             : web_public_error(x, config.texts);
        return send_answer(c, info, status, text_type, why + "\n");
    }
    std::vector<web_match> people;
    // The query may find more people than the link means, so each match is compared with the name
    // and email again. The loop takes a non-const reference into the temporary list, which lives
    // as long as the loop, so that a match can be moved out.
    for (web_match &m : web_collect_matches(x.replies[1].lines))
        if (web_is_person(m, name, email, has_email))
            people.push_back(std::move(m));
    if (people.empty())
        return send_answer(c, info, 404, text_type, config.texts.no_matches + "\n");
    // The vCard answer holds everyone who fits the link, while the page below shows only the
    // first.
    if (vcard)
        return send_answer(c, info, 200, vcard_type, web_vcards(people));
    std::string site = x.replies[0].final_line.code < 300 ? web_site_name(x.replies[0].lines) : "";
    return send_answer(
        c, info, 200, html_type,
        web_render_person(people[0], site.empty() ? config.title : site, config.texts));
}

// The matches of a search as vCards, every field of each.
enum MHD_Result serve_matches_vcard(struct MHD_Connection *c, request_info *info)
{
    arguments a = arguments_of(c);
    std::string command, problem;
    // Any return argument is ignored: the empty list here asks for no selection of fields.
    if (!web_check_query(a.q, "", command, problem))
        return send_answer(c, info, 400, text_type, problem + "\n");
    web_exchange x = web_ask(config.servers, {command}, config.limits);
    log_failure("/matches.vcf", x);
    int status = web_status(x, 0);
    if (x.outcome != web_outcome::answered || x.replies[0].final_line.code >= 300) {
        std::string why = x.outcome == web_outcome::answered ? config.texts.no_matches
                                                             : web_public_error(x, config.texts);
        // A file of no cards is not sent as a success: a status of 200 without matches becomes
        // 404.
        return send_answer(c, info, status == 200 ? 404 : status, text_type, why + "\n");
    }
    return send_answer(c, info, 200, vcard_type,
                       web_vcards(web_collect_matches(x.replies[0].lines)));
}

// Its replies are FIELDS at 0 and the query at 1, which is the index handed to web_query_json
// below. A change in the order of the commands has to change both.
enum MHD_Result serve_query(struct MHD_Connection *c, request_info *info)
{
    arguments a = arguments_of(c);
    std::string command, problem;
    // A malformed query is answered here without opening a connection to a PH server.
    if (!web_check_query(a.q, a.fields, command, problem)) {
        web_answer e = web_error_json(400, problem);
        return send_answer(c, info, e.status, json_type, e.body);
    }
    // FIELDS in the same exchange, so that a field to return the server lacks is named.
    web_exchange x = web_ask(config.servers, {"FIELDS", command}, config.limits);
    log_failure("/api/query", x);
    // Field names are checked only when the server gave its list. If FIELDS failed, the query's
    // own reply decides.
    if (x.outcome == web_outcome::answered && x.replies.size() > 1 &&
        x.replies[0].final_line.code < 300) {
        std::string unknown =
            unknown_fields_problem(field_list(a.fields), web_collect_fields(x.replies[0].lines));
        if (!unknown.empty()) {
            web_answer e = web_error_json(400, unknown);
            return send_answer(c, info, e.status, json_type, e.body);
        }
    }
    web_answer ans = web_query_json(x, 1);
    return send_answer(c, info, ans.status, json_type, ans.body);
}

// Failures need no branch here: web_fields_json gets the whole exchange and supplies both the
// status and the body.
enum MHD_Result serve_fields(struct MHD_Connection *c, request_info *info)
{
    web_exchange x = web_ask(config.servers, {"FIELDS"}, config.limits);
    log_failure("/api/fields", x);
    web_answer ans = web_fields_json(x);
    return send_answer(c, info, ans.status, json_type, ans.body);
}

// What a browser needs to offer the directory as a search engine. The page's own address is
// the setting, or else what the request's Host names (https when a trusted proxy says so).
enum MHD_Result serve_opensearch(struct MHD_Connection *c, request_info *info)
{
    // A configured address is used as it stands and the request's headers are then not looked at.
    std::string base = config.public_url;
    if (base.empty()) {
        std::string peer = numeric_address(peer_of(c));
        // The peer itself is tested, not the client behind it, because the proxy is the one that
        // set this header.
        bool https = is_trusted_proxy(peer) && header(c, "X-Forwarded-Proto") == "https";
        base = web_base_from_host(header(c, MHD_HTTP_HEADER_HOST), https);
    }
    return send_answer(c, info, 200, "application/opensearchdescription+xml; charset=utf-8",
                       web_opensearch(config.title, base, config.texts), "public, max-age=3600");
}

// Healthy means that a server was reached and accepted STATUS. Each probe opens a PH connection
// and takes a token of the prober's rate limit.
enum MHD_Result serve_health(struct MHD_Connection *c, request_info *info)
{
    web_exchange x = web_ask(config.servers, {"STATUS"}, config.limits);
    if (x.outcome == web_outcome::answered && x.replies[0].final_line.code < 300)
        return send_answer(c, info, 200, text_type, "ok\n");
    log_failure("/healthz", x);
    // Either the server's own refusal or the public wording for a failed connection; the details
    // go to standard error.
    std::string why = x.outcome == web_outcome::answered ? x.replies[0].final_line.text
                                                         : web_public_error(x, config.texts);
    return send_answer(c, info, 503, text_type, "unavailable: " + why + "\n");
}

// The library calls this on a connection's own thread, and may call it again for the same request
// when a body follows. The whole answer is made in the first call, so blocking on a PH server
// holds up this one connection only.
enum MHD_Result answer(void *cls, struct MHD_Connection *c, const char *url, const char *method,
                       const char *version, const char *upload_data, size_t *upload_data_size,
                       void **con_cls)
{
    request_info *info = (request_info *)*con_cls;
    if (info && info->status)
        return MHD_YES; // answered already; any body that follows is not read
    // Marks the start of the answer, before any wait for a PH server. log_end gives the matching
    // call.
    http_gate_answering(c);
    std::string client = client_of(c);
    if (info) {
        // From here on the log names the client that the rate limit counts, no longer the proxy.
        info->peer = client;
        info->method = method;
        info->version = version;
        info->referer = header(c, MHD_HTTP_HEADER_REFERER);
        info->agent = header(c, MHD_HTTP_HEADER_USER_AGENT);
    }
    std::string m = method, path = url;
    // Refused before the rate limit is consulted, so it costs the client no token.
    if (m != "GET" && m != "HEAD")
        return send_answer(c, info, 405, text_type, "Only GET and HEAD are served here.\n");
    // Lists the paths whose handlers call web_ask. A new path that does so has to be added here,
    // or it escapes the rate limit. Style sheet, script and icons stay outside it, so loading a
    // page costs one token.
    bool asks_ph = path == "/" || path == "/api/query" || path == "/api/fields" ||
                   path == "/healthz" || path == "/person" || path == "/person.vcf" ||
                   path == "/matches.vcf";
    if (asks_ph) {
        int wait = rate_wait(client);
        if (wait) {
            bool api = path.compare(0, 5, "/api/") == 0;
            std::string text = "Too many requests from your address; try again in " +
                               std::to_string(wait) + (wait == 1 ? " second." : " seconds.");
            // The wait is told twice, in the text for people and in Retry-After for programs. API
            // paths get it as JSON, since their callers parse every answer.
            return send_answer(c, info, 429, api ? json_type : text_type,
                               api ? web_error_json(429, text).body : text + "\n", "no-store",
                               wait);
        }
    }
    if (path == "/")
        return serve_page(c, info);
    if (path == "/style.css")
        return send_answer(c, info, 200, "text/css; charset=utf-8", web_stylesheet,
                           "public, max-age=3600");
    if (path == "/search.js")
        return send_answer(c, info, 200, "text/javascript; charset=utf-8", web_script,
                           "public, max-age=3600");
    if (path == "/favicon.svg")
        return send_answer(c, info, 200, "image/svg+xml", web_favicon, "public, max-age=86400");
    if (path == "/favicon.ico") {
        // Asked for by clients that did not read the page's icon link.
        struct MHD_Response *r =
            MHD_create_response_from_buffer(0, (void *)"", MHD_RESPMEM_PERSISTENT);
        if (!r)
            return MHD_NO;
        MHD_add_response_header(r, MHD_HTTP_HEADER_LOCATION, "favicon.svg");
        MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "public, max-age=86400");
        enum MHD_Result ok = MHD_queue_response(c, 301, r);
        MHD_destroy_response(r);
        // This answer does not go through send_answer, so the status is set by hand. Without it,
        // log_end would record 400.
        if (info)
            info->status = 301;
        return ok;
    }
    if (path == "/opensearch.xml")
        return serve_opensearch(c, info);
    if (path == "/person" || path == "/person.vcf")
        return serve_person(c, info, path == "/person.vcf");
    if (path == "/matches.vcf")
        return serve_matches_vcard(c, info);
    if (path == "/api/query")
        return serve_query(c, info);
    if (path == "/api/fields")
        return serve_fields(c, info);
    if (path == "/healthz")
        return serve_health(c, info);
    return send_answer(c, info, 404, text_type, "Not found.\n");
}

// The library's messages come with their own line ends, so none is added.
void library_error(void *cls, const char *fmt, va_list ap)
{
    std::lock_guard<std::mutex> hold(log_lock);
    fputs("ph-web: ", stderr);
    vfprintf(stderr, fmt, ap);
}

// The listening socket, the program's own so that the gate can accept on it.
int open_listener(const struct addrinfo *a)
{
    // Close-on-exec keeps the socket from being passed on to a program started from this process.
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0)
        return -1;
    // Lets a restarted server bind at once while connections of the previous one are still in
    // TIME_WAIT.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // An IPv6 address then serves IPv6 only, whatever the system's default is, so the same port
    // stays free for an IPv4 socket.
    if (a->ai_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 1024) != 0) {
        // close may change errno, and the caller reports the reason from it.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Every connection holds a socket and its duplicate, and one to a PH server while it asks: the
// soft limit of descriptors is raised to the hard one, and what it allows bounds the waiting.
unsigned waiting_room(unsigned served)
{
    struct rlimit r;
    // Read again after the change, because setrlimit can fail and the sum below has to use the
    // limit that is really in force.
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
        getrlimit(RLIMIT_NOFILE, &r);
    }
    // Three descriptors for each served connection and 64 for everything else. With a limit of
    // 1024 and 256 served, 1024 - 64 - 768 leaves 192 waiting.
    long long left = (long long)r.rlim_cur - 64 - 3LL * served;
    // Kept between 16 and 4096. The sum is signed so that a low limit goes below zero and is
    // lifted to 16 instead of wrapping to a huge number.
    return (unsigned)std::max(16LL, std::min(4096LL, left));
}

} // namespace

// The order of the steps matters: settings first, then the socket, then the signal mask, and only
// then the gate and the daemon, which bring in other threads. From there the main thread only
// waits for a signal and shuts down.
int main(int argc, char **argv)
{
    // Under its unit what goes to standard error reaches the journal as an error.
    journal_streams();
    int rc = parse_options(argc, argv, config);
    if (rc)
        return rc;
    // A reply's lines grow in large blocks, a thread each: a fixed threshold keeps those blocks
    // mapped on their own and given back at their free, where the allocator would otherwise
    // raise the threshold and keep every thread's freed blocks in its own arena.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    web_server where;
    // The result needs no test: listen is either the default or a text that apply has parsed in
    // the same way.
    web_parse_address(config.listen, "8105", where);
    struct addrinfo hints, *address = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    int gai = getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &address);
    if (gai != 0) {
        fprintf(stderr, "ph-web: cannot listen on %s: %s\n", config.listen.c_str(),
                gai_strerror(gai));
        return 1;
    }
    // Only the first address found is served, even when a host name has several.
    int listening = open_listener(address);
    freeaddrinfo(address);
    if (listening < 0) {
        fprintf(stderr, "ph-web: cannot listen on %s: %s\n", config.listen.c_str(),
                strerror(errno));
        return 1;
    }

    // The signals are taken by sigwait below; every thread the library starts inherits the mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Has to come before the gate and the daemon are created. A thread without the mask could
    // receive SIGTERM and end the process by the default action, past the orderly stop below.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // Writing to a connection that the other side has closed then fails with EPIPE instead of
    // ending the whole server.
    signal(SIGPIPE, SIG_IGN);

    http_gate_limits limits;
    limits.max_connections = config.max_connections;
    limits.max_per_client = config.max_per_client;
    limits.max_waiting = waiting_room(config.max_connections);
    // The limit per client would otherwise count everyone behind a proxy as one client.
    limits.unbounded_clients = config.trusted_proxies;
    limits.head_seconds = config.request_timeout;
    // Making the answer takes at most three PH time-outs; sending it gets the request's time.
    limits.answer_seconds =
        (unsigned)((3LL * config.limits.timeout_ms + 999) / 1000) + config.request_timeout;
    // With the default time-outs, answer_seconds is (15000 + 999) / 1000 + 10, which is 25.
    // Refusals the gate makes by itself reach the access log through log_refusal. If creation
    // fails, the socket is still closed here; after success this function no longer closes it.
    http_gate *gate = http_gate_create(listening, limits, log_refusal, nullptr);
    if (!gate) {
        fprintf(stderr, "ph-web: cannot start: %s\n", strerror(errno));
        close(listening);
        return 1;
    }
    // A thread for each connection is what lets the handlers block. The library gets no socket to
    // listen on, as the gate accepts, and the inter-thread channel lets its polling thread be
    // woken from outside.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD |
                     MHD_USE_POLL | MHD_USE_ERROR_LOG | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
    // The gate bounds the connections; the library's own bound is only a backstop above it,
    // since it counts a closed connection a little longer.
    struct MHD_Daemon *d = MHD_start_daemon(
        flags, 0, nullptr, nullptr, answer, nullptr, MHD_OPTION_EXTERNAL_LOGGER, library_error,
        nullptr, MHD_OPTION_CONNECTION_LIMIT, 2 * config.max_connections + 16,
        MHD_OPTION_CONNECTION_TIMEOUT, config.connection_timeout,
        // The request line and headers must fit here; no request body is ever read.
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, (size_t)64 * 1024, MHD_OPTION_URI_LOG_CALLBACK,
        log_start, nullptr, MHD_OPTION_NOTIFY_COMPLETED, log_end, nullptr,
        MHD_OPTION_NOTIFY_CONNECTION, http_gate_notify, gate, MHD_OPTION_END);
    // Both failures share one way out, in which d may be null. The daemon stops before the gate is
    // freed, because it holds the gate's pointer for http_gate_notify.
    if (!d || !http_gate_run(gate, d)) {
        fprintf(stderr, "ph-web: cannot serve on %s: the HTTP server could not be started\n",
                config.listen.c_str());
        if (d)
            MHD_stop_daemon(d);
        http_gate_free(gate);
        return 1;
    }
    std::string servers;
    for (const web_server &s : config.servers)
        servers += " " + s.host + ":" + s.port;
    fprintf(stderr, "ph-web: serving http://%s/ for PH server%s%s\n", config.listen.c_str(),
            config.servers.size() > 1 ? "s" : "", servers.c_str());
    int sig = 0;
    // Repeats only when sigwait itself fails. Either signal ends the loop, and both lead to the
    // same stop with status 0.
    while (sigwait(&stop, &sig) != 0) {
    }
    // The gate stops first, so that no new connection is handed to a daemon that is closing. It is
    // freed last, since the daemon still reports connections to it while it stops.
    http_gate_stop(gate);
    MHD_stop_daemon(d);
    http_gate_free(gate);
    return 0;
}
