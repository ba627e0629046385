// Activity lines: where the three events of the service leave their lines (status lines, the
// session's history, the log file), the log file's creation and appends, and the time text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../config/host_fixture.h"
#include "config/settings.h"
#include "observer_recorder.h"
#include "ph/activity_log.h"
#include "ph/session_list.h"
#include "ph/status_lines.h"

namespace {

using host_fixture::joined;
using host_fixture::status_snapshot;

// Mon Jun 03 14:05:09 2024 in UTC.
const uint32_t moment = 1717423509;

struct ActivityLog : testing::Test {
    test_util::temp_dir dir;
    std::string log_path;

    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        host_fixture::install(dir.path());
        settings_reset();
        status_lines_reset();
        observer_recorder::install(true);
        log_path = dir.file("ph.log");
        settings_set_text(SETTING_LOGFILE, log_path.c_str(), 1);
    }
    void TearDown() override
    {
        observer_recorder::remove();
        settings_reset();
        status_lines_reset();
    }

    // Puts a session with the given peer and the fixed connect time on the session list and
    // returns its node. The tests end such a session with flush_session_history, which takes it
    // off the list again.
    item_node *admit(const char *peer)
    {
        session_entry entry;
        session_entry_init(&entry);
        snprintf(entry.peer, sizeof entry.peer, "%s", peer);
        entry.connected = moment;
        return session_list_append(&entry);
    }

    // Copies the lines into strings between enter and leave, so the result stays valid after other
    // threads change the list or the session is flushed.
    std::vector<std::string> history(item_node *node)
    {
        std::vector<std::string> lines;
        session_list_enter();
        for (item_node *line = session_of(node)->history.first; line; line = line->next)
            lines.push_back((const char *)line->data);
        session_list_leave();
        return lines;
    }

    std::string log() { return test_util::read_file(log_path); }
};

// The text ends in a newline of its own, as with ctime. This is why messages that put the time
// last break there, and why some tests below see an additional line.
TEST_F(ActivityLog, TimeText)
{
    char text[TIME_TEXT_SIZE];
    EXPECT_STREQ(format_time_text(moment, text), "Mon Jun 03 14:05:09 2024\n");
    EXPECT_STREQ(format_time_text(0, text), "Thu Jan 01 00:00:00 1970\n");
}

TEST_F(ActivityLog, Refusal)
{
    char when[TIME_TEXT_SIZE];
    // Without a node the text goes straight to the status lines. The time's newline makes it end
    // in "2024\n\n\x01\n", which splits at three newlines into four pieces: the sentence, an empty
    // one, \x01 and an empty one.
    log_activity(nullptr, "Connection refused from %s, %s\n\x01\n", "192.0.2.1",
                 format_time_text(moment, when));
    EXPECT_EQ(joined(status_snapshot()),
              "[Connection refused from 192.0.2.1, Mon Jun 03 14:05:09 2024][][\x01][]");
    // In the file each newline becomes CR LF and the \x01 is left out, so three line ends remain
    // after the year.
    EXPECT_EQ(log(), "Connection refused from 192.0.2.1, Mon Jun 03 14:05:09 2024\r\n\r\n\r\n");
}

TEST_F(ActivityLog, AdmissionGoesToHistoryThenToStatusLines)
{
    char when[TIME_TEXT_SIZE];
    item_node *node = admit("192.0.2.2");
    ASSERT_NE(node, nullptr);
    observer_recorder::events.clear();
    log_activity(node, "Connection from %s, %s", "192.0.2.2", format_time_text(moment, when));
    EXPECT_EQ(joined(history(node)), "[Connection from 192.0.2.2, Mon Jun 03 14:05:09 2024]");
    EXPECT_TRUE(status_snapshot().empty());
    EXPECT_EQ(log(), "Connection from 192.0.2.2, Mon Jun 03 14:05:09 2024\r\n");
    ASSERT_EQ(observer_recorder::events.size(), 1u);
    EXPECT_EQ(observer_recorder::events[0].what, observer_recorder::SESSION_CHANGED);
    EXPECT_EQ(observer_recorder::events[0].node, node);

    observer_recorder::events.clear();
    int before = session_list.count;
    flush_session_history(node);
    EXPECT_EQ(session_list.count, before - 1);
    EXPECT_EQ(joined(status_snapshot()), "[Connection from 192.0.2.2, Mon Jun 03 14:05:09 2024]");
    ASSERT_FALSE(observer_recorder::events.empty());
    EXPECT_EQ(observer_recorder::events.back().what, observer_recorder::SESSION_CLOSED);
}

