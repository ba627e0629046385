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
