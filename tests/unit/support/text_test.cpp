/*
 * Checks the text helpers at their edges: empty strings, indexes outside the name tables and a
 * buffer too small for the whole time.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "support/text.h"

namespace {

TEST(Text, StripLineEndRemovesOnlyTrailingLineEnds)
{
    struct {
        const char *text, *expected;
    } cases[] = {
        {"", ""},
        {"\r\n", ""},
        {"query\r\n", "query"},
        {"query\n\r\n\r", "query"},
        {"a\rb\n", "a\rb"},
        {"ends in blank \n", "ends in blank "},
        {"no end", "no end"},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        // Cuts the string in place, while the std::string keeps its old size; the comparison
        // therefore goes through c_str() and stops at the new zero byte.
        text_strip_line_end(text.data());
        EXPECT_STREQ(text.c_str(), c.expected) << "for \"" << c.text << "\"";
    }
}

TEST(Text, SkipWhiteStopsAtTheFirstOtherCharacter)
{
    struct {
        const char *text;
        size_t skipped;
    } cases[] = {
        {"", 0},    {"x ", 0},     {" \t\r\n\v\fx", 6},
        {"   ", 3}, {"\x01 x", 0}, // a control character is not white space
    };
    for (const auto &c : cases)
        EXPECT_EQ((size_t)(text_skip_white(c.text) - c.text), c.skipped)
            << "for \"" << c.text << "\"";
}

TEST(Text, DayAndMonthNamesWrapRatherThanReadPastTheirTables)
{
    // Days count from 0 and months from 1, so day 7 wraps to Sunday, month 0 to December and month
    // 13 to January.
    EXPECT_STREQ(text_day_name(0), "Sun");
    EXPECT_STREQ(text_day_name(6), "Sat");
    EXPECT_STREQ(text_day_name(7), "Sun");
    EXPECT_STREQ(text_month_name(1), "Jan");
    EXPECT_STREQ(text_month_name(12), "Dec");
    EXPECT_STREQ(text_month_name(0), "Dec");
    EXPECT_STREQ(text_month_name(13), "Jan");
}

TEST(Text, LocalTimeNowKeepsToItsBuffer)
{
    char full[32];
    format_local_time_now(full, sizeof full);
    EXPECT_EQ(strlen(full), 24u) << full;
    char small[12];
    memset(small, 'x', sizeof small);
    // Given 8 bytes, the text keeps 7 characters and its zero byte at index 7, which leaves the
    // four bytes from index 8 as memset filled them.
    format_local_time_now(small, 8);
    EXPECT_EQ(strlen(small), 7u);
    EXPECT_EQ(std::string(small + 8, 4), "xxxx") << "nothing is written past the size given";
}

} // namespace
