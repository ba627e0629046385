// The loader (entry routine, reference counts, ordinals) and resources.
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Everything the libraries report through OutputDebugStringA while a test runs, in order of
// arrival. It is shared by all tests of the fixture, which is why SetUp empties it.
std::vector<std::string> debug_lines;

void record_debug(const char *text, void *context)
{
    debug_lines.push_back(text);
}

// The debug sink is the only view these tests have of when an entry routine runs. It is installed
// before any library is loaded and removed afterwards, so that no later output lands in the list.
struct LoaderTest : ::testing::Test {
    void SetUp() override
    {
        debug_lines.clear();
        platform_set_debug_sink(record_debug, nullptr);
    }
    void TearDown() override { platform_set_debug_sink(nullptr, nullptr); }
    static long count(const char *line)
    {
        // Only whole lines that are equal count, so the text must match what the library's DllMain
        // prints exactly.
        return std::count(debug_lines.begin(), debug_lines.end(), line);
    }
};

bool still_loaded(const char *path)
{
    // RTLD_NOLOAD maps nothing and gives a handle only if the library is already in the process. A
    // successful call still adds a reference, which has to be given back, or the check itself
    // would keep the library loaded.
    void *handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

std::string with_backslashes(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

typedef int (*add_routine)(int, int);
typedef HINSTANCE (*self_routine)(void);

} // namespace

TEST_F(LoaderTest, EntryRoutineSeesOneAttachAndOneDetach)
{
    HMODULE first = LoadLibraryA(FIXTURE_LIBRARY);
    ASSERT_NE(first, nullptr) << platform_load_error();
    // The path with backslashes names the same file, so this load must add a reference instead of
    // running the entry routine again.
    HMODULE second = LoadLibraryA(with_backslashes(FIXTURE_LIBRARY).c_str());
    EXPECT_EQ(second, first);
    // A bare name is also looked for in the current directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string folder = FIXTURE_LIBRARY;
    ASSERT_TRUE(SetCurrentDirectoryA(folder.substr(0, folder.rfind('/')).c_str()));
    HMODULE third = LoadLibraryA("kernel_fixture.so");
    // The old directory is restored before the result is checked, so a mismatch cannot leave the
    // process in another folder.
    ASSERT_TRUE(SetCurrentDirectoryA(cwd));
    EXPECT_EQ(third, first);
    // This brings three references down to two, those of first and second.
    EXPECT_TRUE(FreeLibrary(third));
    EXPECT_EQ(count("fixture attach"), 1);

    auto self = reinterpret_cast<self_routine>(GetProcAddress(first, MAKEINTRESOURCEA(2)));
    ASSERT_NE(self, nullptr);
    // Ordinal 2 returns the handle that DllMain received on attach, so the entry routine and the
    // caller must have been given the same value.
    EXPECT_EQ(self(), first);
    // A bare file name is matched without regard to case. These lookups must not add references,
    // since two more FreeLibrary calls are expected to unload the library.
    EXPECT_EQ(GetModuleHandleA("KERNEL_FIXTURE.SO"), first);
    EXPECT_EQ(GetModuleHandleA(FIXTURE_LIBRARY), first);
    char path[4096];
    EXPECT_EQ(GetModuleFileNameA(first, path, sizeof path), strlen(FIXTURE_LIBRARY));
    EXPECT_STREQ(path, FIXTURE_LIBRARY);

    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(count("fixture detach"), 0);
    EXPECT_TRUE(still_loaded(FIXTURE_LIBRARY));
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(count("fixture detach"), 1);
    EXPECT_FALSE(still_loaded(FIXTURE_LIBRARY));
    EXPECT_EQ(GetModuleHandleA("kernel_fixture.so"), nullptr);
    // The handle is stale after the last release and must be refused, not counted down further.
    EXPECT_FALSE(FreeLibrary(first));
}

TEST_F(LoaderTest, ProceduresByOrdinalAndByName)
{
    HMODULE module = LoadLibraryA(FIXTURE_LIBRARY);
    ASSERT_NE(module, nullptr) << platform_load_error();
    auto add = reinterpret_cast<add_routine>(GetProcAddress(module, MAKEINTRESOURCEA(1)));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(reinterpret_cast<add_routine>(GetProcAddress(module, "fixture_add")), add);
    // DllMain is not in the ordinal table, so a lookup by name must also reach the library's other
    // exported symbols.
    EXPECT_NE(GetProcAddress(module, "DllMain"), nullptr);

    // Unknown ordinals, and names that only a dependency defines, are not this library's.
    const LPCSTR missing_names[] = {MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(0), "malloc", "no_such"};
    for (LPCSTR missing : missing_names) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(module, missing), nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    }
    FreeLibrary(module);
}

