/*
 * Forwards formatted lines to one replaceable printer.
 */
#include "support/status_sink.h"

namespace {

status_sink_fn installed = nullptr;

} // namespace

void status_sink_set(status_sink_fn sink)
{
    __atomic_store_n(&installed, sink, __ATOMIC_RELEASE);
}

int status_sink_print(const char *format, ...)
{
    // A single load serves both test and call, so a concurrent status_sink_set cannot make the
    // pointer null in between.
    status_sink_fn sink = __atomic_load_n(&installed, __ATOMIC_ACQUIRE);
    if (!sink)
        return 0;
    va_list args;
    va_start(args, format);
    int result = sink(format, args);
    va_end(args);
    return result;
}
