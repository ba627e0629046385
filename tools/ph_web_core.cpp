/*
 * Checks what is typed into the web form and makes a PH query of it, then turns the server's
 * replies into JSON, HTML pages and vCards. Reply lines are first gathered into matches or field
 * descriptions, and the writers work from those. Text for HTML, JSON and vCards is cleaned to
 * well-formed UTF-8 before it is escaped, so each escaper can go byte by byte. The script, icon
 * and stylesheet rely on element ids, class names and addresses that the page functions write. The
 * leases at the end share one atomic count of the memory held by all exchanges.
 */
#include "ph_web_core.h"

#include <string.h>

#include <atomic>

namespace {

// Tab and line feed count as control bytes here; a caller that allows them has to except them
// itself, as web_clean_utf8 does. The unsigned parameter keeps bytes from 0x80 up out of the first
// test.
bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

bool equal_nocase(const std::string &a, const char *b)
{
    // Lengths are compared first, which keeps both indexes in bounds below. Only ASCII letters are
    // folded, so the result does not depend on the locale.
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = (char)(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = (char)(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// The length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8_length(const std::string &s, size_t i)
{
    unsigned char c = (unsigned char)s[i];
    size_t n;
    unsigned cp;
    if (c < 0x80)
        return 1;
    // C0 and C1 could only begin overlong forms and F5 and up would pass U+10FFFF. These, and a
    // continuation byte standing alone, end in the last branch.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is not well formed, and reading on would leave
    // the string.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; k++) {
        unsigned char d = (unsigned char)s[i + k];
        if ((d & 0xC0) != 0x80)
            return 0;
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// U+FFFD in UTF-8. It is well formed itself, so cleaning a text twice gives the same as cleaning
// it once.
const char replacement[] = "\xEF\xBF\xBD";

bool valid_field_name_char(char c)
{
    // Comma and space are left out because they separate names; web_check_query allows them on its
    // own.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

std::string label_of(const std::string &field)
{
    // The label is cleaned but not escaped, so whoever puts it into a page must escape it. Only a
    // first letter from a to z is raised: "email" becomes "Email".
    std::string l = web_clean_utf8(field);
    if (!l.empty() && l[0] >= 'a' && l[0] <= 'z')
        l[0] = (char)(l[0] - 32);
    return l;
}

// Field names of the matches, in the offered order first, then any others as they came; only
// those that some match has a text for.
std::vector<std::string> columns_of(const web_page &p)
{
    // Starts from the offered names, so their order and spelling win. A match's "Email" adds no
    // second column when "email" is already there.
    std::vector<std::string> order = p.choices;
    for (const web_match &m : p.matches)
        for (const auto &f : m.fields) {
            bool known = false;
            for (const std::string &o : order)
                known = known || equal_nocase(o, f.first.c_str());
            if (!known)
                order.push_back(f.first);
        }
    std::vector<std::string> out;
    for (const std::string &name : order) {
        bool used = false;
        for (const web_match &m : p.matches) {
            const std::string *v = m.find(name);
            // A field that is present but empty in every match gets no column.
            used = used || (v && !v->empty());
        }
        if (used)
            out.push_back(name);
    }
    return out;
}

// HTML text with its line feeds as line breaks.
std::string html_lines(const std::string &s)
{
    // Escaped before the breaks go in; the other way round the tags themselves would be escaped
    // and shown as text.
    std::string e = web_html_escape(s), out;
    for (char c : e) {
        if (c == '\n')
            out += "<br>";
        else
            out += c;
    }
    return out;
}

std::string cell(const std::string &name, const std::string &value)
{
    // Nothing at all for an empty value: the stylesheet hides such cells on narrow screens through
    // td:empty, which needs a cell without content.
    if (value.empty())
        return std::string();
    if (equal_nocase(name, "email")) {
        // Two layers, in this order: encoded for the address, then escaped for the attribute. The
        // visible text is escaped separately.
        return "<a href=\"mailto:" + web_html_escape(web_url_encode(value)) + "\">" +
               html_lines(value) + "</a>";
    }
    if (equal_nocase(name, "phone")) {
        std::string tel = web_tel_target(value);
        // A value with too few digits to dial falls through to plain text.
        if (!tel.empty())
            return "<a href=\"tel:" + web_html_escape(tel) + "\">" + html_lines(value) + "</a>";
    }
    return html_lines(value);
}

} // namespace

std::vector<std::string> web_split_terms(const std::string &q)
{
    // A small state machine: quoted says whether blanks separate, in_term whether a term has
    // begun. Quotes may open in the middle of a term and are removed, so name="Alice Example" bo
    // gives the two terms name=Alice Example and bo. ph_quote_term puts quotes back when the query
    // is built.
    std::vector<std::string> terms;
    std::string term;
    bool in_term = false, quoted = false;
    for (size_t i = 0; i < q.size(); i++) {
        char c = q[i];
        if (quoted) {
            // Inside quotes a backslash takes the next character as it stands, which is how a
            // quote gets into a term. Outside quotes it is an ordinary character.
            if (c == '\\' && i + 1 < q.size())
                term += q[++i];
            else if (c == '"')
                quoted = false;
            else
                term += c;
        } else if (c == ' ' || c == '\t') {
            if (in_term)
                terms.push_back(term);
            term.clear();
            in_term = false;
        } else {
            // Set before the quote is looked at, so that "" counts as a term, though an empty one.
            in_term = true;
            if (c == '"')
                quoted = true;
            else
                term += c;
        }
    }
    // The last term has no blank after it. A quote that was never closed runs to the end, and its
    // term is kept.
    if (in_term)
        terms.push_back(term);
    return terms;
}

bool web_check_query(const std::string &q, const std::string &fields, std::string &command,
                     std::string &error)
{
    // PH commands end at a line break, so one inside the query would split it into two commands.
    // Tabs are turned away by the same test.
    for (unsigned char c : q + fields)
        if (is_control(c)) {
            error = "The query must not hold control characters such as a line break.";
            return false;
        }
    // Tested before the splitting to bound the work; the finished command is measured again below.
    if (q.size() > web_line_max) {
        error = "The query is longer than " + std::to_string(web_line_max) + " bytes.";
        return false;
    }
    for (char c : fields)
        if (!valid_field_name_char(c) && c != ',' && c != ' ') {
            error = "The fields to return must be field names separated by commas.";
            return false;
        }
    // Empty terms are dropped before the first one is examined. Otherwise "" in front of the word
    // return would move it to second place, past the check below.
    std::vector<std::string> terms;
    for (const std::string &t : web_split_terms(q))
        if (!t.empty())
            terms.push_back(t);
    if (terms.empty()) {
        error = "Empty search not permitted.";
        return false;
    }
    // A PH server takes the word "return" as the start of the fields to return, and a query
    // without a search term before it as one for every record. That is the protocol, and PH
    // clients keep it; through the web it would hand out the whole book.
    if (equal_nocase(terms[0], "return")) {
        error = "Give at least one search term before \"return\": a name, or FIELD=TEXT.";
        return false;
    }
    // Only the first term is compared with "return". A later one passes, so with no fields chosen,
    // alice return email becomes QUERY alice return email.
    command = ph_build_query(terms, fields);
    // The command can be longer than q, since quotes, backslashes and the RETURN list are added.
    // By now command has been written, so it means something only when the result is true.
    if (command.size() > web_line_max) {
        error = "The query is too long together with the fields to return.";
        return false;
    }
    return true;
}

const std::string *web_match::find(const std::string &name) const
{
    // The first field whose name fits, whatever its case, or null when there is none. The pointer
    // leads into this match and lasts only as long as its fields are left alone.
    for (const auto &f : fields)
        if (equal_nocase(f.first, name.c_str()))
            return &f.second;
    return nullptr;
}

std::vector<web_match> web_collect_matches(const std::vector<ph_line> &lines)
{
    std::vector<web_match> out;
    int index = 0;
    std::string last_field;
    for (const ph_line &l : lines) {
        // Only continuation lines with a 2xx code carry match data.
        if (!l.continuation || l.code < 200 || l.code >= 300)
            continue;
        // The test for an empty list is needed because the first index may be 0, the starting
        // value; without it back() below would be called on an empty vector. Only a change from
        // the line before opens a match, so an index that comes back later opens another one.
        if (out.empty() || l.index != index) {
            out.emplace_back();
            index = l.index;
            last_field.clear();
        }
        web_match &m = out.back();
        // A line without a field name continues the field before it: "address: Room 1" followed by
        // "Floor 2" gives the address "Room 1\nFloor 2".
        std::string name = l.field.empty() ? last_field : l.field;
        if (name.empty())
            continue; // a text with no field before it has nowhere to go
        last_field = name;
        bool joined = false;
        for (auto &f : m.fields)
            if (f.first == name) {
                // The whole match is searched, so lines of one field are joined even when other
                // fields stand between them. Names are compared exactly here, which leaves each
                // spelling at most once in a match.
                f.second += "\n" + l.value;
                joined = true;
            }
        if (!joined)
            m.fields.emplace_back(name, l.value);
    }
    return out;
}

std::vector<web_field> web_collect_fields(const std::vector<ph_line> &lines)
{
    std::vector<web_field> out;
    int index = 0;
    for (const ph_line &l : lines) {
        if (!l.continuation || l.code < 200 || l.code >= 300 || l.field.empty())
            continue;
        // The name is compared as well as the index. When a server leaves the index out, every
        // line has index 0 and only the name tells the fields apart.
        if (out.empty() || l.index != index || out.back().name != l.field) {
            out.emplace_back();
            out.back().name = l.field;
            index = l.index;
        }
        web_field &f = out.back();
        const std::string &v = l.value;
        // A value such as "max 64 Indexed Lookup" gives max 64 and the flags Indexed and Lookup.
        // Anything else, "max " without a digit after it included, is description.
        if (v.compare(0, 4, "max ") == 0 && v.size() > 4 && v[4] >= '0' && v[4] <= '9') {
            size_t p = 4;
            long max = 0;
            // No digit is taken once max has reached 100000000, so it ends at 999999999 at most
            // and fits the int below.
            while (p < v.size() && v[p] >= '0' && v[p] <= '9' && max < 100000000)
                max = max * 10 + (v[p++] - '0');
            f.max = (int)max;
            std::vector<std::string> words = web_split_terms(v.substr(p));
            f.flags = words;
        } else {
            // Several description lines are joined with line feeds, with none before the first.
            f.description += (f.description.empty() ? "" : "\n") + v;
        }
    }
    return out;
}

std::string web_site_name(const std::vector<ph_line> &lines)
{
    // The keys are the outer loop, so their order decides and not that of the lines: a "sitename"
    // further down wins over a "name" at the top. Empty values are passed over.
    for (const char *key : {"sitename", "name", "site", "organization"})
        for (const ph_line &l : lines)
            if (l.continuation && equal_nocase(l.field, key) && !l.value.empty())
                return l.value;
    return std::string();
}

std::string web_clean_utf8(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        size_t n = utf8_length(s, i);
        // One bad byte is replaced at a time, and reading resumes at the next, so a good sequence
        // right after a broken one survives. A three-byte sequence that lost its last byte gives
        // two replacement characters. The length is tested first; n is at least 1 in the other
        // branch, so the loop moves on.
        if (n == 0 || (is_control(c) && c != '\t' && c != '\n')) {
            out += replacement;
            i++;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

std::string web_html_escape(const std::string &s)
{
    std::string out;
    // Going byte by byte is enough, because all bytes of a multi-byte UTF-8 sequence are 0x80 or
    // above and match none of the cases. Both kinds of quote are escaped, so the result fits an
    // attribute value as well as element text.
    for (char c : web_clean_utf8(s)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string web_json_string(const std::string &s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    // Cleaned first, because JSON text has to be valid UTF-8. The surrounding quotes are part of
    // the result, so callers add none.
    for (char ch : web_clean_utf8(s)) {
        unsigned char c = (unsigned char)ch;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string web_url_encode(const std::string &s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Works on the raw bytes without cleaning them, so decoding gives back exactly what went in. A
    // space becomes %20 and a two-byte letter two escapes, such as %C3%A9. With "&", "=" and "%"
    // escaped, a value cannot run into the next parameter of an address.
    for (char ch : s) {
        unsigned char c = (unsigned char)ch;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '@') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string web_tel_target(const std::string &phone)
{
    // Keeps digits and a leading "+", skips the usual separators and stops at anything else. "+1
    // (555) 010-0199 x12" gives "+15550100199", since the x ends the number.
    std::string out;
    int digits = 0;
    for (char c : phone) {
        if (c >= '0' && c <= '9') {
            out += c;
            digits++;
        } else if (c == '+' && out.empty()) {
            out += c;
        } else if (c == ' ' || c == '-' || c == '.' || c == '(' || c == ')' || c == '/') {
            continue;
        } else {
            break;
        }
    }
    // Fewer than three digits give an empty string, which cell() takes to mean no link.
    return digits >= 3 ? out : std::string();
}

int web_status(const web_exchange &x, size_t reply)
{
    // The outcome is looked at before the replies, which may be missing or incomplete when the
    // exchange failed.
    if (x.outcome == web_outcome::timed_out)
        return 504;
    if (x.outcome == web_outcome::busy)
        return 503;
    if (x.outcome != web_outcome::answered || reply >= x.replies.size())
        return 502;
    int code = x.replies[reply].final_line.code;
    // A 508 is an answer, not a failure: failed_answer writes it with an empty list of matches, so
    // it goes out as 200. A 501 becomes 400; other codes from 300 up become 502.
    if (code < 300 || code == 508)
        return 200;
    if (code == 501)
        return 400;
    return 502;
}

web_answer web_error_json(int status, const std::string &text)
{
    // The text is escaped here, so callers pass it raw. The HTTP status is repeated as the code in
    // the body.
    return {status, "{\"error\":{\"code\":" + std::to_string(status) +
                        ",\"text\":" + web_json_string(text) + "}}\n"};
}

std::string web_public_error(const web_exchange &x, const web_texts &texts)
{
    if (x.outcome == web_outcome::answered)
        return std::string();
    // x.error is not used here: it can name the server's host and port. The visitor gets the
    // public wording when there is one, else the general text.
    return x.public_error.empty() ? texts.unavailable : x.public_error;
}

std::string web_unknown_fields(const std::vector<std::string> &asked,
                               const std::vector<web_field> &known)
{
    std::string out;
    // Without a list of known fields there is nothing to compare with, and every name would be
    // reported.
    if (known.empty())
        return out;
    for (const std::string &a : asked) {
        // "all" passes without being a field, but only in lower case, while field names are
        // compared without regard to case.
        bool found = a == "all";
        for (const web_field &k : known)
            found = found || equal_nocase(a, k.name.c_str());
        // Gives a list such as 'foo', 'bar' with the names as they were asked for. It is not
        // escaped, so that is left to whoever shows it.
        if (!found)
            out += (out.empty() ? "'" : ", '") + a + "'";
    }
    return out;
}

namespace {

// The answer for an exchange whose reply at index did not end in a 2xx reply.
bool failed_answer(const web_exchange &x, size_t index, web_answer &a)
{
    // True means that a holds the complete answer. False means that only the status is set and
    // that the reply at index exists with a final code below 300, so the caller may read its
    // lines.
    a.status = web_status(x, index);
    if (x.outcome != web_outcome::answered || x.replies.size() <= index) {
        // Default texts are used, so wording set through web_set_text does not reach JSON errors.
        a = web_error_json(a.status, web_public_error(x, web_texts()));
        return true;
    }
    const ph_line &f = x.replies[index].final_line;
    if (f.code < 300)
        return false;
    // A 508 also gets an empty "matches", so a client that reads the list finds one. A 501 gives
    // HTTP status 400 with code 501 in the body.
    a.body = std::string("{") + (f.code == 508 ? "\"matches\":[]," : "") +
             "\"error\":{\"code\":" + std::to_string(f.code) +
             ",\"text\":" + web_json_string(f.text) + "}}\n";
    return true;
}

std::string with_number(std::string text, size_t n)
{
    // Replaces the first "{n}", three characters long; a text without it comes back unchanged.
    // With "{n} matches" and 12 the result is "12 matches".
    size_t at = text.find("{n}");
    if (at != std::string::npos)
        text.replace(at, 3, std::to_string(n));
    return text;
}

} // namespace

bool web_set_text(web_texts &t, const std::string &key, const std::string &value)
{
    // members and names are matched by position, so a new text must be added to both at the same
    // place. The loop counts by names, and a shorter members would be read past its end.
    std::string web_texts::*const members[] = {
        &web_texts::lang,           &web_texts::directory,   &web_texts::site_directory,
        &web_texts::search_label,   &web_texts::placeholder, &web_texts::search_button,
        &web_texts::fields_to_show, &web_texts::none_ticked, &web_texts::one_match,
        &web_texts::matches,        &web_texts::more,        &web_texts::no_matches,
        &web_texts::unavailable,    &web_texts::help};
    const char *const names[] = {"lang",        "directory",     "site-directory", "search-label",
                                 "placeholder", "search-button", "fields-to-show", "none-ticked",
                                 "one-match",   "matches",       "more",           "no-matches",
                                 "unavailable", "help"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
        if (key == names[i]) {
            t.*members[i] = value;
            return true;
        }
    return false;
}

web_answer web_query_json(const web_exchange &x, size_t reply)
{
    web_answer a;
    // Must come first: only after it returns false is x.replies[reply] known to exist.
    if (failed_answer(x, reply, a))
        return a;
    std::string body = "{\"matches\":[";
    bool first = true;
    // web_collect_matches has joined lines with the same field name, so no key comes twice in one
    // object. A single match gives {"matches":[{"name":"Alice"}]}.
    for (const web_match &m : web_collect_matches(x.replies[reply].lines)) {
        body += first ? "{" : ",{";
        first = false;
        bool first_field = true;
        for (const auto &f : m.fields) {
            if (!first_field)
                body += ',';
            body += web_json_string(f.first);
            body += ':';
            body += web_json_string(f.second);
            first_field = false;
        }
        body += "}";
    }
    body += "]";
    // The key is written only when the reply was cut, so its absence means that the list is whole.
    if (x.truncated)
        body += ",\"truncated\":true";
    a.body = body + "}\n";
    return a;
}

web_answer web_fields_json(const web_exchange &x)
{
    web_answer a;
    // Reads the first reply of the exchange, so the command that asks for the fields has to be
    // sent first.
    if (failed_answer(x, 0, a))
        return a;
    std::string body = "{\"fields\":[";
    bool first = true;
    for (const web_field &f : web_collect_fields(x.replies[0].lines)) {
        body += first ? "{" : ",{";
        first = false;
        body += "\"name\":" + web_json_string(f.name) + ",\"max\":" + std::to_string(f.max) +
                ",\"flags\":[";
        for (size_t i = 0; i < f.flags.size(); i++) {
            if (i)
                body += ',';
            body += web_json_string(f.flags[i]);
        }
        body += "],\"description\":" + web_json_string(f.description) + "}";
    }
    a.body = body + "]}\n";
    return a;
}

namespace {

// The directory's title, escaped: the site's name in the text for it, or the plain one.
std::string title_of(const std::string &site_name, const web_texts &t)
{
    std::string site = web_html_escape(site_name);
    std::string title = web_html_escape(t.directory);
    if (!site.empty()) {
        // The text and the site name are escaped separately, and escaping leaves braces alone, so
        // "{site}" is still found. The result is finished HTML and must not be escaped again.
        title = web_html_escape(t.site_directory);
        size_t at = title.find("{site}");
        if (at != std::string::npos)
            title.replace(at, 6, site);
    }
    return title;
}

// Everything before the page's own content: the head, the heading, the opening of main.
// before_title is escaped HTML that leads the window's title.
std::string page_start(const std::string &title, const std::string &before_title,
                       const web_texts &t)
{
    // title is put in as it stands, in element text and in an attribute, so it must arrive
    // escaped. The addresses are relative, so a page has to be served from the same directory as
    // style.css, search.js and the icon.
    return "<!DOCTYPE html>\n<html lang=\"" + web_html_escape(t.lang) +
           "\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" +
           before_title + title +
           "</title>\n<link rel=\"stylesheet\" href=\"style.css\">\n"
           "<script src=\"search.js\" defer></script>\n"
           "<link rel=\"icon\" href=\"favicon.svg\" type=\"image/svg+xml\">\n"
           "<link rel=\"search\" href=\"opensearch.xml\" "
           "type=\"application/opensearchdescription+xml\" title=\"" +
           title +
           "\">\n</head>\n<body>\n"
           "<header><h1><a href=\"./\">" +
           title + "</a></h1></header>\n<main>\n";
}

} // namespace

std::string web_render_person(const web_match &m, const std::string &site, const web_texts &t)
{
    const std::string *name = m.find("name");
    // A match without a name still gives a page, with an empty heading.
    std::string shown = name ? *name : std::string();
    std::string h = page_start(title_of(site, t), web_html_escape(shown) + " – ", t);
    h += "<article class=\"person\">\n<h2>" + html_lines(shown) + "</h2>\n<dl>\n";
    for (const auto &f : m.fields) {
        if (f.second.empty())
            continue;
        h += "<dt>" + web_html_escape(label_of(f.first)) + "</dt><dd>" + cell(f.first, f.second) +
             "</dd>\n";
    }
    // web_person_link begins with "person", six letters, so substr(6) leaves "?name=..." to go
    // behind "person.vcf". An empty link is tested first, because substr(6) on it would throw.
    std::string link = web_person_link(m);
    h += "</dl>\n<p class=\"actions\"><a href=\"" +
         web_html_escape(link.empty() ? "./" : "person.vcf" + link.substr(6)) +
         "\" download>vCard</a> · <a href=\"./\">" + web_html_escape(t.search_button) +
         "</a></p>\n</article>\n</main>\n</body>\n</html>\n";
    return h;
}

std::string web_render_page(const web_page &p)
{
    // Used when the page brings no texts of its own; static, so that the reference below stays
    // valid and it is built once.
    static const web_texts english;
    const web_texts &t = p.texts ? *p.texts : english;
    std::string title = title_of(p.site, t);
    std::string h =
        page_start(title, p.searched && !p.q.empty() ? web_html_escape(p.q) + " – " : "", t);

    // The form sends GET ./?q=...&return=...: a bookmarkable address, and Enter submits it.
    h += "<form class=\"search\" method=\"get\" action=\"./\" role=\"search\">\n"
         "<label for=\"q\">" +
         web_html_escape(t.search_label) +
         "</label>\n<div class=\"bar\">"
         "<input id=\"q\" name=\"q\" type=\"search\" maxlength=\"384\" autocomplete=\"off\" "
         "placeholder=\"" +
         web_html_escape(t.placeholder) + "\" value=\"" + web_html_escape(p.q) + "\"" +
         (p.searched ? "" : " autofocus") + "><button type=\"submit\">" +
         web_html_escape(t.search_button) + "</button></div>\n";
    if (!p.choices.empty()) {
        // The list is open when a field was chosen, so the ticks that shaped the result can be
        // seen.
        h += std::string("<details") + (p.chosen.empty() ? "" : " open") + "><summary>" +
             web_html_escape(t.fields_to_show) + "</summary>\n<fieldset>\n";
        for (const std::string &c : p.choices) {
            bool on = false;
            // Compared without regard to case, so a box stays ticked when the address spells its
            // field differently.
            for (const std::string &x : p.chosen)
                on = on || equal_nocase(x, c.c_str());
            std::string v = web_html_escape(c);
            h += "<label><input type=\"checkbox\" name=\"return\" value=\"" + v + "\"" +
                 (on ? " checked" : "") + "> " + web_html_escape(label_of(c)) + "</label>\n";
        }
        h += "</fieldset>\n<p class=\"hint\">" + web_html_escape(t.none_ticked) +
             "</p>\n</details>\n";
    }
    // The results stand in one element, which search.js replaces as the person types.
    h += "</form>\n<div id=\"results\">\n";
    // A message takes the place of the table, as an error or as a plain notice. Without a message
    // or a search the results element stays empty, but it has to be there for the script.
    if (!p.message.empty()) {
        h += std::string("<p class=\"") + (p.is_error ? "error" : "none") + "\" role=\"status\">" +
             html_lines(p.message) + "</p>\n";
    } else if (p.searched) {
        size_t n = p.matches.size();
        // The cut case is tested first, so a reply cut after a single match is not announced as
        // exactly one match.
        h += "<p class=\"count\" role=\"status\">" +
             web_html_escape(p.truncated ? with_number(t.more, n)
                             : n == 1    ? t.one_match
                                         : with_number(t.matches, n)) +
             "</p>\n";
        std::vector<std::string> cols = columns_of(p);
        // The wrapper scrolls a table wider than a middling screen instead of the whole page.
        h += "<div class=\"table-wrap\">\n<table class=\"results\">\n<thead><tr>";
        for (const std::string &c : cols)
            h += "<th scope=\"col\">" + web_html_escape(label_of(c)) + "</th>";
        h += "</tr></thead>\n<tbody>\n";
        for (const web_match &m : p.matches) {
            h += "<tr>";
            for (const std::string &c : cols) {
                const std::string *v = m.find(c);
                std::string shown = cell(c, v ? *v : std::string());
                // Only the name cell leads to the person's page. cell() makes links just for email
                // and phone, so this never puts one link inside another.
                std::string link = equal_nocase(c, "name") ? web_person_link(m) : std::string();
                if (!link.empty() && !shown.empty())
                    shown = "<a href=\"" + web_html_escape(link) + "\">" + shown + "</a>";
                // The stylesheet needs both attributes: data-label is the caption on narrow
                // screens, and classes such as f-name pick the column's look. Encoding keeps
                // spaces out, so a field "home page" makes the one class f-home%20page instead of
                // two.
                h += "<td data-label=\"" + web_html_escape(label_of(c)) + "\" class=\"f-" +
                     web_html_escape(web_url_encode(c)) + "\">" + shown + "</td>";
            }
            h += "</tr>\n";
        }
        h += "</tbody>\n</table>\n</div>\n";
        // Offered only when the caller set a link and there is a match to put in the file.
        if (!p.vcard_link.empty() && !p.matches.empty())
            h += "<p class=\"actions\"><a href=\"" + web_html_escape(p.vcard_link) +
                 "\" download>vCard</a></p>\n";
    }
    h += "</div>\n</main>\n<footer><p>" + web_html_escape(t.help) +
         "</p></footer>\n</body>\n</html>\n";
    return h;
}

std::string web_person_link(const web_match &m)
{
    const std::string *name = m.find("name");
    // Without a name there is no link; callers test for the empty string.
    if (!name || name->empty())
        return std::string();
    const std::string *email = m.find("email");
    std::string link = "person?name=" + web_url_encode(*name);
    // The email tells apart people with the same name. Without one the parameter is left out
    // entirely rather than sent empty.
    if (email && !email->empty())
        link += "&email=" + web_url_encode(*email);
    return link;
}

std::vector<std::string> web_person_terms(const std::string &name, const std::string &email)
{
    // Terms are left unquoted, the form ph_build_query takes: name=Alice Example is sent as
    // name="Alice Example".
    std::vector<std::string> terms = {"name=" + name};
    if (!email.empty())
        terms.push_back("email=" + email);
    return terms;
}

bool web_is_person(const web_match &m, const std::string &name, const std::string &email,
                   bool has_email)
{
    const std::string *n = m.find("name");
    const std::string *e = m.find("email");
    // Values must be equal byte for byte; only the field names are found without regard to case.
    // When has_email is set, a match without an email counts as having an empty one; otherwise
    // email is ignored.
    return n && *n == name && (!has_email || (e ? *e : std::string()) == email);
}

namespace {

// A vCard text value: backslash, comma, semicolon and line feed escaped.
std::string vcard_text(const std::string &s)
{
    std::string out;
    for (char c : web_clean_utf8(s)) {
        // These three have a meaning in vCard values, so "Smith; Co" becomes "Smith\; Co". A raw
        // line feed would end the content line and is written as a backslash and n.
        if (c == '\\' || c == ',' || c == ';')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

// One content line, folded so that no line passes 75 bytes and no UTF-8 sequence is split.
std::string vcard_line(const std::string &line)
{
    std::string out;
    size_t width = 0;
    for (size_t i = 0; i < line.size();) {
        size_t n = utf8_length(line, i);
        // A byte that is not UTF-8 counts as one, so that the loop moves on.
        if (!n)
            n = 1;
        if (width + n > 75) {
            // A line break followed by a space continues the line, and that space counts towards
            // the new width. 80 ASCII bytes become one line of 75 and one of a space and 5.
            out += "\r\n ";
            width = 1;
        }
        out.append(line, i, n);
        width += n;
        i += n;
    }
    return out + "\r\n";
}

} // namespace

std::string web_vcards(const std::vector<web_match> &matches)
{
    std::string out;
    for (const web_match &m : matches) {
        const std::string *name = m.find("name");
        // A match without a name gets no card, so there can be fewer cards than matches.
        if (!name || name->empty())
            continue;
        // A name joined from several lines is cut at its first line feed. Without one, find gives
        // npos and substr takes everything.
        std::string fn = name->substr(0, name->find('\n'));
        // The family name is taken to be the last word: a guess, which FN does not depend on.
        size_t last = fn.find_last_of(' ');
        // "Alice B Example" gives the family name Example and the given name "Alice B". A single
        // word is all family name.
        std::string family = last == std::string::npos ? fn : fn.substr(last + 1);
        std::string given = last == std::string::npos ? "" : fn.substr(0, last);
        out += "BEGIN:VCARD\r\nVERSION:4.0\r\n";
        out += vcard_line("FN:" + vcard_text(fn));
        // Each part is escaped on its own; the semicolons between the five parts of N have to stay
        // bare.
        out += vcard_line("N:" + vcard_text(family) + ";" + vcard_text(given) + ";;;");
        struct mapping {
            const char *field, *property;
        };
        static const mapping map[] = {{"email", "EMAIL"},
                                      {"phone", "TEL;TYPE=voice"},
                                      {"fax", "TEL;TYPE=fax"},
                                      {"department", "ORG"},
                                      {"other", "NOTE"}};
        for (const mapping &p : map) {
            const std::string *v = m.find(p.field);
            // Fields that are missing or empty write no line.
            if (v && !v->empty())
                out += vcard_line(std::string(p.property) + ":" + vcard_text(*v));
        }
        for (const char *f : {"address", "postal"}) {
            const std::string *v = m.find(f);
            // ADR has seven parts separated by semicolons, and the whole address goes into the
            // third, the street. Only "postal" begins with a p, which picks the type.
            if (v && !v->empty())
                out += vcard_line(std::string("ADR") + (f[0] == 'p' ? ";TYPE=postal" : "") + ":;;" +
                                  vcard_text(*v) + ";;;;");
        }
        out += "END:VCARD\r\n";
    }
    return out;
}

// Search as you type, for a page that is whole without it: after a pause in typing, the page
// for what the box holds is fetched from the same origin and its results put in place, and the
// address follows (one history entry for the typing, so Back leaves it; a bookmark is the
// search). No text is made into markup here: the nodes come parsed from the server's page.
const char web_script[] = R"js("use strict";
(function () {
  var form = document.querySelector("form.search");
  var box = document.getElementById("q");
  var results = document.getElementById("results");
  if (!form || !box || !results || !window.fetch || !window.DOMParser || !window.URLSearchParams)
    return;
  var timer = null, asked = 0, pushed = false;

  function address() {
    return "./?" + new URLSearchParams(new FormData(form)).toString();
  }

  function show(url, remember) {
    var mine = ++asked;
    fetch(url, { credentials: "same-origin", headers: { "Accept": "text/html" } })
      .then(function (answer) { return answer.text(); })
      .then(function (text) {
        if (mine !== asked)
          return; // a later search has been asked for
        var page = new DOMParser().parseFromString(text, "text/html");
        var fresh = page.getElementById("results");
        if (!fresh)
          return;
        var nodes = Array.prototype.map.call(fresh.childNodes, function (n) {
          return document.importNode(n, true);
        });
        results.replaceChildren.apply(results, nodes);
        document.title = page.title;
        if (remember) {
          if (pushed)
            history.replaceState({ live: true }, "", url);
          else
            history.pushState({ live: true }, "", url);
          pushed = true;
        }
      })
      .catch(function () { /* the form still searches on Enter */ });
  }

  function soon() {
    clearTimeout(timer);
    timer = setTimeout(function () {
      if (box.value.trim().length >= 2)
        show(address(), true);
    }, 300);
  }

  box.addEventListener("input", soon);
  form.addEventListener("change", function (e) {
    if (e.target !== box)
      soon();
  });
  window.addEventListener("popstate", function () {
    var q = new URLSearchParams(location.search).get("q") || "";
    box.value = q;
    pushed = false;
    show(location.href, false);
  });
})();
)js";

// page_start and web_opensearch both refer to it as favicon.svg. The blue is the stylesheet's
// light accent colour.
const char web_favicon[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">"
    "<rect width=\"16\" height=\"16\" rx=\"3\" fill=\"#1f5fbf\"/>"
    "<circle cx=\"8\" cy=\"6\" r=\"3\" fill=\"#fff\"/>"
    "<path d=\"M2.5 14c.8-3 3-4.5 5.5-4.5s4.7 1.5 5.5 4.5z\" fill=\"#fff\"/></svg>\n";

std::string web_opensearch(const std::string &site, const std::string &base, const web_texts &texts)
{
    // Built raw and escaped once when it is written out, unlike title_of, which returns finished
    // HTML.
    std::string title = texts.directory;
    if (!site.empty()) {
        title = texts.site_directory;
        size_t at = title.find("{site}");
        if (at != std::string::npos)
            title.replace(at, 6, site);
    }
    // ShortName holds at most 16 characters; the whole name goes in the description.
    std::string short_name = site.empty() ? texts.directory : site;
    size_t cut = 0, chars = 0;
    // Counts UTF-8 sequences rather than bytes, so no letter is cut in half: sixteen two-byte
    // letters put the cut at 32. A byte that is not UTF-8 counts as one character, which keeps the
    // loop moving.
    while (cut < short_name.size() && chars < 16) {
        size_t n = utf8_length(short_name, cut);
        cut += n ? n : 1;
        chars++;
    }
    short_name = short_name.substr(0, cut);
    // Paths are appended directly, so base must end in "/", as the result of web_base_from_host
    // does. "{searchTerms}" is left for the browser to fill in.
    std::string b = web_html_escape(base);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">\n"
           "<ShortName>" +
           web_html_escape(web_clean_utf8(short_name)) + "</ShortName>\n<Description>" +
           web_html_escape(web_clean_utf8(title)) +
           "</Description>\n<InputEncoding>UTF-8</InputEncoding>\n"
           "<Image width=\"16\" height=\"16\" type=\"image/svg+xml\">" +
           b + "favicon.svg</Image>\n<Url type=\"text/html\" method=\"get\" template=\"" + b +
           "?q={searchTerms}\"/>\n<Url type=\"application/json\" method=\"get\" template=\"" + b +
           "api/query?q={searchTerms}\"/>\n</OpenSearchDescription>\n";
}

std::string web_base_from_host(const std::string &host, bool https)
{
    bool good = !host.empty() && host.size() <= 255;
    for (char c : host)
        good =
            good && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-' || c == ':' || c == '[' || c == ']');
    return std::string(https ? "https://" : "http://") + (good ? host : "localhost") + "/";
}

// Class names and data-label have to agree with web_render_page and web_render_person. Up to 600
// pixels each row becomes a card: the table head is clipped out of sight, and each cell shows its
// caption from data-label.
const char web_stylesheet[] = R"css(:root {
  color-scheme: light dark;
  --fg: #1c2330; --muted: #5b6576; --bg: #f6f7f9; --card: #ffffff; --line: #dde1e8;
  --accent: #1f5fbf; --accent-fg: #ffffff; --error: #a4262c; --stripe: #f2f5fa;
}
@media (prefers-color-scheme: dark) {
  :root { --fg: #e6e9ef; --muted: #a3acbb; --bg: #14181f; --card: #1d232c; --line: #313946;
          --accent: #6ea8ff; --accent-fg: #0b1220; --error: #ff8a8f; --stripe: #222a35; }
}
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, "Liberation Sans", sans-serif;
       color: var(--fg); background: var(--bg); }
header, main, footer { max-width: 90rem; margin: 0 auto; padding: 0 1.25rem; }
header { padding-top: 1.5rem; }
h1 { font-size: 1.6rem; margin: 0 0 1rem; font-weight: 650; }
h1 a { color: inherit; text-decoration: none; }
.search { background: var(--card); border: 1px solid var(--line); border-radius: 10px; padding: 1rem 1.25rem; }
.search > label { display: block; font-weight: 600; margin-bottom: .4rem; }
.bar { display: flex; gap: .5rem; }
.bar input { flex: 1; min-width: 0; font: inherit; padding: .6rem .75rem; border: 1px solid var(--line);
             border-radius: 8px; background: var(--bg); color: var(--fg); }
.bar input:focus { outline: 2px solid var(--accent); outline-offset: 1px; }
/* Whatever takes the keyboard shows it: a ring apart from the control, so it shows on the
   accent-coloured button too. */
a:focus-visible, button:focus-visible, summary:focus-visible, input[type=checkbox]:focus-visible {
  outline: 2px solid var(--accent); outline-offset: 2px; border-radius: 2px; }
button { font: inherit; font-weight: 600; padding: .6rem 1.2rem; border: 0; border-radius: 8px;
         background: var(--accent); color: var(--accent-fg); cursor: pointer; }
details { margin-top: .75rem; color: var(--muted); }
summary { cursor: pointer; }
fieldset { border: 0; margin: .5rem 0 0; padding: 0; display: flex; flex-wrap: wrap; gap: .25rem 1.25rem; }
fieldset label { color: var(--fg); white-space: nowrap; }
.hint { font-size: .875rem; margin: .4rem 0 0; }
.count, .none, .error { margin: 1.25rem 0 .75rem; }
.count { color: var(--muted); }
.none { font-weight: 600; }
.error { color: var(--error); font-weight: 600; border-left: 4px solid var(--error); padding-left: .75rem; }
.table-wrap { overflow-x: auto; }
table { width: 100%; border-collapse: collapse; font-size: .95rem; background: var(--card); border: 1px solid var(--line);
        border-radius: 10px; overflow: hidden; }
th, td { text-align: left; padding: .55rem .8rem; vertical-align: top; border-bottom: 1px solid var(--line); }
th { font-size: .8rem; text-transform: uppercase; letter-spacing: .04em; color: var(--muted); background: var(--stripe); }
tbody tr:last-child td { border-bottom: 0; }
tbody tr:nth-child(even) { background: var(--stripe); }
td.f-name { font-weight: 600; }
td.f-phone, td.f-fax { white-space: nowrap; }
td.f-email { overflow-wrap: break-word; }
a { color: var(--accent); }
td a { text-decoration: none; }
td a:hover { text-decoration: underline; }
footer { color: var(--muted); font-size: .875rem; padding-top: 1.5rem; padding-bottom: 2rem; }
.person { background: var(--card); border: 1px solid var(--line); border-radius: 10px; margin-top: 1.25rem;
          padding: 1rem 1.25rem; }
.person h2 { margin: 0 0 .75rem; font-size: 1.3rem; }
.person dl { display: grid; grid-template-columns: max-content 1fr; gap: .3rem 1.25rem; margin: 0; }
.person dt { color: var(--muted); }
.person dd { margin: 0; }
.actions { margin: .75rem 0; }
kbd { font-family: ui-monospace, "Liberation Mono", monospace; font-size: .85em; background: var(--card);
      border: 1px solid var(--line); border-radius: 4px; padding: 0 .25rem; }
@media (max-width: 600px) {
  header, main, footer { padding: 0 .75rem; }
  header { padding-top: 1rem; }
  h1 { font-size: 1.3rem; }
  .search { padding: .75rem; }
  .table-wrap { overflow: visible; }
  table, thead, tbody, tr, td { display: block; width: 100%; }
  table { border: 0; background: none; }
  thead { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0); }
  tbody tr, tbody tr:nth-child(even) { background: var(--card); border: 1px solid var(--line);
                                       border-radius: 10px; margin-bottom: .75rem; padding: .5rem .75rem; }
  td { border: 0; padding: .15rem 0; display: flex; gap: .75rem; }
  td:empty { display: none; }
  td::before { content: attr(data-label); flex: 0 0 6.5rem; color: var(--muted); font-size: .85rem; padding-top: .1rem; }
  td.f-name { font-size: 1.1rem; padding-bottom: .3rem; }
  td.f-name::before { display: none; }
}
)css";

namespace {
// The sum of bytes_ over all leases, shared between threads. Each member that changes a lease's
// count has to keep the two in step, or the total drifts for as long as the program runs.
std::atomic<size_t> memory_held{0};
} // namespace

web_memory_lease::web_memory_lease(web_memory_lease &&other) noexcept : bytes_(other.bytes_)
{
    // The bytes change owner and the total stays as it is. The source must drop to 0, or its
    // destructor would subtract them a second time.
    other.bytes_ = 0;
}

web_memory_lease &web_memory_lease::operator=(web_memory_lease &&other) noexcept
{
    // Assigning a lease to itself must change nothing; without the test its bytes would be taken
    // off the total and its count set to 0.
    if (this != &other) {
        // The bytes held so far are given back before the other lease's count is taken over, which
        // is already in the total.
        memory_held -= bytes_;
        bytes_ = other.bytes_;
        other.bytes_ = 0;
    }
    return *this;
}

web_memory_lease::~web_memory_lease()
{
    // A lease that was moved from holds 0 and changes nothing here.
    memory_held -= bytes_;
}

bool web_memory_lease::resize(size_t bytes, size_t limit)
{
    // Shrinking, or keeping the size, succeeds whatever the limit is, so memory can be given back
    // even when the total is over it.
    if (bytes <= bytes_) {
        memory_held -= bytes_ - bytes;
        bytes_ = bytes;
        return true;
    }
    size_t more = bytes - bytes_;
    // fetch_add returns the total before the addition, hence the second "+ more". Adding first and
    // testing afterwards keeps two threads from both passing on the same old total. With 90 held
    // and a limit of 100, growing by 20 makes 110; the 20 are taken off again and the lease keeps
    // its old size.
    if (memory_held.fetch_add(more) + more > limit) {
        memory_held -= more;
        return false;
    }
    bytes_ = bytes;
    return true;
}

size_t web_memory_lease::held_in_all()
{
    // A snapshot: other threads may change the total before the caller uses it.
    return memory_held;
}
