// The listener: owns the service's TCP port while the run switch is 1.
#pragma once

#include <stdint.h>

#include "ph/service_state.h"

// Runs until the run switch becomes 0 (returns 1), or until the socket layer fails (returns
// 0, after a status line naming the failed step and the error).
int listener_run(void);

// Ends the listener's wait for a connection at once, so that a change of the run switch or a
// stop is seen in milliseconds rather than at the end of a 1-second round. Any thread, any time.
void listener_wake(void);

// The local address the listener binds: the interface setting (inet_addr of it) or any.
uint32_t listener_bind_address(void);
