// Threads, events, critical sections, interlocked operations and the tick count.
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// The result proves that the whole frame was usable: the argument 1 plus the last byte, 0x5a,
// gives 91 as the exit code.
DWORD use_deep_stack(LPVOID arg)
{
    // Far more than the requested size: the reserve must be larger than the request.
    volatile char frame[256 * 1024];
    // Filling the frame touches all of its 256 KiB, so a stack of only the 20480 bytes requested
    // would overflow here.
    memset(const_cast<char *>(frame), 0x5a, sizeof frame);
    return (DWORD)(uintptr_t)arg + (DWORD)frame[sizeof frame - 1];
}

} // namespace

TEST(Threads, SmallStackRequestsStillGiveADeepStack)
{
    // Zero asks for the default size, which has to be deep enough as well.
    for (SIZE_T size : {(SIZE_T)20480, (SIZE_T)40960, (SIZE_T)0}) {
        SCOPED_TRACE(size);
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, size, use_deep_stack, (LPVOID)(uintptr_t)1, 0, &id);
        ASSERT_NE(thread, nullptr);
        EXPECT_NE(id, 0u);
        EXPECT_NE(id, GetCurrentThreadId());
        // Wait first: until the thread ends, its exit code reads as STILL_ACTIVE.
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, 1u + 0x5a);
        EXPECT_TRUE(CloseHandle(thread));
    }
}

namespace {

// Lives on the test's stack, so the test must not return before the thread has finished with it.
struct handoff {
    HANDLE go;
    HANDLE done;
};

DWORD wait_then_signal(LPVOID arg)
{
    handoff *h = static_cast<handoff *>(arg);
    WaitForSingleObject(h->go, INFINITE);
    SetEvent(h->done);
    return 3;
}

} // namespace

TEST(Threads, HandleWaitsAndMayBeClosedWhileTheThreadRuns)
{
    // Both events are manual-reset and start unsignalled, which holds the thread at go until the
    // test sets it.
    handoff h = {CreateEventA(nullptr, TRUE, FALSE, nullptr),
                 CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 20480, wait_then_signal, &h, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    // Certain whatever the scheduling, since the thread cannot pass go yet.
    EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(thread, 1), WAIT_TIMEOUT);

    // The thread keeps running after its handle is gone and frees its own state.
    EXPECT_TRUE(CloseHandle(thread));
    // The first close made the handle invalid, so closing it again or waiting on it must fail
    // instead of reaching the running thread.
    EXPECT_FALSE(CloseHandle(thread));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
    SetEvent(h.go);
    // With the thread's handle closed, done is the one sign left that the thread got past go.
    EXPECT_EQ(WaitForSingleObject(h.done, INFINITE), WAIT_OBJECT_0);
    CloseHandle(h.go);
    CloseHandle(h.done);
}

TEST(Threads, EventsResetAsCreated)
{
    // The events are created signalled. A manual-reset event stays so after a wait; an automatic
    // one is used up by the first wait, so the second times out.
    struct {
        BOOL manual;
        DWORD second_wait;
    } cases[] = {{TRUE, WAIT_OBJECT_0}, {FALSE, WAIT_TIMEOUT}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.manual);
        HANDLE event = CreateEventA(nullptr, c.manual, TRUE, nullptr);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.second_wait);
        EXPECT_TRUE(SetEvent(event));
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        EXPECT_TRUE(CloseHandle(event));
    }
}

namespace {

struct try_enter_probe {
    CRITICAL_SECTION *section;
    BOOL entered;
};

DWORD try_from_other_thread(LPVOID arg)
{
    try_enter_probe *probe = static_cast<try_enter_probe *>(arg);
    probe->entered = TryEnterCriticalSection(probe->section);
    // Given back at once, so the section is not left owned by a thread that has ended.
    if (probe->entered)
        LeaveCriticalSection(probe->section);
    return 0;
}

BOOL try_in_thread(CRITICAL_SECTION *section)
{
    // Starting at -1 keeps EXPECT_FALSE from passing on an answer the thread never wrote.
    try_enter_probe probe = {section, -1};
    HANDLE thread = CreateThread(nullptr, 0, try_from_other_thread, &probe, 0, nullptr);
    // The thread writes into probe on this stack, so it must end before the function returns.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return probe.entered;
}

} // namespace

