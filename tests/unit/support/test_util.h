// Helpers shared by the support and network tests: a fresh temporary directory and a child
// process for cases that end the process or fix process-wide state.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace test_util {

// A directory under /tmp, removed with its files when the object goes.
struct temp_dir {
    std::string path;
    temp_dir()
    {
        char pattern[] = "/tmp/corvane-test-XXXXXX";
        const char *made = mkdtemp(pattern);
        path = made ? made : "";
    }
    ~temp_dir()
    {
        if (!path.empty()) {
            std::string command = "rm -rf '" + path + "'";
            if (system(command.c_str()) != 0) {
            }
        }
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// Paths may be in the module's Windows syntax ("\" separates).
inline std::string native(std::string path)
{
    for (char &c : path)
        if (c == '\\')
            c = '/';
    return path;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(native(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool file_exists(const std::string &path)
{
    return access(native(path).c_str(), F_OK) == 0;
}

// Runs body in a forked child and returns its exit status (as a Linux parent sees it), or -1
// if it did not exit normally. body's result is the child's exit status.
inline int run_in_child(const std::function<int()> &body)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace test_util
