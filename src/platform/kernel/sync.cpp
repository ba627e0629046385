// Critical sections (re-entrant, as on Windows) and interlocked operations.
#include "platform/kernel/internal.h"

#include <pthread.h>

#include <atomic>

// Builds each critical section as a pthread mutex inside the caller's own CRITICAL_SECTION
// storage, so a section must be initialized before its first enter, keep its address, and be
// unlocked when deleted. The interlocked functions share no state with it.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION), "CRITICAL_SECTION too small");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "CRITICAL_SECTION misaligned");

static pthread_mutex_t *mutex_of(LPCRITICAL_SECTION section)
{
    return reinterpret_cast<pthread_mutex_t *>(section->opaque);
}

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The owner may enter again; each enter needs its own leave.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex_of(section), &attr);
    pthread_mutexattr_destroy(&attr);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutex_destroy(mutex_of(section));
}

void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutex_lock(mutex_of(section));
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    return pthread_mutex_trylock(mutex_of(section)) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutex_unlock(mutex_of(section));
}

// The interlocked routines work on plain LONG storage that the callers own, so each wraps it in
// a std::atomic_ref for the one operation: the same idiom as the callers' std::atomic, on memory
// laid out as the routines' callers expect.
namespace {
std::atomic_ref<LONG> atomic_at(LONG volatile *value)
{
    return std::atomic_ref<LONG>(*const_cast<LONG *>(value));
}
} // namespace

LONG InterlockedIncrement(LONG volatile *value)
{
    return atomic_at(value).fetch_add(1) + 1;
}

LONG InterlockedDecrement(LONG volatile *value)
{
    return atomic_at(value).fetch_sub(1) - 1;
}

LONG InterlockedExchange(LONG volatile *target, LONG value)
{
    return atomic_at(target).exchange(value);
}

LONG InterlockedCompareExchange(LONG volatile *target, LONG exchange, LONG comparand)
{
    LONG expected = comparand;
    atomic_at(target).compare_exchange_strong(expected, exchange);
    return expected; // the value found, whether or not it was replaced
}
