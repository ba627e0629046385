#include "host_service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host_core.h"
#include "module/cpmi.h"

namespace {

// One datagram socket for every message, opened at the first one: opening one per message
// fails exactly when the descriptors have run out, which is when the manager most needs to
// hear that the service is alive. Unconnected, so that a manager that binds its socket anew
// (after re-executing itself) is still reached.
std::mutex notify_lock;
int notify_fd = -1;

} // namespace

int host_notify(const char *state)
{
    const char *where = getenv("NOTIFY_SOCKET");
    if (!where || (where[0] != '/' && where[0] != '@') || !state)
        return 0;
    sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    size_t length = strlen(where);
    if (length >= sizeof address.sun_path)
        return 0;
    memcpy(address.sun_path, where, length);
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0'; // the abstract namespace
    std::lock_guard<std::mutex> guard(notify_lock);
    if (notify_fd < 0)
        notify_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (notify_fd < 0)
        return 0;
    socklen_t size = (socklen_t)(offsetof(sockaddr_un, sun_path) + length);
    ssize_t sent =
        sendto(notify_fd, state, strlen(state), MSG_NOSIGNAL, (const sockaddr *)&address, size);
    return sent == (ssize_t)strlen(state);
}

std::string host_raise_descriptor_limit(void)
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::string("descriptor limit unknown: ") + strerror(errno);
    rlim_t before = limit.rlim_cur;
    rlim_t want = limit.rlim_max;
    // An unlimited hard limit is still bounded by the kernel's largest table.
    if (want == RLIM_INFINITY) {
        want = 1048576;
        if (FILE *file = fopen("/proc/sys/fs/nr_open", "r")) {
            unsigned long long most = 0;
            if (fscanf(file, "%llu", &most) == 1 && most > 0)
                want = (rlim_t)most;
            fclose(file);
        }
    }
    if (before != RLIM_INFINITY && before < want) {
        limit.rlim_cur = want;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return "descriptor limit " + std::to_string((unsigned long long)before) +
                   " (cannot raise it to the hard limit " +
                   std::to_string((unsigned long long)want) + ": " + strerror(errno) + ")";
        return "descriptor limit " + std::to_string((unsigned long long)want) + " (raised from " +
               std::to_string((unsigned long long)before) + " to the hard limit)";
    }
    if (before == RLIM_INFINITY)
        return "descriptor limit unlimited";
    return "descriptor limit " + std::to_string((unsigned long long)before) + " (the hard limit)";
}

namespace {

std::mutex watch_lock;
std::string stop_reason;
bool stopped = false;
// Sockets the process had before the module started: a listening socket inherited from the
// parent is not the module's.
std::set<unsigned long> inherited;

// The inodes of this process's sockets.
std::set<unsigned long> own_socket_inodes()
{
    std::set<unsigned long> inodes;
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return inodes;
    while (dirent *entry = readdir(fds)) {
        char link[300], target[64];
        snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        unsigned long inode = 0;
        if (sscanf(target, "socket:[%lu]", &inode) == 1)
            inodes.insert(inode);
    }
    closedir(fds);
    return inodes;
}

// Whether one of those sockets is a listening TCP socket (state 0A in /proc/net/tcp).
bool holds_listening_socket()
{
    std::set<unsigned long> inodes = own_socket_inodes();
    {
        std::lock_guard<std::mutex> guard(watch_lock);
        for (unsigned long inode : inherited)
            inodes.erase(inode);
    }
    if (inodes.empty())
        return false;
    FILE *table = fopen("/proc/self/net/tcp", "r");
    if (!table)
        return false;
    char line[512];
    bool found = false;
    if (!fgets(line, sizeof line, table)) { // the heading
        fclose(table);
        return false;
    }
    while (!found && fgets(line, sizeof line, table)) {
        unsigned state = 0;
        unsigned long inode = 0;
        if (sscanf(line, "%*s %*s %*s %x %*s %*s %*s %*s %*s %lu", &state, &inode) == 2 &&
            state == 0x0A && inodes.count(inode))
            found = true;
    }
    fclose(table);
    return found;
}

} // namespace

