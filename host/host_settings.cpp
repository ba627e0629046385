#include "host_settings.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "config/address_rules.h"
#include "config/ini_reader.h"
#include "host_core.h"

namespace {

const char module_section[] = "CorvaneH";

std::string ini_path_of(const char *settings_directory)
{
    return std::string(settings_directory) + "/" + HOST_SETTINGS_FILE;
}

// Calls take(line) for every line of section that the module's reader would use: split, its
// value whole (a line cut at its 179th character is used as cut).
template <typename Take> int for_each_used_line(const char *path, const char *section, Take take)
{
    std::string name = section;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    auto each = [](const ini_line *line, void *context) {
        if (line->split && !line->value_too_long)
            (*(Take *)context)(*line);
    };
    return ini_read_section(path, name.c_str(), each, &take);
}

// What the check reads of the module's section, as the module takes it: the last value of
// each key, every rule and Proxy line in order.
struct checked_settings {
    std::string book, motd, log, transcripts, interface_text;
    bool interface_set = false;
    int32_t timeout = 30;
    bool timeout_set = false;
    int32_t port = 105;
    std::vector<access_rule> rules;
    std::vector<std::string> proxies;
};

void take_setting(checked_settings *found, const ini_line &line)
{
    const char *k = line.key;
    const char *value = line.value;
    int32_t number;
    if (strcasecmp(k, "ADDRESSBOOK") == 0) {
        found->book = value;
    } else if (strcasecmp(k, "MOTD") == 0) {
        found->motd = value;
    } else if (strcasecmp(k, "LOGFILE") == 0) {
        found->log = value;
    } else if (strcasecmp(k, "SESSION_LOGGING") == 0) {
        found->transcripts = value;
    } else if (strcasecmp(k, "INTERFACE") == 0) {
        found->interface_text = value;
        found->interface_set = true;
    } else if (strcasecmp(k, "TIMEOUT") == 0) {
        ini_number_fault fault = ini_read_number(value, INT32_MIN, UINT32_MAX, &number);
        found->timeout = fault == INI_NUMBER_OK || fault == INI_NUMBER_TRAILING ? number : 30;
        found->timeout_set = fault == INI_NUMBER_OK || fault == INI_NUMBER_TRAILING;
    } else if (strcasecmp(k, "PORT") == 0) {
        ini_number_fault fault = ini_read_number(value, 1, 65535, &number);
        found->port = fault == INI_NUMBER_OK || fault == INI_NUMBER_TRAILING ? number : 105;
    } else if (strcasecmp(k, "PROXY") == 0) {
        found->proxies.push_back(value);
    } else if (strcasecmp(k, "ALLOW") == 0 || strcasecmp(k, "REFUSE") == 0) {
        uint32_t address = address_read_rule(value).address;
        access_rule rule;
        rule.refuse = strcasecmp(k, "REFUSE") == 0;
        memcpy(rule.address, &address, 4);
        found->rules.push_back(rule);
    }
}

bool read_checked_settings(const char *settings_directory, checked_settings *found)
{
    std::string ini = ini_path_of(settings_directory);
    return for_each_used_line(ini.c_str(), module_section,
                              [found](const ini_line &line) { take_setting(found, line); }) >= 0;
}

// A name as the module opens it: expanded by the host, backslashes as separators.
std::string expanded(const char *value)
{
    char out[HOST_EXPANDED_PATH_SIZE];
    host_entry_expand_path(out, value);
    out[sizeof out - 1] = '\0';
    for (char *c = out; *c; c++)
        if (*c == '\\')
            *c = '/';
    return out;
}

void readable_file(const char *what, const std::string &path, FILE *out, int *problems)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) {
        fprintf(out, "corvane-host: check: %s %s cannot be read: %s\n", what, path.c_str(),
                strerror(errno));
        ++*problems;
        return;
    }
    fclose(file);
}

