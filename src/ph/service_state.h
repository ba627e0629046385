// The service's run state, shared by the listener, the sessions and the query engine: whether
// the service should listen, whether it is stopping, and whether the module is being unloaded.
// Apart from the listener so that the sessions and the scans it starts can look at the flags
// without depending on the listener itself.
#pragma once

#include <stdint.h>

#include <atomic>

// The run switch: 1 at load, so that the service listens as soon as it is started. A single
// byte that cpmi_state writes and the service thread polls, without a lock.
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

// The host's handle for the module's counters, set by cpmi_startup before the service thread
// starts, and the addition of 1 to one of them (MODULE_COUNTER_*).
void service_set_counters(intptr_t handle);
void service_count(int counter);

// Gives back one reference to the sockets library, except while the module is being unloaded.
void service_release_library(void);
