// The order in which the host acts on a stop (SIGUSR1) and a start (SIGUSR2) that reach it
// together, as a shell's two kills sent back to back do: the system hands the lower number over
// first whatever the order they were sent in.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <vector>

#include "host_service.h"

namespace {

bool pending(int sig)
{
    sigset_t set;
    return sigpending(&set) == 0 && sigismember(&set, sig);
}

TEST(HostRunSignals, StopAndStartTogetherChangeTheStateTwice)
{
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGUSR1);
    sigaddset(&both, SIGUSR2);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &both, nullptr), 0);
    const struct order_case {
        const char *name;
        std::vector<int> sent; // before the host takes one
        int later;             // sent once it has taken it (0: none)
        bool running;
        std::vector<int> order;
        int left; // still pending afterwards, for the next wait (0: none)
    } cases[] = {
        {"together, running: a restart", {SIGUSR2, SIGUSR1}, 0, true, {SIGUSR1, SIGUSR2}, 0},
        {"together, stopped: stays stopped", {SIGUSR1, SIGUSR2}, 0, false, {SIGUSR2, SIGUSR1}, 0},
        {"stop alone", {SIGUSR1}, 0, true, {SIGUSR1}, 0},
        {"start alone", {SIGUSR2}, 0, false, {SIGUSR2}, 0},
        // A start taken alone came first; the stop after it waits its turn.
        {"start, then a stop", {SIGUSR2}, SIGUSR1, false, {SIGUSR2}, SIGUSR1},
    };
    for (const order_case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int sig : c.sent)
            kill(getpid(), sig);
        int taken = 0;
        ASSERT_EQ(sigwait(&both, &taken), 0);
        if (c.later)
            kill(getpid(), c.later);
        int order[2] = {0, 0};
        int count = host_order_run_signals(taken, c.running, order);
        EXPECT_EQ(std::vector<int>(order, order + count), c.order);
        EXPECT_EQ(pending(SIGUSR1), c.left == SIGUSR1);
        EXPECT_EQ(pending(SIGUSR2), c.left == SIGUSR2);
        if (c.left)
            sigwait(&both, &taken);
    }
}

} // namespace
