// Threads, events, waiting and handles, over pthreads.
//
// A thread or event handle points at a reference-counted object. A running thread holds one
// reference and its handle another, so closing the handle before the thread ends is safe: the
// thread finishes and the last one out frees the object. Handles are checked against a table of
// live objects, so a stale or foreign handle fails instead of touching freed memory.
#include "platform/kernel/internal.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_set>

namespace {

enum object_kind { OBJECT_THREAD = 1, OBJECT_EVENT = 2 };

struct kernel_object {
    object_kind kind;
    std::atomic<int> refs;
    pthread_mutex_t lock;
    pthread_cond_t changed;
    bool signalled;    // the thread has ended, or the event is set
    bool manual_reset; // events only
    DWORD exit_code;   // threads only
    DWORD thread_id;
    LPTHREAD_START_ROUTINE start;
    LPVOID arg;
};

std::mutex &table_lock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_set<kernel_object *> &live_objects()
{
    static std::unordered_set<kernel_object *> table;
    return table;
}

kernel_object *new_object(object_kind kind, int refs)
{
    kernel_object *object = new (std::nothrow) kernel_object();
    if (!object)
        return nullptr;
    object->kind = kind;
    object->refs.store(refs);
    pthread_mutex_init(&object->lock, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&object->changed, &attr);
    pthread_condattr_destroy(&attr);
    return object;
}

void release(kernel_object *object)
{
    if (object->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    pthread_cond_destroy(&object->changed);
    pthread_mutex_destroy(&object->lock);
    delete object;
}

void publish(kernel_object *object)
{
    std::lock_guard<std::mutex> guard(table_lock());
    live_objects().insert(object);
}

// The object behind a handle with a reference taken for the caller, or null.
kernel_object *acquire(HANDLE handle)
{
    std::lock_guard<std::mutex> guard(table_lock());
    auto found = live_objects().find(static_cast<kernel_object *>(handle));
    if (found == live_objects().end())
        return nullptr;
    (*found)->refs.fetch_add(1, std::memory_order_relaxed);
    return *found;
}

thread_local DWORD current_thread_id = 0;
thread_local DWORD last_error = 0;
std::atomic<DWORD> next_thread_id{1};

DWORD allocate_thread_id()
{
    DWORD id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
    if (id == 0) // never hand out 0, which callers take as "no thread"
        id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
    return id;
}

void *thread_main(void *arg)
{
    kernel_object *object = static_cast<kernel_object *>(arg);
    current_thread_id = object->thread_id;
    DWORD code = object->start(object->arg);
    pthread_mutex_lock(&object->lock);
    object->exit_code = code;
    object->signalled = true;
    pthread_cond_broadcast(&object->changed);
    pthread_mutex_unlock(&object->lock);
    release(object);
    return nullptr;
}

const size_t minimum_reserve = 1024 * 1024;

// glibc carves a thread's static TLS and control block out of the top of its stack; with large
// TLS (sanitizer runtimes, big thread_local data) that takes a real share of a 1 MiB stack. A
// probe thread measures how far below the top of its stack its first frame lies.
void *measure_stack_top_use(void *arg)
{
    char here;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *base = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &base, &size) == 0) {
            uintptr_t top = (uintptr_t)base + size;
            if (top > (uintptr_t)&here)
                *static_cast<size_t *>(arg) = top - (uintptr_t)&here;
        }
        pthread_attr_destroy(&attr);
    }
    return nullptr;
}

size_t stack_top_use()
{
    static size_t use = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_t probe;
        if (pthread_create(&probe, nullptr, measure_stack_top_use, &use) == 0)
            pthread_join(probe, nullptr);
        use += 64 * 1024; // room for the frames between the thread's start and its routine
    });
    return use;
}

} // namespace

DWORD GetLastError(void)
{
    return last_error;
}
void SetLastError(DWORD code)
{
    last_error = code;
}

DWORD GetCurrentThreadId(void)
{
    if (current_thread_id == 0)
        current_thread_id = allocate_thread_id();
    return current_thread_id;
}

