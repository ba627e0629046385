// The listener: owns the service's TCP port while the run switch is 1.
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

// Gives back one reference to the sockets library, except while the module is being unloaded.
void service_release_library(void);

// Runs until the run switch becomes 0 (returns 1), or until the socket layer fails (returns
// 0, after a status line naming the failed step and the error).
int listener_run(void);

// The local address the listener binds: the interface setting (inet_addr of it) or any.
uint32_t listener_bind_address(void);
