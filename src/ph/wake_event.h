// A descriptor that a thread waiting in the sockets library's select can be woken by: an
// eventfd, which that select takes like a socket (its sets name descriptors). Any thread may
// signal it at any time, also while it is being closed: a signal then finds it gone and does
// nothing.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <sched.h>
#include <stdint.h>

struct wake_event {
    std::atomic<int> fd{-1};
    std::atomic<int> signalling{0};

    // 1 when the descriptor is made.
    int open()
    {
        int made = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        fd.store(made);
        return made >= 0;
    }

    void signal()
    {
        signalling.fetch_add(1);
        int target = fd.load();
        if (target >= 0) {
            uint64_t one = 1;
            ssize_t written = write(target, &one, sizeof one);
            (void)written; // a counter that is full is already signalled
        }
        signalling.fetch_sub(1);
    }

    // Takes back the signals given so far.
    void drain()
    {
        int target = fd.load();
        uint64_t count;
        if (target >= 0) {
            ssize_t got = read(target, &count, sizeof count);
            (void)got; // nothing to take back when no signal came
        }
    }

    // A signal that has seen the descriptor ends before it is closed, so it never writes to
    // a descriptor number that has been given to something else.
    void close_event()
    {
        int target = fd.exchange(-1);
        while (signalling.load() > 0)
            sched_yield();
        if (target >= 0)
            ::close(target);
    }
};
