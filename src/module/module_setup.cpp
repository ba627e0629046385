#include "module/module_setup.h"

#include "module/status_window_observer.h"
#include "ph/status_lines.h"
#include "support/module_locks.h"
#include "support/status_sink.h"

void module_setup(void)
{
    module_locks_init();
    status_sink_set(status_vprint);
    service_observer_add(&status_window_observer);
}

void module_teardown(void)
{
    service_observer_remove(&status_window_observer);
    status_sink_set(nullptr);
    module_locks_destroy();
}
