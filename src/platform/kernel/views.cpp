// Read-only file views: descriptors opened without waiting, shared mappings, and reads of a
// mapping that survive the file being truncated under them.
//
// A read past the end of a file through a shared mapping raises SIGBUS. The handler here acts
// only for the thread that armed it and only for an address in the range it armed; it leaves
// the read by a jump back to the point set before it. Every other SIGBUS goes to the handler
// that was installed before this one, or ends the process as it would have.
#include "platform/kernel/internal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

using namespace kernel_internal;

namespace {

void fill_identity(const struct stat &st, PLATFORM_FILE_IDENTITY *identity)
{
    identity->device = (uint64_t)st.st_dev;
    identity->inode = (uint64_t)st.st_ino;
    identity->size = S_ISREG(st.st_mode) ? (uint64_t)st.st_size : 0;
    identity->modified_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    identity->changed_ns = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
    identity->regular = S_ISREG(st.st_mode) ? TRUE : FALSE;
}

struct view_guard {
    sigjmp_buf jump;
    const char *low;
    const char *high;
    volatile sig_atomic_t armed;
};

// The platform library is loaded with the program, so its thread data has a fixed place: the
// handler reaches it without a call that could allocate.
__attribute__((tls_model("initial-exec"))) thread_local view_guard guard;

struct sigaction previous_bus;
std::once_flag bus_installed;

void on_bus(int signal, siginfo_t *info, void *context)
{
    view_guard &g = guard;
    const char *at = info ? (const char *)info->si_addr : nullptr;
    if (g.armed && at >= g.low && at < g.high) {
        g.armed = 0;
        // The jump point keeps no signal mask (saving one costs a system call per read): the
        // signal, blocked while its handler runs, is unblocked here instead.
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
        siglongjmp(g.jump, 1);
    }
    if (previous_bus.sa_flags & SA_SIGINFO) {
        if (previous_bus.sa_sigaction) {
            previous_bus.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous_bus.sa_handler != SIG_DFL && previous_bus.sa_handler != SIG_IGN) {
        previous_bus.sa_handler(signal);
        return;
    }
    // As without this handler: the default action, once this handler returns.
    struct sigaction plain;
    memset(&plain, 0, sizeof plain);
    plain.sa_handler = SIG_DFL;
    sigaction(signal, &plain, nullptr);
    raise(signal);
}

void install_bus_handler()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_bus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous_bus);
}

} // namespace

BOOL platform_file_identity(LPCSTR path, PLATFORM_FILE_IDENTITY *identity)
{
    native_path native(path);
    struct stat st;
    if (!identity || stat(native.c_str(), &st) != 0)
        return fail_from_errno();
    fill_identity(st, identity);
    return TRUE;
}

int platform_file_open_read(LPCSTR path, PLATFORM_FILE_IDENTITY *identity)
{
    native_path native(path);
    // O_NONBLOCK: a FIFO opens without a writer, and its reads never wait without a bound.
    int file = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file < 0) {
        fail_from_errno();
        return -1;
    }
    struct stat st;
    if (fstat(file, &st) != 0) {
        fail_from_errno();
        close(file);
        return -1;
    }
    if (identity)
        fill_identity(st, identity);
    return file;
}

long platform_file_read(int file, void *buffer, size_t size, DWORD wait_ms)
{
    for (int tries = 0;; tries++) {
        ssize_t got = read(file, buffer, size);
        if (got >= 0)
            return (long)got;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail_from_errno();
            return -1;
        }
        if (tries > 0 || wait_ms == 0)
            return -2;
        struct pollfd one = {file, POLLIN, 0};
        int ready = poll(&one, 1, wait_ms > (DWORD)INT_MAX ? INT_MAX : (int)wait_ms);
        if (ready == 0)
            return -2;
    }
}

void platform_file_close(int file)
{
    if (file >= 0)
        close(file);
}

const void *platform_view_map(int file, uint64_t size)
{
    if (file < 0 || size == 0 || size > (uint64_t)SIZE_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void *view = mmap(nullptr, (size_t)size, PROT_READ, MAP_SHARED, file, 0);
    if (view == MAP_FAILED) {
        fail_from_errno();
        return nullptr;
    }
    // Every query reads all of it, again and again: ask for it to be read in now (a sequential
    // hint would let the system drop pages behind each scan, for the next query to read again).
    madvise(view, (size_t)size, MADV_WILLNEED);
    return view;
}

void platform_view_unmap(const void *view, uint64_t size)
{
    if (view && size)
        munmap(const_cast<void *>(view), (size_t)size);
}

BOOL platform_view_guarded(PLATFORM_VIEW_READER read, void *context, const void *low,
                           const void *high)
{
    std::call_once(bus_installed, install_bus_handler);
    view_guard &g = guard;
    if (g.armed) { // a nested guarded read: the outer guard already covers this thread
        read(context);
        return TRUE;
    }
    g.low = (const char *)low;
    g.high = (const char *)high;
    if (sigsetjmp(g.jump, 0) != 0)
        return FALSE; // the handler disarmed the guard
    g.armed = 1;
    read(context);
    g.armed = 0;
    return TRUE;
}
