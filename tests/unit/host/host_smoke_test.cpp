// The real corvane-host with a stand-in module: load, init, startup, stop and start by signal,
// shutdown by signal, counters at exit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../../support/test_util.h"
#include <vector>

#ifndef HOST_PATH
#error HOST_PATH must name corvane-host
#endif
#ifndef FAKE_MODULE_PATH
#error FAKE_MODULE_PATH must name the stand-in module
#endif

namespace {

// The host as a child process, its standard output read line by line.
struct host_process {
    pid_t pid = -1;
    int out = -1;
    // Bytes received but not yet searched. It may end in an unfinished line, which waits here for
    // its line feed.
    std::string buffered;
    std::string seen; // everything read so far

    // ignore_sigint: as a shell starts a program in the background.
    void start(const std::vector<std::string> &args, bool ignore_sigint = false)
    {
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(pipe_fds[1], 1);
            // Error output shares the pipe, so wait_for sees messages from both streams.
            dup2(pipe_fds[1], 2);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
            // An ignored signal stays ignored across execv, unlike a handler, so the host really
            // begins with SIGINT ignored.
            if (ignore_sigint)
                signal(SIGINT, SIG_IGN);
            std::vector<char *> argv;
            argv.push_back((char *)HOST_PATH);
            for (const auto &a : args)
                argv.push_back((char *)a.c_str());
            argv.push_back(nullptr);
            execv(HOST_PATH, argv.data());
            // Reached only when execv fails. _exit leaves without running the exit handlers or
            // flushing the output buffers copied from the test process.
            _exit(127);
        }
        // The parent must give up its writing end: while it stayed open, read would never report
        // the end of the output and finish would hang.
        close(pipe_fds[1]);
        out = pipe_fds[0];
    }

    // Reads until a line containing text arrives; false at the end of the output. The ctest
    // time-out is the only limit: a host that hangs fails the test there.
    bool wait_for(const std::string &text)
    {
        // Searches the lines already held before reading more. Lines up to and including the match
        // are used up, so successive calls must ask for texts in the order the host prints them. A
        // last line without a line feed is never matched, though it does reach seen.
        for (;;) {
            size_t nl;
            while ((nl = buffered.find('\n')) != std::string::npos) {
                std::string line = buffered.substr(0, nl);
                buffered.erase(0, nl + 1);
                if (line.find(text) != std::string::npos)
                    return true;
            }
            char buf[4096];
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return false;
            buffered.append(buf, (size_t)n);
            seen.append(buf, (size_t)n);
        }
    }

