/*
 * Turns CSV and LDIF text into abook_entry values and holds the text checks and decoders they
 * need. For CSV, csv_split cuts the text into rows, csv_columns turns the header row into one
 * field number per column, and csv_entry uses those numbers to fill an entry from a later row. For
 * LDIF, folded lines are joined, each is split into attribute and value, and an ldif_state gathers
 * them until a blank line or the end of the text closes the entry. Both paths carry source line
 * numbers beside the data, so that a message can name the line at fault.
 */
#include "abook_source.h"
#include "text_blanks.h"

#include <string.h>

namespace {

// Folds only ASCII letters, by adding 32 ('C' is 67, 'c' is 99), so the bytes of multi-byte UTF-8
// characters must match exactly and no locale can change the result.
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
            // A run of adjacent CR and LF bytes counts as one break, so CR LF gives one separator.
            // Blanks on both sides of it go too: "12 High St \r\n  Leeds" becomes "12 High St,
            // Leeds".
            while (i < s.size() && (s[i] == '\r' || s[i] == '\n'))
                i++;
            while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
                out.pop_back();
            // A break that opens the value or ends it adds no separator: "\nA\n" gives "A".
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

// The position in abook_places doubles as the index into text, line, map and mapped, so callers
// use the result directly.
int abook_field_by_name(const std::string &name)
{
    for (int i = 0; i < ABOOK_TEXT_COUNT; i++)
        if (equal_nocase(name, abook_places[i].field))
            return i;
    return -1;
}

// Works in one pass. Rows and row_lines are appended to in step, so element k of one belongs to
// element k of the other, and rows finished before an unclosed quote stay there on failure. The
// line count also advances inside quoted fields, so a row after a three-line address still gets
// its true line.
bool csv_split(const std::string &data, std::vector<std::vector<std::string>> &rows,
               std::vector<int> &row_lines, std::string &error, int first_line)
{
    size_t i = 0, n = data.size();
    int line = first_line;
    // A UTF-8 byte order mark left in place would become part of the first column's name, and that
    // column would no longer be recognised.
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
        // Taken before the fields are read, because a line break inside a quoted field moves line
        // on.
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
                        // Two quotes stand for one, and a single quote ends the quoted part: "a
                        // ""b""" yields a "b".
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
                // In a field that does not open with a quote, quotes are plain text, and so is a
                // CR that no LF follows.
                while (i < n && data[i] != ',' && data[i] != '\n' &&
                       !(data[i] == '\r' && i + 1 < n && data[i + 1] == '\n'))
                    field += data[i++];
            }
            row.push_back(field);
            // A comma promises another field even at the end of the text, so "a," gives two
            // fields, the second empty.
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

// On success columns has exactly one element per header cell, which csv_entry relies on when it
// indexes columns by cell number.
bool csv_columns(const std::vector<std::string> &header, int line, const abook_mapping &m,
                 std::vector<int> &columns, std::vector<std::string> &ignored, std::string &error)
{
    columns.clear();
    bool seen[ABOOK_TEXT_COUNT] = {};
    for (size_t c = 0; c < header.size(); c++) {
        std::string name = trim_blanks(header[c]);
        if (name.empty() && !m.ignore_unknown) {
            error = "line " + std::to_string(line) + ": column " + std::to_string(c + 1) +
                    " of the header row has no name";
            return false;
        }
        // A column named by --map goes to its field; one named like a field goes there unless
        // --map gave that field another column (or none).
        int field = -1;
        // The mapping is tried before the field names. With phone mapped to Mobile, a column
        // "Mobile" fills phone, while a column "phone" has lost its field and is ignored rather
        // than reported as unknown.
        for (int f = 0; f < ABOOK_TEXT_COUNT && field < 0; f++)
            if (m.mapped[f] && !m.map[f].empty() && equal_nocase(name, m.map[f].c_str()))
                field = f;
        bool remapped = false; // named like a field that --map takes from elsewhere
        if (field < 0) {
            int f = abook_field_by_name(name);
            if (f >= 0 && !m.mapped[f])
                field = f;
            remapped = f >= 0 && m.mapped[f];
        }
        if (field < 0) {
            if (!m.ignore_unknown && !remapped) {
                error = "line " + std::to_string(line) + ": unknown column '" + name +
                        "' (the columns are " + field_names_text +
                        "; --map FIELD=COLUMN takes another, --ignore-unknown skips it)";
                return false;
            }
            ignored.push_back(name.empty() ? "column " + std::to_string(c + 1) : name);
            columns.push_back(-1);
            continue;
        }
        if (seen[field]) {
            error = "line " + std::to_string(line) + ": column '" + name + "' appears twice";
            return false;
        }
        seen[field] = true;
        columns.push_back(field);
    }
    // A mapped column must exist, or a misspelt name would quietly leave that field empty in every
    // record. A field that is not mapped may be absent from the header.
    for (int f = 0; f < ABOOK_TEXT_COUNT; f++)
        if (m.mapped[f] && !m.map[f].empty() && !seen[f]) {
            error = "line " + std::to_string(line) + ": no column '" + m.map[f] + "' for --map " +
                    abook_places[f].field + "=" + m.map[f];
            return false;
        }
    return true;
}

// False has two meanings, which callers tell apart by error. It is not cleared here, so it must be
// empty on entry, or a blank row would pass for a bad one.
bool csv_entry(const std::vector<std::string> &row, int line, const std::vector<int> &columns,
               abook_entry &e, std::string &error)
{
    if (row.size() > columns.size()) {
        error = "line " + std::to_string(line) + ": " + std::to_string(row.size()) +
                " fields, but the header row names " + std::to_string(columns.size()) + " columns";
        return false;
    }
    e = abook_entry();
    e.first_line = line;
    bool any = false;
    // Fewer fields than columns leave the missing ones empty.
    for (size_t c = 0; c < row.size(); c++) {
        if (columns[c] < 0)
            continue;
        e.text[columns[c]] = join_lines(row[c]);
        e.line[columns[c]] = line;
        if (!e.text[columns[c]].empty())
            any = true;
    }
    return any;
}

// The default abook_mapping makes an unknown column an error. Rows without text are dropped
// without a message, and entries read before a bad row stay in out.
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
    std::vector<std::string> ignored;
    if (!csv_columns(rows[0], lines[0], abook_mapping(), columns, ignored, error))
        return false;
    for (size_t r = 1; r < rows.size(); r++) {
        abook_entry e;
        if (csv_entry(rows[r], lines[r], columns, e, error))
            out.push_back(e);
        else if (!error.empty())
            return false;
    }
    return true;
}