TEST_F(LoaderTest, FailingEntryRoutineFailsTheLoadAndUnloads)
{
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(FAILING_LIBRARY), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DLL_INIT_FAILED);
    // The entry routine did run, once, and its FALSE is what undoes the load; the checks below
    // confirm that nothing stays mapped or registered.
    EXPECT_EQ(count("failing attach"), 1);
    EXPECT_FALSE(still_loaded(FAILING_LIBRARY));
    EXPECT_EQ(GetModuleHandleA("kernel_failing.so"), nullptr);

    EXPECT_EQ(LoadLibraryA("/nonexistent/library.so"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    EXPECT_STRNE(platform_load_error(), "");
}

TEST_F(LoaderTest, DependencysEntryRoutineAndTablesAreNotTheLibrarys)
{
    // The plain library has none of its own; the failing one it depends on has both.
    HMODULE plain = LoadLibraryA(PLAIN_LIBRARY);
    ASSERT_NE(plain, nullptr) << platform_load_error();
    EXPECT_EQ(count("failing attach"), 0);
    EXPECT_EQ(GetProcAddress(plain, MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_EQ(GetProcAddress(plain, "failing_marker"), nullptr);
    EXPECT_NE(GetProcAddress(plain, "plain_value"), nullptr);
    EXPECT_EQ(FindResourceA(plain, MAKEINTRESOURCEA(7), RT_STRING), nullptr);
    EXPECT_TRUE(FreeLibrary(plain));
}

TEST_F(LoaderTest, ResourcesByNumberOrNameWithoutCase)
{
    HMODULE module = LoadLibraryA(FIXTURE_LIBRARY);
    ASSERT_NE(module, nullptr) << platform_load_error();
    // Names and types compare without case, and "#300" is the text form of the number 300, just as
    // "#1" is that of RT_CURSOR. Without the "#", "300" is an ordinary name and finds nothing.
    // "Arrow" exists only under the type "Cursors", so asking for it as RT_CURSOR fails as well.
    struct {
        LPCSTR name;
        LPCSTR type;
        DWORD size; // 0: not found
    } cases[] = {
        {"ARROW", "cursors", 5},
        {"#300", RT_CURSOR, 3},
        {MAKEINTRESOURCEA(300), "#1", 3},
        {MAKEINTRESOURCEA(300), RT_DIALOG, 0},
        {"300", RT_CURSOR, 0},
        {"Arrow", RT_CURSOR, 0},
    };
    for (auto &c : cases) {
        HRSRC found = FindResourceA(module, c.name, c.type);
        EXPECT_EQ(found ? SizeofResource(module, found) : 0u, c.size);
        if (found) {
            // Both resources that can be found here start at the same byte array, so the first
            // byte is 1 in either case.
            EXPECT_EQ(
                *static_cast<const unsigned char *>(LockResource(LoadResource(module, found))), 1);
        }
    }

    // The size includes the terminator: 13 just holds the twelve characters, 6 cuts the text to
    // "Hello", and 1 leaves room for the terminator alone. String 8 is stored but empty and 9 does
    // not exist; both give 0 and an empty buffer.
    struct {
        UINT id;
        int size;
        const char *text;
        int result;
    } strings[] = {
        {7, 64, "Hello, world", 12},
        {7, 13, "Hello, world", 12},
        {7, 6, "Hello", 5},
        {7, 1, "", 0},
        {8, 64, "", 0},
        {9, 64, "", 0},
    };
    for (auto &s : strings) {
        SCOPED_TRACE(s.size);
        char buffer[64];
        // Filling the buffer first means that the terminator can come only from LoadStringA, also
        // where the result is 0.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(LoadStringA(module, s.id, buffer, s.size), s.result);
        EXPECT_STREQ(buffer, s.text);
    }
    FreeLibrary(module);
}

// A pinned library sees its detach at the last FreeLibrary, but its code stays mapped: a thread
// still inside it goes on safely.
TEST_F(LoaderTest, PinnedLibraryStaysMapped)
{
    HMODULE plain = LoadLibraryA(PLAIN_LIBRARY);
    ASSERT_NE(plain, nullptr) << platform_load_error();
    typedef int (*value_fn)(void);
    value_fn value = (value_fn)GetProcAddress(plain, "plain_value");
    ASSERT_NE(value, nullptr);
    int before = value();
    // The mapping outlasts this test, so a test that expects this library to be unmapped cannot
    // run after it in the same process.
    EXPECT_TRUE(platform_pin_module(plain));
    EXPECT_TRUE(FreeLibrary(plain));
    // The loader no longer knows the module by name although it is still mapped; the call through
    // the old pointer below relies on the mapping alone.
    EXPECT_EQ(GetModuleHandleA("kernel_plain.so"), nullptr);
    EXPECT_TRUE(still_loaded(PLAIN_LIBRARY));
    EXPECT_EQ(value(), before);
    EXPECT_FALSE(platform_pin_module(nullptr));
}
