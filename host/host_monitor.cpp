#include "host_monitor.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <systemd/sd-daemon.h>

#include "host_core.h"
#include "host_service.h"

namespace {

// The module's counters the summary names, by the ids it registers them under.
enum { COUNTER_QUERIES = 3001, COUNTER_REFUSED = 3002 };

std::mutex monitor_lock;
cpmi_state_fn watched_state = nullptr;
cpmi_health_fn watched_health = nullptr;
cpmi_figures_fn watched_figures = nullptr;
// Set by the window's thread too, which must never wait for the monitor's lock: a holder of
// it may be sending that thread a status line.
std::atomic<int> expect_running{1};

std::string grouped(long long value)
{
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

long long counter_by_id(int id)
{
    host_counter_view counters[64];
    int n = host_copy_counters(counters, 64);
    long long sum = -1;
    for (int i = 0; i < n; i++)
        if (counters[i].id == id)
            sum = (sum < 0 ? 0 : sum) + counters[i].value;
    return sum;
}

long long now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// The watchdog time the manager gave this process (WATCHDOG_USEC, for this process's
// WATCHDOG_PID or none) in microseconds; 0 without one.
uint64_t watchdog_usec()
{
    uint64_t usec = 0;
    return sd_watchdog_enabled(0, &usec) > 0 ? usec : 0;
}

uint32_t rounds_seen = 0;
bool rounds_known = false;
long long rounds_advanced_ms = 0; // when rounds_seen was first seen

// One tick: the summary always, the watchdog only while the service is alive.
void tick()
{
    host_service_view view;
    int expect = expect_running;
    if (!host_monitor_view(&view))
        return;
    std::string status = "STATUS=" + host_status_line(view, counter_by_id(COUNTER_QUERIES),
                                                      counter_by_id(COUNTER_REFUSED));
    host_notify(status.c_str());
    if (!watchdog_usec())
        return;
    // The first tick has nothing to compare with: the service was just seen to start.
    long long now = now_ms();
    if (!rounds_known || view.rounds != rounds_seen) {
        rounds_seen = view.rounds;
        rounds_advanced_ms = now;
        rounds_known = true;
    }
    if (host_service_alive(view, now - rounds_advanced_ms, expect))
        host_notify("WATCHDOG=1");
}

} // namespace

void host_monitor_start(cpmi_state_fn state, cpmi_health_fn health, cpmi_figures_fn figures)
{
    std::lock_guard<std::mutex> guard(monitor_lock);
    watched_state = state;
    watched_health = health;
    watched_figures = figures;
    expect_running = 1;
    rounds_known = false;
}

void host_monitor_stop(void)
{
    std::lock_guard<std::mutex> guard(monitor_lock);
    watched_state = nullptr;
    watched_health = nullptr;
    watched_figures = nullptr;
}

int host_monitor_figures(cpmi_figures *out)
{
    std::lock_guard<std::mutex> guard(monitor_lock);
    if (!watched_state || !watched_figures)
        return 0;
    memset(out, 0, sizeof *out);
    out->size = sizeof *out;
    watched_figures(out);
    return out->buckets > 0 && out->buckets <= CPMI_QUERY_BUCKETS;
}

int host_monitor_view(host_service_view *out)
{
    std::lock_guard<std::mutex> guard(monitor_lock);
    if (!watched_state)
        return 0;
    *out = host_service_view();
    out->running = (watched_state(0, 0) & CPMI_STATE_RUNNING) == CPMI_STATE_RUNNING;
    if (watched_health) {
        cpmi_health health;
        memset(&health, 0, sizeof health);
        watched_health(&health);
        out->has_health = 1;
        out->listening = health.listening != 0;
        out->paused = health.paused != 0;
        out->sessions = health.sessions;
        out->rounds = health.rounds;
    }
    return 1;
}

void host_monitor_requested(int run)
{
    expect_running = run != 0;
}

int host_monitor_signal(int sig, host_reload_fn reload)
{
    std::lock_guard<std::mutex> guard(monitor_lock);
    if (!watched_state)
        return 0;
    if (sig == SIGHUP)
        host_reload_settings(reload);
    else // the watchdog expects a running service only when the last request was a start
        expect_running = host_run_signals(watched_state, sig);
    return 1;
}

int host_monitor_drain_begin(void)
{
    std::lock_guard<std::mutex> guard(monitor_lock);
    if (!watched_state)
        return 0;
    watched_state(1, CPMI_REQUEST_STOP);
    expect_running = 0; // the service thread still goes round: the watchdog stays fed
    return 1;
}

const char *host_service_state_name(const host_service_view &view)
{
    // Ready only while the port is held: a run switch at 1 before the bind is not yet ready.
    bool ready = view.running && (!view.has_health || view.listening);
    if (ready && view.paused)
        return "Paused";
    return ready ? "Ready" : "Offline";
}

std::string host_status_line(const host_service_view &view, long long queries, long long refused)
{
    std::string line = host_service_state_name(view);
    const char *separator = ": ";
    if (view.has_health) {
        line += separator + grouped(view.sessions) +
                (view.sessions == 1 ? " connection" : " connections");
        separator = ", ";
    }
    if (queries >= 0) {
        line += separator + grouped(queries) + (queries == 1 ? " query" : " queries");
        separator = ", ";
    }
    if (refused >= 0)
        line += separator + grouped(refused) + " refused";
    return line;
}

int host_service_alive(const host_service_view &view, long long still_ms, int expect)
{
    // A module without the health export can show only its run switch.
    if (!view.has_health)
        return view.running || !expect;
    if (still_ms > HOST_ROUNDS_STILL_MS)
        return 0;
    return !expect || view.listening;
}

int host_monitor_interval_ms(void)
{
    const char *socket = getenv("NOTIFY_SOCKET");
    if (!socket || !*socket)
        return 0;
    long long interval = 5000;
    // Half the watchdog time, however short: a ping late by less than half still comes in time.
    if (uint64_t usec = watchdog_usec()) {
        long long half = (long long)(usec / 2000);
        if (half < interval)
            interval = half < 1 ? 1 : half;
    }
    return (int)interval;
}

int host_monitor_wait_signal(const sigset_t *signals, int *sig, int most_ms)
{
    static long long next_tick = 0;
    int interval = host_monitor_interval_ms();
    if (interval <= 0 && most_ms < 0)
        return sigwait(signals, sig) == 0;
    long long now = now_ms();
    long long wait = most_ms;
    if (interval > 0) {
        if (now >= next_tick) { // the first call ticks at once
            tick();
            next_tick = now + interval;
        }
        if (most_ms < 0 || next_tick - now < most_ms)
            wait = next_tick - now;
    }
    timespec timeout = {(time_t)(wait / 1000), (long)(wait % 1000) * 1000000};
    int taken = sigtimedwait(signals, nullptr, &timeout);
    if (taken > 0) {
        *sig = taken;
        return 1;
    }
    return 0; // the time came (EAGAIN) or an interruption: the next call ticks when due
}
