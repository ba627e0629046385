// Helpers shared by the tests: a fresh temporary directory, reading and writing whole files,
// and a child process for cases that end the process or fix process-wide state.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>

namespace test_util {

// Paths may be in the module's Windows syntax ("\" separates).
inline std::string native(std::string path)
{
    for (char &c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// The whole file, or "" when it cannot be read.
inline std::string read_file(const std::string &path)
{
    std::ifstream in(native(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string &path, const std::string &data)
{
    std::ofstream(native(path), std::ios::binary) << data;
}

inline bool file_exists(const std::string &path)
{
    return access(native(path).c_str(), F_OK) == 0;
}

// A directory under /tmp of its own (tests run side by side), removed with its files when the
// object goes. The prefix names it after the tests that made it.
class temp_dir {
  public:
    explicit temp_dir(const std::string &prefix = "corvane-test")
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~temp_dir()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    // "" when the directory could not be made.
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &content) const
    {
        write_file(file(name), content);
    }
    std::string read(const std::string &name) const { return read_file(file(name)); }

  private:
    std::string path_;
};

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

// The programs of the list that are not on PATH, separated by blanks; "" when all are there.
inline std::string missing_programs(std::initializer_list<const char *> programs)
{
    std::string missing;
    for (const char *program : programs) {
        std::string command = std::string("command -v '") + program + "' >/dev/null 2>&1";
        if (system(command.c_str()) != 0) {
            // Appended piece by piece: GCC 12's -Wrestrict misreads "..." + std::string.
            if (!missing.empty())
                missing += ' ';
            missing += program;
        }
    }
    return missing;
}

// CI=true: scripts/install-deps has installed every program the tests use there.
inline bool under_ci()
{
    const char *ci = getenv("CI");
    return ci && strcmp(ci, "true") == 0;
}

} // namespace test_util

// Skips the test when one of the programs is missing; fails it instead under CI, where a skip
// would hide a test that never ran.
#define REQUIRE_PROGRAMS(...)                                                                      \
    do {                                                                                           \
        std::string missing_programs_ = test_util::missing_programs({__VA_ARGS__});                \
        if (!missing_programs_.empty()) {                                                          \
            if (test_util::under_ci())                                                             \
                GTEST_FAIL() << "not installed: " << missing_programs_                             \
                             << " (scripts/install-deps installs them)";                           \
            GTEST_SKIP() << "not installed: " << missing_programs_                                 \
                         << " (scripts/install-deps installs them)";                               \
        }                                                                                          \
    } while (0)
