#include "abook_source.h"
#include "text_blanks.h"

#include <string.h>

namespace {

bool equal_nocase(const std::string &a, const char *b)
{
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return true;
}

// A PH reply carries each field on one line, so line breaks inside a value (a multi-line
// address, say) are joined with ", ".
std::string join_lines(const std::string &s)
{
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '\r' || s[i] == '\n') {
            while (i < s.size() && (s[i] == '\r' || s[i] == '\n'))
                i++;
            while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
                out.pop_back();
            if (!out.empty() && i < s.size())
                out += ", ";
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
                i++;
            continue;
        }
        out += s[i++];
    }
    return out;
}

const char *field_names_text = "name, department, address, postal, phone, fax, email, other";

} // namespace

int abook_field_by_name(const std::string &name)
{
    for (int i = 0; i < ABOOK_TEXT_COUNT; i++)
        if (equal_nocase(name, abook_places[i].field))
            return i;
    return -1;
}

bool csv_split(const std::string &data, std::vector<std::vector<std::string>> &rows,
               std::vector<int> &row_lines, std::string &error)
{
    size_t i = 0, n = data.size();
    int line = 1;
    if (n >= 3 && (unsigned char)data[0] == 0xEF && (unsigned char)data[1] == 0xBB &&
        (unsigned char)data[2] == 0xBF)
        i = 3;
    while (i < n) {
        // Skip empty lines between rows.
        if (data[i] == '\n') {
            line++;
            i++;
            continue;
        }
        if (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n') {
            line++;
            i += 2;
            continue;
        }
        std::vector<std::string> row;
        int start_line = line;
        for (;;) {
            std::string field;
            if (i < n && data[i] == '"') {
                int quote_line = line;
                i++;
                for (;;) {
                    if (i >= n) {
                        error = "line " + std::to_string(quote_line) +
                                ": quoted field has no closing quote";
                        return false;
                    }
                    char c = data[i];
                    if (c == '"') {
                        if (i + 1 < n && data[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        i++;
                        break;
                    }
                    if (c == '\n')
                        line++;
                    field += c;
                    i++;
                }
                // Text after the closing quote up to the separator is kept, as most
                // spreadsheet programs do.
                while (i < n && data[i] != ',' && data[i] != '\n' &&
                       !(data[i] == '\r' && i + 1 < n && data[i + 1] == '\n'))
                    field += data[i++];
            } else {
                while (i < n && data[i] != ',' && data[i] != '\n' &&
                       !(data[i] == '\r' && i + 1 < n && data[i + 1] == '\n'))
                    field += data[i++];
            }
            row.push_back(field);
            if (i < n && data[i] == ',') {
                i++;
                continue;
            }
            if (i < n && data[i] == '\r')
                i++;
            if (i < n && data[i] == '\n') {
                i++;
                line++;
            }
            break;
        }
        rows.push_back(row);
        row_lines.push_back(start_line);
    }
    return true;
}

bool csv_read_entries(const std::string &data, std::vector<abook_entry> &out, std::string &error)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<int> lines;
    if (!csv_split(data, rows, lines, error))
        return false;
    if (rows.empty()) {
        error = "no header row (the first row names the columns: " + std::string(field_names_text) +
                ")";
        return false;
    }
    std::vector<int> columns;
    bool seen[ABOOK_TEXT_COUNT] = {};
    for (size_t c = 0; c < rows[0].size(); c++) {
        std::string name = trim_blanks(rows[0][c]);
        int field = abook_field_by_name(name);
        if (name.empty()) {
            error = "line " + std::to_string(lines[0]) + ": column " + std::to_string(c + 1) +
                    " of the header row has no name";
            return false;
        }
        if (field < 0) {
            error = "line " + std::to_string(lines[0]) + ": unknown column '" + name +
                    "' (the columns are " + field_names_text + ")";
            return false;
        }
        if (seen[field]) {
            error = "line " + std::to_string(lines[0]) + ": column '" + name + "' appears twice";
            return false;
        }
        seen[field] = true;
        columns.push_back(field);
    }
    for (size_t r = 1; r < rows.size(); r++) {
        const std::vector<std::string> &row = rows[r];
        if (row.size() > columns.size()) {
            error = "line " + std::to_string(lines[r]) + ": " + std::to_string(row.size()) +
                    " fields, but the header row names " + std::to_string(columns.size()) +
                    " columns";
            return false;
        }
        abook_entry e;
        e.first_line = lines[r];
        bool any = false;
        // Fewer fields than columns leave the missing ones empty.
        for (size_t c = 0; c < row.size(); c++) {
            e.text[columns[c]] = join_lines(row[c]);
            e.line[columns[c]] = lines[r];
            if (!e.text[columns[c]].empty())
                any = true;
        }
        if (any)
            out.push_back(e);
    }
    return true;
}

bool base64_decode(const std::string &in, std::string &out)
{
    unsigned value = 0;
    int bits = 0;
    out.clear();
    for (size_t i = 0; i < in.size(); i++) {
        unsigned char c = (unsigned char)in[i];
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            // Only padding may follow.
            for (size_t j = i; j < in.size(); j++)
                if (in[j] != '=' && in[j] != ' ' && in[j] != '\t')
                    return false;
            break;
        } else if (c == ' ' || c == '\t')
            continue;
        else
            return false;
        value = (value << 6) | (unsigned)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += (char)((value >> bits) & 0xFF);
        }
    }
    return true;
}

