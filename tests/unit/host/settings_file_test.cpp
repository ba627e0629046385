// The host's rewrite of CORVANE.INI when the disk cannot take it, and when the host is killed in
// the middle of one.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "../../support/test_util.h"
#include "host_core.h"

namespace {

bool write_all(const std::string &path, const std::string &text)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && ok;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

struct Directory : testing::Test {
    test_util::temp_dir scratch{"corvane-ini"};
    std::string dir;
    void SetUp() override
    {
        ASSERT_FALSE(scratch.path().empty());
        dir = scratch.path();
    }
    void TearDown() override { chmod(dir.c_str(), 0700); }
    std::string path(const char *name) const { return dir + "/" + name; }
};

const char before_ini[] = "[Other]\r\nKey=1\r\n\r\n[CorvaneH]\r\nTimeout : 30\r\n";
const char before_bak[] = "[CorvaneH]\r\nTimeout : 20\r\n";
// More than a page: it cannot take the place the backup frees.
const std::string new_body =
    "Timeout : 45\r\nRefuse : 10.1.0.0\r\n" + std::string(6000, '#') + "\r\n";

// Where the disk cannot take the rewrite: a tmpfs of 64 KB, filled up (but for one page) or made
// read-only.
enum class no_room { full, read_only };

// Gets a mount of our own: a private mount namespace, as root or in a user namespace.
bool own_mount_namespace()
{
    if (unshare(CLONE_NEWNS) == 0)
        return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    char map[64];
    snprintf(map, sizeof map, "0 %u 1", (unsigned)uid);
    write_all("/proc/self/setgroups", "deny"); // absent on old kernels, needed on new ones
    bool mapped = write_all("/proc/self/uid_map", map);
    snprintf(map, sizeof map, "0 %u 1", (unsigned)gid);
    mapped = mapped && write_all("/proc/self/gid_map", map);
    return mapped && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// In a child of its own (the mount goes with it): 0 when the rewrite failed and left both files
// as they were, 77 when no such place could be made, another code naming what went wrong.
int rewrite_without_room(const std::string &dir, no_room kind)
{
    bool mounted =
        own_mount_namespace() && mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted && (kind == no_room::full || geteuid() == 0))
        return 77; // no tmpfs, and a read-only directory does not stop root
    char error[256];
    if (!host_set_settings_directory(dir.c_str(), error, sizeof error))
        return 10;
    const std::string ini = dir + "/CORVANE.INI", bak = dir + "/CORVANE.BAK";
    if (!write_all(ini, before_ini) || !write_all(bak, before_bak) ||
        !write_all(dir + "/CHCONFIG.$$$", new_body))
        return 11;
    if (kind == no_room::full) {
        std::string filler(4096, 'f');
        FILE *file = fopen((dir + "/filler").c_str(), "wb");
        if (!file)
            return 12;
        while (fwrite(filler.data(), 1, filler.size(), file) == filler.size() &&
               fflush(file) == 0) {
        }
        fclose(file);
        // One page free again: room for the backup of the small old file, none for the new one
        // as well.
        struct stat st;
        if (stat((dir + "/filler").c_str(), &st) != 0 ||
            truncate((dir + "/filler").c_str(), st.st_size - 4096) != 0)
            return 12;
    } else if (mounted) {
        if (mount("tmpfs", dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k") != 0)
            return 13;
    } else if (chmod(dir.c_str(), 0555) != 0) {
        return 13;
    }
    if (host_entry_update_section("[CorvaneH]", "CHCONFIG.$$$") != 0)
        return 20;
    if (test_util::read_file(ini) != before_ini)
        return 21;
    if (test_util::read_file(bak) != before_bak)
        return 22;
    if (exists(ini + ".new") || exists(bak + ".new"))
        return 23;
    return 0;
}

TEST_F(Directory, RewriteWithoutRoomChangesNeitherFile)
{
    const struct {
        const char *name;
        no_room kind;
    } cases[] = {{"full disk", no_room::full}, {"read-only directory", no_room::read_only}};
    std::string skipped;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(rewrite_without_room(dir, c.kind));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) {
            skipped += std::string(skipped.empty() ? "" : ", ") + c.name;
            continue;
        }
        // 20: the rewrite reported success; 21, 22: a file changed; 23: a temporary file left.
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "no tmpfs could be mounted here for: " << skipped;
}

// The host killed at random moments of rewrites that alternate between two sections: every
// time, CORVANE.INI is the whole old file or the whole new one, and so is CORVANE.BAK.
TEST_F(Directory, KillAtAnyMomentLeavesTheFileWhole)
{
    const std::string head = "[Other]\r\nKey=1\r\n\r\n[CorvaneH]\r\n";
    const std::string bodies[2] = {"Timeout : 45\r\nRefuse : 10.1.0.0\r\n" +
                                       std::string(3000, '#') + "\r\n",
                                   "Timeout : 12\r\nPort : 1105\r\nAllow : 0.0.0.0\r\n"};
    ASSERT_TRUE(write_all(path("A.$$$"), bodies[0]));
    ASSERT_TRUE(write_all(path("B.$$$"), bodies[1]));
    ASSERT_TRUE(write_all(path("CORVANE.INI"), head + bodies[1]));
    char error[256];
    ASSERT_EQ(host_set_settings_directory(dir.c_str(), error, sizeof error), 1) << error;

    unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 6000);
    int kills = 0;
    for (int round = 0; round < 150; round++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; i++)
                host_entry_update_section("[CorvaneH]", i % 2 ? "B.$$$" : "A.$$$");
        }
        struct timespec pause = {0, delay_us(random) * 1000L};
        nanosleep(&pause, nullptr);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        kills += WIFSIGNALED(status);
        for (const char *name : {"CORVANE.INI", "CORVANE.BAK"}) {
            std::string text = test_util::read_file(path(name));
            if (text.empty() && std::string(name) == "CORVANE.BAK" && !exists(path(name)))
                continue; // no rewrite finished yet
            ASSERT_TRUE(text == head + bodies[0] || text == head + bodies[1])
                << name << " after round " << round << " (seed " << seed << "): " << text.size()
                << " bytes";
        }
    }
    EXPECT_EQ(kills, 150);
}

} // namespace
