#include "support/watched_section.h"

#include "support/text.h"

namespace {

// The waiter reads the holder's fields without the lock, only to write the report; relaxed
// atomic access keeps those reads well-defined.
template <class T> inline T load(const std::atomic<T> *field)
{
    return field->load(std::memory_order_relaxed);
}
template <class T> inline void store(std::atomic<T> *field, T value)
{
    field->store(value, std::memory_order_relaxed);
}

void write_report(watched_section *section, int32_t waiter, uint32_t now)
{
    CRT_FILE *file = crt_fopen(section->report_file, "r+t");
    // Opening for update keeps earlier reports; the truncating mode is tried only after that
    // fails, to create the file.
    if (!file)
        file = crt_fopen(section->report_file, "w+t");
    // Without a file the report is dropped, and the caller still ends the process.
    if (!file)
        return;
    crt_fseek(file, 0, CRT_SEEK_END);
    SYSTEMTIME t;
    GetLocalTime(&t);
    // These loads are separate, so a holder that changes in between can leave values from two
    // different entries in one report.
    int32_t owner = load(&section->owner_reference);
    int32_t private_ref = load(&section->private_reference);
    // Unsigned subtraction stays right across a tick wrap: entry at 0xFFFFFF00 and now at 0x100
    // give 512 ms.
    uint32_t held = now - load(&section->entry_tick);
    crt_fprintf(file, "-------\n");
    crt_fprintf(file, "Critical Section deadlock detected, %s, %d %s %d, %d:%02d:%02d\n",
                text_day_name(t.wDayOfWeek), t.wDay, text_month_name(t.wMonth), t.wYear, t.wHour,
                t.wMinute, t.wSecond);
    crt_fprintf(file, "ThreadRef of thread attempting to enter section: %d (0x%X)\n", waiter,
                (unsigned)waiter);
    crt_fprintf(file, "ThreadRef of thread marked as owning section:    %d (0x%X)\n", owner,
                (unsigned)owner);
    crt_fprintf(file, "Owning thread's private reference value:         %d (0x%X)\n", private_ref,
                (unsigned)private_ref);
    crt_fprintf(file, "Timeout interval defined for section (ms):       %d\n",
                (int)section->timeout_ms);
    crt_fprintf(file, "Difference between entry and current ticks:      %d\n", (int)held);
    crt_fprintf(file, "-------\n\n");
    crt_fclose(file);
}

} // namespace

void watched_section_init(watched_section *section, uint32_t timeout_ms, const char *report_file,
                          int32_t poll_interval_ms)
{
    InitializeCriticalSection(&section->lock);
    section->owner_reference = 0;
    section->private_reference = 0;
    section->timeout_ms = timeout_ms ? timeout_ms : WATCHED_SECTION_DEFAULT_TIMEOUT;
    section->entry_tick = 0;
    section->report_file = report_file;
    section->poll_interval_ms = poll_interval_ms;
}

void watched_section_enter(watched_section *section, int32_t thread_reference)
{
    bool waiting = false;
    uint32_t start = 0, deadline = 0;
    bool wrapped = false;
    for (;;) {
        if (TryEnterCriticalSection(&section->lock)) {
            store(&section->owner_reference, thread_reference);
            store(&section->private_reference, 0);
            store(&section->entry_tick, GetTickCount());
            return;
        }
        // The clock starts at the first failed try, so an uncontended entry never reads it
        // more than once.
        if (!waiting) {
            waiting = true;
            start = GetTickCount();
            deadline = start + section->timeout_ms;
            // With start 0xFFFFF000 and 60,000 ms the sum wraps to 0xDA60, below start; comparing
            // at once would declare a deadlock on the first failed try.
            wrapped = deadline < start;
        }
        uint32_t now = GetTickCount();
        // A deadline past the wrap is only compared once the tick count has wrapped too.
        if (wrapped && now < start)
            wrapped = false;
        // Reached only after a failed try in the same pass, so a lock freed during the sleep is
        // taken even past the deadline.
        if (!wrapped && now > deadline) {
            if (section->report_file)
                write_report(section, thread_reference, now);
            ExitProcess(WATCHED_SECTION_EXIT_CODE);
        }
        // A negative interval becomes 0, since cast to DWORD -1 would mean INFINITE and the
        // deadline would never be checked.
        Sleep((DWORD)(section->poll_interval_ms > 0 ? section->poll_interval_ms : 0));
    }
}

void watched_section_leave(watched_section *section)
{
    // Cleared while the lock is still held; done after the release, it could erase the reference
    // the next holder has just stored.
    store(&section->owner_reference, 0);
    LeaveCriticalSection(&section->lock);
}
