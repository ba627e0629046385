#include "support/status_sink.h"

#include <atomic>

namespace {

// Release on set, acquire on use: a printer installed on one thread is seen whole by the others.
std::atomic<status_sink_fn> installed{nullptr};

} // namespace

void status_sink_set(status_sink_fn sink)
{
    installed.store(sink, std::memory_order_release);
}

int status_sink_print(const char *format, ...)
{
    status_sink_fn sink = installed.load(std::memory_order_acquire);
    if (!sink)
        return 0;
    va_list args;
    va_start(args, format);
    int result = sink(format, args);
    va_end(args);
    return result;
}
