// A critical section that refuses to wait for ever.
//
// A thread that cannot enter polls; once it has waited longer than the section's time-out
// (counted from its own first failed try) it takes the section to be deadlocked, appends a
// report naming its thread reference and the holder's to the report file, and ends the process
// with exit code 983226 (a Linux parent sees 983226 & 0xFF = 186).
//
// A thread reference is a number chosen by the code that enters, naming the code path rather
// than the operating-system thread (the tagged allocator uses 256 to 260).
#pragma once

#include <stdint.h>

#include <atomic>

#include "platform/kernel/kernel.h"

#define WATCHED_SECTION_DEFAULT_TIMEOUT 60000u
#define WATCHED_SECTION_EXIT_CODE 983226u

struct watched_section {
    CRITICAL_SECTION lock;                  // re-entrant for its holder
    std::atomic<int32_t> owner_reference;   // holder's thread reference, 0 when free
    std::atomic<int32_t> private_reference; // belongs to the holder; 0 on every entry
    uint32_t timeout_ms;                    // longest wait before a deadlock is declared
    std::atomic<uint32_t> entry_tick;       // tick count at the latest entry
    const char *report_file;  // not copied: must live as long as the section; null = no report
    int32_t poll_interval_ms; // pause between tries; 0 yields
};

// timeout_ms 0 means 60,000 ms.
void watched_section_init(watched_section *section, uint32_t timeout_ms, const char *report_file,
                          int32_t poll_interval_ms);
// Returns once the calling thread holds the section, or ends the process.
void watched_section_enter(watched_section *section, int32_t thread_reference);
void watched_section_leave(watched_section *section);
