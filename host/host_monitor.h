// What the host tells the service manager while it serves, with a window or without: a one-line
// summary (STATUS=) every few seconds, and WATCHDOG=1 while the service thread and the listener are
// alive, so that a wedged service is restarted. The view of the service it builds is also what
// the metrics endpoint shows.
#pragma once

#include <signal.h>
#include <stdint.h>

#include <string>

#include "module/cpmi.h"

// The service at one moment, as the module's exports tell it.
struct host_service_view {
    int running = 0;    // the run switch is 1
    int has_health = 0; // the module has _cpmi_health; the fields below come from it
    int listening = 0;
    int paused = 0;
    unsigned sessions = 0;
    uint32_t rounds = 0;
};

// The module's entries the monitor calls (health and figures may be null). From then on the
// metrics endpoint and the summary may call them from other threads.
void host_monitor_start(cpmi_state_fn state, cpmi_health_fn health,
                        cpmi_figures_fn figures = nullptr);
// Before the module is shut down: once it returns, nothing of the monitor calls the module.
void host_monitor_stop(void);
// 0 when no module is being watched.
int host_monitor_view(host_service_view *out);
// The module's figures (query durations, refusals by reason); 0 when the module has none.
int host_monitor_figures(cpmi_figures *out);
// The host asked the service to start (1) or stop (0): a stop it asked for is not a failure.
// Takes no lock, so the window's thread may call it.
void host_monitor_requested(int run);

// SIGUSR1 and SIGUSR2 (a stop and a start, host_run_signals) and SIGHUP (a reload through
// reload, which may be null) run under the same lock as every other call of the monitor, and
// never once host_monitor_stop has returned: 0 then, with nothing done.
int host_monitor_signal(int sig, int (*reload)(void));

// The start of a drain: the service is stopped (its port closed, its sessions left to go on)
// as the host's own request. 0 when no module is watched.
int host_monitor_drain_begin(void);

// "Ready", "Offline" or "Paused".
const char *host_service_state_name(const host_service_view &view);
// "Ready: 3 connections, 1,234 queries, 2 refused" (queries or refused -1 when unknown).
std::string host_status_line(const host_service_view &view, long long queries, long long refused);
// How long the service's round count may stand still before the service counts as wedged. The
// listener waits up to a second for a connection between its rounds, so a service that goes
// round is seen to advance within this time however often it is looked at.
#define HOST_ROUNDS_STILL_MS 3000
// Whether the service counts as alive: its round count changed at most still_ms ago (at most
// HOST_ROUNDS_STILL_MS), and the listener holds its socket unless the host itself stopped the
// service.
int host_service_alive(const host_service_view &view, long long still_ms, int expect_running);

// How often the summary and the watchdog are sent: every 5 s, and half the watchdog time the
// service manager gave in WATCHDOG_USEC when that is shorter. 0 without a service manager.
int host_monitor_interval_ms(void);

// sigwait, and the summary and the watchdog sent whenever their time comes meanwhile, for at
// most most_ms (-1: until a signal comes). 1 with the signal in *sig, 0 when the time passed or
// the wait was interrupted (try again).
int host_monitor_wait_signal(const sigset_t *signals, int *sig, int most_ms);
