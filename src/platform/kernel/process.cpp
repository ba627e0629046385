// Process exit, the debug output channel and the beep.
#include "platform/kernel/internal.h"

#include <stdio.h>
#include <unistd.h>

#include <mutex>

namespace {

// Recursive, so that a sink that itself writes debug output does not deadlock.
std::recursive_mutex sink_lock;
platform_debug_sink debug_sink = nullptr;
void *debug_context = nullptr;
platform_beep_sink beep_sink = nullptr;

} // namespace

void ExitProcess(UINT code)
{
    // Data written through the runtime's streams must reach the files; nothing else runs.
    kernel_internal::flush_all_streams();
    _exit((int)code);
}

void platform_set_debug_sink(platform_debug_sink sink, void *context)
{
    std::lock_guard<std::recursive_mutex> guard(sink_lock);
    debug_sink = sink;
    debug_context = context;
}

void OutputDebugStringA(LPCSTR text)
{
    if (!text)
        return;
    // The lock also keeps texts of different threads from interleaving in the sink.
    std::lock_guard<std::recursive_mutex> guard(sink_lock);
    if (debug_sink)
        debug_sink(text, debug_context);
    else if (kernel_internal::environment_flag("CORVANE_DEBUG_STDERR"))
        fputs(text, stderr);
}

void platform_set_beep_sink(platform_beep_sink sink)
{
    std::lock_guard<std::recursive_mutex> guard(sink_lock);
    beep_sink = sink;
}

BOOL MessageBeep(UINT type)
{
    platform_beep_sink sink;
    {
        std::lock_guard<std::recursive_mutex> guard(sink_lock);
        sink = beep_sink;
    }
    if (sink)
        sink(type);
    else if (isatty(STDERR_FILENO))
        (void)!write(STDERR_FILENO, "\a", 1);
    return TRUE;
}
