// Replacing a file through a temporary file beside it: what a success leaves (contents,
// permissions, backup), and that a failure at any step leaves the old file and its backup as
// they were, says why, and leaves no temporary file.
#include "../../support/test_util.h"
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using test_util::temp_dir;

// This program's fsync and rename stand in front of the C library's (the platform library's calls
// bind to the program's definitions first), so that a test can see the order in which a
// replacement makes its files durable. They pass every call on and record only while asked to.
namespace durability {
bool recording = false;
std::vector<std::string> events;
} // namespace durability

extern "C" __attribute__((visibility("default"))) int fsync(int fd)
{
    static auto real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    if (durability::recording) {
        char link[64], target[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        durability::events.push_back("fsync " + std::string(target, n > 0 ? (size_t)n : 0));
    }
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int rename(const char *from, const char *to)
{
    static auto real = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    if (durability::recording)
        durability::events.push_back(std::string("rename ") + from + " " + to);
    return real(from, to);
}

namespace {

std::string read_raw(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A limit on the size of any file this process writes, as ulimit -f gives; writes beyond it fail
// with EFBIG instead of a signal.
struct file_size_limit {
    rlimit before{};
    void (*old_handler)(int);
    explicit file_size_limit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &before);
        old_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = before;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, old_handler);
    }
};

} // namespace

TEST(ReplaceFile, NewAndExistingFilesWithAndWithoutBackup)
{
    struct row {
        const char *name;
        const char *old_text; // null: no file yet
        mode_t old_mode;
        const char *old_backup;
        bool with_backup;
        std::string text;
        const char *backup_after;
        mode_t mode_after;
    } cases[] = {
        {"a new file", nullptr, 0, nullptr, true, "new\r\n", "<missing>", 0644},
        {"replaced, the old kept as the backup", "old text\r\n", 0600, "older\r\n", true, "new\r\n",
         "old text\r\n", 0600},
        {"replaced without a backup", "old text\r\n", 0640, "older\r\n", false, "new\r\n",
         "older\r\n", 0640},
        {"an empty new text", "old\r\n", 0644, nullptr, true, "", "old\r\n", 0644},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        std::string path = dir.file("MOTD.TXT"), backup = dir.file("MOTD.BAK");
        if (c.old_text) {
            test_util::write_file(path, c.old_text);
            chmod(path.c_str(), c.old_mode);
        }
        if (c.old_backup)
            test_util::write_file(backup, c.old_backup);
        const std::string &text = c.text;
        char why[256] = "unchanged";
        ASSERT_TRUE(platform_replace_file(path.c_str(), text.data(), text.size(),
                                          c.with_backup ? backup.c_str() : nullptr, why,
                                          sizeof why));
        EXPECT_STREQ(why, "");
        EXPECT_EQ(read_raw(path), text);
        EXPECT_EQ(mode_of(path), c.mode_after);
        EXPECT_EQ(read_raw(backup), c.backup_after);
        EXPECT_FALSE(exists(path + ".new"));
        EXPECT_FALSE(exists(backup + ".new"));
    }
}

// A rename makes a file's name point at its new bytes; only bytes already on the disk survive a
// crash just after it, so each temporary file is synced before its rename, and the folder after.
TEST(ReplaceFile, EachFileReachesTheDiskBeforeItsRenameAndTheFolderAfter)
{
    temp_dir dir;
    std::string path = dir.file("MOTD.TXT"), backup = dir.file("MOTD.BAK");
    test_util::write_file(path, "old\r\n");
    char real_dir[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), real_dir), nullptr);
    std::string folder = real_dir;
    durability::events.clear();
    durability::recording = true;
    char why[256];
    BOOL replaced =
        platform_replace_file(path.c_str(), "new\r\n", 5, backup.c_str(), why, sizeof why);
    durability::recording = false;
    ASSERT_TRUE(replaced) << why;
    std::vector<std::string> renames;
    for (const std::string &event : durability::events)
        if (event.rfind("rename ", 0) == 0)
            renames.push_back(event);
    ASSERT_EQ(renames.size(), 2u) << ::testing::PrintToString(durability::events);
    for (const std::string &event : renames) {
        std::string from = event.substr(7, event.find(' ', 7) - 7);
        std::string synced = "fsync " + folder + from.substr(from.rfind('/'));
        auto sync_at = std::find(durability::events.begin(), durability::events.end(), synced);
        auto rename_at = std::find(durability::events.begin(), durability::events.end(), event);
        EXPECT_LT(sync_at, rename_at) << synced << " before " << event << " in "
                                      << ::testing::PrintToString(durability::events);
    }
    EXPECT_EQ(durability::events.back(), "fsync " + folder)
        << ::testing::PrintToString(durability::events);
}

TEST(ReplaceFile, FailureLeavesBothFilesAndSaysWhy)
{
    const std::string old_text(101, 'o'), new_text(120, 'n');
    temp_dir dir;
    std::string path = dir.file("MOTD.TXT"), backup = dir.file("MOTD.BAK");
    test_util::write_file(path, old_text);
    test_util::write_file(backup, "older\r\n");
    char why[256];
    {
        // The disk takes 40 bytes of any file: neither the new text nor the copy fits.
        file_size_limit limit(40);
        EXPECT_FALSE(platform_replace_file(path.c_str(), new_text.data(), new_text.size(),
                                           backup.c_str(), why, sizeof why));
    }
    EXPECT_EQ(std::string(why), "MOTD.TXT cannot be written in " + dir.path() + ": File too large");
    EXPECT_EQ(read_raw(path), old_text);
    EXPECT_EQ(read_raw(backup), "older\r\n");
    EXPECT_FALSE(exists(path + ".new"));
    EXPECT_FALSE(exists(backup + ".new"));

    // A folder that is a file: nothing can be made there.
    test_util::write_file(dir.file("plain"), "x");
    std::string inside = dir.file("plain/MOTD.TXT");
    EXPECT_FALSE(platform_replace_file(inside.c_str(), "x", 1, nullptr, why, sizeof why));
    EXPECT_EQ(std::string(why),
              "MOTD.TXT cannot be read in " + dir.path() + "/plain: Not a directory");

    // A directory in the file's place cannot be replaced, and is left alone.
    std::string folder = dir.file("FOLDER.TXT");
    mkdir(folder.c_str(), 0755);
    EXPECT_FALSE(platform_replace_file(folder.c_str(), "x", 1, nullptr, why, sizeof why));
    EXPECT_NE(std::string(why).find("FOLDER.TXT cannot be replaced in " + dir.path()),
              std::string::npos)
        << why;
    EXPECT_TRUE(exists(folder));
    EXPECT_FALSE(exists(folder + ".new"));
}
