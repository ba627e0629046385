#include "ph/service_state.h"

#include "net/net_library.h"
#include "support/host_services.h"

std::atomic<uint8_t> listener_run_switch{1};
std::atomic<uint8_t> listener_stopping{0};
std::atomic<uint8_t> module_unloading{0};
std::atomic<uint32_t> service_rounds{0};
std::atomic<uint8_t> service_listening{0};

namespace {

intptr_t counters_handle = 0;

} // namespace

void service_set_counters(intptr_t handle)
{
    counters_handle = handle;
}

void service_count(int counter)
{
    host_counter_add(counters_handle, counter, 1);
}

void service_release_library(void)
{
    if (!module_unloading)
        net_library_release(0);
}
