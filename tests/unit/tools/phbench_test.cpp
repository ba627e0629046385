/*
 * Runs the benchmark program against a live server process and checks the figures in its JSON
 * report. A helper object forks the server, learns its port through a pipe and stops it when it
 * goes out of scope. Each test puts that port on the tool's command line, runs it through run_tool
 * and picks single values out of the captured output. The first test needs the server alive
 * throughout, while the second stops it beforehand so that its connections fail.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tool_run.h"

namespace {

// Starts the baseline server on a free port; its first output line names the port.
struct baseline {
    // Stays at -1 when nothing was started, and the destructor then has nothing to stop.
    pid_t pid = -1;
    int port = 0;
    baseline()
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(BASELINE_BIN, BASELINE_BIN, "-p", "0", (char *)nullptr);
            // Reached only when execl fails. _exit skips the exit handlers and stdio buffers that
            // the child copied from the test process.
            _exit(127);
        }
        // The parent must give up its write end, or the read below would never see the end of the
        // pipe if the child dies without printing.
        close(out[1]);
        FILE *f = fdopen(out[0], "r");
        // Waits for the server's first line, so the constructor returns only once the port is
        // known. Other output, or none, leaves port at 0, which the first test asserts against.
        if (fscanf(f, "port %d", &port) != 1)
            port = 0;
        fclose(f);
    }
    ~baseline()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::string json_value(const std::string &json, const std::string &key)
{
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos)
        return "";
    // Steps over the key, its two quotes and the colon: for "replies" that is 7 + 3 = 10
    // characters. The value ends at the next comma or brace, so this suits plain numbers and not
    // strings or nested objects.
    at += key.size() + 3;
    size_t end = json.find_first_of(",}", at);
    return json.substr(at, end - at);
}

TEST(Phbench, CountsEveryReplyOfTheBaselineServer)
{
    baseline server;
    ASSERT_GT(server.port, 0);
    tool_dir d;
    test_util::write_file(d.file("mix.txt"), "# a comment\nQUERY smith\n\nHELP\n");
    // The expected replies are connections times requests: 4 * 50 = 200, 3 * 20 = 60 and 2 * 10 =
    // 20. The comment and the blank line in mix.txt must not add to the count.
    const struct {
        std::string args;
        const char *replies;
    } cases[] = {
        {"-c 4 -n 50 --persist --query 'QUERY smith'", "200"},
        {"-c 3 -n 20 --reconnect", "60"},
        {"-c 2 -n 10 --mix mix.txt", "20"},
    };
    for (const auto &c : cases) {
        tool_result r = run_tool(d, std::string(PHBENCH_BIN) + " -p " +
                                        std::to_string(server.port) + " --json " + c.args);
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_EQ(json_value(r.out, "replies"), c.replies) << c.args << "\n" << r.out;
        EXPECT_EQ(json_value(r.out, "errors"), "0") << c.args;
        EXPECT_EQ(json_value(r.out, "error_replies"), "0") << c.args;
    }
}

TEST(Phbench, CountsFailedConnectionsAsErrors)
{
    baseline server; // started and stopped only to learn a port that is free afterwards
    int port = server.port;
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    // The process has already been reaped, so the destructor must not signal or wait for that pid
    // again; the system may have given it to another process.
    server.pid = -1;
    tool_dir d;
    tool_result r =
        run_tool(d, std::string(PHBENCH_BIN) + " -p " + std::to_string(port) + " --json -c 2 -n 3");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(json_value(r.out, "replies"), "0");
    // Each planned request counts as an error, not each connection: 2 * 3 = 6.
    EXPECT_EQ(json_value(r.out, "errors"), "6");
}

} // namespace
