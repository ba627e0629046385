// Small text helpers shared by the tools.
#pragma once

#include <string>

// The text without the blanks and tabs at either end.
inline std::string trim_blanks(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        b++;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        e--;
    return s.substr(b, e - b);
}

// A byte that acts on a terminal rather than showing: below 0x20 but tab, and 0x7F.
inline bool is_control_byte(char c)
{
    unsigned char b = (unsigned char)c;
    return (b < 0x20 && b != '\t') || b == 0x7F;
}

// Whether the text holds such a byte.
inline bool has_control_bytes(const std::string &s)
{
    for (char c : s)
        if (is_control_byte(c))
            return true;
    return false;
}

// A CSV field as RFC 4180 writes it: quoted (quotes doubled) when it holds a comma, a quote or a
// line break, or starts or ends with a blank (which a reader would trim).
inline void csv_append_field(std::string &out, const std::string &t)
{
    bool quote = t.find_first_of(",\"\r\n") != std::string::npos ||
                 (!t.empty() && (t.front() == ' ' || t.back() == ' '));
    if (!quote) {
        out += t;
        return;
    }
    out += '"';
    for (char c : t) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}
