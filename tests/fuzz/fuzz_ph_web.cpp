// ph-web's query check and its reply conversion: the first input line is a query, the second
// the fields to return, the rest reply lines. A query that passes must be one line of at most
// 384 bytes; the JSON made from any reply must be well-formed UTF-8 JSON, and the page must
// hold no markup that came from the reply.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ph_web_core.h"

namespace {

struct json_reader {
    const std::string &s;
    size_t p = 0;
    bool ws()
    {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\n'))
            p++;
        return true;
    }
    bool str()
    {
        if (s[p] != '"')
            return false;
        for (p++; p < s.size(); p++) {
            unsigned char c = (unsigned char)s[p];
            if (c == '"') {
                p++;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                p++;
                if (p >= s.size() || !strchr("\"\\/bfnrtu", s[p]))
                    return false;
            }
        }
        return false;
    }
    bool value(int depth)
    {
        if (depth > 8 || !ws() || p >= s.size())
            return false;
        char c = s[p];
        if (c == '"')
            return str();
        if (c == '{' || c == '[') {
            char close = c == '{' ? '}' : ']';
            p++;
            ws();
            if (p < s.size() && s[p] == close) {
                p++;
                return true;
            }
            for (;;) {
                if (c == '{') {
                    if (!ws() || p >= s.size() || !str() || !ws() || p >= s.size() || s[p++] != ':')
                        return false;
                }
                if (!value(depth + 1) || !ws() || p >= s.size())
                    return false;
                if (s[p] == close) {
                    p++;
                    return true;
                }
                if (s[p++] != ',')
                    return false;
            }
        }
        if (s.compare(p, 4, "true") == 0) {
            p += 4;
            return true;
        }
        size_t start = p;
        while (p < s.size() && ((s[p] >= '0' && s[p] <= '9') || s[p] == '-'))
            p++;
        return p > start;
    }
};

void check_json(const std::string &body)
{
    json_reader r{body};
    if (!r.value(0) || !r.ws() || r.p != body.size() || web_clean_utf8(body) != body)
        abort();
}

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c + 32);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::string q = lines[0], fields = lines.size() > 1 ? lines[1] : std::string();

    std::string command, error;
    if (web_check_query(q, fields, command, error)) {
        if (command.size() > web_line_max || command.compare(0, 6, "QUERY ") != 0)
            abort();
        for (unsigned char c : command)
            if (c < 0x20 || c == 0x7F)
                abort();
    } else if (error.empty()) {
        abort();
    }

    web_exchange x;
    x.outcome = web_outcome::answered;
    x.replies.emplace_back();
    for (size_t i = 2; i < lines.size(); i++) {
        ph_line l;
        if (ph_parse_line(lines[i], l)) {
            if (ph_is_final(l))
                x.replies[0].final_line = l;
            else
                x.replies[0].lines.push_back(l);
        }
    }
    if (x.replies[0].final_line.code == 0)
        x.replies[0].final_line.code = 200;
    x.truncated = size % 2;
    check_json(web_query_json(x).body);
    check_json(web_fields_json(x).body);
    check_json(web_error_json(502, q).body);

    web_page p;
    p.q = q;
    p.site = fields;
    p.searched = true;
    p.matches = web_collect_matches(x.replies[0].lines);
    for (const web_field &f : web_collect_fields(x.replies[0].lines))
        p.choices.push_back(f.name);
    std::string page = lower(web_render_page(p));
    // The page's own script file (search as you type) is the one script it may name; nothing
    // that came from the input may add another, or an image.
    const std::string own_script = "<script src=\"search.js\" defer></script>";
    size_t own = page.find(own_script);
    if (own != std::string::npos)
        page.erase(own, own_script.size());
    if (page.find("<script") != std::string::npos || page.find("<img") != std::string::npos ||
        web_clean_utf8(page) != page)
        abort();
    return 0;
}
