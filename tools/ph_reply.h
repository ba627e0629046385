// The client side of PH replies: parsing reply lines, building query lines, and formatting
// matches for people. Written apart from the server's code on purpose, so that a mistake in one
// cannot hide in the other.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

// One reply line: "CODE:text" or "-CODE:INDEX:text" (a continuation line).
struct ph_line {
    int code = 0;
    bool continuation = false;
    int index = 0;     // continuation lines only
    std::string text;  // after the code (and index), without the line end
    std::string field; // text split at its first ":": the field name, blanks trimmed
    std::string value; // and what follows, leading blanks skipped
};

// The parts of one reply line as views into it, the same split as ph_line's.
struct ph_line_view {
    int code = 0;
    bool continuation = false;
    int index = 0;
    std::string_view text, field, value;
};

// Parses a line without its CR LF; false when it is not a reply line.
bool ph_parse_line(const std::string &line, ph_line &out);
bool ph_parse_view(std::string_view line, ph_line_view &out);

// A whole reply kept compactly: the lines' texts one after another in one buffer, each line's
// parts as offsets into it, so that a reply of thousands of matches costs a few allocations
// rather than several per line.
class ph_reply_lines {
  public:
    // Parses and keeps one line; false (nothing kept) when it is not a reply line.
    bool add(std::string_view line, ph_line_view &parsed);
    size_t size() const { return lines_.size(); }
    ph_line_view at(size_t i) const;
    // Each line as a ph_line, for code that takes those.
    std::vector<ph_line> to_lines() const;

  private:
    struct entry {
        int code, index;
        bool continuation;
        uint32_t text_at, text_len, field_off, field_len, value_off, value_len;
    };
    std::string text_;
    std::vector<entry> lines_;
};

// A final line ends a reply: not a continuation and a code of 200 or more (1xx lines are
// preliminary).
inline bool ph_is_final(const ph_line &l)
{
    return !l.continuation && l.code >= 200;
}

// A term as sent: a term with blanks or tabs is quoted (name="Alice Example", "Alice Example"),
// with backslashes before quotes and backslashes inside the quotes.
std::string ph_quote_term(const std::string &term);

// "QUERY term term ..." with " RETURN f1 f2" when fields (separated by commas or blanks) are given.
std::string ph_build_query(const std::vector<std::string> &terms, const std::string &fields);

// Continuation lines as aligned blocks, one per index: field names right-aligned to the widest
// name, a blank line between blocks when blank_between is set, and a repeated field name within
// a block left out.
std::string ph_format_blocks(const std::vector<ph_line> &lines, bool blank_between);
std::string ph_format_blocks(const ph_reply_lines &lines, bool blank_between);

// The text with its control bytes (below 0x20 but tab and line feed, and 0x7F) shown as "?": what
// a server or its book holds must not move the cursor, retitle or clear a terminal.
std::string ph_printable(const std::string &text);
void ph_make_printable(std::string &text);
