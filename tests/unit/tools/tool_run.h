// Running a tool as a subprocess in a fresh temporary directory, for the tools' tests.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../../support/test_util.h"

// The tools' own temporary directory.
struct tool_dir : test_util::temp_dir {
    tool_dir() : test_util::temp_dir("corvane-tools") {}
};

struct tool_result {
    int status = -1; // exit status, or -1 when the tool did not exit normally
    std::string out, err;
};

// Runs a shell command line in dir, capturing standard output and error.
inline tool_result run_tool(const tool_dir &dir, const std::string &command)
{
    std::string line = "cd '" + dir.path() + "' && ( " + command + " ) >'" + dir.file(".out") +
                       "' 2>'" + dir.file(".err") + "' </dev/null";
    int st = system(line.c_str());
    tool_result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = test_util::read_file(dir.file(".out"));
    r.err = test_util::read_file(dir.file(".err"));
    return r;
}
