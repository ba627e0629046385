// The host's services, called directly.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../support/test_util.h"
#include "host_core.h"
#include "support/host_services.h"

namespace {

// A fresh directory, made the settings directory, removed afterwards.
class HostDirectory : public ::testing::Test {
  protected:
    test_util::temp_dir scratch{"corvane-host"};
    std::string dir;

    void SetUp() override
    {
        // An assertion that fails in SetUp keeps the test body from running. With an empty
        // directory, path() would name files in the root of the file system.
        ASSERT_FALSE(scratch.path().empty());
        dir = scratch.path();
        char error[512];
        ASSERT_EQ(host_set_settings_directory(dir.c_str(), error, sizeof error), 1) << error;
    }
    std::string path(const char *name) { return dir + "/" + name; }
};

// Each case writes the settings file and a body file, replaces the section and compares the whole
// result byte for byte, so line ends and blank lines count as much as the values.
TEST_F(HostDirectory, SectionReplacementKeepsEverythingElse)
{
    static const struct {
        const char *name;
        const char *before; // null: no CORVANE.INI yet
        const char *body;
        const char *after;
    } cases[] = {
        {"middle section, blank separator kept",
         "[Host]\r\nName=x\r\n\r\n[CorvaneH]\r\nPort=105\r\nMOTD=old\r\n\r\n[Other]\r\nA=1\r\n",
         "Port=10105\r\n",
         "[Host]\r\nName=x\r\n\r\n[CorvaneH]\r\nPort=10105\r\n\r\n[Other]\r\nA=1\r\n"},
        {"last section, header matched without case",
         "[Host]\r\nName=x\r\n[corvaneh]\r\nPort=105\r\n", "Port=1\r\nTimeout=30\r\n",
         "[Host]\r\nName=x\r\n[corvaneh]\r\nPort=1\r\nTimeout=30\r\n"},
        // Headers the module does not read its section after are not replaced: the section
        // is added where the module finds it, and the lines it never read stay.
        {"indented header is no header", "[Host]\r\n  [CorvaneH]\r\nPort=105\r\n", "Port=1\r\n",
         "[Host]\r\n  [CorvaneH]\r\nPort=105\r\n\r\n[CorvaneH]\r\nPort=1\r\n"},
        {"header with a comment is no header", "[CorvaneH] # the service\r\nPort=105\r\n",
         "Port=1\r\n", "[CorvaneH] # the service\r\nPort=105\r\n\r\n[CorvaneH]\r\nPort=1\r\n"},
        // An indented header does not end the section for the module, so it is replaced too.
        {"indented header inside the section",
         "[CorvaneH]\r\nPort=105\r\n [Other]\r\nA=1\r\n[Next]\r\nB=2\r\n", "Port=1\r\n",
         "[CorvaneH]\r\nPort=1\r\n[Next]\r\nB=2\r\n"},
        {"missing section appended after a blank line", "[Host]\r\nName=x\r\n", "Port=1\r\n",
         "[Host]\r\nName=x\r\n\r\n[CorvaneH]\r\nPort=1\r\n"},
        {"no settings file yet: made with CR LF", nullptr, "Port=1\n", "[CorvaneH]\r\nPort=1\r\n"},
        {"LF file keeps LF; body with CR LF converted", "[CorvaneH]\nPort=105\n[Other]\nA=1\n",
         "Port=2\r\nMOTD=m\r\n", "[CorvaneH]\nPort=2\nMOTD=m\n[Other]\nA=1\n"},
        {"empty body empties the section", "[CorvaneH]\r\nPort=105\r\n[Other]\r\nA=1\r\n", "",
         "[CorvaneH]\r\n[Other]\r\nA=1\r\n"},
        {"a similar section name is not the section", "[CorvaneHX]\r\nPort=7\r\n", "Port=8\r\n",
         "[CorvaneHX]\r\nPort=7\r\n\r\n[CorvaneH]\r\nPort=8\r\n"},
        {"file without a last line end", "[CorvaneH]\r\nPort=105", "Port=3",
         "[CorvaneH]\r\nPort=3\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Files left by the previous case must go first. Otherwise the case without a settings
        // file would find one, and its check that no backup was made would see an old backup.
        unlink(path("CORVANE.INI").c_str());
        unlink(path("CORVANE.BAK").c_str());
        if (c.before)
            test_util::write_file(path("CORVANE.INI"), c.before);
        test_util::write_file(path("CHCONFIG.$$$"), c.body);
        // The module passes a name relative to the settings directory.
        ASSERT_EQ(host_entry_update_section("[CorvaneH]", "CHCONFIG.$$$"), 1);
        // In the first case only the lines "Port=105" and "MOTD=old" give way to "Port=10105", and
        // the blank line before [Other] stays.
        EXPECT_EQ(test_util::read_file(path("CORVANE.INI")), c.after);
        struct stat st;
        // The backup must hold the contents from before the update. When there was no settings
        // file, there is nothing to keep and no backup may appear.
        if (c.before)
            EXPECT_EQ(test_util::read_file(path("CORVANE.BAK")), c.before);
        else
            EXPECT_NE(stat(path("CORVANE.BAK").c_str(), &st), 0);
        EXPECT_NE(stat(path("CORVANE.INI.new").c_str(), &st), 0) << "temporary file left";
    }
}

TEST_F(HostDirectory, SectionReplacementTakesTheModulesOwnPathSyntax)
{
    // The module joins the settings directory and its file name with a backslash.
    test_util::write_file(path("CORVANE.INI"), "[CorvaneH]\r\nPort : 105\r\n");
    test_util::write_file(path("CHCONFIG.$$$"), "Port : 2105\r\n");
    // The literal holds a single backslash, so the path mixes the slashes of the scratch directory
    // with one backslash before the file name. The host must still find the file.
    ASSERT_EQ(host_entry_update_section("[CorvaneH]", (dir + "\\CHCONFIG.$$$").c_str()), 1);
    EXPECT_EQ(test_util::read_file(path("CORVANE.INI")), "[CorvaneH]\r\nPort : 2105\r\n");
}

TEST_F(HostDirectory, SectionReplacementWithoutBodyFileChangesNothing)
{
    test_util::write_file(path("CORVANE.INI"), "[CorvaneH]\r\nPort=105\r\n");
    // A body file that can't be found makes the call return 0 before anything is written: the
    // settings stay as they were and not even a backup is made.
    EXPECT_EQ(host_entry_update_section("[CorvaneH]", "missing.$$$"), 0);
    EXPECT_EQ(test_util::read_file(path("CORVANE.INI")), "[CorvaneH]\r\nPort=105\r\n");
    struct stat st;
    EXPECT_NE(stat(path("CORVANE.BAK").c_str(), &st), 0);
}

TEST_F(HostDirectory, PathExpansion)
{
    // The environment belongs to the whole process, and these values stay set for tests that run
    // later in it.
    setenv("HOME", "/home/tester", 1);
    setenv("CORVANE_TEST_DIR", "/srv/ph", 1);
    unsetenv("CORVANE_TEST_UNSET");
    const std::string base = dir + "/";
    // Variables are expanded before the path is judged absolute or relative: with the variable
    // unset, "$CORVANE_TEST_UNSET/book.dat" becomes "/book.dat" and gets no directory in front. A
    // tilde counts only at the start, and a dollar sign without a valid name or closing brace
    // stays as text. Backslashes are kept, a drive letter makes a path absolute, and an empty path
    // gives the directory without a trailing slash.
    const struct {
        const char *path;
        std::string expanded;
    } cases[] = {
        {"MOTD.TXT", base + "MOTD.TXT"},
        {"logs\\ph.log", base + "logs\\ph.log"},
        {"/var/ph/book.dat", "/var/ph/book.dat"},
        {"C:\\PH\\BOOK.DAT", "C:\\PH\\BOOK.DAT"},
        {"~/ph/book.dat", "/home/tester/ph/book.dat"},
        {"~", "/home/tester"},
        {"a~b", base + "a~b"},
        {"$CORVANE_TEST_DIR/book.dat", "/srv/ph/book.dat"},
        {"${CORVANE_TEST_DIR}x/book.dat", "/srv/phx/book.dat"},
        {"$CORVANE_TEST_UNSET/book.dat", "/book.dat"},
        {"cost$5", base + "cost$5"},
        {"${unclosed", base + "${unclosed"},
        {"", dir},
    };
    for (const auto &c : cases) {
        char out[HOST_EXPANDED_PATH_SIZE];
        // The filler makes sure that the text compared below, terminator included, was written by
        // this call.
        memset(out, 'x', sizeof out);
        EXPECT_EQ(host_entry_expand_path(out, c.path), 1) << c.path;
        EXPECT_EQ(std::string(out), c.expanded) << c.path;
    }
}

TEST_F(HostDirectory, ExpandedPathIsCutWithinItsBuffer)
{
    // The buffer is guarded on both sides: the result must stay inside its 128 bytes.
    std::string long_name(300, 'n');
    // The 16 bytes after the real buffer size are the guard: a write past the end changes a '#'
    // there.
    char guarded[HOST_EXPANDED_PATH_SIZE + 16];
    memset(guarded, '#', sizeof guarded);
    // A result that doesn't fit returns 0, but the buffer still holds a terminated string of the
    // longest length that fits, 127 characters.
    EXPECT_EQ(host_entry_expand_path(guarded, long_name.c_str()), 0);
    EXPECT_EQ(strlen(guarded), (size_t)HOST_EXPANDED_PATH_SIZE - 1);
    for (size_t i = HOST_EXPANDED_PATH_SIZE; i < sizeof guarded; i++)
        EXPECT_EQ(guarded[i], '#');
    // Here the overflow comes from the value of a variable and not from the path, which is itself
    // short, so the limit has to hold while a value is being copied too.
    setenv("CORVANE_TEST_LONG", std::string(500, 'v').c_str(), 1);
    memset(guarded, '#', sizeof guarded);
    EXPECT_EQ(host_entry_expand_path(guarded, "/$CORVANE_TEST_LONG"), 0);
    EXPECT_EQ(strlen(guarded), (size_t)HOST_EXPANDED_PATH_SIZE - 1);
    EXPECT_EQ(guarded[HOST_EXPANDED_PATH_SIZE], '#');
}

TEST(HostSettingsDirectory, LengthLimitAndDefault)
{
    char error[512];
    // 127 characters are accepted, 128 refused with the reason.
    std::string base = "/tmp/corvane-len-";
    // The name is padded to the exact length: the base has 17 characters, so 110 or 111 letters
    // follow.
    for (size_t length : {127u, 128u}) {
        std::string d = base + std::string(length - base.size(), 'd');
        // A directory left by an interrupted run is accepted, since only the length of its name
        // matters here.
        ASSERT_EQ(mkdir(d.c_str(), 0755) == 0 || errno == EEXIST, true);
        int ok = host_set_settings_directory(d.c_str(), error, sizeof error);
        EXPECT_EQ(ok, length <= 127 ? 1 : 0) << length;
        // The refusal has to name the limit, so that the user can see why the directory was not
        // taken.
        if (!ok)
            EXPECT_NE(strstr(error, "127"), nullptr) << error;
        else
            EXPECT_EQ(std::string((const char *)host_entry_value(8)), d);
        rmdir(d.c_str());
    }
    // A short path is refused as well when no such directory exists.
    EXPECT_EQ(host_set_settings_directory("/nonexistent/corvane", error, sizeof error), 0);

    char out[256];
    setenv("XDG_CONFIG_HOME", "/xdg", 1);
    // A set XDG_CONFIG_HOME comes first and gets "/corvane" added. Without a usable one, the
    // default falls back to .config under HOME.
    ASSERT_EQ(host_default_settings_directory(out, sizeof out), 1);
    EXPECT_STREQ(out, "/xdg/corvane");
    setenv("XDG_CONFIG_HOME", "relative", 1); // ignored, as the base directory rules say
    setenv("HOME", "/home/h", 1);
    ASSERT_EQ(host_default_settings_directory(out, sizeof out), 1);
    EXPECT_STREQ(out, "/home/h/.config/corvane");
    EXPECT_EQ(host_entry_value(4), 0);
    EXPECT_EQ(host_entry_value(6), 0);
    EXPECT_EQ(host_entry_value(7), 0);
}

TEST(HostServicesTable, EntriesAtTheirBytePositions)
{
    unsigned char table[HOST_SERVICES_SIZE];
    // The table starts out non-zero, so the zero check at the end proves that the fill clears the
    // unused bytes itself.
    memset(table, 0xAA, sizeof table);
    host_fill_services(table);
    const struct {
        // Counted in bytes from the start of the table. Positions such as 10 and 54 are not
        // aligned for a pointer, which is why the stored value is copied out with memcpy.
        int position;
        void *fn;
    } entries[] = {
        {10, (void *)host_entry_value},
        {54, (void *)host_entry_update_section},
        {198, (void *)host_entry_help},
        {322, (void *)host_entry_stats_register},
        {330, (void *)host_entry_counter_register},
        {342, (void *)host_entry_counter_add},
        {602, (void *)host_entry_expand_path},
    };
    // Marks the bytes that belong to an entry: with 8-byte pointers the one at 10 takes bytes 10
    // to 17, and those at 322 and 330 touch without a gap.
    std::vector<int> used(HOST_SERVICES_SIZE, 0);
    for (const auto &e : entries) {
        void *stored;
        memcpy(&stored, table + e.position, sizeof stored);
        EXPECT_EQ(stored, e.fn) << e.position;
        for (size_t i = 0; i < sizeof stored; i++)
            used[e.position + i] = 1;
    }
    for (int i = 0; i < HOST_SERVICES_SIZE; i++)
        if (!used[i]) {
            // An assertion rather than an expectation, so that a table left unfilled reports its
            // first bad byte and not hundreds.
            ASSERT_EQ(table[i], 0) << "byte " << i;
        }
}

TEST(HostCounters, ConcurrentAddsAreAllCounted)
{
    // Counters are kept for the whole process, so values from other tests have to be cleared
    // before exact totals can be checked.
    host_reset_counters();
    intptr_t stats = host_entry_stats_register("CorvaneH PH Server");
    ASSERT_NE(stats, 0);
    // Registering the same name again must return the existing handle and not open a second set.
    EXPECT_EQ(host_entry_stats_register("CorvaneH PH Server"), stats);
    ASSERT_EQ(host_entry_counter_register(stats, "Total connections", 3000, 0, 4, 1), 1);
    ASSERT_EQ(host_entry_counter_register(stats, "Queries processed", 3001, 0, 4, 1), 1);
    EXPECT_EQ(host_entry_counter_add(stats, 4711, 1), 0); // never registered
    // An add with an unknown handle must return 0, just like one with an unknown counter number.
    EXPECT_EQ(host_entry_counter_add(stats + 5, 3000, 1), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([stats, t] {
            // Threads 0 and 2 add to 3000 and threads 1 and 3 to 3001, so each counter gets 2 *
            // 2500 = 5000. Two threads per counter make a lost update show as a smaller total.
            for (int i = 0; i < 2500; i++)
                host_entry_counter_add(stats, 3000 + (t & 1), 1);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(host_counter_value(stats, 3000), 5000);
    EXPECT_EQ(host_counter_value(stats, 3001), 5000);
    char *text = nullptr;
    size_t size = 0;
    // The stream allocates its buffer itself. The text and size are complete only after fclose,
    // and the caller must free the text.
    FILE *out = open_memstream(&text, &size);
    host_print_counters(out);
    fclose(out);
    EXPECT_NE(strstr(text, "Counters of CorvaneH PH Server:\n  Total connections (3000): 5000\n"),
              nullptr)
        << text;
    free(text);
}

TEST(HostDebugSink, EachTextEndsItsLines)
{
    // A missing last line feed is added and an existing one is not doubled. Carriage returns are
    // dropped, the single byte 1 becomes a row of dashes, and an empty text still prints an empty
    // line.
    const struct {
        const char *text;
        const char *printed;
    } cases[] = {
        {"Ready\n", "Ready\n"},
        {"no line feed", "no line feed\n"},
        {"two\r\nlines\r\n", "two\nlines\n"},
        {"\x01", "----------------------------------------\n"},
        {"", "\n"},
    };
    for (const auto &c : cases) {
        char *text = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&text, &size);
        host_debug_sink(c.text, out);
        // Closing the stream flushes it and brings the text pointer up to date, so the comparison
        // has to come after this.
        fclose(out);
        EXPECT_STREQ(text, c.printed);
        free(text);
    }
}

} // namespace
