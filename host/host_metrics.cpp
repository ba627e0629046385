/*
 * Serves a plain-text page of metrics over HTTP for a scraper and decides from an option or a
 * settings file whether, and on which address, to do so. At start the setting is parsed, a
 * listening socket is bound and given to a connection gate, and an HTTP daemon is started that
 * answers requests. The page is built afresh for each request by helpers that append to one string
 * and leave out figures they cannot obtain. The running daemon, its gate and its port are shared
 * state under one mutex: start sets them together and stop clears them together.
 */
#include "host_metrics.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <microhttpd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "host_core.h"
#include "host_monitor.h"
#include "host_service.h"
#include "http/http_gate.h"
#include "ph/abook_record.h"

namespace {

// A client that sends nothing for this long is cut; the page is small and made at once. The
// gate bounds each request as a whole (its head in 5 s, the page sent in 10 s) and the
// connections of one client address, so slow clients cannot hold every slot from a scraper.
constexpr unsigned CLIENT_TIMEOUT_S = 5;
constexpr unsigned CLIENTS_MAX = 16;
constexpr unsigned CLIENTS_PER_ADDRESS = 4;
constexpr unsigned CLIENTS_WAITING = 64;
constexpr unsigned ANSWER_TIMEOUT_S = 10;
constexpr size_t CLIENT_MEMORY = 32 * 1024; // the library's memory for one connection
constexpr size_t HEAD_MAX = 8 * 1024;       // request headers beyond this are refused

// Guards the three variables below, which change together: they are set once an endpoint is fully
// up and cleared once it is fully down.
std::mutex daemon_lock;
MHD_Daemon *daemon_running = nullptr;
http_gate *gate_running = nullptr;
int port_served = 0;

// Strips outer white space first and then one pair of double quotes, so what stands inside the
// quotes keeps its own spaces. Text of white space alone becomes empty, and the size test keeps a
// lone quote from being taken for a pair.
std::string trimmed(std::string text)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    text = begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

// HELP texts escape backslash and line feed.
std::string help_escaped(const char *text)
{
    // Works byte by byte, so a name holding a line feed stays on its one HELP line instead of
    // breaking the page's line format.
    std::string out;
    for (const char *c = text; *c; c++) {
        if (*c == '\\')
            out += "\\\\";
        else if (*c == '\n')
            out += "\\n";
        else
            out += *c;
    }
    return out;
}

// Appends one complete metric. The help text must already be escaped and the samples must each end
// in a line feed, because both are copied as they are and the next metric starts right after them.
void metric(std::string &page, const char *name, const char *type, const std::string &help,
            const std::string &samples)
{
    page += "# HELP " + std::string(name) + " " + help + "\n";
    page += "# TYPE " + std::string(name) + " " + type + "\n";
    page += samples;
}

// The name may carry labels in braces. Values here are whole numbers; fractions go through
// seconds_text instead.
std::string sample(const std::string &name, long long value)
{
    return name + " " + std::to_string(value) + "\n";
}

// Groups counters by the metric name they end up with, not by their original name or id, since the
// page must not hold the same metric twice. If entries 0 and 3 share a name with values 5 and 7,
// entry 0 writes 12 and marks both done, and entry 3 is then skipped.
void counters(std::string &page)
{
    host_counter_view views[64];
    int n = host_copy_counters(views, 64);
    // A module started twice registers its counters twice: one metric each, summed.
    bool done[64] = {};
    for (int i = 0; i < n; i++) {
        if (done[i])
            continue;
        std::string name = host_metric_name(views[i].name, views[i].id);
        long long total = 0;
        // Starts at i itself, so the entry's own value is added and marked by the same path as its
        // duplicates.
        for (int k = i; k < n; k++)
            if (!done[k] && host_metric_name(views[k].name, views[k].id) == name) {
                total += views[k].value;
                done[k] = true;
            }
        // The help text names the first of the summed counters.
        metric(page, name.c_str(), "counter",
               help_escaped(views[i].name) + " (counter " + std::to_string(views[i].id) + " of " +
                   help_escaped(views[i].group) + ").",
               sample(name, total));
    }
}

void service(std::string &page)
{
    // Without a view of the service the whole section is left out. The number of open connections
    // further depends on has_health, while the state is written either way.
    host_service_view view;
    if (!host_monitor_view(&view))
        return;
    if (view.has_health)
        metric(page, "corvane_connections_open", "gauge", "Connections being served.",
               sample("corvane_connections_open", view.sessions));
    std::string state = host_service_state_name(view);
    std::string samples;
    // Writes a sample for each of the three states, 1 for the current one and 0 for the others, so
    // the series do not come and go as the state changes. Only the copy in label is put in lower
    // case; the comparison uses the capitalised name, as the state text has it. A state outside
    // the three gives three zeros.
    for (const char *name : {"Ready", "Offline", "Paused"}) {
        std::string label = name;
        for (char &c : label)
            c = (char)tolower((unsigned char)c);
        samples += sample("corvane_service_state{state=\"" + label + "\"}", state == name);
    }
    metric(page, "corvane_service_state", "gauge",
           "The service's state: 1 for the state it is in (ready: listening; paused: listening "
           "but turning new sessions away; offline: not listening).",
           samples);
}

std::string seconds_text(double seconds)
{
    // Nine significant digits without trailing zeros: 2500 microseconds, passed as 0.0025, prints
    // as 0.0025, and 1000000 microseconds prints as 1.
    char text[64];
    snprintf(text, sizeof text, "%.9g", seconds);
    return text;
}

// What the module tells beyond its counters: query durations as a histogram, refusals by reason.
void figures(std::string &page)
{
    cpmi_figures f;
    if (!host_monitor_figures(&f))
        return;
    std::string samples;
    uint64_t cumulative = 0;
    // The module counts each bucket apart, but the histogram format wants each bucket to include
    // the lower ones. Counts of 3, 2 and, beyond the last bound, 1 are written as 3, 5 and 6.
    for (uint32_t i = 0; i < f.buckets; i++) {
        cumulative += f.bucket_count[i];
        samples += "corvane_query_duration_seconds_bucket{le=\"" +
                   seconds_text((double)f.bucket_bound_us[i] / 1e6) + "\"} " +
                   std::to_string(cumulative) + "\n";
    }
    // bucket_count holds one entry more than there are bounds: the last counts the queries slower
    // than the highest bound.
    cumulative += f.bucket_count[f.buckets];
    // The count is the buckets' own sum, so that +Inf and _count agree however the module's
    // figures were read.
    samples +=
        "corvane_query_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(cumulative) + "\n";
    samples +=
        "corvane_query_duration_seconds_sum " + seconds_text((double)f.query_us_sum / 1e6) + "\n";
    samples += "corvane_query_duration_seconds_count " + std::to_string(cumulative) + "\n";
    metric(page, "corvane_query_duration_seconds", "histogram",
           "How long QUERY commands took, from the command to the last byte of the reply handed "
           "to the connection.",
           samples);
    metric(page, "corvane_refusals_total", "counter",
           "Clients turned away, by reason: rule (an Allow or Refuse rule), pause (the Pause "
           "switch, 510), balancer_header (a trusted balancer's PROXY header refused).",
           sample("corvane_refusals_total{reason=\"rule\"}", (long long)f.refused_rule) +
               sample("corvane_refusals_total{reason=\"pause\"}", (long long)f.refused_pause) +
               sample("corvane_refusals_total{reason=\"balancer_header\"}",
                      (long long)f.refused_header));
}

// The book the settings name now (they may have been read again since the start).
void book(std::string &page)
{
    // Read again for each page, so a change of the setting shows up without a restart.
    std::string ini = std::string(host_settings_directory()) + "/" + HOST_SETTINGS_FILE;
    std::string named;
    if (!host_ini_value(ini.c_str(), "[CorvaneH]", "Addressbook", &named) || named.empty())
        return;
    char path[HOST_EXPANDED_PATH_SIZE];
    host_entry_expand_path(path, named.c_str());
    // Ends the text within the buffer whatever the expansion left in its last byte.
    path[sizeof path - 1] = '\0';
    // Turns backslashes into slashes so that a path written with them can be looked up here.
    for (char *c = path; *c; c++)
        if (*c == '\\')
            *c = '/';
    struct stat info;
    // A missing book, or a path that is not a regular file, leaves both metrics out, which a
    // scraper can tell from a book with 0 records.
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return;
    // Worked out from the file size alone, without opening the book. The division rounds down, so
    // a header followed by two and a half records counts as 2, and a file no longer than the
    // header counts as 0.
    long long records = info.st_size > ABOOK_HEADER_SIZE
                            ? (info.st_size - ABOOK_HEADER_SIZE) / ABOOK_RECORD_SIZE
                            : 0;
    metric(page, "corvane_book_records", "gauge", "Records in the address book.",
           sample("corvane_book_records", records));
    metric(page, "corvane_book_last_change_timestamp_seconds", "gauge",
           "When the address book was last changed, in seconds since 1970.",
           sample("corvane_book_last_change_timestamp_seconds", (long long)info.st_mtime));
}

// "Name:   value kB" lines of /proc/self/status.
long long status_field(const char *field)
{
    // Returns the number after the field's colon, or -1 when the file cannot be opened or the
    // field is absent, so that callers can tell this from a real 0.
    FILE *file = fopen("/proc/self/status", "r");
    if (!file)
        return -1;
    char line[256];
    long long value = -1;
    size_t length = strlen(field);
    // The colon right after the name makes the match exact: VmRSS does not match a longer name
    // that begins the same way. atoll skips the blanks before the number and stops at the unit.
    while (fgets(line, sizeof line, file))
        if (strncmp(line, field, length) == 0 && line[length] == ':') {
            value = atoll(line + length + 1);
            break;
        }
    fclose(file);
    return value;
}

long long open_descriptors()
{
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return -1;
    long long n = 0;
    // Skips the dot entries; the other names are one per open descriptor, including the one
    // opendir holds while it reads.
    while (dirent *entry = readdir(fds))
        if (entry->d_name[0] != '.')
            n++;
    closedir(fds);
    return n - 1; // the directory's own descriptor
}

// The process's user and system time and its start, in clock ticks, from /proc/self/stat.
bool process_ticks(unsigned long long *user, unsigned long long *system, unsigned long long *start)
{
    FILE *stat_file = fopen("/proc/self/stat", "r");
    if (!stat_file)
        return false;
    char text[1024];
    size_t n = fread(text, 1, sizeof text - 1, stat_file);
    fclose(stat_file);
    text[n] = '\0';
    // Searching for the last bracket keeps a command name with spaces or brackets in it from
    // shifting the fields. Starred conversions are read but not stored or counted, so success is
    // exactly 3.
    const char *after = strrchr(text, ')'); // the command name may hold anything
    // Fields 3 to 22 follow the name; the 14th and 15th are the times, the 22nd the start.
    return after && sscanf(after + 1,
                           " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d "
                           "%*d %*d %*d %*d %llu",
                           user, system, start) == 3;
}

// Seconds since 1970 at the process's start: its start in clock ticks after boot, and the boot.
long long start_time()
{
    unsigned long long user = 0, system = 0, ticks = 0;
    if (!process_ticks(&user, &system, &ticks))
        return -1;
    FILE *stat_all = fopen("/proc/stat", "r");
    if (!stat_all)
        return -1;
    char line[256];
    long long boot = -1;
    // The boot time is one line among many; boot stays -1 if no line matches.
    while (fgets(line, sizeof line, stat_all))
        if (sscanf(line, "btime %lld", &boot) == 1)
            break;
    fclose(stat_all);
    long hz = sysconf(_SC_CLK_TCK);
    // Whole seconds only: with 100 ticks a second, 12345 ticks after boot add 123. The test of hz
    // comes first, so there is no division by zero.
    return boot < 0 || hz <= 0 ? -1 : boot + (long long)(ticks / (unsigned long long)hz);
}

// Each figure stands alone: one that cannot be read is dropped and the rest are still written.
void process(std::string &page)
{
    long long rss = status_field("VmRSS");
    // The kernel gives kilobytes and the metric is in bytes: 2048 becomes 2097152.
    if (rss >= 0)
        metric(page, "process_resident_memory_bytes", "gauge", "Resident memory in bytes.",
               sample("process_resident_memory_bytes", rss * 1024));
    long long threads = status_field("Threads");
    if (threads >= 0)
        metric(page, "process_threads", "gauge", "Threads of the process.",
               sample("process_threads", threads));
    long long fds = open_descriptors();
    if (fds >= 0)
        metric(page, "process_open_fds", "gauge", "Open file descriptors.",
               sample("process_open_fds", fds));
    // With no limit set there is no number to report, so the metric is left out.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        metric(page, "process_max_fds", "gauge", "The most file descriptors the process may open.",
               sample("process_max_fds", (long long)limit.rlim_cur));
    unsigned long long user = 0, system = 0, ticks = 0;
    long hz = sysconf(_SC_CLK_TCK);
    // User and system ticks are added before dividing: 250 and 50 ticks at 100 a second give 3
    // seconds.
    if (hz > 0 && process_ticks(&user, &system, &ticks))
        metric(page, "process_cpu_seconds_total", "counter",
               "User and system CPU time of the process, in seconds.",
               "process_cpu_seconds_total " + seconds_text((double)(user + system) / (double)hz) +
                   "\n");
    long long start = start_time();
    if (start >= 0)
        metric(page, "process_start_time_seconds", "gauge",
               "Start of the process in seconds since 1970.",
               sample("process_start_time_seconds", start));
}

