// corvane-host: loads the directory server module, hands it the host's services and serves
// until it is told to end.
#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "host_core.h"
#include "host_gui.h"
#include "host_metrics.h"
#include "host_monitor.h"
#include "host_service.h"
#include "host_settings.h"
#include "journal/journal_stream.h"
#include "module/cpmi.h"
#include "platform/display/display.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/kernel.h"
#include "support/host_services.h"

namespace {

// How long the sessions may take to finish at a stop by signal: long enough for any query's
// reply, well inside a service manager's own stop time-out (90 s by default).
#define HOST_DEFAULT_GRACE_S 10
#define HOST_GRACE_MAX_S 3600

const char usage_text[] =
    "Usage: corvane-host [--settings DIR] [--module FILE] [--init-text TEXT] [--gui]\n"
    "                    [--user NAME] [--metrics [ADDRESS:]PORT|off] [--grace SECONDS]\n"
    "                    [--check] [--version] [--help]\n"
    "\n"
    "Loads the CorvaneH directory server module and serves until it is told to end.\n"
    "\n"
    "Options:\n"
    "  --settings DIR    the settings directory, which holds CORVANE.INI (default\n"
    "                    $XDG_CONFIG_HOME/corvane, or ~/.config/corvane). Its absolute path\n"
    "                    may have at most 127 characters. The host makes it the current\n"
    "                    directory before it loads the module, so relative names in\n"
    "                    CORVANE.INI (address book, MOTD, log file, transcripts) are beside it.\n"
    "  --module FILE     the module to load (default corvaneh.so beside this program, or in\n"
    "                    ../lib/corvane/ from it).\n"
    "  --init-text TEXT  the initialisation text handed to the module (default empty).\n"
    "  --gui             show the module's status window in a window of the host's:\n"
    "                    the service status, a Pause box (new connections are turned\n"
    "                    away while it is ticked), the active connections and the\n"
    "                    connection history. The buttons below it open the configuration\n"
    "                    dialog (Configure, Alt+C), copy the selected history lines to the\n"
    "                    clipboard (Copy, Alt+O) and stop or start the service (Stop/Start,\n"
    "                    Alt+S); Tab goes round the Pause box, the lists and the\n"
    "                    buttons.\n"
    "                    Drag the right or bottom edge to resize it; closing it ends the\n"
    "                    host. It needs a desktop (DISPLAY or WAYLAND_DISPLAY): without\n"
    "                    one the host says so and exits 1. CORVANE_DISPLAY=headless keeps\n"
    "                    the window in memory instead (for tests).\n"
    "  --user NAME       started as root: take on the identity and groups of user NAME\n"
    "                    before the module is loaded, keeping only the right to bind a\n"
    "                    port below 1024 (the bounding set holds it alone, and\n"
    "                    no_new_privs is set). The host never serves as root with it.\n"
    "  --metrics [ADDRESS:]PORT|off\n"
    "                    serve the counters, the service's state and the process's figures\n"
    "                    for Prometheus at http://ADDRESS:PORT/metrics (ADDRESS defaults to\n"
    "                    127.0.0.1); off serves none. Without the option, the Metrics key of\n"
    "                    the [corvane-host] section of CORVANE.INI decides; without either,\n"
    "                    nothing is served.\n"
    "  --grace SECONDS   at SIGTERM or SIGINT, how long the sessions in progress may take\n"
    "                    to finish once the port is closed, 0 to 3600 (default 10; 0 cuts\n"
    "                    them at once).\n"
    "  --check           read CORVANE.INI and report every problem found (the module's\n"
    "                    warnings, an address book or MOTD that cannot be read, a log file\n"
    "                    or transcript directory that cannot be written, rules that refuse\n"
    "                    everyone, a port or metrics address that cannot be bound: each is\n"
    "                    bound and closed at once; one held by a host serving these same\n"
    "                    settings is no problem) without serving, and prints what each\n"
    "                    Proxy line trusts; exit 0 when serving would work. It checks\n"
    "                    as the user that will serve: --user NAME (root for root itself),\n"
    "                    else, started as root, the user corvane when there is one; the\n"
    "                    first line says which.\n"
    "  --version         show the version.\n"
    "  --help            show this text.\n"
    "\n"
    "While it serves, the module's status lines are printed as they come. Signals:\n"
    "  SIGUSR1           stop the service (the port is closed; sessions in progress go on).\n"
    "  SIGUSR2           start the service again. Of a stop and a start the last decides:\n"
    "                    a start during a stop binds anew once the stop is done, a stop\n"
    "                    during a start stops it. Both at once (their order is lost):\n"
    "                    a running service restarts, a stopped one stays stopped.\n"
    "                    Each prints the module's state word from before its change:\n"
    "                    0x81 running, 0x42 stopped, plus 0x10000 with no session active.\n"
    "  SIGHUP            read CORVANE.INI again, as the configuration\n"
    "                    dialog's Save applies a change; the log file and transcripts are\n"
    "                    opened afresh for every line, so a log that was moved away is\n"
    "                    written anew. A changed Port or Interface takes effect at the next\n"
    "                    start of the service.\n"
    "  SIGINT, SIGTERM   drain, then shut the module down, unload it, print the counters\n"
    "                    and exit 0. Draining closes the port at once and lets every\n"
    "                    session finish what it has been sent (and its client quit) for\n"
    "                    at most the --grace time; a second SIGINT or SIGTERM ends the\n"
    "                    wait. With --gui the window closes at once, without draining.\n"
    "Under a service manager (NOTIFY_SOCKET set) the host reports ready once the port is\n"
    "bound, and reports reloading and stopping; it also sends a one-line status every\n"
    "few seconds and, when the manager asks for a watchdog (WATCHDOG_USEC),\n"
    "keeps it fed (at half the watchdog time) only while the service thread and the\n"
    "listener are alive.\n"
    "Written to the journal (JOURNAL_STREAM), each line begins with its priority: <3>\n"
    "errors, <4> warnings, <6> the rest.\n"
    "At start (and with --check) the host raises its soft limit of open descriptors to\n"
    "the hard one and says so; when they run out all the same, a new client is closed\n"
    "at once.\n"
    "\n"
    "Exit status: 0 after an ordinary end; 1 for a start that cannot succeed as things\n"
    "stand (the port cannot be bound at start, without --gui; CORVANE.INI cannot be read;\n"
    "the module cannot be loaded or initialised; --user cannot be taken on; the metrics\n"
    "endpoint cannot be served), with the reason on stderr, and when --check finds a\n"
    "problem; 2 for a wrong command line.\n"
    "A service manager should not restart the host after 1 or 2.\n"
    "\n"
    "See corvane-host(8) and CORVANE.INI(5).\n";

struct host_options {
    const char *settings = nullptr;
    const char *module = nullptr;
    const char *init_text = "";
    const char *user = nullptr;
    const char *metrics = nullptr;
    int grace_s = HOST_DEFAULT_GRACE_S;
    int gui = 0;
    int check = 0;
};

// 1 parsed, 0 help or version shown, -1 error.
int parse_options(int argc, char **argv, host_options *options)
{
    enum {
        OPT_SETTINGS = 1000,
        OPT_MODULE,
        OPT_INIT_TEXT,
        OPT_GUI,
        OPT_USER,
        OPT_CHECK,
        OPT_VERSION,
        OPT_METRICS,
        OPT_GRACE
    };
    static const option long_options[] = {
        {"settings", required_argument, nullptr, OPT_SETTINGS},
        {"module", required_argument, nullptr, OPT_MODULE},
        {"init-text", required_argument, nullptr, OPT_INIT_TEXT},
        {"gui", no_argument, nullptr, OPT_GUI},
        {"user", required_argument, nullptr, OPT_USER},
        {"check", no_argument, nullptr, OPT_CHECK},
        {"metrics", required_argument, nullptr, OPT_METRICS},
        {"grace", required_argument, nullptr, OPT_GRACE},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0; // the messages below are the host's own
    optind = 1;
    for (;;) {
        int previous = optind;
        int c = getopt_long(argc, argv, ":h", long_options, nullptr);
        if (c == -1)
            break;
        const char *arg = argv[previous];
        switch (c) {
        case 'h':
            fputs(usage_text, stdout);
            return 0;
        case OPT_VERSION:
            printf("corvane-host %s\n", CORVANE_VERSION);
            return 0;
        case OPT_GUI:
            options->gui = 1;
            break;
        case OPT_CHECK:
            options->check = 1;
            break;
        case OPT_SETTINGS:
            options->settings = optarg;
            break;
        case OPT_MODULE:
            options->module = optarg;
            break;
        case OPT_INIT_TEXT:
            options->init_text = optarg;
            break;
        case OPT_USER:
            options->user = optarg;
            break;
        case OPT_METRICS: {
            int on = 0;
            sockaddr_in where;
            char why[200];
            if (!host_metrics_parse(optarg, &on, &where, why, sizeof why)) {
                fprintf(stderr, "corvane-host: --metrics: %s\n", why);
                return -1;
            }
            options->metrics = optarg;
            break;
        }
        case OPT_GRACE: {
            char *end = nullptr;
            errno = 0;
            long seconds = strtol(optarg, &end, 10);
            if (!optarg[0] || *end || errno || seconds < 0 || seconds > HOST_GRACE_MAX_S) {
                fprintf(stderr,
                        "corvane-host: --grace takes a number of seconds from 0 to %d, not "
                        "'%s'\n",
                        HOST_GRACE_MAX_S, optarg);
                return -1;
            }
            options->grace_s = (int)seconds;
            break;
        }
        case ':': {
            // The option's own name, without any "=value" part.
            char name[64];
            snprintf(name, sizeof name, "%s", arg);
            name[strcspn(name, "=")] = '\0';
            fprintf(stderr, "corvane-host: %s needs a value (see corvane-host --help)\n", name);
            return -1;
        }
        default:
            fprintf(stderr, "corvane-host: unknown option %s (see corvane-host --help)\n", arg);
            return -1;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "corvane-host: unknown option %s (see corvane-host --help)\n",
                argv[optind]);
        return -1;
    }
    return 1;
}

// The default module: corvaneh.so in the directory of this program.
int default_module_path(char *out, size_t size)
{
    char self[PATH_MAX];
    // readlink does not terminate its result, so one byte is held back for the zero written below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 0;
    self[n] = '\0';
    char *slash = strrchr(self, '/');
    if (!slash)
        return 0;
    *slash = '\0';
    // Beside the program in a build; lib/corvane/ of the prefix when installed.
    int written = snprintf(out, size, "%s/corvaneh.so", self);
    // The length test comes before access, so a path that was cut off is not looked up.
    if (written > 0 && (size_t)written < size && access(out, F_OK) == 0)
        return 1;
    written = snprintf(out, size, "%s/../lib/corvane/corvaneh.so", self);
    if (written <= 0 || (size_t)written >= size)
        return 0;
    char resolved[PATH_MAX];
    // Takes the ".." out for messages and loading: /usr/bin/../lib/corvane/corvaneh.so becomes
    // /usr/lib/corvane/corvaneh.so. If realpath fails, for instance because the file is missing,
    // the unresolved path stays in out.
    if (realpath(out, resolved) && strlen(resolved) < size)
        snprintf(out, size, "%s", resolved);
    return 1;
}

// The names are fixed-size fields that may fill their whole width without a terminating zero. Each
// is therefore copied into a buffer one byte longer and terminated there before it is printed. The
// record must have been through the module's init first.
void print_record_names(const unsigned char *record)
{
    char short_name[CPMI_RECORD_SHORT_NAME_SIZE + 1];
    char display_name[CPMI_RECORD_DISPLAY_NAME_SIZE + 1];
    memcpy(short_name, record + CPMI_RECORD_SHORT_NAME, CPMI_RECORD_SHORT_NAME_SIZE);
    short_name[CPMI_RECORD_SHORT_NAME_SIZE] = '\0';
    memcpy(display_name, record + CPMI_RECORD_DISPLAY_NAME, CPMI_RECORD_DISPLAY_NAME_SIZE);
    display_name[CPMI_RECORD_DISPLAY_NAME_SIZE] = '\0';
    printf("corvane-host: module %s (%s) initialised\n", short_name, display_name);
    fflush(stdout);
}

} // namespace

namespace {

// Status lines are printed as before, and watched: the listener's failure ends a start, and
// while --check reads the settings every line the module prints is a problem it found.
std::atomic<int> lines_counted{0};
// True only around the init call in main, and only with --check, so lines printed while the module
// loads or shuts down are not taken for problems. It is atomic, like the count, because the sink
// may run on a thread other than main's.
std::atomic<bool> counting{false};

// Prints the text whole, then walks it line by line, because one call may carry several lines.
// With "a\r\n\r\nb" the watch sees three lines, but only "a\r" and "b" are counted: empty lines, a
// lone carriage return and separators starting with 0x01 report nothing. A text ending in a line
// feed leaves no extra empty line, since the loop stops at the terminating zero.
void watching_sink(const char *text, void *context)
{
    host_debug_sink(text, context);
    const char *line = text;
    while (*line) {
        const char *end = strchr(line, '\n');
        std::string one = end ? std::string(line, (size_t)(end - line)) : std::string(line);
        host_watch_line(one.c_str());
        if (counting && !one.empty() && one != "\r" && one[0] != '\x01')
            lines_counted++;
        if (!end)
            break;
        line = end + 1;
    }
}

// Clears both host values before deleting the font, so host_value cannot hand out a dead handle.
// Both values hold the same font, hence the single DeleteObject. Callers unload the module first,
// as its windows may draw with the font until then.
void release_fonts(HFONT dialog_font)
{
    host_set_value(HOST_VALUE_LIST_FONT, 0);
    host_set_value(HOST_VALUE_DIALOG_FONT, 0);
    DeleteObject(dialog_font);
}

} // namespace

// A thread of the module still runs its code: unloading the module under it, or running the
// process's exit handlers beside it, would crash. The counters are told and the host leaves.
[[noreturn]] static void leave_without_unloading(void)
{
    fprintf(stderr, "corvane-host: the module did not stop all of its threads; exiting "
                    "without unloading it\n");
    host_print_counters(stdout);
    // _exit does not flush the stdio buffers, so without these calls the counters could be lost
    // when the output goes to a pipe or a file.
    fflush(stdout);
    fflush(stderr);
    _exit(1);
}

namespace {

// Options that cannot go together, or that this process cannot honour: the exit code, or -1
// when the host may go on.
int refuse_options(const host_options &options)
{
    if (options.check && options.gui) {
        fprintf(stderr, "corvane-host: --check serves nothing and shows no window; give it "
                        "without --gui\n");
        return 2;
    }
    if (options.user && geteuid() != 0) {
        fprintf(stderr, "corvane-host: --user %s needs the host to be started as root\n",
                options.user);
        return 1;
    }
    if (options.gui && !host_gui_open_display()) {
        fprintf(stderr, "corvane-host: --gui cannot show its window (the reason is above); run "
                        "without --gui to serve without a window\n");
        return 1;
    }
    return -1;
}

bool choose_settings_directory(const host_options &options)
{
    // Larger than a path by 200 bytes, so a reason can quote a full path and still have room for
    // its words.
    char error[PATH_MAX + 200];
    char settings[PATH_MAX];
    if (options.settings) {
        snprintf(settings, sizeof settings, "%s", options.settings);
    } else if (!host_default_settings_directory(settings, sizeof settings)) {
        fprintf(stderr, "corvane-host: neither XDG_CONFIG_HOME nor HOME names a settings "
                        "directory; give one with --settings DIR\n");
        return false;
    }
    // The default directory and one given with --settings pass the same test here, so the rules of
    // existence and length hold for both.
    if (!host_set_settings_directory(settings, error, sizeof error)) {
        fprintf(stderr, "corvane-host: %s\n", error);
        return false;
    }
    return true;
}

// The module's absolute path, found before the current directory changes.
bool find_module(const host_options &options, char (&module_path)[PATH_MAX])
{
    if (options.module) {
        if (!realpath(options.module, module_path)) {
            fprintf(stderr, "corvane-host: module %s: %s\n", options.module, strerror(errno));
            return false;
        }
    } else if (!default_module_path(module_path, sizeof module_path)) {
        fprintf(stderr, "corvane-host: cannot find the program's own directory; give the "
                        "module with --module FILE\n");
        return false;
    }
    return true;
}

// Signals are taken by this thread alone, with sigwait; the module's threads, which inherit
// the mask, are never interrupted by them. A peer that goes away must not end the process
// either. A shell that starts the host in the background ignores SIGINT for it; an ignored
// signal is dropped before sigwait could take it, so the default is restored first.
void take_signals(sigset_t *signals)
{
    static const int taken[] = {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP};
    sigemptyset(signals);
    for (int sig : taken) {
        signal(sig, SIG_DFL);
        sigaddset(signals, sig);
    }
    pthread_sigmask(SIG_BLOCK, signals, nullptr);
    // Writing to a connection the peer has closed then fails with an error code instead of killing
    // the process.
    signal(SIGPIPE, SIG_IGN);
}

// The loaded module and its entries.
struct module_entries {
    HMODULE module = nullptr;
    cpmi_init_fn init = nullptr;
    cpmi_startup_fn startup = nullptr;
    cpmi_state_fn state = nullptr;
    // Optional: start_serving skips the call when the module does not export it.
    cpmi_can_process_fn can_process = nullptr;
    cpmi_shutdown_fn shutdown = nullptr;
    // Optional: without it the Configure button of the window does nothing.
    cpmi_config_fn config = nullptr;
    // Needed only with --gui; load_module refuses a module without it in that case alone.
    cpmi_create_dialog_fn create_dialog = nullptr;
    cpmi_reload_fn reload = nullptr;
};

bool load_module(const char *module_path, bool gui, module_entries *entries)
{
    HMODULE module = LoadLibraryA(module_path);
    if (!module) {
        const char *why = platform_load_error();
        fprintf(stderr, "corvane-host: cannot load the module %s: %s (error %u)\n", module_path,
                why && why[0] ? why : "no reason given", (unsigned)GetLastError());
        return false;
    }
    entries->module = module;
    entries->init = (cpmi_init_fn)GetProcAddress(module, "_cpmi_init");
    entries->startup = (cpmi_startup_fn)GetProcAddress(module, "_cpmi_startup");
    entries->state = (cpmi_state_fn)GetProcAddress(module, "_cpmi_state");
    entries->can_process = (cpmi_can_process_fn)GetProcAddress(module, "_cpmi_can_process");
    entries->shutdown = (cpmi_shutdown_fn)GetProcAddress(module, "_cpmi_shutdown");
    entries->config = (cpmi_config_fn)GetProcAddress(module, "_cpmi_config");
    entries->create_dialog = (cpmi_create_dialog_fn)GetProcAddress(module, "_cpmi_create_dialog");
    entries->reload = (cpmi_reload_fn)GetProcAddress(module, "_cpmi_reload");
    if (gui && !entries->create_dialog) {
        fprintf(stderr, "corvane-host: %s has no status window (_cpmi_create_dialog)\n",
                module_path);
        FreeLibrary(module);
        return false;
    }
    if (!entries->init || !entries->startup || !entries->state || !entries->shutdown) {
        fprintf(stderr,
                "corvane-host: %s lacks the module interface (_cpmi_init, "
                "_cpmi_startup, _cpmi_state, _cpmi_shutdown)\n",
                module_path);
        FreeLibrary(module);
        return false;
    }
    return true;
}

// --check: every status line the initialisation printed, and every file of the settings that
// is missing, is a problem. The exit code.
int report_check(const module_entries &entries, uint16_t initialised, HFONT dialog_font)
{
    int problems = lines_counted.load() + (initialised ? 0 : 1);
    if (initialised) {
        problems += host_check_files(host_settings_directory(), stdout);
        problems += host_check_bind(host_settings_directory(), stdout);
        problems += host_check_host_section(host_settings_directory(), stdout);
        problems += host_metrics_check(host_settings_directory(), stdout);
    }
    entries.shutdown();
    FreeLibrary(entries.module);
    release_fonts(dialog_font);
    if (problems)
        printf("corvane-host: %s/%s: %d problem%s found\n", host_settings_directory(),
               HOST_SETTINGS_FILE, problems, problems == 1 ? "" : "s");
    else
        printf("corvane-host: %s/%s: no problem found; serving would work\n",
               host_settings_directory(), HOST_SETTINGS_FILE);
    fflush(stdout);
    return problems ? 1 : 0;
}

// Starts the service. Without a window nobody could press Start again: a port that cannot be
// bound ends the host, and "serving" is said only once it is bound.
bool start_serving(const module_entries &entries, unsigned char *record, bool gui)
{
    print_record_names(record);
    host_watch_reset();
    if (!entries.startup(record)) {
        fprintf(stderr, "corvane-host: cannot serve: the module could not start its service\n");
        return false;
    }
    if (entries.can_process)
        entries.can_process();
    if (!gui) {
        char why[256];
        if (host_wait_listening(5000, why, sizeof why) == 0) {
            fprintf(stderr, "corvane-host: cannot serve: %s\n", why);
            return false;
        }
    }
    printf("corvane-host: serving (pid %ld); SIGUSR1 stops the service, SIGUSR2 starts it, "
           "SIGINT or SIGTERM ends the host\n",
           (long)getpid());
    fflush(stdout);
    host_notify("READY=1");
    return true;
}

// Without a window: SIGUSR1 and SIGUSR2 stop and start the service, SIGHUP reloads the
// settings, SIGINT and SIGTERM end the wait.
void serve_signals(const module_entries &entries, const sigset_t *signals)
{
    for (;;) {
        int sig = 0;
        if (!host_monitor_wait_signal(signals, &sig, -1))
            continue;
        if (sig == SIGUSR1 || sig == SIGUSR2 || sig == SIGHUP) {
            host_monitor_signal(sig, entries.reload);
            continue;
        }
        printf("corvane-host: %s received; shutting down\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
        fflush(stdout);
        return;
    }
}

// The port is closed at once, so that a load balancer sends new clients elsewhere, and the
// sessions in progress finish what their clients have sent: cutting one would lose a query that
// no balancer can send again. Bounded by the grace time and by a second SIGINT or SIGTERM; the
// manager still hears the status and the watchdog meanwhile.
void drain_sessions(const sigset_t *signals, int grace_s)
{
    if (grace_s <= 0 || !host_monitor_drain_begin())
        return;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool told = false;
    for (;;) {
        host_service_view view;
        if (!host_monitor_view(&view))
            break;
        // The listener takes the connections already completed before it closes the port:
        // only then does a count of 0 mean that nothing is left.
        if (!view.listening && view.sessions == 0) {
            if (told)
                printf("corvane-host: drained: every session has ended\n");
            break;
        }
        if (!view.listening && !told) {
            printf("corvane-host: draining: the port is closed; %u session%s may finish within "
                   "%d s\n",
                   view.sessions, view.sessions == 1 ? "" : "s", grace_s);
            fflush(stdout);
            told = true;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long waited_ms =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited_ms >= grace_s * 1000LL) {
            printf("corvane-host: the grace time of %d s is over; %u session%s cut\n", grace_s,
                   view.sessions, view.sessions == 1 ? " is" : "s are");
            break;
        }
        int sig = 0;
        if (host_monitor_wait_signal(signals, &sig, 20) && (sig == SIGINT || sig == SIGTERM)) {
            printf("corvane-host: %s received again; the sessions left are cut\n",
                   sig == SIGINT ? "SIGINT" : "SIGTERM");
            break;
        }
    }
    fflush(stdout);
}

// The lists and the dialogs of the module draw with this font (host_value 4 and 7).
HFONT make_dialog_font()
{
    // A negative height asks for the height of the characters themselves, here 11 units, rather
    // than of the whole line cell.
    HFONT dialog_font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0,
                                    DEFAULT_PITCH, "MS Sans Serif");
    host_set_value(HOST_VALUE_LIST_FONT, (intptr_t)dialog_font);
    // The font must be in place before the window is built, because make_button in the host's
    // window reads this value for its own buttons too.
    host_set_value(HOST_VALUE_DIALOG_FONT, (intptr_t)dialog_font);
    return dialog_font;
}

// With the status window: the window's loop runs until the host is told to end.
int serve_with_window(const module_entries &entries, HFONT dialog_font, const sigset_t *signals)
{
    host_gui_module gui = {entries.create_dialog, entries.config, entries.state, entries.shutdown,
                           entries.reload};
    int result = host_gui_run(&gui, signals);
    if (host_gui_threads_left())
        leave_without_unloading();
    FreeLibrary(entries.module);
    release_fonts(dialog_font);
    platform_display_close();
    host_print_counters(stdout);
    return result;
}

int serve_without_window(const module_entries &entries, HFONT dialog_font, const sigset_t *signals,
                         int grace_s)
{
    serve_signals(entries, signals);
    host_notify("STOPPING=1");
    drain_sessions(signals, grace_s);
    host_metrics_stop();
    host_monitor_stop();
    if (!entries.shutdown())
        leave_without_unloading();
    FreeLibrary(entries.module);
    release_fonts(dialog_font);
    host_print_counters(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    journal_streams();
    host_options options;
    int parsed = parse_options(argc, argv, &options);
    if (parsed <= 0)
        return parsed == 0 ? 0 : 2;
    int refused = refuse_options(options);
    if (refused >= 0)
        return refused;
    if (!choose_settings_directory(options))
        return 1;
    char module_path[PATH_MAX];
    if (!find_module(options, module_path))
        return 1;

    // Root is given up before any file of the settings is read or any thread started. The
    // check reads them as the user that will serve.
    const char *user = options.check ? host_check_user(options.user) : options.user;
    char error[PATH_MAX + 200];
    if (user && !host_become_user(user, error, sizeof error)) {
        fprintf(stderr, "corvane-host: %s\n", error);
        return 1;
    }
    if (options.check) {
        host_check_tell_identity(stdout, user && !options.user);
        fflush(stdout);
    }
    // Before the module is loaded: the sockets library reads the limit as it starts.
    std::string descriptors = host_raise_descriptor_limit();
    printf("corvane-host: %s%s\n", options.check ? "check: " : "", descriptors.c_str());
    fflush(stdout);
    sigset_t signals;
    take_signals(&signals);
    platform_set_debug_sink(watching_sink, stdout);

    if (!SetCurrentDirectoryA(host_settings_directory())) {
        fprintf(stderr, "corvane-host: cannot enter the settings directory %s\n",
                host_settings_directory());
        return 1;
    }
    module_entries entries;
    if (!load_module(module_path, options.gui, &entries))
        return 1;

    HFONT dialog_font = make_dialog_font();

    static unsigned char services[HOST_SERVICES_SIZE];
    static unsigned char record[CPMI_MODULE_RECORD_SIZE];
    host_fill_services(services);
    memset(record, 0, sizeof record);

    counting = options.check;
    uint16_t initialised = entries.init(options.init_text, services, record);
    counting = false;
    if (options.check)
        return report_check(entries, initialised, dialog_font);
    if (initialised == 0) {
        // The module's status lines, printed as they came, give the reason.
        fprintf(stderr, "corvane-host: the module's initialisation failed (see the status "
                        "lines above)\n");
        FreeLibrary(entries.module);
        release_fonts(dialog_font);
        return 1;
    }
    // The endpoint's socket is open before the start looks for the module's listening socket,
    // so it is never taken for it.
    host_monitor_start(entries.state,
                       (cpmi_health_fn)GetProcAddress(entries.module, "_cpmi_health"),
                       (cpmi_figures_fn)GetProcAddress(entries.module, "_cpmi_figures"));
    if (!host_metrics_begin(options.metrics, error, sizeof error)) {
        fprintf(stderr, "corvane-host: %s\n", error);
        host_monitor_stop();
        entries.shutdown();
        FreeLibrary(entries.module);
        release_fonts(dialog_font);
        return 1;
    }
    // Held while this host serves, so that --check knows the port it holds for this service's.
    host_hold_settings_directory(host_settings_directory());
    if (!start_serving(entries, record, options.gui)) {
        host_metrics_stop();
        host_monitor_stop();
        entries.shutdown();
        FreeLibrary(entries.module);
        release_fonts(dialog_font);
        return 1;
    }

    return options.gui ? serve_with_window(entries, dialog_font, &signals)
                       : serve_without_window(entries, dialog_font, &signals, options.grace_s);
}
