#include "ph/service_state.h"

#include "net/net_library.h"
#include "support/host_services.h"
#include "support/module_locks.h"

#include <time.h>

std::atomic<uint8_t> listener_run_switch{1};
std::atomic<uint8_t> listener_stopping{0};
std::atomic<uint8_t> module_unloading{0};
std::atomic<uint32_t> service_rounds{0};
std::atomic<uint8_t> service_listening{0};

namespace {

intptr_t counters_handle = 0;
// Raised under LOCK_RUN_SWITCH with every request that leaves the switch at 0.
std::atomic<uint32_t> stops_asked{0};
// Auto-reset, set by every request; made by the first use, under LOCK_RUN_SWITCH, so a request
// that comes before the service thread's first wait still ends that wait.
HANDLE service_wakes = nullptr;

void run_enter(void)
{
    EnterCriticalSection(module_lock(LOCK_RUN_SWITCH));
}
void run_leave(void)
{
    LeaveCriticalSection(module_lock(LOCK_RUN_SWITCH));
}

void wake_locked(void)
{
    if (!service_wakes)
        service_wakes = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (service_wakes)
        SetEvent(service_wakes);
}

} // namespace

void service_set_counters(intptr_t handle)
{
    counters_handle = handle;
}

void service_count(int counter)
{
    host_counter_add(counters_handle, counter, 1);
}

// Query durations in the buckets a latency alert needs: from half a millisecond to ten seconds.
const uint32_t service_query_bucket_us[SERVICE_QUERY_BUCKETS] = {
    500, 1000, 2500, 5000, 10000, 25000, 50000, 100000, 250000, 1000000, 2500000, 10000000};

namespace {
std::atomic<uint64_t> query_buckets[SERVICE_QUERY_BUCKETS + 1];
std::atomic<uint64_t> queries_timed{0};
std::atomic<uint64_t> query_us_total{0};
std::atomic<uint64_t> refusals[3];
} // namespace

uint64_t service_clock_us(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u;
}

void service_observe_query(uint64_t microseconds)
{
    int bucket = 0;
    while (bucket < SERVICE_QUERY_BUCKETS && microseconds > service_query_bucket_us[bucket])
        bucket++;
    query_buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    query_us_total.fetch_add(microseconds, std::memory_order_relaxed);
    queries_timed.fetch_add(1, std::memory_order_relaxed);
}

void service_count_refusal(service_refusal why)
{
    refusals[why].fetch_add(1, std::memory_order_relaxed);
}

void service_read_figures(service_figures *out)
{
    // Read count first: a reader may see a query in its bucket before it is in the count, never
    // the count ahead of the buckets by more than the queries in flight.
    out->queries = queries_timed.load(std::memory_order_relaxed);
    out->query_us_sum = query_us_total.load(std::memory_order_relaxed);
    for (int i = 0; i <= SERVICE_QUERY_BUCKETS; i++)
        out->bucket_count[i] = query_buckets[i].load(std::memory_order_relaxed);
    for (int i = 0; i < 3; i++)
        out->refused[i] = refusals[i].load(std::memory_order_relaxed);
}

void service_release_library(void)
{
    if (!module_unloading)
        net_library_release(0);
}

uint8_t service_run_request(service_run_change change, bool invert)
{
    run_enter();
    uint8_t before = listener_run_switch;
    uint8_t run = change == SERVICE_RUN_SET ? 1 : change == SERVICE_RUN_CLEAR ? 0 : before;
    if (invert)
        run = !run;
    listener_run_switch = run;
    if (!run)
        stops_asked++;
    wake_locked();
    run_leave();
    return before;
}

uint32_t service_run_begin(void)
{
    return stops_asked;
}

bool service_run_current(uint32_t begun)
{
    return listener_run_switch && stops_asked == begun;
}

void service_run_failed(uint32_t begun)
{
    run_enter();
    if (stops_asked == begun)
        listener_run_switch = 0;
    run_leave();
}

void service_wake(void)
{
    run_enter();
    wake_locked();
    run_leave();
}

void service_wait_request(DWORD ms)
{
    run_enter();
    if (!service_wakes)
        service_wakes = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE wakes = service_wakes;
    run_leave();
    if (wakes)
        WaitForSingleObject(wakes, ms);
    else
        Sleep(ms);
}

void service_state_release(void)
{
    run_enter();
    if (service_wakes)
        CloseHandle(service_wakes);
    service_wakes = nullptr;
    run_leave();
}
