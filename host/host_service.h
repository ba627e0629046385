// What the host does to run as a system service: tell the service manager how it is doing,
// wait until the module's listener has bound, give up root, and check a settings directory
// without serving.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

// Sends one state text ("READY=1", "STOPPING=1", "RELOADING=1"...) to the service manager named
// by NOTIFY_SOCKET, by its datagram protocol. 1 when sent, 0 when there is no manager or the
// send failed (the host serves the same either way).
// The socket is opened at the first message and kept, so that messages still go out once the
// process's descriptors have run out.
int host_notify(const char *state);

// Raises the soft limit of open descriptors to the hard one, so that every connection the
// service manager allows can be served, and says what the limit is now ("descriptor limit
// 65536 (raised from 1024 to the hard limit)").
std::string host_raise_descriptor_limit(void);

// SIGHUP: the module reads CORVANE.INI again (through reload, its _cpmi_reload; null when it
// has none), the service manager hears of it, and one line on stdout says how it went.
// 1 when the settings were read again.
typedef int (*host_reload_fn)(void);
int host_reload_settings(host_reload_fn reload);

// The status-line watcher: host_watch_line is given every status line; a line beginning
// "Listener stopped: " ends a wait for the listener with its text as the reason.
void host_watch_line(const char *line);
// Forgets a reported stop and notes the sockets the process holds now, which are not the
// module's listener: called before the module starts.
void host_watch_reset(void);

// Waits until this process holds a listening TCP socket (1), or until the listener reports that
// it stopped (0, with the reason in why). -1 when timeout_ms passed with neither: a module that
// listens some other way, or very late, is not taken to have failed.
int host_wait_listening(int timeout_ms, char *why, size_t why_size);

// Started as root: takes on the user's identity and groups, keeping only the right to bind a
// port below 1024 (so that a Stop and Start binds again), in the bounding set too, and with
// no_new_privs set, as the service's unit does. 1 on success; 0 with the reason.
int host_become_user(const char *name, char *why, size_t why_size);

// The user --check takes on: the one given, except that a user with uid 0 (--user root) means
// checking as root itself; with none given, as root, the package's service user when that user
// exists. Null when the check runs as whoever started it.
#define HOST_SERVICE_USER "corvane"
const char *host_check_user(const char *given);
// Prints which identity the check runs as (the process's own, after any change of user);
// chosen: the user was taken on without being named.
void host_check_tell_identity(FILE *out, bool chosen);

// A stop (SIGUSR1) and a start (SIGUSR2) that are pending together have lost their order: the
// system keeps one pending bit for each and hands the lower number over first. So a SIGUSR2
// taken alone came first, but a SIGUSR1 taken while a SIGUSR2 waits may have come either side
// of it: the SIGUSR2 is taken too, and order[] gets the two in the order that changes the state
// twice, stop then start for a running service (a restart, with the settings then in force),
// start then stop for a stopped one (it stays stopped). Otherwise order[] holds taken alone.
// Returns how many signals order[] holds (1 or 2).
int host_order_run_signals(int taken, bool running, int order[2]);

// SIGUSR1 or SIGUSR2 as sigwait took it: the stop and start requests they make through state
// (the module's _cpmi_state), in the order host_order_run_signals gives, each told on stdout
// with the state word from before it. Whether the last request was a start.
bool host_run_signals(uint32_t (*state)(int apply, int bits), int taken);