// The owner enters twice, so it takes two leaves to free the section: the other thread is refused
// at counts 2 and 1 and gets in at 0.
TEST(CriticalSections, TryEnterIsReentrantForTheOwnerOnly)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    EXPECT_FALSE(try_in_thread(&section));
    LeaveCriticalSection(&section);
    EXPECT_FALSE(try_in_thread(&section)); // still held once
    LeaveCriticalSection(&section);
    EXPECT_TRUE(try_in_thread(&section));
    DeleteCriticalSection(&section);
}

namespace {

// Two totals for two kinds of protection: value relies on the interlocked call alone, plain on the
// lock alone.
struct counter {
    LONG volatile value;
    LONG volatile plain;
    CRITICAL_SECTION lock;
};

DWORD count_up(LPVOID arg)
{
    counter *c = static_cast<counter *>(arg);
    for (int i = 0; i < 10000; i++) {
        InterlockedIncrement(&c->value);
        EnterCriticalSection(&c->lock);
        // A separate read and write: without the lock, two threads could read the same number and
        // one increment would be lost.
        c->plain = c->plain + 1;
        LeaveCriticalSection(&c->lock);
    }
    return 0;
}

} // namespace

TEST(Interlocked, ConcurrentIncrementsAreNotLost)
{
    counter c = {0, 0, {}};
    InitializeCriticalSection(&c.lock);
    HANDLE threads[4];
    for (HANDLE &t : threads)
        t = CreateThread(nullptr, 0, count_up, &c, 0, nullptr);
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    // Four threads of 10000 rounds each, read only after all of them have ended.
    EXPECT_EQ(c.value, 40000);
    EXPECT_EQ(c.plain, 40000);
    DeleteCriticalSection(&c.lock);

    LONG v = 5;
    // The decrement returns the new value, while the exchanges below return the old one.
    EXPECT_EQ(InterlockedDecrement(&v), 4);
    EXPECT_EQ(InterlockedExchange(&v, 9), 4);
    // The new value comes before the one compared with: v is 9, not 8, so 1 is not stored.
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9); // no match: unchanged
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);
}

namespace {

DWORD set_own_error(LPVOID arg)
{
    SetLastError(77);
    return GetLastError();
}

} // namespace

// The other thread's 77 travels back as its exit code, and the 5 set here must survive both that
// and the successful calls in between.
TEST(Threads, LastErrorBelongsToEachThread)
{
    SetLastError(5);
    HANDLE thread = CreateThread(nullptr, 0, set_own_error, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    EXPECT_EQ(code, 77u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(Ticks, DifferencesStayRightAcrossTheWrap)
{
    platform_set_tick_offset(0);
    // The count without an offset; subtracting it below makes the next reading start near
    // 0xFFFFFFD7, however long the system has been up.
    DWORD raw = GetTickCount();
    // Put the count 40 ms before the wrap.
    platform_set_tick_offset((DWORD)(0xFFFFFFFFu - 40u) - raw);
    DWORD start = GetTickCount();
    // Makes sure the count has not wrapped already, or the loop could not see it happen.
    ASSERT_GT(start, 0xFFFFFF00u);
    DWORD previous = 0;
    bool wrapped = false;
    for (int i = 0; i < 2000 && !wrapped; i++) {
        // Alternates a bare yield with a 5 ms sleep, so the 40 ms pass within a few rounds; the
        // limit of 2000 ends the loop if the count never wraps.
        Sleep(i % 2 ? 5 : 0);
        DWORD now = GetTickCount();
        // With start at 0xFFFFFFD7 and now at 9, the unsigned difference is 41 + 9 = 50 ms.
        DWORD elapsed = now - start; // wrapping arithmetic, as callers do it
        EXPECT_GE(elapsed, previous);
        // A count that stepped back behind start would give a huge difference and fail here.
        EXPECT_LT(elapsed, 0x80000000u);
        previous = elapsed;
        wrapped = now < start;
    }
    EXPECT_TRUE(wrapped);
    // Later tests get the count without the offset again.
    platform_set_tick_offset(0);
}

TEST(Time, LocalTimeFieldsAreInRange)
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    EXPECT_GE(t.wYear, 2020);
    EXPECT_TRUE(t.wMonth >= 1 && t.wMonth <= 12);
    EXPECT_TRUE(t.wDay >= 1 && t.wDay <= 31);
    // Days of the week run from 0 for Sunday to 6; the fields are unsigned, so those that may be
    // zero need only an upper bound.
    EXPECT_LE(t.wDayOfWeek, 6);
    EXPECT_LE(t.wHour, 23);
    EXPECT_LE(t.wMinute, 59);
    EXPECT_LE(t.wSecond, 59);
    EXPECT_LE(t.wMilliseconds, 999);
}