void writable_directory(const char *what, const std::string &directory, FILE *out, int *problems)
{
    struct stat info;
    const char *why = nullptr;
    if (stat(directory.c_str(), &info) != 0)
        why = strerror(errno);
    else if (!S_ISDIR(info.st_mode))
        why = "not a directory";
    else if (access(directory.c_str(), W_OK | X_OK) != 0)
        why = strerror(errno);
    if (why) {
        fprintf(out, "corvane-host: check: %s %s cannot be written: %s\n", what, directory.c_str(),
                why);
        ++*problems;
    }
}

void check_log_file(const std::string &log, FILE *out, int *problems)
{
    std::string path = expanded(log.c_str());
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        // The module appends to a regular file only: anything else is never written.
        if (!S_ISREG(info.st_mode)) {
            fprintf(out, "corvane-host: check: the log file %s is not a regular file (%s)\n",
                    path.c_str(),
                    S_ISDIR(info.st_mode)    ? "a directory"
                    : S_ISFIFO(info.st_mode) ? "a FIFO"
                                             : "a device or socket");
            (*problems)++;
        } else if (access(path.c_str(), W_OK) != 0) {
            fprintf(out, "corvane-host: check: the log file %s cannot be written: %s\n",
                    path.c_str(), strerror(errno));
            (*problems)++;
        }
        return;
    }
    size_t slash = path.rfind('/');
    writable_directory("the log file's directory",
                       slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1), out,
                       problems);
}

void check_transcripts(std::string transcripts, const char *settings_directory, FILE *out,
                       int *problems)
{
    for (char &c : transcripts)
        if (c == '\\')
            c = '/';
    if (transcripts[0] != '/')
        transcripts = std::string(settings_directory) + "/" + transcripts;
    writable_directory("the transcript directory", transcripts, out, problems);
}

// Behind a loopback interface only this machine's addresses (127.x.x.x) can call; elsewhere
// any. Which rule a peer meets first depends, byte by byte, only on whether it equals a rule's
// byte there; a byte that equals none meets only the rules with a 0 there, the fewest. So the
// peers made of each rule's bytes, with such a byte where the rule has a 0, and the peer made
// of such bytes alone, stand for every peer: someone is admitted exactly when one of them is.
void check_someone_admitted(const checked_settings &found, FILE *out, int *problems)
{
    uint32_t bound = address_read_interface(found.interface_text.c_str()).address;
    bool loopback = found.interface_set && bound != 0xFFFFFFFFu && (ntohl(bound) >> 24) == 127;
    unsigned char unused[4];
    for (int k = 0; k < 4; k++) {
        bool taken[256] = {};
        for (const access_rule &rule : found.rules)
            taken[rule.address[k]] = true;
        unused[k] = 0;
        for (int v = 1; v < 256 && !unused[k]; v++)
            if (!taken[v])
                unused[k] = (unsigned char)v;
    }
    if (loopback)
        unused[0] = 127;
    std::set<uint32_t> peers;
    for (size_t i = 0; i <= found.rules.size(); i++) {
        unsigned char bytes[4];
        for (int k = 0; k < 4; k++) {
            unsigned char byte = i < found.rules.size() ? found.rules[i].address[k] : 0;
            bytes[k] = byte ? byte : unused[k];
        }
        uint32_t peer;
        memcpy(&peer, bytes, 4);
        if (!loopback || bytes[0] == 127)
            peers.insert(peer);
    }
    bool anyone = false;
    for (uint32_t peer : peers)
        anyone = anyone || access_rules_admit(found.rules.data(), found.rules.size(), peer);
    if (!anyone) {
        fprintf(out, "corvane-host: check: the Allow and Refuse rules refuse every client%s\n",
                loopback ? " that can reach the loopback Interface" : "");
        (*problems)++;
    }
}

