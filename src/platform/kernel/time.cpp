// Tick count, sleeping and the local time.
#include "platform/kernel/internal.h"

#include <sched.h>
#include <time.h>

#include <atomic>

// Ticks come from the monotonic clock plus this process-wide offset, so setting the wall clock
// does not move them; the local time reads the wall clock and ignores the offset, as does
// sleeping.
static std::atomic<DWORD> tick_offset{0};

DWORD GetTickCount(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
    // Unsigned 32-bit arithmetic gives the wrap at 2^32 that callers expect.
    return (DWORD)ms + tick_offset.load(std::memory_order_relaxed);
}

void platform_set_tick_offset(DWORD offset)
{
    tick_offset.store(offset, std::memory_order_relaxed);
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    struct timespec rest;
    rest.tv_sec = milliseconds / 1000;
    rest.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

void GetLocalTime(SYSTEMTIME *out)
{
    if (!out)
        return;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    time_t seconds = now.tv_sec;
    struct tm local;
    localtime_r(&seconds, &local);
    out->wYear = (WORD)(local.tm_year + 1900);
    out->wMonth = (WORD)(local.tm_mon + 1);
    out->wDayOfWeek = (WORD)local.tm_wday;
    out->wDay = (WORD)local.tm_mday;
    out->wHour = (WORD)local.tm_hour;
    out->wMinute = (WORD)local.tm_min;
    out->wSecond = (WORD)(local.tm_sec > 59 ? 59 : local.tm_sec); // a leap second stays in range
    out->wMilliseconds = (WORD)(now.tv_nsec / 1000000L);
}
