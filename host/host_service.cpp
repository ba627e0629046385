/*
 * Sends messages to the service manager, raises the descriptor limit, watches for the module's
 * listener, gives up root for an unprivileged user, and carries out reload, stop and start
 * signals. The listener watch shares its state under watch_lock: host_watch_reset notes the
 * sockets already open, host_watch_line records a reported stop, and host_wait_listening polls for
 * whichever comes first, that stop or a new listening socket in /proc. host_notify has a lock of
 * its own, so it can be called from several threads.
 */
#include "host_service.h"

#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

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

// Returns 1 only when the whole message went out; a missing or unusable NOTIFY_SOCKET, a null
// state and a failed send all give 0.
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
    // The length ends with the name's last byte: in the abstract namespace every byte counts, so
    // zero padding would name a different socket.
    socklen_t size = (socklen_t)(offsetof(sockaddr_un, sun_path) + length);
    ssize_t sent =
        sendto(notify_fd, state, strlen(state), MSG_NOSIGNAL, (const sockaddr *)&address, size);
    return sent == (ssize_t)strlen(state);
}

// Raises the soft limit to the hard one: soft 1024 and hard 524288 give "descriptor limit 524288
// (raised from 1024 to the hard limit)". A failure shows only in the text, and the old limit
// stays.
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
    // The table covers the whole network namespace, other processes' sockets included, so a row
    // counts only when its inode is one of ours.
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
        // Reads the 4th field (the state, in hexadecimal) and the 10th (the inode); skipped fields
        // are not counted, so a full row gives 2.
        if (sscanf(line, "%*s %*s %*s %x %*s %*s %*s %*s %*s %lu", &state, &inode) == 2 &&
            state == 0x0A && inodes.count(inode))
            found = true;
    }
    fclose(table);
    return found;
}

} // namespace

// READY=1 follows RELOADING=1 on every path, a failed or absent reload included; without it the
// manager would go on taking the service as reloading.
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

// Lines without the prefix change nothing. "Listener stopped: port in use." leaves the reason
// "port in use", and a later such line replaces it.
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

// Must run before the module opens its listener: a socket already open here counts as inherited,
// and host_wait_listening would never find it.
void host_watch_reset(void)
{
    std::lock_guard<std::mutex> guard(watch_lock);
    stopped = false;
    stop_reason.clear();
    inherited = own_socket_inodes();
}

// Gives 1 when listening, 0 when a stop was reported, -1 on timeout; why is written only for the
// last two. A reported stop wins over a socket still open. Only the pauses are counted: with
// timeout_ms 50 the checks come at 0, 20, 40 and 60, the last giving up.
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
        // Anything but 1 means the capability has already left the set or is unknown to this
        // kernel, so there is nothing to drop.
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

// Needs root, and should come before other threads start: prctl and the raw capset act on the
// calling thread, and only threads created later inherit the result. Groups change before the
// user, because setuid gives up the right to change them. After a 0 the process may be part way
// through the change.
int host_become_user(const char *name, char *why, size_t why_size)
{
    // A name that is merely absent may leave errno untouched, so an older error would otherwise be
    // printed as the cause.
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
    // setuid cleared the effective set even with the permitted one kept, so the bind right is
    // raised again: capability 10, bit 10 of the first word (0x400).
    data[0].effective = data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
    if (syscall(SYS_capset, &header, data) != 0) {
        snprintf(why, why_size, "cannot keep the right to bind low ports: %s", strerror(errno));
        return 0;
    }
    prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
    // setuid(0) has to fail here; success would mean root can still be regained.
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

// An unknown name is returned as given, and host_become_user refuses it with a reason; a root
// account gives null. Without a name, only a root process gets HOST_SERVICE_USER, and only if that
// account exists.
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

// Signals pending together lose their order of arrival, and the lower-numbered SIGUSR1 is taken
// first. With SIGUSR2 also waiting, a running service therefore gets stop then start and ends
// running; a stopped one gets start then stop and ends stopped. Both signals must be blocked.
// Returns the number of entries set in order.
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
    // Takes the pending SIGUSR2 without waiting; left in place, it would be acted on a second time
    // by the next wait.
    if (sigtimedwait(&start, nullptr, &now) != SIGUSR2)
        return 1;
    order[0] = running ? SIGUSR1 : SIGUSR2;
    order[1] = running ? SIGUSR2 : SIGUSR1;
    return 2;
}

// The state is read before any request is applied, as the order depends on it. The result tells
// whether the last request was a start, which host_monitor_signal stores as expect_running.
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
