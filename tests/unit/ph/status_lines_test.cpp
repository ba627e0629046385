// status_print: partial lines, carriage returns, the 100-line cap, the work-text bound, the
// window messages and the debug channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../config/host_fixture.h"
#include "observer_recorder.h"
#include "ph/status_lines.h"

namespace {

using host_fixture::joined;
using host_fixture::status_snapshot;

// Text from separate sink calls is run together, so tests compare what was written and not how it
// was split into calls.
std::string debug_output;

void capture_debug(const char *text, void *)
{
    debug_output += text;
}

struct StatusLines : testing::Test {
    void SetUp() override
    {
        status_lines_reset();
        observer_recorder::install(true);
        // Cleared before the sink is installed, so a test sees no text left by the one before it.
        debug_output.clear();
        platform_set_debug_sink(capture_debug, nullptr);
    }
    void TearDown() override
    {
        // The sink goes first, so nothing written by the remaining steps reaches debug_output.
        platform_set_debug_sink(nullptr, nullptr);
        observer_recorder::remove();
        status_lines_reset();
    }
};

struct print_case {
    const char *name;
    // Each element is a separate status_print call, so {"abc", "def\n"} checks that an open line
    // survives from one call to the next.
    std::vector<std::string> prints;
    std::string lines; // the status lines afterwards, each in brackets
    // Holds completed lines: after "a\nb" and "c\nd" it is "a\nbc\n", while the open "d" shows
    // among the status lines alone.
    std::string debug; // what went to the debug channel
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// print_case.
void PrintTo(const print_case &c, std::ostream *out)
{
    *out << c.name;
}

const print_case print_cases[] = {
    {"OneLine", {"abc\n"}, "[abc]", "abc\n"},
    {"UnfinishedLineIsContinued", {"abc", "def\n"}, "[abcdef]", "abcdef\n"},
    {"UnfinishedLineIsShownAtOnce", {"abc"}, "[abc]", ""},
    {"ContinuedTwiceStillOneLine", {"a", "b", "c"}, "[abc]", ""},
    {"CrLfEndsALine", {"abc\r\n"}, "[abc]", "abc\n"},
    {"CrInsideDropsTheTextBefore", {"abc\rdef\n"}, "[def]", "def\n"},
    {"CrAtTheEndLeavesNothing", {"abc\r"}, "", ""},
    {"EmptyLinesCount", {"a\n\nb\n"}, "[a][][b]", "a\n\nb\n"},
    {"TextAfterLastLineFeedStaysOpen", {"a\nb", "c\nd"}, "[a][bc][d]", "a\nbc\n"},
    {"SeparatorLineIsARule",
     {"x\n\x01\n"},
     "[x][\x01]",
     "x\n----------------------------------------\n"},
};

struct Prints : StatusLines, testing::WithParamInterface<print_case> {};

TEST_P(Prints, GiveLines)
{
    for (const std::string &text : GetParam().prints)
        status_print("%s", text.c_str());
    EXPECT_EQ(joined(status_snapshot()), GetParam().lines);
    EXPECT_EQ(debug_output, GetParam().debug);
}

INSTANTIATE_TEST_SUITE_P(Cases, Prints, testing::ValuesIn(print_cases),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

TEST_F(StatusLines, FirstPrintBeginsWithSeparator)
{
    // The mark is used up by one print: the separator comes before "banner" and not again before
    // "next".
    status_set_first_print();
    status_print("banner\n");
    status_print("next\n");
    EXPECT_EQ(joined(status_snapshot()), "[\x01][banner][next]");
    EXPECT_EQ(debug_output, "----------------------------------------\nbanner\nnext\n");
}

TEST_F(StatusLines, FirstPrintCompletesAnotherThreadsPendingLine)
{
    // Without a line feed this text is still open. The separator must close it first, or "banner"
    // would be appended to the address.
    status_print("Connection from 10.0.0.1");
    status_set_first_print();
    status_print("banner\n");
    status_print("next\n");
    EXPECT_EQ(joined(status_snapshot()), "[Connection from 10.0.0.1][\x01][banner][next]");
    EXPECT_EQ(debug_output,
              "Connection from 10.0.0.1\n----------------------------------------\nbanner\nnext\n");
}

TEST_F(StatusLines, ReturnsTheFormattingResult)
{
    // "port-105\n" is 4 + 1 + 3 + 1 = 9 characters, so the line feed counts.
    EXPECT_EQ(status_print("%s-%d\n", "port", 105), 9);
}

TEST_F(StatusLines, WorkTextIsBoundedTo255Characters)
{
    // The bound covers the open text plus the new text: 250 characters leave room for 5, so
    // "01234" is kept and the rest is cut.
    std::string long_line(250, 'p');
    status_print("%s", long_line.c_str());
    status_print("0123456789\n");
    std::vector<std::string> lines = status_snapshot();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], long_line + "01234");
    // Empties the open line, so the 400 characters below meet the bound within a single print.
    status_lines_reset();
    status_print("%s", std::string(400, 'q').c_str());
    lines = status_snapshot();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(255, 'q'));
}

TEST_F(StatusLines, HundredAndFirstLineRemovesTheOldest)
{
    for (int i = 1; i <= 100; i++)
        status_print("line %d\n", i);
    ASSERT_EQ(observer_recorder::events.size(), 100u);
    for (const auto &e : observer_recorder::events)
        EXPECT_FALSE(e.dropped);
    observer_recorder::events.clear();

    status_print("line 101\n");
    std::vector<std::string> lines = status_snapshot();
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), "line 2");
    EXPECT_EQ(lines.back(), "line 101");
    // The list is read directly here, so it is held between enter and leave. Afterwards newest
    // serves for a pointer comparison and is not followed.
    status_lines_enter();
    item_node *newest = status_lines.last;
    EXPECT_EQ(item_node_position(&status_lines, status_lines.first), 1);
    status_lines_leave();
    // One event reports both changes: its node is the added line and its dropped flag tells that
    // the oldest went.
    ASSERT_EQ(observer_recorder::events.size(), 1u);
    EXPECT_EQ(observer_recorder::events[0].what, observer_recorder::STATUS_LINES);
    EXPECT_TRUE(observer_recorder::events[0].dropped);
    EXPECT_EQ(observer_recorder::events[0].node, newest);
}

TEST_F(StatusLines, LinesAreKeptWithoutAWindow)
{
    // Replaces the fixture's install(true). The line must still be stored although no event is
    // recorded.
    observer_recorder::install(false);
    status_print("before the window\n");
    EXPECT_TRUE(observer_recorder::events.empty());
    EXPECT_EQ(joined(status_snapshot()), "[before the window]");
}

} // namespace