int host_reload_settings(host_reload_fn reload)
{
    host_notify("RELOADING=1");
    int done = reload ? reload() : 0;
    if (done)
        printf("corvane-host: SIGHUP received; CORVANE.INI read again\n");
    else if (reload)
        printf("corvane-host: SIGHUP received; CORVANE.INI could not be read again (see the "
               "status lines above); the settings are as before\n");
    else
        printf("corvane-host: SIGHUP received; this module cannot read its settings "
               "again (no _cpmi_reload)\n");
    fflush(stdout);
    host_notify("READY=1");
    return done;
}

void host_watch_line(const char *line)
{
    static const char prefix[] = "Listener stopped: ";
    if (strncmp(line, prefix, sizeof prefix - 1) != 0)
        return;
    std::lock_guard<std::mutex> guard(watch_lock);
    stopped = true;
    stop_reason = line + sizeof prefix - 1;
    while (!stop_reason.empty() && (stop_reason.back() == '\n' || stop_reason.back() == '.'))
        stop_reason.pop_back();
}

void host_watch_reset(void)
{
    std::lock_guard<std::mutex> guard(watch_lock);
    stopped = false;
    stop_reason.clear();
    inherited = own_socket_inodes();
}

int host_wait_listening(int timeout_ms, char *why, size_t why_size)
{
    for (int waited = 0;; waited += 20) {
        {
            std::lock_guard<std::mutex> guard(watch_lock);
            if (stopped) {
                snprintf(why, why_size, "%s", stop_reason.c_str());
                return 0;
            }
        }
        if (holds_listening_socket())
            return 1;
        if (waited >= timeout_ms) {
            snprintf(why, why_size, "no listening socket within %d ms", timeout_ms);
            return -1;
        }
        timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

namespace {

// The highest capability this kernel knows.
int last_capability()
{
    int last = CAP_LAST_CAP;
    if (FILE *file = fopen("/proc/sys/kernel/cap_last_cap", "r")) {
        if (fscanf(file, "%d", &last) != 1)
            last = CAP_LAST_CAP;
        fclose(file);
    }
    return last;
}

// Every capability but the bind right leaves the bounding set while the process is still root
// (it takes CAP_SETPCAP), so none can come back later, whatever the process runs.
bool keep_only_bind_right_bounded(char *why, size_t why_size)
{
    int last = last_capability();
    for (int cap = 0; cap <= last; cap++) {
        if (cap == CAP_NET_BIND_SERVICE || prctl(PR_CAPBSET_READ, cap, 0, 0, 0) != 1)
            continue;
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
            snprintf(why, why_size, "cannot drop capability %d from the bounding set: %s", cap,
                     strerror(errno));
            return false;
        }
    }
    return true;
}

} // namespace

int host_become_user(const char *name, char *why, size_t why_size)
{
    errno = 0;
    passwd *user = getpwnam(name);
    if (!user) {
        snprintf(why, why_size, "no user %s%s%s", name, errno ? ": " : "",
                 errno ? strerror(errno) : "");
        return 0;
    }
    if (user->pw_uid == 0) {
        snprintf(why, why_size, "user %s is root; name an unprivileged user", name);
        return 0;
    }
    uid_t uid = user->pw_uid;
    gid_t gid = user->pw_gid;
    if (!keep_only_bind_right_bounded(why, why_size))
        return 0;
    // The permitted set survives the change of user; everything but the bind right is dropped
    // from it afterwards.
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || initgroups(name, gid) != 0 || setgid(gid) != 0 ||
        setuid(uid) != 0) {
        snprintf(why, why_size, "cannot become user %s: %s", name, strerror(errno));
        return 0;
    }
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2];
    memset(data, 0, sizeof data);
    data[0].effective = data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
    if (syscall(SYS_capset, &header, data) != 0) {
        snprintf(why, why_size, "cannot keep the right to bind low ports: %s", strerror(errno));
        return 0;
    }
    prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
    if (getuid() == 0 || geteuid() == 0 || setuid(0) == 0) {
        snprintf(why, why_size, "still root after changing to user %s", name);
        return 0;
    }
    // Nothing the process runs from now on gains a right through a set-user-id file either.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        snprintf(why, why_size, "cannot set no_new_privs: %s", strerror(errno));
        return 0;
    }
    return 1;
}

