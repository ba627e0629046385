// Process exit, the environment, installation directories, debug output and global memory.
#include "../../support/test_util.h"
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using test_util::temp_dir;

// The exit happens in a forked child because ExitProcess ends its caller; the parent then checks
// the wait status and the file left behind.
TEST(Process, ExitCodeSeenByTheParentAndStreamsFlushed)
{
    temp_dir dir;
    std::string path = dir.file("unflushed.txt");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CRT_FILE *f = crt_fopen(path.c_str(), "w");
        crt_fputs("kept\n", f); // never closed: the exit must flush it
        ExitProcess(983226);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A wait status carries only the low eight bits of the code: 983226 is 0xF00BA, and 0xBA is
    // 186.
    EXPECT_EQ(WEXITSTATUS(status), 186);
    std::ifstream in(path, std::ios::binary);
    // Read in binary mode, so the "\r\n" that the text-mode stream wrote for "\n" shows up.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\r\n");
}

TEST(Environment, ResultsFollowTheWin32Rules)
{
    ASSERT_TRUE(SetEnvironmentVariableA("CORVANE_KERNEL_TEST", "value"));
    char buffer[16];
    EXPECT_EQ(GetEnvironmentVariableA("CORVANE_KERNEL_TEST", buffer, sizeof buffer), 5u);
    EXPECT_STREQ(buffer, "value");
    // Five bytes hold "value" but not its terminator, so the result is 5 + 1 and not the length
    // copied.
    EXPECT_EQ(GetEnvironmentVariableA("CORVANE_KERNEL_TEST", buffer, 5), 6u); // size needed
    // A null value removes the variable, which is then reported as not found rather than as empty.
    ASSERT_TRUE(SetEnvironmentVariableA("CORVANE_KERNEL_TEST", nullptr));
    EXPECT_EQ(GetEnvironmentVariableA("CORVANE_KERNEL_TEST", buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);

    char cwd[4096];
    DWORD length = GetCurrentDirectoryA(sizeof cwd, cwd);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(GetCurrentDirectoryA(2, buffer), length + 1);
    temp_dir dir;
    ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
    char now[4096];
    GetCurrentDirectoryA(sizeof now, now);
    EXPECT_EQ(std::string(now), dir.path());
    // Leave the temporary directory before dir's destructor removes it, and give later tests the
    // directory they started in.
    ASSERT_TRUE(SetCurrentDirectoryA(cwd));
}

// Both directories follow one order of precedence: a path given to the setter, then the
// environment variable, then the folder that holds the platform library.
TEST(Environment, InstallationDirectories)
{
    typedef UINT (*getter)(LPSTR, UINT);
    typedef void (*setter)(LPCSTR);
    struct {
        const char *variable;
        getter get;
        setter set;
    } cases[] = {{"CORVANE_WINDOWS_DIR", GetWindowsDirectoryA, platform_set_windows_directory},
                 {"CORVANE_SYSTEM_DIR", GetSystemDirectoryA, platform_set_system_directory}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.variable);
        char path[4096];
        SetEnvironmentVariableA(c.variable, nullptr);
        ASSERT_GT(c.get(path, sizeof path), 0u);
        struct stat info;
        EXPECT_EQ(stat((std::string(path) + "/libcorvane_platform.so").c_str(), &info), 0) << path;

        // The getter hands back forward slashes, whichever kind the variable holds.
        SetEnvironmentVariableA(c.variable, "/from\\variable");
        c.get(path, sizeof path);
        EXPECT_STREQ(path, "/from/variable");
        c.set("/from/setter");
        EXPECT_EQ(c.get(path, sizeof path), 12u);
        EXPECT_STREQ(path, "/from/setter");
        // "/from/setter" has 12 characters; a buffer too small for it yields 13, the size with the
        // terminator.
        EXPECT_EQ(c.get(path, 5), 13u);
        // Null withdraws the set path, so the variable, still set, counts again.
        c.set(nullptr);
        c.get(path, sizeof path);
        EXPECT_STREQ(path, "/from/variable");
        SetEnvironmentVariableA(c.variable, nullptr);
    }
}

namespace {

std::string sink_text;
void to_string(const char *text, void *context)
{
    *static_cast<std::string *>(context) += text;
}

} // namespace

TEST(DebugOutput, GoesToTheSinkOnly)
{
    // Capturing starts before the first call, so "dropped", sent with no sink and no variable set,
    // would be noticed on stderr.
    testing::internal::CaptureStderr();
    OutputDebugStringA("dropped\n");
    platform_set_debug_sink(to_string, &sink_text);
    OutputDebugStringA("one ");
    OutputDebugStringA("two");
    platform_set_debug_sink(nullptr, nullptr);
    SetEnvironmentVariableA("CORVANE_DEBUG_STDERR", "1");
    OutputDebugStringA("to stderr\n");
    SetEnvironmentVariableA("CORVANE_DEBUG_STDERR", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
    EXPECT_EQ(sink_text, "one two");
}

TEST(GlobalMemory, ZeroFilledBlocksKeepTheirSize)
{
    HGLOBAL block = GlobalAlloc(GHND, 100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 100u);
    unsigned char *bytes = static_cast<unsigned char *>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ((uintptr_t)bytes % 16, 0u);
    GlobalUnlock(block);
    // Null means the block was freed; a refused handle is returned unchanged, as the loop below
    // expects.
    EXPECT_EQ(GlobalFree(block), nullptr);

    // Handles that are not live blocks are refused.
    static const char resource_like[] = "not a block";
    // One handle was valid until the free above, the other is an address GlobalAlloc never gave
    // out.
    for (HGLOBAL other : {block, (HGLOBAL)resource_like}) {
        EXPECT_EQ(GlobalSize(other), 0u);
        EXPECT_EQ(GlobalLock(other), nullptr);
        EXPECT_EQ(GlobalFree(other), other);
    }
}
