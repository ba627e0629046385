// What the host tells the service manager while it serves without a window: a one-line summary
// (STATUS=) every few seconds, and WATCHDOG=1 while the service thread and the listener are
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
void host_monitor_requested(int run);

// "Ready", "Offline" or "Paused".
const char *host_service_state_name(const host_service_view &view);
// "Ready: 3 connections, 1,234 queries, 2 refused" (queries or refused -1 when unknown).
std::string host_status_line(const host_service_view &view, long long queries, long long refused);
// Whether the service counts as alive: its loops went round since rounds_before, and the
// listener holds its socket unless the host itself stopped the service.
int host_service_alive(const host_service_view &view, uint32_t rounds_before, int expect_running);

// How often the summary and the watchdog are sent: every 5 s, and at most a third of the
// watchdog time the service manager gave in WATCHDOG_USEC (never under 2 s, so that the
// service's one-second rounds are seen to advance). 0 without a service manager.
int host_monitor_interval_ms(void);

// sigwait, and the summary and the watchdog sent whenever their time comes meanwhile. 1 with
// the signal in *sig, 0 when the wait was interrupted (try again).
int host_monitor_wait_signal(const sigset_t *signals, int *sig);