TEST_F(ActivityLog, TurnedAwayWhilePaused)
{
    char when[TIME_TEXT_SIZE];
    item_node *node = admit("192.0.2.3");
    ASSERT_NE(node, nullptr);
    log_activity(node, "service unavailable, connection closed %s\x01\n",
                 format_time_text(moment, when));
    flush_session_history(node);
    // The history drops the final newline but keeps the one inside, before \x01. The flush then
    // splits the stored line into two status lines, without the empty last piece that a direct
    // call would give.
    EXPECT_EQ(joined(status_snapshot()),
              "[service unavailable, connection closed Mon Jun 03 14:05:09 2024][\x01]");
    EXPECT_EQ(log(), "service unavailable, connection closed Mon Jun 03 14:05:09 2024\r\n\r\n");
}

TEST_F(ActivityLog, HistoryLineLosesItsLineEndsButTheLogKeepsThem)
{
    item_node *node = admit("192.0.2.4");
    log_activity(node, "ends with crlf\r\n");
    EXPECT_EQ(joined(history(node)), "[ends with crlf]");
    // An existing CR LF is kept as it is and does not grow into CR CR LF.
    EXPECT_EQ(log(), "ends with crlf\r\n");
    flush_session_history(node);
}

TEST_F(ActivityLog, StatusLinesAreCutTo80Characters)
{
    log_activity(nullptr, "%s", std::string(100, 'x').c_str());
    EXPECT_EQ(joined(status_snapshot()), "[" + std::string(80, 'x') + "]");
    // The cut to 80 applies to the status lines only. The file gets the full text, and no line end
    // is added when the message has none.
    EXPECT_EQ(log(), std::string(100, 'x'));
}

TEST_F(ActivityLog, ExistingLogIsAppendedTo)
{
    FILE *file = fopen(log_path.c_str(), "wb");
    fputs("earlier\r\n", file);
    fclose(file);
    log_activity(nullptr, "later\n");
    EXPECT_EQ(log(), "earlier\r\nlater\r\n");
}

TEST_F(ActivityLog, NoLogfileSettingWritesNothing)
{
    settings_set_text(SETTING_LOGFILE, nullptr, 0);
    log_activity(nullptr, "nothing to disk");
    // SetUp named this path but nothing has been written to it, so the file would exist only if
    // the cleared setting were ignored.
    EXPECT_FALSE(test_util::file_exists(log_path));
    EXPECT_EQ(joined(status_snapshot()), "[nothing to disk]");
}

// The line is still shown; the log that cannot be written is told once, and again only after
// it was written in between.
TEST_F(ActivityLog, UnopenableLogIsSkippedAndToldOnce)
{
    std::string missing = dir.file("missing/ph.log");
    std::string told =
        "[Activity log " + missing + " cannot be written: No such file or directory]";
    settings_set_text(SETTING_LOGFILE, missing.c_str(), 1);
    log_activity(nullptr, "still shown");
    log_activity(nullptr, "again");
    EXPECT_EQ(joined(status_snapshot()), "[still shown]" + told + "[again]");
    settings_set_text(SETTING_LOGFILE, log_path.c_str(), 1);
    log_activity(nullptr, "written");
    settings_set_text(SETTING_LOGFILE, missing.c_str(), 1);
    log_activity(nullptr, "lost");
    EXPECT_EQ(joined(status_snapshot()), "[still shown]" + told + "[again][written][lost]" + told);
}

// What is not a regular file is never written: a FIFO nobody reads once held the thread (and
// with it every session) for good. Each is told once, and the line is still shown.
TEST_F(ActivityLog, LogThatIsNotARegularFileIsSkippedAndToldOnce)
{
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char *why;
    } cases[] = {
        {fifo, "not a regular file"},
        {dir.path(), "Is a directory"},
        {"/dev/null", "not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        status_lines_reset();
        settings_set_text(SETTING_LOGFILE, log_path.c_str(), 1);
        log_activity(nullptr, "fine");
        settings_set_text(SETTING_LOGFILE, c.path.c_str(), 1);
        // A deadline that only catches a hang; the FIFO is then opened to let the writer go.
        auto logged = std::async(std::launch::async, [] {
            log_activity(nullptr, "shown");
            log_activity(nullptr, "again");
        });
        if (logged.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            logged.wait();
            close(release);
            FAIL() << "the log's open waited for a reader";
        }
        EXPECT_EQ(joined(status_snapshot()), "[fine][shown][Activity log " + c.path +
                                                 " cannot be written: " + c.why + "][again]");
    }
}

