#include "ph_reply.h"
#include "text_blanks.h"

namespace {

bool parse_number(const std::string &s, size_t &pos, int &out)
{
    size_t start = pos;
    long v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 9)
        v = v * 10 + (s[pos++] - '0');
    if (pos == start)
        return false;
    out = (int)v;
    return true;
}

} // namespace

bool ph_parse_line(const std::string &line, ph_line &out)
{
    out = ph_line();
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
        int index;
        if (parse_number(line, p, index) && p < line.size() && line[p] == ':') {
            out.index = index;
            pos = p + 1;
        }
    }
    out.text = line.substr(pos);
    size_t colon = out.text.find(':');
    if (colon == std::string::npos) {
        out.value = trim_blanks(out.text);
    } else {
        out.field = trim_blanks(out.text.substr(0, colon));
        size_t v = colon + 1;
        while (v < out.text.size() && out.text[v] == ' ')
            v++;
        out.value = out.text.substr(v);
    }
    return true;
}

std::string ph_quote_term(const std::string &term)
{
    if (term.find_first_of(" \t") == std::string::npos)
        return term;
    std::string out;
    std::string value = term;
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

std::string ph_format_blocks(const std::vector<ph_line> &lines, bool blank_between)
{
    size_t width = 0;
    for (const ph_line &l : lines)
        if (l.continuation && l.field.size() > width)
            width = l.field.size();
    std::string out;
    bool first = true;
    int index = 0;
    std::string last_field;
    for (const ph_line &l : lines) {
        if (!l.continuation)
            continue;
        if (first || l.index != index) {
            if (!first && blank_between)
                out += '\n';
            index = l.index;
            last_field.clear();
        }
        first = false;
        std::string name = l.field == last_field ? std::string() : l.field;
        out.append(width - name.size(), ' ');
        out += name;
        out += name.empty() && l.field.empty() ? "  " : (name.empty() ? "  " : ": ");
        out += l.value;
        out += '\n';
        last_field = l.field;
    }
    return out;
}

std::string ph_printable(const std::string &text)
{
    std::string out = text;
    for (char &c : out) {
        unsigned char b = (unsigned char)c;
        if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F)
            c = '?';
    }
    return out;
}
