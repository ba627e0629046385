// The directory helpers behind the logging options: what a path names, and making a directory
// with every missing parent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "../support/test_util.h"
#include "dialogs/config_paths.h"
#include "platform/kernel/kernel.h"

namespace {

bool is_directory(const std::string &path)
{
    struct stat st;
    return stat(test_util::native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct ConfigPaths : testing::Test {
    test_util::temp_dir dir;
    char saved[MAX_PATH] = "";
    // Relative paths are made inside the test's directory.
    void SetUp() override
    {
        GetCurrentDirectoryA(sizeof saved, saved);
        ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
        FILE *f = fopen("file.txt", "w");
        fclose(f);
        mkdir("existing", 0755);
    }
    void TearDown() override { SetCurrentDirectoryA(saved); }
};

} // namespace

TEST_F(ConfigPaths, KindOfWhatAPathNames)
{
    struct row {
        std::string path;
        int kind;
    } rows[] = {
        {"file.txt", PATH_FILE},
        {"existing", PATH_DIRECTORY},
        {"missing", PATH_NOTHING},
        {"", PATH_NOTHING},
        {dir.path() + "\\existing", PATH_DIRECTORY},
        {dir.path() + "\\file.txt", PATH_FILE},
        {"FILE.TXT", PATH_FILE}, // the search ignores case, as the system's does
        {"Q:\\", PATH_NOTHING},  // a drive that cannot be made current
    };
    for (const row &r : rows)
        EXPECT_EQ(path_kind(r.path.c_str()), r.kind) << r.path;
    char now[MAX_PATH];
    GetCurrentDirectoryA(sizeof now, now);
    EXPECT_EQ(std::string(now), dir.path()) << "the drive test leaves the current directory";
}

TEST_F(ConfigPaths, MakesEveryMissingLevel)
{
    struct row {
        std::string path;
        int result;
        std::vector<std::string> made; // directories that exist afterwards
    } rows[] = {
        {"a\\b\\c", 1, {"a", "a/b", "a/b/c"}},
        {"existing/x//y/", 1, {"existing/x", "existing/x/y"}},
        {dir.path() + "\\abs\\deep", 1, {"abs", "abs/deep"}},
        // A network path keeps its server and share; with no separator after the server there
        // is nothing to go on, after the share nothing to make.
        {"\\\\server", 0, {}},
        {"\\\\server\\share", 1, {}},
        {"file.txt\\under", 1, {}},
    };
    for (const row &r : rows) {
        EXPECT_EQ(make_directory_path(r.path.c_str()), r.result) << r.path;
        for (const std::string &d : r.made)
            EXPECT_TRUE(is_directory(d)) << r.path << ": " << d;
    }
    EXPECT_FALSE(is_directory("server")) << "a server name is never made";
    EXPECT_FALSE(is_directory("share"));
}
