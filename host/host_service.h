// What the host does to run as a system service: tell the service manager how it is doing,
// wait until the module's listener has bound, give up root, and check a settings directory
// without serving.
#pragma once

#include <stddef.h>
#include <stdio.h>

// Sends one state text ("READY=1", "STOPPING=1", "RELOADING=1"...) to the service manager named
// by NOTIFY_SOCKET, by its datagram protocol. 1 when sent, 0 when there is no manager or the
// send failed (the host serves the same either way).
int host_notify(const char *state);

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
// port below 1024 (so that a Stop and Start binds again). 1 on success; 0 with the reason.
int host_become_user(const char *name, char *why, size_t why_size);

// The problems of the settings directory the host can see without the module: address book and
// MOTD readable, log file and transcript directory writable, rules that admit someone. Each
// problem is printed as one line to out; returns their number.
int host_check_files(const char *settings_directory, FILE *out);

// The rules evaluation the check uses: rules in file order, refuse flag and dotted address, a
// 0 part matching anything; 1 when peer (dotted) is admitted.
struct host_rule {
    int refuse;
    unsigned char address[4];
};
int host_rules_admit(const host_rule *rules, int count, const unsigned char peer[4]);