    int finish()
    {
        // Reading on to the end also keeps the host from blocking on a full pipe while it shuts
        // down, which would leave waitpid waiting.
        wait_for("\x02never\x02"); // drain to the end
        close(out);
        int status = 0;
        waitpid(pid, &status, 0);
        // A death by signal is reported as 128 plus its number, as shells do: SIGTERM gives 143,
        // which cannot pass for the expected 0 or 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

class HostSmoke : public ::testing::Test {
  protected:
    test_util::temp_dir scratch{"corvane-smoke"};
    std::string dir;
    void SetUp() override
    {
        ASSERT_FALSE(scratch.path().empty());
        dir = scratch.path();
        std::ofstream ini(dir + "/CORVANE.INI", std::ios::binary);
        ini << "[Host]\r\nName=test\r\n\r\n[CorvaneH]\r\nPort=105\r\n";
    }
};

TEST_F(HostSmoke, ServesStopsStartsAndShutsDown)
{
    host_process host;
    host.start({"--settings", dir, "--module", FAKE_MODULE_PATH});
    ASSERT_TRUE(host.wait_for("fake: settings directory " + dir + ", current directory " + dir))
        << host.seen;
    ASSERT_TRUE(host.wait_for("fake: expanded " + dir + "/MOTD.TXT")) << host.seen;
    ASSERT_TRUE(host.wait_for("fake: dialog and list fonts given")) << host.seen;
    ASSERT_TRUE(host.wait_for("module Fake (Fake PH Server) initialised")) << host.seen;
    ASSERT_TRUE(host.wait_for("fake: section update done")) << host.seen;
    ASSERT_TRUE(host.wait_for("CorvaneH logging")) << host.seen; // help topic 12
    ASSERT_TRUE(host.wait_for("----------------------------------------")) << host.seen;
    ASSERT_TRUE(host.wait_for("serving")) << host.seen;

    kill(host.pid, SIGUSR1);
    ASSERT_TRUE(host.wait_for("stop requested; state word was 0x10081")) << host.seen;
    kill(host.pid, SIGUSR2);
    ASSERT_TRUE(host.wait_for("start requested; state word was 0x10042")) << host.seen;
    kill(host.pid, SIGTERM);
    ASSERT_TRUE(host.wait_for("fake: shutdown")) << host.seen;
    ASSERT_TRUE(host.wait_for("Counters of Fake PH Server:")) << host.seen;
    ASSERT_TRUE(host.wait_for("  Total connections (3000): 2")) << host.seen;
    ASSERT_TRUE(host.wait_for("  Queries processed (3001): 0")) << host.seen;
    EXPECT_EQ(host.finish(), 0) << host.seen;

    EXPECT_EQ(test_util::read_file(dir + "/CORVANE.INI"),
              "[Host]\r\nName=test\r\n\r\n[CorvaneH]\r\nPort=10105\r\nMOTD=MOTD.TXT\r\n");
    EXPECT_EQ(test_util::read_file(dir + "/CORVANE.BAK"),
              "[Host]\r\nName=test\r\n\r\n[CorvaneH]\r\nPort=105\r\n");
}

TEST_F(HostSmoke, SigintEndsTheHostEvenWhenItWasIgnoredAtStart)
{
    host_process host;
    host.start({"--settings", dir, "--module", FAKE_MODULE_PATH}, true);
    ASSERT_TRUE(host.wait_for("serving")) << host.seen;
    kill(host.pid, SIGINT);
    ASSERT_TRUE(host.wait_for("SIGINT received; shutting down")) << host.seen;
    EXPECT_EQ(host.finish(), 0) << host.seen;
}

TEST_F(HostSmoke, FailedInitialisationExitsWithOne)
{
    host_process host;
    host.start({"--settings", dir, "--module", FAKE_MODULE_PATH, "--init-text", "fail"});
    ASSERT_TRUE(host.wait_for("Fatal error: cannot open the settings file")) << host.seen;
    // The module returned 0 from its init routine, which the host must turn into exit status 1.
    EXPECT_EQ(host.finish(), 1) << host.seen;
    // Checked after finish, when seen holds the whole output; any earlier, the word could still be
    // on its way.
    EXPECT_EQ(host.seen.find("serving"), std::string::npos);
}

// A module that reports threads still running at shutdown is not unloaded under them: the host
// says so, prints its counters and exits with 1.
TEST_F(HostSmoke, FailedShutdownLeavesTheModuleLoadedAndExitsWithOne)
{
    setenv("FAKE_SHUTDOWN_FAILS", "1", 1);
    host_process host;
    host.start({"--settings", dir, "--module", FAKE_MODULE_PATH});
    // The child received its copy of the environment at the fork, so the variable can go at once
    // and does not reach hosts started by later tests.
    unsetenv("FAKE_SHUTDOWN_FAILS");
    ASSERT_TRUE(host.wait_for("serving")) << host.seen;
    kill(host.pid, SIGTERM);
    ASSERT_TRUE(host.wait_for("fake: shutdown")) << host.seen;
    EXPECT_EQ(host.finish(), 1) << host.seen;
    // Searched in seen because finish has already used up the lines, and because this way the
    // order of the two messages does not matter.
    EXPECT_NE(host.seen.find("did not stop all of its threads"), std::string::npos) << host.seen;
    EXPECT_NE(host.seen.find("Counters of Fake PH Server:"), std::string::npos) << host.seen;
}

// A module that could not start its service: the host says so, shuts it down and exits with 1
// instead of waiting on a port nobody listens on.
TEST_F(HostSmoke, FailedStartupEndsTheHostWithOne)
{
    setenv("FAKE_STARTUP_FAILS", "1", 1);
    host_process host;
    host.start({"--settings", dir, "--module", FAKE_MODULE_PATH});
    unsetenv("FAKE_STARTUP_FAILS");
    EXPECT_EQ(host.finish(), 1) << host.seen;
    EXPECT_NE(host.seen.find("cannot serve: the module could not start its service"),
              std::string::npos)
        << host.seen;
    EXPECT_NE(host.seen.find("fake: shutdown"), std::string::npos) << host.seen;
    EXPECT_EQ(host.seen.find("serving"), std::string::npos) << host.seen;
}

TEST_F(HostSmoke, CommandLineErrors)
{
    const struct {
        std::vector<std::string> args;
        const char *message;
        int status;
    } cases[] = {
        {{"--gui"}, "--gui cannot show its window", 1},
        {{"--frobnicate"}, "unknown option --frobnicate", 2},
        {{"--settings"}, "--settings needs a value", 2},
        {{"--settings", "/nonexistent/corvane"}, "settings directory /nonexistent/corvane", 1},
        {{"--module", "/nonexistent/module.so"}, "module /nonexistent/module.so", 1},
        {{"--help"}, "SIGUSR1", 0},
    };
    // Without a desktop --gui must say so rather than run with an invisible window.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("CORVANE_DISPLAY");
    for (const auto &c : cases) {
        host_process host;
        std::vector<std::string> args = c.args;
        if (c.status == 1 && args[0] == "--module")
            args.insert(args.begin(), {"--settings", dir});
        host.start(args);
        EXPECT_TRUE(host.wait_for(c.message)) << host.seen;
        EXPECT_EQ(host.finish(), c.status) << c.message;
    }
}

} // namespace
