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
