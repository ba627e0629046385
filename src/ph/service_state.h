// The service's run state, shared by the listener, the sessions and the query engine: whether
// the service should listen, whether it is stopping, and whether the module is being unloaded.
// Apart from the listener so that the sessions and the scans it starts can look at the flags
// without depending on the listener itself.
#pragma once

#include <stdint.h>

#include <atomic>

#include "platform/kernel/kernel.h"

// The run switch: 1 at load, so that the service listens as soon as it is started. A single
// byte that the service thread and the listener read without a lock; changed only through
// service_run_request and service_run_failed below.
extern std::atomic<uint8_t> listener_run_switch;
// Set by shutdown: the listener returns and the service thread ends.
extern std::atomic<uint8_t> listener_stopping;
// Set while the module is unloaded without a shutdown before. The platform loader holds its
// lock while the module's entry routine waits for the threads, so a thread that gave back the
// last reference to the sockets library would wait for that lock to unload it, and never end.
// The threads then leave their references to the forced release that follows their end.
extern std::atomic<uint8_t> module_unloading;
// Raised by the service thread and the listener on every round of their loops, so that the
// host can tell a live service from a wedged one.
extern std::atomic<uint32_t> service_rounds;
// 1 while the listener holds its listening socket.
extern std::atomic<uint8_t> service_listening;

// A request to the run switch (cpmi_state, the status window's Stop/Start), made in one step
// with every other change: the switch is set, cleared or kept, then inverted when asked. Each
// request that leaves it at 0 is counted as a stop, so a listener that a stop was asked of
// returns even when a start came before it looked, and the start binds anew with the settings of
// that moment. The service thread is woken. Returns the switch as it was before.
enum service_run_change { SERVICE_RUN_KEEP, SERVICE_RUN_SET, SERVICE_RUN_CLEAR };
uint8_t service_run_request(service_run_change change, bool invert);
// The stops counted so far, taken as a run of the listener begins.
uint32_t service_run_begin(void);
// Whether a run that began at begun should go on: the switch is 1 and no stop came since.
bool service_run_current(uint32_t begun);
// The service thread's own stop after the listener failed: the switch becomes 0, unless a stop
// was asked for since the run began (a start that followed it then stands).
void service_run_failed(uint32_t begun);
// Wakes the service thread from service_wait_request (a request, or shutdown).
void service_wake(void);
// The service thread's idle wait: returns at the next wake, or after at most ms.
void service_wait_request(DWORD ms);
// Closes the service thread's wake at unload, once every thread has ended.
void service_state_release(void);

// The host's handle for the module's counters, set by cpmi_startup before the service thread
// starts, and the addition of 1 to one of them (MODULE_COUNTER_*).
void service_set_counters(intptr_t handle);
void service_count(int counter);

// Figures beyond the host's counters, for its metrics: the durations of queries (from the
// command's arrival to the last byte of its reply handed to the socket) in buckets, and the
// refusals by reason. Lock-free; read at any time.
#define SERVICE_QUERY_BUCKETS 12
extern const uint32_t service_query_bucket_us[SERVICE_QUERY_BUCKETS];
enum service_refusal { SERVICE_REFUSED_RULE, SERVICE_REFUSED_PAUSE, SERVICE_REFUSED_HEADER };
struct service_figures {
    uint64_t bucket_count[SERVICE_QUERY_BUCKETS + 1];
    uint64_t queries, query_us_sum;
    uint64_t refused[3];
};
// A monotonic clock in microseconds.
uint64_t service_clock_us(void);
void service_observe_query(uint64_t microseconds);
void service_count_refusal(service_refusal why);
void service_read_figures(service_figures *out);

// Gives back one reference to the sockets library, except while the module is being unloaded.
void service_release_library(void);