int host_rules_admit(const host_rule *rules, int count, const unsigned char peer[4])
{
    for (int i = 0; i < count; i++) {
        bool match = true;
        for (int k = 0; k < 4 && match; k++)
            match = rules[i].address[k] == 0 || rules[i].address[k] == peer[k];
        if (match)
            return !rules[i].refuse;
    }
    return 1;
}

namespace {

void trim(std::string &text)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    text = begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
    if (text.size() >= 1 && text[0] == '"') {
        text.erase(0, 1);
        if (!text.empty() && text.back() == '"')
            text.pop_back();
    }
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

} // namespace

namespace {

// What the check reads of the settings file's own section.
struct checked_settings {
    std::string book, motd, log, transcripts, interface_text, timeout;
    host_rule rules[256];
    int rule_count = 0;
    std::vector<std::string> proxies; // the Proxy lines' values
};

// A rule's address as the module makes it of the text: a /8, /16, /24 or /32 after the address
// keeps that many bits; what is no address matches nobody (255.255.255.255).
uint32_t rule_address(const std::string &text)
{
    std::string head = text.substr(0, text.find_first_of(" \t"));
    int bits = 32;
    size_t slash = head.find('/');
    if (slash != std::string::npos) {
        std::string tail = head.substr(slash + 1);
        head.erase(slash);
        bool digits =
            !tail.empty() && tail.size() <= 2 && strspn(tail.c_str(), "0123456789") == tail.size();
        bits = digits ? atoi(tail.c_str()) : -1;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return INADDR_NONE;
    }
    in_addr address;
    if (!inet_aton(head.c_str(), &address))
        return INADDR_NONE;
    unsigned char *bytes = (unsigned char *)&address.s_addr;
    for (int i = bits / 8; i < 4; i++)
        bytes[i] = 0;
    return address.s_addr;
}

void take_setting(checked_settings *found, const std::string &key, const std::string &value)
{
    const char *k = key.c_str();
    if (strcasecmp(k, "ADDRESSBOOK") == 0)
        found->book = value;
    else if (strcasecmp(k, "MOTD") == 0)
        found->motd = value;
    else if (strcasecmp(k, "LOGFILE") == 0)
        found->log = value;
    else if (strcasecmp(k, "SESSION_LOGGING") == 0)
        found->transcripts = value;
    else if (strcasecmp(k, "INTERFACE") == 0)
        found->interface_text = value;
    else if (strcasecmp(k, "TIMEOUT") == 0)
        found->timeout = value;
    else if (strcasecmp(k, "PROXY") == 0)
        found->proxies.push_back(value);
    else if ((strcasecmp(k, "ALLOW") == 0 || strcasecmp(k, "REFUSE") == 0) &&
             found->rule_count < (int)(sizeof found->rules / sizeof found->rules[0])) {
        uint32_t address = rule_address(value);
        host_rule &rule = found->rules[found->rule_count++];
        rule.refuse = strcasecmp(k, "REFUSE") == 0;
        memcpy(rule.address, &address, 4);
    }
}

// Calls take(key, value) for every "key : value" line of the module's section, comments and
// blanks around them gone.
template <typename Take> void for_each_module_setting(FILE *file, Take take)
{
    bool in_section = false;
    char line[512];
    while (fgets(line, sizeof line, file)) {
        if (line[0] == '[') {
            in_section = strncasecmp(line, "[CorvaneH]", 10) == 0;
            continue;
        }
        if (!in_section)
            continue;
        if (char *comment = strchr(line, '#'))
            *comment = '\0';
        char *split = strchr(line, ':');
        if (!split)
            continue;
        *split = '\0';
        std::string key = line, value = split + 1;
        trim(key);
        trim(value);
        take(key, value);
    }
}

void read_checked_settings(FILE *file, checked_settings *found)
{
    for_each_module_setting(file, [found](const std::string &key, const std::string &value) {
        take_setting(found, key, value);
    });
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
    in_addr bound;
    bool loopback = !found.interface_text.empty() &&
                    inet_aton(found.interface_text.c_str(), &bound) &&
                    (ntohl(bound.s_addr) >> 24) == 127;
    unsigned char unused[4];
    for (int k = 0; k < 4; k++) {
        bool taken[256] = {};
        for (int i = 0; i < found.rule_count; i++)
            taken[found.rules[i].address[k]] = true;
        unused[k] = 0;
        for (int v = 1; v < 256 && !unused[k]; v++)
            if (!taken[v])
                unused[k] = (unsigned char)v;
    }
    if (loopback)
        unused[0] = 127;
    std::set<unsigned> peers;
    for (int i = -1; i < found.rule_count; i++) {
        unsigned value = 0;
        for (int k = 0; k < 4; k++) {
            unsigned char byte =
                i < 0 || !found.rules[i].address[k] ? unused[k] : found.rules[i].address[k];
            value = value << 8 | byte;
        }
        if (!loopback || value >> 24 == 127)
            peers.insert(value);
    }
    bool anyone = false;
    for (unsigned peer : peers) {
        unsigned char bytes[4] = {(unsigned char)(peer >> 24), (unsigned char)(peer >> 16),
                                  (unsigned char)(peer >> 8), (unsigned char)peer};
        anyone = anyone || host_rules_admit(found.rules, found.rule_count, bytes);
    }
    if (!anyone) {
        fprintf(out, "corvane-host: check: the Allow and Refuse rules refuse every client%s\n",
                loopback ? " that can reach the loopback Interface" : "");
        (*problems)++;
    }
}

// A Proxy line that matches every peer lets anyone who reaches the port name any address, and
// so pass any rule; the module itself says when a line is no address at all.
void check_proxies(const checked_settings &found, FILE *out, int *problems)
{
    for (const std::string &value : found.proxies) {
        in_addr address;
        if (inet_aton(value.c_str(), &address) && address.s_addr == 0) {
            fprintf(out,
                    "corvane-host: check: Proxy %s trusts every peer to name its own address; "
                    "name the load balancers\n",
                    value.c_str());
            (*problems)++;
        }
    }
}

} // namespace