// Each character adds six bits to value, and a byte is taken off the top once eight are pending.
// For "TWE=", T and W are 19 and 22: value is 1238, and shifted right by 4 it gives 77, 'M'. E is
// 4 and gives 97, 'a', leaving two bits that are dropped at the padding.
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
        // At most 12 bits are ever pending, so older ones may run off the top of the unsigned
        // value without harm.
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

// Rows are found by their field number, not their position. A field without a row would get ""
// from abook_ldap_attribute, which ldif_take treats as having no source.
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

// An objectClass, when given, decides alone; without one, a name or an email is enough. Change
// records other than "add" count as skipped. The reset leaves the state closed, so further blank
// lines do nothing.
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
    // Runs one step past the end so that the last piece is closed like the others. Blank pieces
    // are dropped: "1 Main St$ $Leeds" gives "1 Main St, Leeds".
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
std::vector<ldif_line> ldif_unfold(const std::string &data, int first_line)
{
    std::vector<ldif_line> lines;
    size_t i = 0;
    int line = first_line - 1;
    while (i < data.size()) {
        size_t e = data.find('\n', i);
        if (e == std::string::npos)
            e = data.size();
        std::string l = data.substr(i, e - i);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        line++;
        i = e + 1;
        // The joined line keeps the number of its first part. A folded comment is joined as well
        // and so skipped whole. After an empty line a leading blank continues nothing, so the end
        // of an entry stays an end.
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
        // A second colon marks base64: "mail:: YUBi" gives the value "a@b".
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
void ldif_take(ldif_state &s, const std::string &attr, const std::string &value, int line,
               const abook_mapping *m)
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
    // The loop goes on after a match, because a mapping may send one attribute to several fields.
    for (int f = 0; f < ABOOK_TEXT_COUNT; f++) {
        const char *from = m && m->mapped[f] ? m->map[f].c_str() : abook_ldap_attribute(f);
        if (!*from || !equal_nocase(attr, from))
            continue;
        if (s.entry.line[f] == 0) {
            s.entry.text[f] = abook_ldap_value(f, value);
            s.entry.line[f] = line;
        }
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
    // Line breaks are joined before "$" is split, so "a\nb$c" ends as "a, b, c".
    return field == ABOOK_POSTAL ? postal_lines(join_lines(value)) : join_lines(value);
}

bool ldif_read_entries(const std::string &data, std::vector<abook_entry> &out, int &skipped,
                       std::string &error, int first_line, const abook_mapping *map)
{
    skipped = 0;
    ldif_state s;
    for (const ldif_line &l : ldif_unfold(data, first_line)) {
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
            // The version line stands before the first entry. If it opened one, a blank line after
            // it would count an entry as skipped.
            if (equal_nocase(attr, "version"))
                continue;
            s.open = true;
            s.entry.first_line = l.line;
        }
        ldif_take(s, attr, value, l.line, map);
    }
    // The last entry need not be followed by a blank line.
    ldif_finish(s, out, skipped);
    return true;
}

bool utf8_valid(const std::string &s)
{
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = (unsigned char)s[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        int more;
        unsigned min, cp;
        if (c >= 0xC2 && c <= 0xDF)
            more = 1, min = 0x80, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            more = 2, min = 0x800, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            more = 3, min = 0x10000, cp = c & 0x07;
        else
            return false;
        // i + more is the index of the sequence's last byte, so a character cut off by the end of
        // the string is refused before it is read.
        if (i + (size_t)more >= n)
            return false;
        for (int k = 1; k <= more; k++) {
            unsigned char d = (unsigned char)s[i + (size_t)k];
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The lead byte alone cannot rule out overlong forms: E0 80 80 decodes to 0, below the
        // 0x800 that three bytes must reach. F4 90 80 80 decodes to 0x110000 and fails the upper
        // bound.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += (size_t)more + 1;
    }
    return true;
}