// What each Proxy line trusts to name any client, and so to pass any rule; the module itself
// says when a line is not used.
void check_proxies(const checked_settings &found, FILE *out)
{
    for (const std::string &value : found.proxies) {
        address_reading read = address_read_proxy(value.c_str());
        if (read.fault != ADDRESS_OK)
            continue;
        proxy_block block = {read.address, read.mask};
        char trusted[64], written[32];
        proxy_block_describe(&block, trusted, sizeof trusted);
        proxy_block_text(&block, written, sizeof written);
        fprintf(out, "corvane-host: check: Proxy %s trusts %s to name the client\n", written,
                trusted);
    }
}

} // namespace

const char *host_bind_error_text(int code)
{
    switch (code) {
    case EADDRINUSE:
        return "address is already in use";
    case EADDRNOTAVAIL:
        return "address is not available";
    case EACCES:
        return "permission denied (a port below 1024 needs root or CAP_NET_BIND_SERVICE)";
    default:
        return strerror(code);
    }
}

namespace {

// Binds where as the listener does (SO_REUSEADDR, bind, listen) and closes it again: 0 when it
// would work, else the error. *not_up_yet: the address is no address of this machine now, but
// the listener, which binds such an address all the same (IP_FREEBIND), would serve it once it
// comes up; only asked for with free_bind.
int try_bind(const sockaddr_in &where, bool free_bind, bool *not_up_yet)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int code = bind(fd, (const sockaddr *)&where, sizeof where) != 0 ? errno : 0;
    if (code == EADDRNOTAVAIL && free_bind && where.sin_addr.s_addr != htonl(INADDR_NONE) &&
        setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &one, sizeof one) == 0 &&
        bind(fd, (const sockaddr *)&where, sizeof where) == 0) {
        code = 0;
        *not_up_yet = true;
    }
    if (!code && listen(fd, 1) != 0)
        code = errno;
    close(fd);
    return code;
}

// A bind of what (the port, the metrics endpoint) tried for --check: 0 when it would work or
// is held by the host serving these settings (said on out), else 1 after the failure line.
int check_bind_of(const char *what, const sockaddr_in &where, const char *settings_directory,
                  FILE *out, bool free_bind = false)
{
    bool not_up_yet = false;
    int code = try_bind(where, free_bind, &not_up_yet);
    if (not_up_yet) {
        char shown[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &where.sin_addr, shown, sizeof shown);
        fprintf(out,
                "corvane-host: check: warning: Interface %s is not an address of this machine "
                "now; the service listens for it and serves once it comes up\n",
                shown);
    }
    if (!code)
        return 0;
    char dotted[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &where.sin_addr, dotted, sizeof dotted);
    if (code == EADDRINUSE && host_settings_directory_served(settings_directory)) {
        fprintf(out,
                "corvane-host: check: %s%s:%d is held by the corvane-host serving these "
                "settings, as it should be while that host runs\n",
                what, dotted, ntohs(where.sin_port));
        return 0;
    }
    fprintf(out, "corvane-host: check: %sbind to %s:%d failed: %s\n", what, dotted,
            ntohs(where.sin_port), host_bind_error_text(code));
    return 1;
}

} // namespace

int host_ini_value(const char *ini_path, const char *section, const char *key, std::string *value)
{
    bool found = false;
    for_each_used_line(ini_path, section, [&](const ini_line &line) {
        if (strcasecmp(line.key, key) == 0) {
            *value = line.value; // the last one counts, as in the module
            found = true;
        }
    });
    return found;
}