int host_check_files(const char *settings_directory, FILE *out)
{
    std::string ini = std::string(settings_directory) + "/" + HOST_SETTINGS_FILE;
    FILE *file = fopen(ini.c_str(), "r");
    if (!file) {
        fprintf(out, "corvane-host: check: %s cannot be read: %s\n", ini.c_str(), strerror(errno));
        return 1;
    }
    checked_settings found;
    read_checked_settings(file, &found);
    fclose(file);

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
    char *end = nullptr;
    long long seconds = strtoll(found.timeout.c_str(), &end, 10);
    if (end != found.timeout.c_str() && seconds >= INT32_MIN && seconds <= (long long)UINT32_MAX &&
        (int32_t)(uint32_t)seconds <= 0) {
        uint32_t milliseconds = (uint32_t)seconds * 1000u;
        if (milliseconds < 86400000u)
            fprintf(out,
                    "corvane-host: check: warning: Timeout %s cuts a client that is silent for a "
                    "second\n",
                    found.timeout.c_str());
        else
            fprintf(out,
                    "corvane-host: check: warning: Timeout %s lets a silent client stay %u days: "
                    "clients "
                    "are never cut off in practice\n",
                    found.timeout.c_str(), milliseconds / 86400000u);
    }
    check_proxies(found, out, &problems);
    return problems;
}

const char *host_check_user(const char *given)
{
    if (given) {
        passwd *user = getpwnam(given);
        return user && user->pw_uid == 0 ? nullptr : given;
    }
    if (geteuid() != 0)
        return nullptr;
    return getpwnam(HOST_SERVICE_USER) ? HOST_SERVICE_USER : nullptr;
}

void host_check_tell_identity(FILE *out, bool chosen)
{
    uid_t uid = geteuid();
    passwd *user = getpwuid(uid);
    if (uid == 0)
        fprintf(out,
                "corvane-host: check: checking as root%s; --user NAME checks as the user "
                "that will serve\n",
                getpwnam(HOST_SERVICE_USER) ? "" : " (there is no user " HOST_SERVICE_USER ")");
    else
        fprintf(out, "corvane-host: check: checking as user %s (uid %ld, gid %ld)%s\n",
                user ? user->pw_name : "(unnamed)", (long)uid, (long)getegid(),
                chosen ? ", the package's service user; --user NAME checks as another" : "");
}

