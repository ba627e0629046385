// Running a tool as a subprocess in a fresh temporary directory, for the tools' tests.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

struct tool_dir {
    std::string path;
    tool_dir()
    {
        char t[] = "/tmp/corvane-tools-XXXXXX";
        path = mkdtemp(t);
    }
    ~tool_dir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

struct tool_result {
    int status = -1; // exit status, or -1 when the tool did not exit normally
    std::string out, err;
};

// Runs a shell command line in dir, capturing standard output and error.
inline tool_result run_tool(const tool_dir &dir, const std::string &command)
{
    std::string line = "cd '" + dir.path + "' && ( " + command + " ) >'" + dir.file(".out") + "' 2>'" +
                       dir.file(".err") + "' </dev/null";
    int st = system(line.c_str());
    tool_result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(dir.file(".out"));
    r.err = slurp(dir.file(".err"));
    return r;
}
