#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "../../support/test_util.h"
#include "platform/kernel/kernel.h"
#include "support/watched_section.h"

namespace {

struct held_section {
    watched_section *section;
    int32_t reference;
    HANDLE entered;
    HANDLE release; // null: never released
};

DWORD hold_section(LPVOID arg)
{
    held_section *h = (held_section *)arg;
    watched_section_enter(h->section, h->reference);
    SetEvent(h->entered);
    if (h->release)
        WaitForSingleObject(h->release, INFINITE);
    else
        for (;;)
            Sleep(1000);
    watched_section_leave(h->section);
    return 0;
}

// Reads the number after the label on the report line that starts with it, or -1.
long report_number(const std::string &report, const std::string &label)
{
    size_t at = report.find(label);
    if (at == std::string::npos)
        return -1;
    return strtol(report.c_str() + at + label.size(), nullptr, 10);
}

struct deadlock_case {
    const char *name;
    bool near_tick_wrap; // the waiter's deadline lies past the wrap of the tick count
};

const deadlock_case deadlock_cases[] = {{"plain", false}, {"deadline past the tick wrap", true}};

// A holder that never leaves: the waiter appends its report after the earlier one and the
// process ends with 983226, seen here as 186. The report's last figure is how long the holder
// had held the section when the waiter gave up, so it can only exceed the time-out if the
// waiter really waited the whole time-out, also when its deadline wrapped.
TEST(WatchedSection, DeadlockAppendsAReportAndEndsTheProcess)
{
    const uint32_t timeout = 300;
    for (const deadlock_case &c : deadlock_cases) {
        test_util::temp_dir dir;
        std::string report = dir.file("deadlock.ama.log");
        {
            FILE *earlier = fopen(report.c_str(), "wb");
            fputs("earlier report\r\n", earlier);
            fclose(earlier);
        }
        int status = test_util::run_in_child([&] {
            if (c.near_tick_wrap)
                platform_set_tick_offset(0xFFFFFFFFu - 100u - GetTickCount());
            static watched_section section;
            static std::string path;
            path = report;
            watched_section_init(&section, timeout, path.c_str(), 0);
            held_section h = {&section, 77, CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr};
            CreateThread(nullptr, 0, hold_section, &h, 0, nullptr);
            WaitForSingleObject(h.entered, INFINITE);
            watched_section_enter(&section, 5);
            return 0; // not reached
        });
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status, 186);
        std::string text = test_util::read_file(report);
        EXPECT_EQ(
            text.rfind("earlier report\r\n-------\r\nCritical Section deadlock detected, ", 0), 0u)
            << text;
        EXPECT_NE(text.find("\r\nThreadRef of thread attempting to enter section: 5 (0x5)\r\n"),
                  std::string::npos);
        EXPECT_NE(text.find("\r\nThreadRef of thread marked as owning section:    77 (0x4D)\r\n"),
                  std::string::npos);
        EXPECT_NE(text.find("\r\nOwning thread's private reference value:         0 (0x0)\r\n"),
                  std::string::npos);
        EXPECT_NE(text.find("\r\nTimeout interval defined for section (ms):       300\r\n"),
                  std::string::npos);
        EXPECT_GT(report_number(text, "Difference between entry and current ticks:      "),
                  (long)timeout);
        EXPECT_EQ(text.substr(text.size() - 11), "-------\r\n\r\n");
    }
}

TEST(WatchedSection, NoReportFileStillEndsTheProcess)
{
    int status = test_util::run_in_child([] {
        static watched_section section;
        watched_section_init(&section, 50, nullptr, 1);
        held_section h = {&section, 1, CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr};
        CreateThread(nullptr, 0, hold_section, &h, 0, nullptr);
        WaitForSingleObject(h.entered, INFINITE);
        watched_section_enter(&section, 2);
        return 0;
    });
    EXPECT_EQ(status, 186);
}

TEST(WatchedSection, WaiterEntersWhenTheHolderLeaves)
{
    watched_section section;
    watched_section_init(&section, 0, nullptr, 0);
    EXPECT_EQ(section.timeout_ms, 60000u);

    // The holder enters twice, as the re-entrant lock allows, and leaves twice.
    watched_section_enter(&section, 9);
    watched_section_enter(&section, 9);
    EXPECT_EQ(section.owner_reference, 9);
    watched_section_leave(&section);

    held_section h = {&section, 12, CreateEventA(nullptr, TRUE, FALSE, nullptr),
                      CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, hold_section, &h, 0, nullptr);
    Sleep(20);
    watched_section_leave(&section);
    WaitForSingleObject(h.entered, INFINITE);
    EXPECT_EQ(section.owner_reference.load(std::memory_order_relaxed), 12);
    SetEvent(h.release);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(h.entered);
    CloseHandle(h.release);
    EXPECT_EQ(section.owner_reference, 0);
}

} // namespace
