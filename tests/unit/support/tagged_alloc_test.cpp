// The allocator's mode is fixed for the life of a process, so every case runs in a child that
// sets AMAENABLE before its first allocation. A child returns 0 when all its checks hold, or
// the number of the first check that failed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "../../support/test_util.h"
#include "platform/kernel/kernel.h"
#include "support/tagged_alloc.h"

using test_util::run_in_child;

namespace {

#define CHECK(n, condition)                                                                        \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return (n);                                                                            \
    } while (0)

// Sets AMAENABLE (null removes it) and, when preset is 0 or 1, calls ama_set_enabled first.
void set_up_mode(const char *value, int preset)
{
    SetEnvironmentVariableA("AMAENABLE", value);
    if (value)
        setenv("AMAENABLE", value, 1);
    else
        unsetenv("AMAENABLE");
    if (preset >= 0)
        ama_set_enabled(preset);
}

struct mode_case {
    const char *value; // null: absent
    int preset;        // -1: ama_set_enabled not called
    bool tagging;
};

const mode_case mode_cases[] = {
    {nullptr, -1, false},
    {"", -1, false},
    {"Yes", -1, true},
    {"yes", -1, true},
    {"no", -1, false},
    {"N", -1, false},
    {"1", -1, false},
    {"true", -1, false},
    // Only y/n override an earlier ama_set_enabled; other first characters leave it.
    {"1", 1, true},
    {"no", 1, false},
    {nullptr, 1, true},
    {"Y", 0, true},
};

TEST(TaggedAlloc, AmaenableDecidesTheModeByItsFirstCharacter)
{
    for (const mode_case &c : mode_cases) {
        int status = run_in_child([&] {
            set_up_mode(c.value, c.preset);
            void *block = ama_alloc(10, 7214);
            CHECK(1, block != nullptr);
            CHECK(2, ama_is_tagging() == (c.tagging ? 1 : 0));
            CHECK(3, ama_tag_count(7214) == (c.tagging ? 1u : 0u));
            ama_free(block);
            CHECK(4, ama_tag_count(7214) == 0);
            // The mode is fixed once the allocator has run.
            CHECK(5, ama_set_enabled(!c.tagging) == 0);
            CHECK(6, ama_is_tagging() == (c.tagging ? 1 : 0));
            ama_free(nullptr);
            return 0;
        });
        EXPECT_EQ(status, 0) << "AMAENABLE=" << (c.value ? c.value : "(absent)") << " preset "
                             << c.preset;
    }
}

TEST(TaggedAlloc, CountsOutstandingBlocksPerTag)
{
    int status = run_in_child([] {
        set_up_mode("Yes", -1);
        void *a = ama_alloc(10, 7214);
        void *b = ama_alloc(10, 7214);
        CHECK(1, a && b && ama_tag_count(7214) == 2);
        // Callers' data keeps the runtime's alignment.
        CHECK(2, ((uintptr_t)a % 16) == 0 && ((uintptr_t)b % 16) == 0);
        ama_free(a);
        CHECK(3, ama_tag_count(7214) == 1);
        ama_free(b);
        CHECK(4, ama_tag_count(7214) == 0);

        char *empty = ama_strdup("", 40);
        CHECK(5, empty && empty[0] == 0 && ama_tag_count(40) == 1);
        char *text = ama_strdup("abc", 40);
        CHECK(6, text && std::string(text) == "abc" && ama_tag_count(40) == 2);
        ama_free(empty);
        ama_free(text);

        unsigned char *zeroed = (unsigned char *)ama_alloc_zeroed(64, 41);
        CHECK(7, zeroed != nullptr);
        for (int i = 0; i < 64; i++)
            CHECK(8, zeroed[i] == 0);
        ama_free(zeroed);

        // A resized block keeps the tag it was made with.
        char *block = (char *)ama_alloc(8, 5);
        memcpy(block, "1234567", 8);
        block = (char *)ama_resize(block, 4096, 9);
        CHECK(9, block && std::string(block) == "1234567");
        CHECK(10, ama_tag_count(5) == 1 && ama_tag_count(9) == 0);
        CHECK(11, ama_resize(block, 0, 9) == nullptr && ama_tag_count(5) == 0);
        void *fresh = ama_resize(nullptr, 16, 9);
        CHECK(12, fresh && ama_tag_count(9) == 1);
        ama_free(fresh);

        ama_free(nullptr);
        CHECK(13, ama_tag_count(0) == 0);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(TaggedAlloc, LeakReportHonoursExclusionsThresholdAndTheLastTag)
{
    test_util::temp_dir dir;
    std::string report = dir.file("leaks.txt");
    int status = run_in_child([&] {
        set_up_mode("y", -1);
        for (int i = 0; i < 3; i++)
            ama_alloc(4, 100);
        ama_alloc(4, 200); // one block: at the threshold, not above it
        ama_alloc(4, 300); // excluded
        ama_alloc(4, 300);
        ama_alloc(4, 0); // tag 0 is listed like any other
        ama_alloc(4, 0);
        ama_alloc(4, 65535); // never listed
        ama_alloc(4, 65535);
        const int excluded[] = {300, 7, -1};
        CHECK(1, ama_leak_report(report.c_str(), "Leaks", excluded, 1) == 1);
        CHECK(2, ama_leak_report(dir.file("missing/leaks.txt").c_str(), "Leaks", nullptr, 0) == 0);
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(test_util::read_file(report), "Leaks\r\n\r\n"
                                            "Allocator ID=0 left 2 unfreed instances.\r\n"
                                            "Allocator ID=100 left 3 unfreed instances.\r\n");
}

TEST(TaggedAlloc, NoLeakReportWithTaggingOff)
{
    test_util::temp_dir dir;
    std::string report = dir.file("leaks.txt");
    int status = run_in_child([&] {
        set_up_mode(nullptr, -1);
        // Before initialisation there is nothing to report, and with tagging off neither.
        CHECK(1, ama_leak_report(report.c_str(), "Leaks", nullptr, 0) == 0);
        ama_free(ama_alloc(4, 1));
        CHECK(2, ama_leak_report(report.c_str(), "Leaks", nullptr, 0) == 0);
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(test_util::file_exists(report));
}

DWORD churn(LPVOID arg)
{
    alloc_tag tag = (alloc_tag)(uintptr_t)arg;
    for (int i = 0; i < 2000; i++)
        ama_free(ama_alloc(24, (alloc_tag)(i % 2 ? tag : 77)));
    for (int i = 0; i < 10; i++)
        ama_alloc(24, 77);
    return 0;
}

// Every tagged operation runs inside the one guard, so counts stay exact across threads.
TEST(TaggedAlloc, CountsStayExactAcrossThreads)
{
    int status = run_in_child([] {
        set_up_mode("Yes", -1);
        HANDLE threads[4];
        for (int i = 0; i < 4; i++)
            threads[i] = CreateThread(nullptr, 0, churn, (LPVOID)(uintptr_t)(500 + i), 0, nullptr);
        for (HANDLE thread : threads) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        CHECK(1, ama_tag_count(77) == 40);
        for (int i = 0; i < 4; i++)
            CHECK(2, ama_tag_count((alloc_tag)(500 + i)) == 0);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