// A log on a full disk (here: beyond the file size limit) is told as an unopenable one: once,
// and again only after a line was written in between.
TEST_F(ActivityLog, FailedWriteIsToldOnce)
{
    log_activity(nullptr, "fits");
    struct stat st;
    ASSERT_EQ(stat(log_path.c_str(), &st), 0);
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    auto limit = [&](rlim_t size) {
        struct rlimit r = before;
        r.rlim_cur = size;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
    };
    limit((rlim_t)st.st_size);
    log_activity(nullptr, "lost");
    log_activity(nullptr, "lost too");
    limit(before.rlim_cur);
    log_activity(nullptr, "written");
    ASSERT_EQ(stat(log_path.c_str(), &st), 0);
    limit((rlim_t)st.st_size);
    log_activity(nullptr, "lost again");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    signal(SIGXFSZ, old_handler);
    std::string told = "[Activity log " + log_path + " cannot be written: File too large]";
    EXPECT_EQ(joined(status_snapshot()),
              "[fits][lost]" + told + "[lost too][written][lost again]" + told);
    EXPECT_EQ(log(), "fitswritten");
}

// A client's or the book's control bytes never reach the log or the status lines raw: an ESC
// would act on the terminal of whoever reads them.
TEST_F(ActivityLog, ControlBytesAreShownAsQuestionMarks)
{
    log_activity(nullptr, "from \x1b]0;owned\x07\x1b[2J\x7f\tpeer");
    EXPECT_EQ(joined(status_snapshot()), "[from ?]0;owned??[2J?\tpeer]");
    EXPECT_EQ(log(), "from ?]0;owned??[2J?\tpeer");
}

// A log path of 127 characters is used; one character more and the host has to cut it, and
// neither that path nor the cut one is written.
TEST_F(ActivityLog, LogPathLongerThan127IsUnopenable)
{
    struct {
        size_t length;
        char fill;
    } cases[] = {{127, 'a'}, {128, 'b'}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        std::string path = dir.path() + "/" + std::string(c.length - dir.path().size() - 1, c.fill);
        ASSERT_EQ(path.size(), c.length);
        settings_set_text(SETTING_LOGFILE, path.c_str(), 1);
        log_activity(nullptr, "long path");
        bool fits = c.length <= 127;
        EXPECT_EQ(test_util::file_exists(path), fits);
        EXPECT_EQ(test_util::file_exists(path.substr(0, 127)), fits);
    }
}

// Threads that log at once, each line long enough to span several writes if appends could mix.
TEST_F(ActivityLog, AppendsOfThreadsNeverInterleave)
{
    const int threads = 6, lines = 150;
    const std::string payload(300, '.');
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them thanks to the joins below.
        workers.emplace_back([&, t] {
            item_node *node = admit("192.0.2.9");
            for (int i = 0; i < lines; i++) {
                // Odd lines go through the session's history and even ones straight to the status
                // lines, so both routes compete for the same log file.
                if (i % 2)
                    log_activity(node, "thread %d line %d %s\n", t, i, payload.c_str());
                else
                    log_activity(nullptr, "thread %d line %d %s\n", t, i, payload.c_str());
            }
            flush_session_history(node);
        });
    }
    for (std::thread &worker : workers)
        worker.join();

    std::set<std::string> expected;
    for (int t = 0; t < threads; t++)
        for (int i = 0; i < lines; i++)
            expected.insert("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                            payload);
    std::istringstream in(log());
    std::string line;
    std::set<std::string> seen;
    int count = 0;
    // getline splits at the newline and leaves the CR, which is checked and removed before the
    // comparison. A torn or mixed line would not be found in the expected set.
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        EXPECT_TRUE(expected.count(line)) << line.substr(0, 40);
        seen.insert(line);
        count++;
    }
    // Both numbers must be 6 * 150 = 900: the count reveals repeated lines, the set missing ones,
    // and together they show that each line was written exactly once.
    EXPECT_EQ(count, threads * lines);
    EXPECT_EQ(seen.size(), expected.size());
    // 900 lines were logged, but the status lines hold no more than 100.
    EXPECT_EQ(status_snapshot().size(), 100u);
}

} // namespace
