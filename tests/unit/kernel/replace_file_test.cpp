// Replacing a file through a temporary file beside it: what a success leaves (contents,
// permissions, backup), and that a failure at any step leaves the old file and its backup as
// they were, says why, and leaves no temporary file.
#include "../../support/test_util.h"
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

using test_util::temp_dir;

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
