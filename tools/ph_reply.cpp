/*
 * Splits the reply lines of a PH server into code, index, field and value, builds the query lines
 * sent to it, and lays out matches as aligned text. The split is worked out once, as views into
 * the caller's line. The owning ph_line and the compact ph_reply_lines are both filled from those
 * views. ph_reply_lines copies each line's text into one buffer and keeps offsets, from which
 * views are made again on request. Both forms of storage reach the same formatter through a small
 * accessor.
 */
#include "ph_reply.h"
#include "text_blanks.h"

namespace {

std::string_view trim_view(std::string_view s)
{
    // Narrows a window from both ends without copying, so the result points into the same storage
    // as s. Text made only of blanks gives an empty view.
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        b++;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        e--;
    return s.substr(b, e - b);
}

bool parse_number(std::string_view s, size_t &pos, int &out)
{
    size_t start = pos;
    long v = 0;
    // Nine digits at most, so the value stays at or below 999999999 and fits an int. A tenth digit
    // is left at pos, where ph_parse_view looks for ":" and so does not accept the number.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 9)
        v = v * 10 + (s[pos++] - '0');
    if (pos == start)
        return false;
    out = (int)v;
    return true;
}

} // namespace

bool ph_parse_view(std::string_view line, ph_line_view &out)
{
    // Reset first, so that a view used again keeps nothing of an earlier line.
    out = ph_line_view();
    size_t pos = 0;
    if (pos < line.size() && line[pos] == '-') {
        out.continuation = true;
        pos++;
    }
    if (!parse_number(line, pos, out.code) || pos >= line.size() || line[pos] != ':')
        return false;
    pos++;
    if (out.continuation) {
        // Some servers leave the index out of a continuation line; read it when present.
        size_t p = pos;
        // Tried on a copy of the position, so a failed attempt leaves pos at the start of the
        // text. "-200:3:name: Alice" gives index 3, while "-200:name: Alice" keeps index 0; both
        // end with the text "name: Alice".
        int index;
        if (parse_number(line, p, index) && p < line.size() && line[p] == ':') {
            out.index = index;
            pos = p + 1;
        }
    }
    out.text = line.substr(pos);
    size_t colon = out.text.find(':');
    // Without a colon the field stays empty and the whole text is the value. web_collect_matches
    // reads such a line as more text for the field before it.
    if (colon == std::string_view::npos) {
        out.value = trim_view(out.text);
    } else {
        out.field = trim_view(out.text.substr(0, colon));
        size_t v = colon + 1;
        // Only spaces are skipped; a tab, and blanks at the end, stay part of the value.
        while (v < out.text.size() && out.text[v] == ' ')
            v++;
        out.value = out.text.substr(v);
    }
    return true;
}

bool ph_parse_line(const std::string &line, ph_line &out)
{
    ph_line_view v;
    bool ok = ph_parse_view(line, v);
    // The views point into line, so each part is copied out here. This happens after a failed
    // parse too, which leaves nothing in out from an earlier line.
    out.code = v.code;
    out.continuation = v.continuation;
    out.index = v.index;
    out.text.assign(v.text);
    out.field.assign(v.field);
    out.value.assign(v.value);
    return ok;
}

bool ph_reply_lines::add(std::string_view line, ph_line_view &parsed)
{
    // Offsets are kept in 32 bits. The line's own size is tested before the subtraction, which
    // therefore cannot wrap, and the text is never longer than the line. The views in parsed point
    // into the caller's line, not into this object's buffer.
    if (!ph_parse_view(line, parsed) || line.size() > UINT32_MAX ||
        text_.size() > UINT32_MAX - line.size())
        return false;
    entry e;
    e.code = parsed.code;
    e.index = parsed.index;
    e.continuation = parsed.continuation;
    // Must be read before the append below, while the buffer's size is still this text's start.
    // For the text " name: Bo" the field is at offset 1 with length 4 and the value at offset 7
    // with length 2.
    e.text_at = (uint32_t)text_.size();
    e.text_len = (uint32_t)parsed.text.size();
    // Offsets within the text; a part that is empty may point anywhere, so say 0.
    e.field_off = parsed.field.empty() ? 0 : (uint32_t)(parsed.field.data() - parsed.text.data());
    e.field_len = (uint32_t)parsed.field.size();
    // An empty value is put at the end of the text, the highest start that substr takes without
    // throwing.
    e.value_off =
        parsed.value.empty() ? e.text_len : (uint32_t)(parsed.value.data() - parsed.text.data());
    e.value_len = (uint32_t)parsed.value.size();
    text_.append(parsed.text);
    lines_.push_back(e);
    return true;
}

ph_line_view ph_reply_lines::at(size_t i) const
{
    // The caller keeps i below size(). The views point into the shared buffer, so they may dangle
    // once a later add() makes it grow.
    const entry &e = lines_[i];
    ph_line_view v;
    v.code = e.code;
    v.index = e.index;
    v.continuation = e.continuation;
    v.text = std::string_view(text_).substr(e.text_at, e.text_len);
    v.field = v.text.substr(e.field_off, e.field_len);
    v.value = v.text.substr(e.value_off, e.value_len);
    return v;
}