namespace {

// The listener's address as the settings give it: the last Interface and Port of the section.
struct listen_setting {
    std::string interface_text;
    std::string port_text;
};

listen_setting read_listen_setting(FILE *file)
{
    listen_setting found;
    for_each_module_setting(file, [&found](const std::string &key, const std::string &value) {
        if (strcasecmp(key.c_str(), "INTERFACE") == 0)
            found.interface_text = value;
        else if (strcasecmp(key.c_str(), "PORT") == 0)
            found.port_text = value;
    });
    return found;
}

// The port a Port value gives: its leading digits, 105 without any or out of range.
int listen_port(const std::string &text)
{
    long long value = 0;
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && value <= 65535)
        value = value * 10 + (text[digits++] - '0');
    return digits == 0 || value < 1 || value > 65535 ? 105 : (int)value;
}

// The sockets library's words for what a bind meets most.
const char *bind_error_text(int code)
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

} // namespace

int host_check_bind(const char *settings_directory, FILE *out)
{
    std::string ini = std::string(settings_directory) + "/" + HOST_SETTINGS_FILE;
    FILE *file = fopen(ini.c_str(), "r");
    if (!file)
        return 0; // told by the other checks
    listen_setting found = read_listen_setting(file);
    fclose(file);

    in_addr address;
    address.s_addr = htonl(INADDR_ANY);
    if (!found.interface_text.empty() && !inet_aton(found.interface_text.c_str(), &address))
        return 0;
    int port = listen_port(found.port_text);

    // As the listener binds: SO_REUSEADDR, then bind and listen.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int code = fd < 0 ? errno : 0;
    if (fd >= 0) {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in local;
        memset(&local, 0, sizeof local);
        local.sin_family = AF_INET;
        local.sin_port = htons((uint16_t)port);
        local.sin_addr = address;
        if (bind(fd, (const sockaddr *)&local, sizeof local) != 0)
            code = errno;
        // The listener binds an address that is not up yet all the same, and serves it once
        // it comes up: worth a word, no problem.
        if (code == EADDRNOTAVAIL && address.s_addr != htonl(INADDR_NONE) &&
            setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &one, sizeof one) == 0 &&
            bind(fd, (const sockaddr *)&local, sizeof local) == 0) {
            code = 0;
            fprintf(out,
                    "corvane-host: check: warning: Interface %s is not an address of this "
                    "machine now; the service listens for it and serves once it comes up\n",
                    found.interface_text.c_str());
        }
        if (!code && listen(fd, 1) != 0)
            code = errno;
        close(fd);
    }
    if (!code)
        return 0;
    char dotted[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    fprintf(out, "corvane-host: check: bind to %s:%d failed: %s\n", dotted, port,
            bind_error_text(code));
    return 1;
}

int host_order_run_signals(int taken, bool running, int order[2])
{
    order[0] = taken;
    sigset_t pending;
    if (taken != SIGUSR1 || sigpending(&pending) != 0 || !sigismember(&pending, SIGUSR2))
        return 1;
    sigset_t start;
    sigemptyset(&start);
    sigaddset(&start, SIGUSR2);
    timespec now = {0, 0};
    if (sigtimedwait(&start, nullptr, &now) != SIGUSR2)
        return 1;
    order[0] = running ? SIGUSR1 : SIGUSR2;
    order[1] = running ? SIGUSR2 : SIGUSR1;
    return 2;
}

bool host_run_signals(uint32_t (*state)(int apply, int bits), int taken)
{
    int order[2];
    bool running = (state(0, 0) & 0xFF) == CPMI_STATE_RUNNING;
    int count = host_order_run_signals(taken, running, order);
    bool start = count > 0 ? order[count - 1] == SIGUSR2 : taken == SIGUSR2;
    for (int i = 0; i < count; i++) {
        bool stop = order[i] == SIGUSR1;
        uint32_t word = state(1, stop ? CPMI_REQUEST_STOP : CPMI_REQUEST_START);
        printf("corvane-host: %s requested; state word was 0x%05X\n", stop ? "stop" : "start",
               (unsigned)word);
    }
    fflush(stdout);
    return start;
}
