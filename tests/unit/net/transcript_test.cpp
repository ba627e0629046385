/*
 * Exercises the transcript files of connections: the directory setting, the choice of a file name
 * at the first line, the stamped and escaped text, and the handling of lines that cannot be
 * written. Directory, mode, reporter and file counter are shared by the whole process, so the
 * tests set what they depend on before writing and measure the counter by difference or skip.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../../support/test_util.h"
#include "net/net_conn.h"
#include "net/transcript.h"
#include "platform/kernel/kernel.h"
#include "support/tagged_alloc.h"

namespace {

// The flag turns the transcript on whatever the process-wide mode is, so tests can use it with
// mode 0.
net_conn *transcript_conn()
{
    return net_conn_create(NC_TRANSCRIPT, 0, 0);
}

// The buffers go first, because their pointers live in the connection.
void destroy(net_conn *conn)
{
    ama_free(conn->read_buffer);
    ama_free(conn->write_buffer);
    ama_free(conn);
}

struct setting_case {
    const char *given;
    const char *stored;   // as file names begin
    const char *returned; // by net_transcript_get
};

// The added separator is taken off again by the getter, except for a drive root: "C:" without its
// backslash would mean the drive's current directory.
const setting_case setting_cases[] = {
    {"C:\\LOGS", "C:\\LOGS\\", "C:\\LOGS"},
    {"C:\\LOGS\\", "C:\\LOGS\\", "C:\\LOGS"},
    {"/var/log/", "/var/log/", "/var/log"},
    {"C:\\", "C:\\", "C:\\"},
    {"", "", ""},
};

TEST(Transcript, DirectorySettingGainsOneSeparatorAndGetGivesItBack)
{
    for (const setting_case &c : setting_cases) {
        net_transcript_set(c.given, "CH", -1);
        char out[128];
        net_transcript_get(out);
        EXPECT_STREQ(out, c.returned) << c.given;
    }
    // A long directory keeps its first 125 characters, then the separator.
    std::string long_directory(200, 'd');
    net_transcript_set(long_directory.c_str(), nullptr, -1);
    char out[128];
    net_transcript_get(out);
    EXPECT_EQ(std::string(out), std::string(125, 'd'));

    net_transcript_set(nullptr, nullptr, 1);
    EXPECT_EQ(net_transcript_mode(), 1);
    // A mode of -1 leaves the mode as it was; the getter also returns it.
    net_transcript_set(nullptr, nullptr, -1);
    EXPECT_EQ(net_transcript_get(out), 1);
    net_transcript_set(nullptr, nullptr, 0);
    EXPECT_EQ(net_transcript_mode(), 0);
}

TEST(Transcript, FirstFileIsTCP0000AndLinesAreStampedAndEscaped)
{
    // Reading the next number does not use it up, so the first file below still gets 0000.
    if (net_transcript_next_number() != 0)
        GTEST_SKIP() << "the counter starts at 0 only in a fresh process";
    test_util::temp_dir dir;
    net_transcript_set(dir.path().c_str(), "CH", 0);
    net_conn *conn = transcript_conn();
    // The count is of the formatted text before escaping, without stamp or line end: 3 + 4 + 2 =
    // 9.
    EXPECT_EQ(net_transcript_line(conn, ">> %.1000s", "QUIT\r\n"), 9);
    // An empty line is still written with its stamp, so a result of 0 alone does not prove a loss.
    EXPECT_EQ(net_transcript_line(conn, "%s", ""), 0);
    std::string text = test_util::read_file(dir.file("TCP0000.CH"));
    std::regex expected("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}: >> QUIT<cr><lf>\r\n"
                        "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}: \r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    destroy(conn);
}

TEST(Transcript, NothingIsWrittenWithoutADirectoryOrWithTranscriptOff)
{
    test_util::temp_dir dir;
    net_transcript_set("", "CH", 1);
    net_conn *conn = net_conn_create(0, 0, 0);
    ASSERT_EQ(conn->transcript_on, 1); // the mode turns transcripts on for new connections
    EXPECT_EQ(net_transcript_line(conn, "%s", "lost"), 0);
    EXPECT_EQ(conn->transcript_file[0], 0);

    // The path is only fixed by the first line written, so a directory set later is used.
    net_transcript_set(dir.path().c_str(), nullptr, 0);
    // The mode is 0 by now, yet this connection still writes: the mode is applied when a
    // connection is created.
    EXPECT_EQ(net_transcript_line(conn, "%s", "kept"), 4);
    EXPECT_NE(test_util::read_file(conn->transcript_file).find(": kept\r\n"), std::string::npos);
    destroy(conn);

    net_conn *quiet = net_conn_create(0, 0, 0);
    EXPECT_EQ(quiet->transcript_on, 0);
    EXPECT_EQ(net_transcript_line(quiet, "%s", "never"), 0);
    EXPECT_EQ(quiet->transcript_file[0], 0);
    destroy(quiet);

    // A directory that does not exist loses the line and takes no file.
    net_transcript_set(dir.file("missing").c_str(), nullptr, -1);
    net_conn *lost = transcript_conn();
    EXPECT_EQ(net_transcript_line(lost, "%s", "lost"), 0);
    destroy(lost);
}

// Global because the reporter is a plain function pointer with no argument for a context.
std::vector<std::string> told;
void remember(const char *file, const char *reason)
{
    told.push_back(std::string(file) + ": " + reason);
}

// A transcript's place taken by a FIFO (which once held the session for good), or the file on a
// full disk (here: beyond the file size limit), loses the line and is told once, and again only
// after a line was written in between.
TEST(Transcript, WhatCannotBeWrittenIsToldOnce)
{
    test_util::temp_dir dir;
    net_transcript_set(dir.path().c_str(), "CH", 0);
    told.clear();
    net_transcript_set_reporter(remember);
    net_conn *conn = transcript_conn();
    ASSERT_EQ(net_transcript_line(conn, "%s", "first"), 5);
    std::string named = conn->transcript_file;
    std::string file = named;
    // The POSIX calls below need slashes; the unchanged name is kept for comparison with the
    // reports.
    for (char &c : file)
        if (c == '\\')
            c = '/';
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(net_transcript_line(conn, "%s", "into the fifo"), 0);
    EXPECT_EQ(net_transcript_line(conn, "%s", "again"), 0);
    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_EQ(net_transcript_line(conn, "%s", "kept"), 4);

    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // The default action of SIGXFSZ ends the process; ignored, it lets the write fail with "File
    // too large".
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    struct rlimit full = before;
    // With the limit at the current size not one more byte fits. Only the soft limit is lowered,
    // so it can be raised again.
    full.rlim_cur = (rlim_t)st.st_size;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    // The result is checked only after limit and handler are restored, so a failed check cannot
    // leave them changed.
    int lost = net_transcript_line(conn, "%s", "lost");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(lost, 0);
    net_transcript_set_reporter(nullptr);

    // Three lines were lost but two reports came: the second FIFO line was silent, and the line
    // written after it allowed a new report.
    EXPECT_EQ(told, (std::vector<std::string>{named + ": not a regular file",
                                              named + ": File too large"}));
    EXPECT_EQ(test_util::read_file(file).find("lost"), std::string::npos);
    destroy(conn);
}

// Each thread fills a set of its own, so no lock is needed. The name is copied before the
// connection holding it is freed.
DWORD write_transcripts(LPVOID arg)
{
    std::set<std::string> *names = (std::set<std::string> *)arg;
    for (int i = 0; i < 50; i++) {
        net_conn *conn = transcript_conn();
        net_transcript_line(conn, "%s", "line");
        names->insert(conn->transcript_file);
        destroy(conn);
    }
    return 0;
}

// Connection threads take numbers at once: every file gets a number of its own.
TEST(Transcript, ConcurrentConnectionsNeverShareANumber)
{
    test_util::temp_dir dir;
    net_transcript_set(dir.path().c_str(), "CH", 0);
    // Earlier tests may have used numbers, so only the difference counts.
    uint32_t before = net_transcript_next_number();
    std::set<std::string> names[8];
    HANDLE threads[8];
    for (int i = 0; i < 8; i++)
        threads[i] = CreateThread(nullptr, 0, write_transcripts, &names[i], 0, nullptr);
    std::set<std::string> all;
    for (int i = 0; i < 8; i++) {
        // The thread must have ended before its set is read.
        WaitForSingleObject(threads[i], INFINITE);
        CloseHandle(threads[i]);
        all.insert(names[i].begin(), names[i].end());
    }
    // 8 threads of 50 connections; a shared number would repeat a name and leave fewer than 400.
    EXPECT_EQ(all.size(), 400u);
    EXPECT_EQ(net_transcript_next_number() - before, 400u);
    // 12 + 2 + 4 + 2 = 20 bytes are one line; two connections in one file would leave 40.
    for (const std::string &name : all)
        EXPECT_EQ(test_util::read_file(name).size(), 20u) << name; // "hh:mm:ss.mmm: line\r\n"
}

} // namespace