MHD_Result reply(MHD_Connection *connection, unsigned status, const std::string &body,
                 const char *type)
{
    // The body must be copied: the caller's string may be a temporary that is gone before the
    // library has sent it. Destroying the response afterwards only gives up this function's
    // reference, as the queued one keeps its own. MHD_NO makes the library close the connection.
    MHD_Response *response =
        MHD_create_response_from_buffer(body.size(), (void *)body.data(), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result answer(void *, MHD_Connection *connection, const char *url, const char *method,
                  const char *, const char *, size_t *, void **)
{
    http_gate_answering(connection);
    // Answered at the first call: a body, if any, is not read (the connection is then closed).
    // HEAD is answered as GET; the library sends its headers without the body.
    bool get =
        strcmp(method, MHD_HTTP_METHOD_GET) == 0 || strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    // Other methods get the same 404 as other paths, and the page is not built for them.
    if (!get || strcmp(url, "/metrics") != 0)
        return reply(connection, MHD_HTTP_NOT_FOUND,
                     "Not found: only GET and HEAD /metrics are served.\n",
                     "text/plain; charset=utf-8");
    return reply(connection, MHD_HTTP_OK, host_metrics_text(),
                 "text/plain; version=0.0.4; charset=utf-8");
}

// The library calls this when a request ends, however it ended, which closes what
// http_gate_answering opened in answer.
void answered(void *, MHD_Connection *connection, void **, MHD_RequestTerminationCode)
{
    http_gate_answered(connection);
}

// For messages only; the port is stored in network byte order and is turned round before printing.
std::string address_text(const sockaddr_in &where)
{
    char dotted[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &where.sin_addr, dotted, sizeof dotted);
    return std::string(dotted) + ":" + std::to_string(ntohs(where.sin_port));
}

} // namespace

int host_metrics_parse(const char *text, int *on, sockaddr_in *where, char *why, size_t why_size)
{
    std::string value = trimmed(text ? text : "");
    memset(where, 0, sizeof *where);
    where->sin_family = AF_INET;
    where->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    *on = 0;
    if (value.empty() || strcasecmp(value.c_str(), "off") == 0)
        return 1;
    std::string port_text = value;
    // Splits at the last colon. An IPv6 address therefore leaves a first part that inet_pton
    // refuses, and so does a colon with nothing before it.
    size_t colon = value.rfind(':');
    if (colon != std::string::npos) {
        std::string address = value.substr(0, colon);
        port_text = value.substr(colon + 1);
        if (inet_pton(AF_INET, address.c_str(), &where->sin_addr) != 1) {
            snprintf(why, why_size, "metrics address '%s' is not a dotted IPv4 address",
                     address.c_str());
            return 0;
        }
    }
    char *end = nullptr;
    errno = 0;
    long port = strtol(port_text.c_str(), &end, 10);
    // A character left after the digits, as in 9100x, shows in end, and a number too large for
    // long shows in errno. Port 0 is refused, so a configured endpoint has a fixed port.
    if (port_text.empty() || *end || errno || port < 1 || port > 65535) {
        snprintf(why, why_size,
                 "metrics port '%s' is not a number from 1 to 65535 (give PORT, "
                 "ADDRESS:PORT or off)",
                 port_text.c_str());
        return 0;
    }
    where->sin_port = htons((uint16_t)port);
    *on = 1;
    return 1;
}

// Turns a counter's free-text name into a metric name. "Total Bytes (sent)" becomes
// total_bytes_sent, then bytes_sent, and finally corvane_bytes_sent_total. Distinct names can end
// up the same, and counters then sums them.
std::string host_metric_name(const char *counter_name, int id)
{
    std::string words;
    for (const char *c = counter_name ? counter_name : ""; *c; c++) {
        // Bytes from 0x80 up count as separators, whatever the locale takes for letters. A run of
        // separators gives one underscore, and none is put at the front.
        if (isalnum((unsigned char)*c) && (unsigned char)*c < 0x80)
            words += (char)tolower((unsigned char)*c);
        else if (!words.empty() && words.back() != '_')
            words += '_';
    }
    while (!words.empty() && words.back() == '_')
        words.pop_back();
    // The word total is dropped from either end, since the suffix added below would otherwise
    // repeat it.
    if (words.rfind("total_", 0) == 0)
        words.erase(0, 6);
    // The size test also keeps the start position passed to compare from wrapping below zero for
    // short names.
    if (words.size() > 6 && words.compare(words.size() - 6, 6, "_total") == 0)
        words.erase(words.size() - 6);
    // A null or empty name, one without usable characters, or the bare word total falls back to
    // the id, so id 7 gives corvane_counter_7_total.
    if (words.empty() || words == "total")
        words = "counter_" + std::to_string(id);
    return "corvane_" + words + "_total";
}

std::string host_metrics_text(void)
{
    std::string page;
    counters(page);
    figures(page);
    service(page);
    book(page);
    process(page);
    // The value is a constant 1; the information is in the label.
    metric(page, "corvane_build_info", "gauge", "The version of corvane-host, as a label.",
           sample(std::string("corvane_build_info{version=\"") + CORVANE_VERSION + "\"}", 1));
    return page;
}

// Returns 1 with the endpoint serving, or 0 with the reason in why and everything opened on the
// way closed again.
int host_metrics_start(const sockaddr_in &where, char *why, size_t why_size)
{
    // The socket is the host's own, so that a bind failure can say what failed.
    int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a restarted host bind its port again while connections of the previous run still linger
    // in the TCP stack.
    int reuse = 1;
    // The chain stops at the first failing call, so errno belongs to that call. The message is
    // made before the close, which could change errno, and the socket is tested again because
    // socket itself may have failed.
    if (listening < 0 ||
        setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        bind(listening, (const sockaddr *)&where, sizeof where) != 0 ||
        listen(listening, 64) != 0) {
        snprintf(why, why_size, "metrics endpoint: bind to %s failed: %s",
                 address_text(where).c_str(), host_bind_error_text(errno));
        if (listening >= 0)
            close(listening);
        return 0;
    }
    // Asks for the address actually bound, so the port kept below is right even if a caller passed
    // port 0 and the system chose one.
    sockaddr_in bound;
    socklen_t size = sizeof bound;
    getsockname(listening, (sockaddr *)&bound, &size);
    http_gate_limits limits;
    limits.max_connections = CLIENTS_MAX;
    limits.max_per_client = CLIENTS_PER_ADDRESS;
    limits.max_waiting = CLIENTS_WAITING;
    limits.head_seconds = CLIENT_TIMEOUT_S;
    limits.answer_seconds = ANSWER_TIMEOUT_S;
    limits.head_max = HEAD_MAX;
    // The gate comes before the daemon, which has no listening socket of its own and needs the
    // gate's pointer for its connection callback. Until the gate exists the socket is closed here;
    // from then on freeing the gate closes it.
    http_gate *gate = http_gate_create(listening, limits);
    if (!gate) {
        snprintf(why, why_size, "metrics endpoint: the HTTP server could not be started on %s",
                 address_text(where).c_str());
        close(listening);
        return 0;
    }
    // The library's own bound is a backstop above the gate's, which it counts a little longer.
    MHD_Daemon *daemon = MHD_start_daemon(
        MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC, 0, nullptr, nullptr,
        answer, nullptr, MHD_OPTION_CONNECTION_TIMEOUT, CLIENT_TIMEOUT_S,
        MHD_OPTION_CONNECTION_LIMIT, 2 * CLIENTS_MAX, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        CLIENT_MEMORY, MHD_OPTION_NOTIFY_CONNECTION, http_gate_notify, gate,
        MHD_OPTION_NOTIFY_COMPLETED, answered, nullptr, MHD_OPTION_END);
    // The daemon may be up although the gate failed to run. It is stopped before the gate is
    // freed, because its connection callback holds the gate's pointer.
    if (!daemon || !http_gate_run(gate, daemon)) {
        snprintf(why, why_size, "metrics endpoint: the HTTP server could not be started on %s",
                 address_text(where).c_str());
        if (daemon)
            MHD_stop_daemon(daemon);
        http_gate_free(gate); // closes the listening socket
        return 0;
    }
    // Published only after both parts run, so a failed start leaves the shared state untouched.
    std::lock_guard<std::mutex> guard(daemon_lock);
    daemon_running = daemon;
    gate_running = gate;
    port_served = ntohs(bound.sin_port);
    return 1;
}

int host_metrics_begin(const char *option, char *why, size_t why_size)
{
    std::string value;
    std::string from = "--metrics";
    // An option given by the caller wins, even an empty one, which parses as off; the settings
    // file is read only when the option is null. A missing setting is success without an endpoint.
    if (option) {
        value = option;
    } else {
        std::string ini = std::string(host_settings_directory()) + "/" + HOST_SETTINGS_FILE;
        if (!host_ini_value(ini.c_str(), HOST_METRICS_SECTION, HOST_METRICS_KEY, &value))
            return 1;
        from =
            std::string(HOST_SETTINGS_FILE) + " " + HOST_METRICS_SECTION + " " + HOST_METRICS_KEY;
    }
    int on = 0;
    sockaddr_in where;
    // The parser's reason is kept apart so that the message can begin with where the bad value
    // came from: the option or the settings key.
    char reason[200];
    if (!host_metrics_parse(value.c_str(), &on, &where, reason, sizeof reason)) {
        snprintf(why, why_size, "%s: %s", from.c_str(), reason);
        return 0;
    }
    // Switched off counts as success, like a started endpoint.
    return !on || host_metrics_start(where, why, why_size);
}

// Tests the setting without starting the endpoint. The result runs the other way from
// host_metrics_begin: 0 means nothing to report and 1 means the value is bad, with the reason
// written to out. An enabled endpoint goes on to the shared bind address check, whose result is
// passed on.
int host_metrics_check(const char *settings_directory, FILE *out)
{
    std::string ini = std::string(settings_directory) + "/" + HOST_SETTINGS_FILE;
    std::string value;
    if (!host_ini_value(ini.c_str(), HOST_METRICS_SECTION, HOST_METRICS_KEY, &value))
        return 0;
    int on = 0;
    sockaddr_in where;
    char why[200];
    if (!host_metrics_parse(value.c_str(), &on, &where, why, sizeof why)) {
        fprintf(out, "corvane-host: check: %s %s: %s\n", HOST_METRICS_SECTION, HOST_METRICS_KEY,
                why);
        return 1;
    }
    return on ? host_check_bind_address("metrics endpoint: ", where, settings_directory, out) : 0;
}

void host_metrics_stop(void)
{
    // The lock is held throughout, and stopping the daemon waits for its thread, so code that runs
    // while answering a request must not take daemon_lock or call host_metrics_port: both sides
    // would wait for ever.
    std::lock_guard<std::mutex> guard(daemon_lock);
    // The order matters: the gate stops while the daemon still exists, and it is freed only when
    // the daemon can no longer call into it. Clearing the pointers makes a second call do nothing.
    if (daemon_running) {
        http_gate_stop(gate_running);
        MHD_stop_daemon(daemon_running);
        http_gate_free(gate_running); // closes the listening socket
        daemon_running = nullptr;
        gate_running = nullptr;
        port_served = 0;
    }
}

// Gives the bound port in host byte order, or 0 while no endpoint is running.
int host_metrics_port(void)
{
    std::lock_guard<std::mutex> guard(daemon_lock);
    return port_served;
}
