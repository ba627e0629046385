// The tools' reader of "key = value" settings files (ph.conf, ph-web.conf, sync.conf).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tool_config.h"
#include "tool_run.h"

namespace {

// What the reader hands over, as "key=value;" pairs, or the error.
std::string read(const std::string &text)
{
    std::string got, error;
    // The callback's return value is its verdict: an empty string accepts the pair, and a text
    // refuses it and becomes part of the reader's error.
    auto set = [&](const std::string &k, const std::string &v) {
        if (k == "bad")
            return std::string("bad is refused");
        got += k + "=" + v + ";";
        return std::string();
    };
    // Pairs gathered before a failure are dropped from the result, so the row with "bad = 2" gives
    // only the error although "a=1;" had been accepted.
    if (!tool_config_read_text(text, "x.conf", set, error))
        return "error " + error;
    return got;
}

TEST(ToolConfig, LinesCommentsAndQuotes)
{
    const struct {
        const char *text, *result;
    } cases[] = {
        {"a = 1\n\n  # a comment\nb=2", "a=1;b=2;"},
        {"a = 1 # the rest is a comment\r\n", "a=1;"},
        {"title = Our # directory\n", "title=Our;"},
        {"title = \"Our # directory\"\n", "title=Our # directory;"},
        {"title = \"  blanks kept  \"  # and a comment\n", "title=  blanks kept  ;"},
        {"filter = (cn=\"a#b\")\n", "filter=(cn=\"a#b\");"},
        {"map = other = title\n", "map=other = title;"},
        {"empty =\n", "empty=;"},
        {"a = 1\njust words\n", "error x.conf:2: not a \"key = value\" line"},
        {"= 1\n", "error x.conf:1: no key before \"=\""},
        {"a = 1\n\ntitle = \"open\n", "error x.conf:3: a double quote is not closed"},
        {"a = 1\nbad = 2\nc = 3\n", "error x.conf:2: bad is refused"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read(c.text), c.result) << c.text;
}

TEST(ToolConfig, FilesThatCannotBeReadAreNamed)
{
    tool_dir d;
    std::string error;
    // Accepts whatever it is given, so the failures below come from the reader and not from a
    // refused key.
    auto none = [](const std::string &, const std::string &) { return std::string(); };
    EXPECT_FALSE(tool_config_read_file(d.file("missing.conf"), none, error));
    EXPECT_EQ(error, "cannot read " + d.file("missing.conf") + ": No such file or directory");
    // A directory exists and can be opened, so it needs a check and a message of its own.
    EXPECT_FALSE(tool_config_read_file(d.path(), none, error));
    EXPECT_EQ(error, "cannot read " + d.path() + ": not a regular file");
    d.write("ok.conf", "k = v\n");
    EXPECT_TRUE(tool_config_read_file(d.file("ok.conf"), none, error)) << error;
    d.write("bad.conf", "k\n");
    // The file's full path takes the place that the "x.conf" name had in the text form, with the
    // line number after it.
    EXPECT_FALSE(tool_config_read_file(d.file("bad.conf"), none, error));
    EXPECT_EQ(error, d.file("bad.conf") + ":1: not a \"key = value\" line");
}

} // namespace
