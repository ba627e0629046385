// Read-only views of files: identities, reads that never wait, and a view read after its file
// was truncated.
#include "../../support/test_util.h"
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

using test_util::temp_dir;

namespace {

TEST(FileViews, IdentityTellsVersionsApart)
{
    temp_dir dir;
    std::string path = dir.path() + "/book", other = dir.path() + "/other";
    test_util::write_file(path, "first");
    PLATFORM_FILE_IDENTITY a, b;
    ASSERT_TRUE(platform_file_identity(path.c_str(), &a));
    EXPECT_TRUE(a.regular);
    EXPECT_EQ(a.size, 5u);
    // Renamed into place with the same size: another inode.
    test_util::write_file(other, "secon");
    ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    ASSERT_TRUE(platform_file_identity(path.c_str(), &b));
    EXPECT_NE(a.inode, b.inode);
    // A change of mode changes the change time.
    ASSERT_TRUE(platform_file_identity(path.c_str(), &a));
    usleep(20000);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(platform_file_identity(path.c_str(), &b));
    EXPECT_NE(a.changed_ns, b.changed_ns);
    EXPECT_FALSE(platform_file_identity((dir.path() + "/missing").c_str(), &a));
    ASSERT_TRUE(platform_file_identity("/dev/null", &a));
    EXPECT_FALSE(a.regular);
}

TEST(FileViews, FifoOpensAndReadsWithoutWaiting)
{
    temp_dir dir;
    std::string path = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    PLATFORM_FILE_IDENTITY id;
    int file = platform_file_open_read(path.c_str(), &id); // no writer: must not block
    ASSERT_GE(file, 0);
    EXPECT_FALSE(id.regular);
    char buffer[16];
    EXPECT_EQ(platform_file_read(file, buffer, sizeof buffer, 10), 0); // no writer: the end
    int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(platform_file_read(file, buffer, sizeof buffer, 10), -2); // a writer, no bytes
    ASSERT_EQ(write(writer, "abc", 3), 3);
    EXPECT_EQ(platform_file_read(file, buffer, sizeof buffer, 10), 3);
    close(writer);
    platform_file_close(file);
    EXPECT_EQ(platform_file_open_read((dir.path() + "/missing").c_str(), &id), -1);
}

struct sum_context {
    const volatile unsigned char *bytes;
    size_t size;
    unsigned long sum;
};

void sum_bytes(void *arg)
{
    sum_context *c = (sum_context *)arg;
    for (size_t i = 0; i < c->size; i += 512)
        c->sum += c->bytes[i];
}

// The view of a file truncated under it: reading past the new end faults, and the guarded read
// ends early instead of the process; the next guarded read works again, and a view shows a
// write in place at once.
TEST(FileViews, TruncatedUnderAGuardedRead)
{
    temp_dir dir;
    std::string path = dir.path() + "/book";
    const size_t size = 64 * 4096;
    test_util::write_file(path, std::string(size, 'x'));
    PLATFORM_FILE_IDENTITY id;
    int file = platform_file_open_read(path.c_str(), &id);
    ASSERT_GE(file, 0);
    const unsigned char *view = (const unsigned char *)platform_view_map(file, id.size);
    platform_file_close(file);
    ASSERT_NE(view, nullptr);
    sum_context whole = {view, size, 0};
    EXPECT_TRUE(platform_view_guarded(sum_bytes, &whole, view, view + size));
    EXPECT_EQ(whole.sum, (unsigned long)'x' * (size / 512));

    int writer = open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(pwrite(writer, "y", 1, 0), 1);
    EXPECT_EQ(view[0], 'y');
    ASSERT_EQ(ftruncate(writer, 4096), 0);
    close(writer);
    for (int round = 0; round < 3; round++) {
        sum_context cut = {view, size, 0};
        EXPECT_FALSE(platform_view_guarded(sum_bytes, &cut, view, view + size));
        sum_context kept = {view, 4096, 0};
        EXPECT_TRUE(platform_view_guarded(sum_bytes, &kept, view, view + size));
    }
    platform_view_unmap(view, size);
}

// A fault outside the guarded range is not the guard's: the process ends by it as before.
void fault_outside_the_guard(const std::string &path)
{
    PLATFORM_FILE_IDENTITY id;
    int file = platform_file_open_read(path.c_str(), &id);
    const unsigned char *view = (const unsigned char *)platform_view_map(file, id.size);
    if (!view || ftruncate(open(path.c_str(), O_WRONLY), 0) != 0)
        _exit(3);
    sum_context c = {view, id.size, 0};
    // Guarded, but for another range than the one that faults.
    platform_view_guarded(sum_bytes, &c, view + 100 * 4096, view + 101 * 4096);
    _exit(0);
}

// Ended by the fault (or by a sanitizer's report of it), never carried on.
bool ended_abnormally(int status)
{
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FileViewsDeathTest, OtherFaultsAreNotCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    temp_dir dir;
    std::string path = dir.path() + "/book";
    test_util::write_file(path, std::string(2 * 4096, 'x'));
    EXPECT_EXIT(fault_outside_the_guard(path), ended_abnormally, "");
}

} // namespace