std::vector<ph_line> ph_reply_lines::to_lines() const
{
    std::vector<ph_line> out(lines_.size());
    for (size_t i = 0; i < lines_.size(); i++) {
        ph_line_view v = at(i);
        out[i].code = v.code;
        out[i].continuation = v.continuation;
        out[i].index = v.index;
        out[i].text.assign(v.text);
        out[i].field.assign(v.field);
        out[i].value.assign(v.value);
    }
    return out;
}

std::string ph_quote_term(const std::string &term)
{
    if (term.find_first_of(" \t") == std::string::npos)
        return term;
    std::string out;
    std::string value = term;
    // For name=Alice Example the "=" is at 4 and the first blank at 10, so name= stays outside and
    // the rest is quoted.
    size_t eq = term.find('=');
    // Only a field name before "=" stays outside the quotes; "a b=c" is a search text.
    if (eq != std::string::npos && term.find_first_of(" \t") > eq) {
        out = term.substr(0, eq + 1);
        value = term.substr(eq + 1);
    }
    out += '"';
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string ph_build_query(const std::vector<std::string> &terms, const std::string &fields)
{
    std::string q = "QUERY";
    for (const std::string &t : terms) {
        q += ' ';
        q += ph_quote_term(t);
    }
    if (!fields.empty()) {
        std::string list;
        std::string word;
        // Runs one step past the end with a made-up comma, which flushes the last word. "name,
        // email" gives " RETURN name email"; the empty word between comma and space is dropped.
        for (size_t i = 0; i <= fields.size(); i++) {
            char c = i < fields.size() ? fields[i] : ',';
            if (c == ',' || c == ' ' || c == '\t') {
                if (!word.empty())
                    list += " " + word;
                word.clear();
            } else {
                word += c;
            }
        }
        if (!list.empty())
            q += " RETURN" + list;
    }
    return q;
}

namespace {

ph_line_view view_of(const ph_line &l)
{
    // The views borrow from l, which must outlive them; ph_format_blocks passes elements of the
    // caller's vector.
    ph_line_view v;
    v.code = l.code;
    v.continuation = l.continuation;
    v.index = l.index;
    v.text = l.text;
    v.field = l.field;
    v.value = l.value;
    return v;
}

// One pass for the width, one to write; the output is reserved once.
template <typename At> std::string format_blocks(size_t count, const At &at, bool blank_between)
{
    size_t width = 0, total = 0;
    for (size_t i = 0; i < count; i++) {
        ph_line_view l = at(i);
        if (!l.continuation)
            continue;
        if (l.field.size() > width)
            width = l.field.size();
        // A row takes the width, two separator bytes, the value and a line feed. Counting 4 here
        // leaves three bytes over per row, more than the one blank line that may come before it.
        total += l.value.size() + 4;
    }
    std::string out;
    out.reserve(total + (width + 2) * count);
    bool first = true;
    int index = 0;
    std::string_view last_field;
    for (size_t i = 0; i < count; i++) {
        ph_line_view l = at(i);
        if (!l.continuation)
            continue;
        if (first || l.index != index) {
            // No blank line goes before the first block.
            if (!first && blank_between)
                out += '\n';
            index = l.index;
            // Forgotten at each new block, so a block that begins with the field the last one
            // ended with still shows its name.
            last_field = std::string_view();
        }
        first = false;
        // A repeated name becomes empty and is padded to the full width, so the value stands right
        // below the one before. The view in last_field stays valid across rounds because it points
        // into the caller's lines, not into l.
        std::string_view name = l.field == last_field ? std::string_view() : l.field;
        out.append(width - name.size(), ' ');
        out += name;
        out += name.empty() ? "  " : ": ";
        out += l.value;
        out += '\n';
        last_field = l.field;
    }
    return out;
}

} // namespace

std::string ph_format_blocks(const std::vector<ph_line> &lines, bool blank_between)
{
    return format_blocks(
        lines.size(), [&](size_t i) { return view_of(lines[i]); }, blank_between);
}

std::string ph_format_blocks(const ph_reply_lines &lines, bool blank_between)
{
    return format_blocks(
        lines.size(), [&](size_t i) { return lines.at(i); }, blank_between);
}

void ph_make_printable(std::string &text)
{
    // A store for every byte, so that the loop runs over whole vectors.
    for (char &c : text) {
        // Unsigned, so that the bytes of UTF-8 sequences, 0x80 and up, are not taken for negative
        // numbers below 0x20.
        unsigned char b = (unsigned char)c;
        c = (b < 0x20 && b != '\t' && b != '\n') || b == 0x7F ? '?' : c;
    }
}

std::string ph_printable(const std::string &text)
{
    std::string out = text;
    ph_make_printable(out);
    return out;
}
