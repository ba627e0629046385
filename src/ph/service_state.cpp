#include "ph/service_state.h"

#include "net/net_library.h"

std::atomic<uint8_t> listener_run_switch{1};
std::atomic<uint8_t> listener_stopping{0};
std::atomic<uint8_t> module_unloading{0};

void service_release_library(void)
{
    if (!module_unloading)
        net_library_release(0);
}
