// The parse of a QUERY command's text into its terms and its RETURN list.
#include "ph/query_parse.h"

#include <string.h>

#include "ph/field_table.h"
#include "support/text.h"

namespace {

bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What is removed from the end of a field name before the "=".
bool is_name_trailer(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads a quoted text that starts at the quote *p, in place: the text is written from p on and
// terminated; returns the position after the closing quote (or the end of an unclosed one).
char *read_quoted(char *p, char **text, size_t *length)
{
    char *in = p + 1;
    char *out = p;
    while (*in && *in != '"') {
        if (*in == '\\') {
            if (!in[1]) {
                in++;
                break;
            }
            in++;
        }
        *out++ = *in++;
    }
    char *after = *in == '"' ? in + 1 : in;
    *out = '\0';
    *text = p;
    *length = (size_t)(out - p);
    return after;
}

void add_term(parsed_query *query, const char *text, size_t length, int field)
{
    query_term &term = query->terms[query->count++];
    term.text = text;
    term.length = length;
    term.field = field;
}

bool is_return_word(const char *term, size_t length)
{
    static const char word[] = "return";
    if (length != sizeof word - 1)
        return false;
    for (size_t i = 0; i < length; i++) {
        if (field_fold[(unsigned char)term[i]] != (unsigned char)word[i])
            return false;
    }
    return true;
}

// The field named before the "=" at equals (trailing blanks and line ends dropped), or -1.
int field_before(const char *start, const char *equals)
{
    const char *name_end = equals;
    while (name_end > start && is_name_trailer(name_end[-1]))
        name_end--;
    return field_lookup(start, (size_t)(name_end - start));
}

// The end of the word at start (a blank, a tab or the terminator), its first "=" in *equals
// (null without one); a value that opens with a quote ends the word at that quote instead
// (*quoted_value).
char *find_word_end(char *start, char **equals, bool *quoted_value)
{
    *equals = nullptr;
    *quoted_value = false;
    char *scan = start;
    while (*scan && *scan != ' ' && *scan != '\t') {
        if (*scan == '=' && !*equals) {
            *equals = scan;
            char *value = scan + 1;
            while (is_white(*value) && *value != ' ' && *value != '\t')
                value++;
            if (*value == '"') {
                *quoted_value = true;
                return value;
            }
        }
        scan++;
    }
    return scan;
}

// Adds the term at *at to query and moves *at past it; false when the query ends with it.
bool parse_term(char **at, parsed_query *query)
{
    char *p = *at;
    char *text;
    size_t length;
    if (*p == '"') {
        *at = p = text_skip_white(read_quoted(p, &text, &length));
        add_term(query, text, length, -1);
        return *p != '\0';
    }
    char *start = p;
    char *equals;
    bool quoted_value;
    char *scan = find_word_end(start, &equals, &quoted_value);
    if (quoted_value) {
        int field = field_before(start, equals);
        *at = p = text_skip_white(read_quoted(scan, &text, &length));
        add_term(query, text, length, field);
        return *p != '\0';
    }
    bool more = *scan != '\0';
    *scan = '\0';
    size_t term_length = (size_t)(scan - start);
    if (!equals && is_return_word(start, term_length)) {
        query->return_mask = more ? parse_field_list(text_skip_white(scan + 1)) : 0;
        return false;
    }
    if (equals) {
        text = text_skip_white(equals + 1);
        add_term(query, text, (size_t)(scan - text), field_before(start, equals));
    } else {
        add_term(query, start, term_length, -1);
    }
    if (!more)
        return false;
    *at = text_skip_white(scan + 1);
    return true;
}

// What follows the ninth term is one more term, whole: quoted, or the rest of the text.
void parse_rest(char *p, parsed_query *query)
{
    if (!*p)
        return;
    if (*p == '"') {
        char *text;
        size_t length;
        read_quoted(p, &text, &length);
        add_term(query, text, length, -1);
    } else {
        add_term(query, p, strlen(p), -1);
    }
}

} // namespace

void parse_query(char *work, parsed_query *query)
{
    query->count = 0;
    query->return_mask = 0;
    char *p = work;
    for (int i = 0; i < 9; i++)
        if (!parse_term(&p, query))
            return;
    parse_rest(p, query);
}