HANDLE CreateThread(void *security, SIZE_T stack_size, LPTHREAD_START_ROUTINE start, LPVOID arg,
                    DWORD flags, DWORD *thread_id)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    kernel_object *object =
        platform_alloc_fails(PLATFORM_TAG_THREAD) ? nullptr : new_object(OBJECT_THREAD, 2);
    if (!object) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    object->exit_code = STILL_ACTIVE;
    object->thread_id = allocate_thread_id();
    object->start = start;
    object->arg = arg;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // On Windows the size is only what is committed at the start; the stack grows into a much
    // larger reserve. Here the whole reserve is mapped up front, so it is made large enough.
    if (stack_size != 0) {
        size_t reserve =
            (stack_size < minimum_reserve ? minimum_reserve : stack_size) + stack_top_use();
        long page = sysconf(_SC_PAGESIZE);
        if (page > 0)
            reserve = (reserve + (size_t)page - 1) / (size_t)page * (size_t)page;
        pthread_attr_setstacksize(&attr, reserve);
    }
    publish(object);
    pthread_t thread;
    int result = pthread_create(&thread, &attr, thread_main, object);
    pthread_attr_destroy(&attr);
    if (result != 0) {
        {
            std::lock_guard<std::mutex> guard(table_lock());
            live_objects().erase(object);
        }
        release(object);
        release(object);
        SetLastError(result == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (thread_id)
        *thread_id = object->thread_id;
    return object;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD *code)
{
    kernel_object *object = acquire(thread);
    if (!object || object->kind != OBJECT_THREAD) {
        if (object)
            release(object);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    pthread_mutex_lock(&object->lock);
    DWORD value = object->signalled ? object->exit_code : STILL_ACTIVE;
    pthread_mutex_unlock(&object->lock);
    release(object);
    if (code)
        *code = value;
    return TRUE;
}

HANDLE CreateEventA(void *security, BOOL manual_reset, BOOL initial_state, LPCSTR name)
{
    kernel_object *object = new_object(OBJECT_EVENT, 1);
    if (!object) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    object->manual_reset = manual_reset != 0;
    object->signalled = initial_state != 0;
    publish(object);
    return object;
}

static BOOL set_event_state(HANDLE event, bool state)
{
    kernel_object *object = acquire(event);
    if (!object || object->kind != OBJECT_EVENT) {
        if (object)
            release(object);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    pthread_mutex_lock(&object->lock);
    object->signalled = state;
    if (state) {
        if (object->manual_reset)
            pthread_cond_broadcast(&object->changed);
        else
            pthread_cond_signal(&object->changed);
    }
    pthread_mutex_unlock(&object->lock);
    release(object);
    return TRUE;
}

BOOL SetEvent(HANDLE event)
{
    return set_event_state(event, true);
}
BOOL ResetEvent(HANDLE event)
{
    return set_event_state(event, false);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    kernel_object *object = acquire(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    struct timespec deadline = {};
    if (milliseconds != INFINITE && milliseconds != 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    DWORD result = WAIT_OBJECT_0;
    pthread_mutex_lock(&object->lock);
    while (!object->signalled) {
        if (milliseconds == 0) {
            result = WAIT_TIMEOUT;
            break;
        }
        if (milliseconds == INFINITE) {
            pthread_cond_wait(&object->changed, &object->lock);
        } else if (pthread_cond_timedwait(&object->changed, &object->lock, &deadline) ==
                   ETIMEDOUT) {
            if (!object->signalled)
                result = WAIT_TIMEOUT;
            break;
        }
    }
    if (result == WAIT_OBJECT_0 && object->kind == OBJECT_EVENT && !object->manual_reset)
        object->signalled = false;
    pthread_mutex_unlock(&object->lock);
    release(object);
    return result;
}

BOOL CloseHandle(HANDLE handle)
{
    kernel_object *object = nullptr;
    {
        std::lock_guard<std::mutex> guard(table_lock());
        auto found = live_objects().find(static_cast<kernel_object *>(handle));
        if (found != live_objects().end()) {
            object = *found;
            live_objects().erase(found);
        }
    }
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    release(object);
    return TRUE;
}