namespace {

// Where each LDIF attribute goes; the first value of an attribute is the one kept.
struct ldif_map {
    const char *attribute;
    int field;
};

const ldif_map ldif_attributes[] = {
    {"cn", ABOOK_NAME},
    {"ou", ABOOK_DEPARTMENT},
    {"street", ABOOK_ADDRESS},
    {"postalAddress", ABOOK_POSTAL},
    {"telephoneNumber", ABOOK_PHONE},
    {"facsimileTelephoneNumber", ABOOK_FAX},
    {"mail", ABOOK_EMAIL},
    {"description", ABOOK_OTHER},
};

struct ldif_state {
    abook_entry entry;
    bool open = false;
    bool is_person = false;
    bool has_class = false;
    bool is_change = false;
};

void ldif_finish(ldif_state &s, std::vector<abook_entry> &out, int &skipped)
{
    if (!s.open)
        return;
    bool person = s.has_class
                      ? s.is_person
                      : (!s.entry.text[ABOOK_NAME].empty() || !s.entry.text[ABOOK_EMAIL].empty());
    if (person && !s.is_change)
        out.push_back(s.entry);
    else
        skipped++;
    s = ldif_state();
}

// postalAddress separates its lines with "$"; they are joined with ", " like other line breaks.
std::string postal_lines(const std::string &v)
{
    std::string out, piece;
    for (size_t i = 0; i <= v.size(); i++) {
        if (i == v.size() || v[i] == '$') {
            piece = trim_blanks(piece);
            if (!piece.empty()) {
                if (!out.empty())
                    out += ", ";
                out += piece;
            }
            piece.clear();
        } else {
            piece += v[i];
        }
    }
    return out;
}

} // namespace

namespace {

struct ldif_line {
    std::string text;
    int line;
};

// Unfolds the text: a line that begins with one blank continues the line before it.
std::vector<ldif_line> ldif_unfold(const std::string &data)
{
    std::vector<ldif_line> lines;
    size_t i = 0;
    int line = 0;
    while (i < data.size()) {
        size_t e = data.find('\n', i);
        if (e == std::string::npos)
            e = data.size();
        std::string l = data.substr(i, e - i);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        line++;
        i = e + 1;
        if (!l.empty() && l[0] == ' ' && !lines.empty() && !lines.back().text.empty())
            lines.back().text += l.substr(1);
        else
            lines.push_back({l, line});
    }
    return lines;
}

// One "name: value" line (also "name:: base64"), the name without its options (cn;lang-en);
// false with error set when the line is not one.
bool ldif_split(const ldif_line &l, std::string &attr, std::string &value, std::string &error)
{
    size_t colon = l.text.find(':');
    if (colon == std::string::npos || colon == 0) {
        error = "line " + std::to_string(l.line) + ": not an attribute line (\"name: value\")";
        return false;
    }
    attr = l.text.substr(0, colon);
    size_t semi = attr.find(';');
    if (semi != std::string::npos)
        attr.resize(semi);
    size_t v = colon + 1;
    if (v < l.text.size() && l.text[v] == ':') {
        if (!base64_decode(trim_blanks(l.text.substr(v + 1)), value)) {
            error = "line " + std::to_string(l.line) + ": " + attr + " is not valid base64";
            return false;
        }
    } else if (v < l.text.size() && l.text[v] == '<') {
        error = "line " + std::to_string(l.line) + ": " + attr +
                " refers to a URL; only inline values are supported";
        return false;
    } else {
        while (v < l.text.size() && l.text[v] == ' ')
            v++;
        value = l.text.substr(v);
    }
    return true;
}

// What one attribute tells of the entry being read.
void ldif_take(ldif_state &s, const std::string &attr, const std::string &value, int line)
{
    if (equal_nocase(attr, "objectClass")) {
        s.has_class = true;
        std::string c = trim_blanks(value);
        if (equal_nocase(c, "person") || equal_nocase(c, "organizationalPerson") ||
            equal_nocase(c, "inetOrgPerson"))
            s.is_person = true;
        return;
    }
    if (equal_nocase(attr, "changetype")) {
        if (!equal_nocase(trim_blanks(value), "add"))
            s.is_change = true;
        return;
    }
    for (const ldif_map &m : ldif_attributes) {
        if (!equal_nocase(attr, m.attribute))
            continue;
        if (s.entry.line[m.field] == 0) {
            s.entry.text[m.field] = abook_ldap_value(m.field, value);
            s.entry.line[m.field] = line;
        }
        return;
    }
}

} // namespace

const char *abook_ldap_attribute(int field)
{
    for (const ldif_map &m : ldif_attributes)
        if (m.field == field)
            return m.attribute;
    return "";
}

std::string abook_ldap_value(int field, const std::string &value)
{
    return field == ABOOK_POSTAL ? postal_lines(join_lines(value)) : join_lines(value);
}

bool ldif_read_entries(const std::string &data, std::vector<abook_entry> &out, int &skipped,
                       std::string &error)
{
    skipped = 0;
    ldif_state s;
    for (const ldif_line &l : ldif_unfold(data)) {
        if (l.text.empty()) {
            ldif_finish(s, out, skipped);
            continue;
        }
        if (l.text[0] == '#' || l.text == "-")
            continue;
        std::string attr, value;
        if (!ldif_split(l, attr, value, error))
            return false;
        if (!s.open) {
            if (equal_nocase(attr, "version"))
                continue;
            s.open = true;
            s.entry.first_line = l.line;
        }
        ldif_take(s, attr, value, l.line);
    }
    ldif_finish(s, out, skipped);
    return true;
}