int host_check_files(const char *settings_directory, FILE *out)
{
    checked_settings found;
    if (!read_checked_settings(settings_directory, &found)) {
        fprintf(out, "corvane-host: check: %s cannot be read: %s\n",
                ini_path_of(settings_directory).c_str(), strerror(errno));
        return 1;
    }
    int problems = 0;
    if (found.book.empty()) {
        fprintf(out, "corvane-host: check: no AddressBook is named, so every query fails\n");
        problems++;
    } else {
        readable_file("the address book", expanded(found.book.c_str()), out, &problems);
    }
    if (!found.motd.empty())
        readable_file("the MOTD", expanded(found.motd.c_str()), out, &problems);
    if (!found.log.empty())
        check_log_file(found.log, out, &problems);
    if (!found.transcripts.empty())
        check_transcripts(found.transcripts, settings_directory, out, &problems);
    check_someone_admitted(found, out, &problems);
    // Served as written, but worth a word. A negative time-out (written as its unsigned 32 bits,
    // which read back as it) gives the connections milliseconds that wrap as they always did.
    if (found.timeout_set && found.timeout <= 0) {
        uint32_t milliseconds = (uint32_t)found.timeout * 1000u;
        if (milliseconds < 86400000u)
            fprintf(out,
                    "corvane-host: check: warning: Timeout %d cuts a client that is silent for a "
                    "second\n",
                    (int)found.timeout);
        else
            fprintf(out,
                    "corvane-host: check: warning: Timeout %d lets a silent client stay %u days: "
                    "clients are never cut off in practice\n",
                    (int)found.timeout, milliseconds / 86400000u);
    }
    check_proxies(found, out);
    return problems;
}

int host_check_bind(const char *settings_directory, FILE *out)
{
    checked_settings found;
    if (!read_checked_settings(settings_directory, &found))
        return 0; // told by the other checks
    sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons((uint16_t)found.port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (found.interface_set) {
        address_reading read = address_read_interface(found.interface_text.c_str());
        if (read.fault != ADDRESS_OK)
            return 0;
        local.sin_addr.s_addr = read.address;
    }
    return check_bind_of("", local, settings_directory, out, true);
}

namespace {

// The keys of [corvane-host].
const char *const host_keys[] = {HOST_METRICS_KEY};

struct host_section_check {
    FILE *out;
    int problems;
};

void check_host_line(const ini_line *line, void *context)
{
    host_section_check *check = (host_section_check *)context;
    if (line->split && line->value_too_long) {
        fprintf(check->out,
                "corvane-host: check: the value of %s %s line %u is longer than %d characters; "
                "it is ignored\n",
                HOST_SETTINGS_FILE, HOST_METRICS_SECTION, line->number, INI_VALUE_MAX);
        check->problems++;
        return;
    }
    if (line->cut) {
        fprintf(check->out,
                "corvane-host: check: %s %s line %u is longer than %d characters; what follows "
                "character %d is ignored\n",
                HOST_SETTINGS_FILE, HOST_METRICS_SECTION, line->number, INI_LINE_MAX, INI_LINE_MAX);
        check->problems++;
    }
    if (!line->split)
        return;
    for (const char *key : host_keys)
        if (strcasecmp(line->key, key) == 0)
            return;
    // Printable: the key goes to a terminal.
    std::string shown = line->key;
    for (char &c : shown)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = '?';
    fprintf(check->out,
            "corvane-host: check: unknown keyword '%s' in %s %s line %u; it is ignored\n",
            shown.c_str(), HOST_SETTINGS_FILE, HOST_METRICS_SECTION, line->number);
    check->problems++;
}

} // namespace

int host_check_host_section(const char *settings_directory, FILE *out)
{
    std::string ini = ini_path_of(settings_directory);
    std::string section = HOST_METRICS_SECTION;
    host_section_check check = {out, 0};
    ini_read_section(ini.c_str(), section.substr(1, section.size() - 2).c_str(), check_host_line,
                     &check);
    return check.problems;
}

int host_check_bind_address(const char *what, const sockaddr_in &where,
                            const char *settings_directory, FILE *out)
{
    return check_bind_of(what, where, settings_directory, out);
}

int host_hold_settings_directory(const char *settings_directory)
{
    static int held = -1;
    if (held >= 0)
        return 1;
    int fd = open(settings_directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        close(fd);
        return 0;
    }
    held = fd;
    return 1;
}

int host_settings_directory_served(const char *settings_directory)
{
    int fd = open(settings_directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    bool served = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd); // and with it any lock taken here
    return served;
}
