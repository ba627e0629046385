// Reading the sources that `abook import` turns into address book records: CSV with a header
// row, and LDIF entries of people.
#pragma once

#include <string>
#include <vector>

#include "ph/abook_record.h"

// One person as read from a source, before it is fitted into the record's places.
struct abook_entry {
    std::string text[ABOOK_TEXT_COUNT]; // indexed by abook_text
    int line[ABOOK_TEXT_COUNT] = {};    // source line the text came from (0: not given)
    int first_line = 0;                 // source line where the entry starts
};

// Where the fields come from when not from their default column or attribute (--map).
struct abook_mapping {
    std::string map[ABOOK_TEXT_COUNT]; // the column or attribute; empty: none
    bool mapped[ABOOK_TEXT_COUNT] = {};
    bool ignore_unknown = false; // CSV columns that name no field are skipped, not an error
};

// Field of the record named by a column or field name (case ignored); -1 when none.
int abook_field_by_name(const std::string &name);

// RFC 4180 fields: splits the whole text into rows of fields. Quoted fields may hold commas,
// doubled quotes and line breaks; rows end at LF or CR LF. row_lines gets the line on which each
// row starts. Empty lines are skipped. Returns false with a message naming the line on an
// unterminated quote.
bool csv_split(const std::string &data, std::vector<std::vector<std::string>> &rows,
               std::vector<int> &row_lines, std::string &error, int first_line = 1);

// The field of each column of a header row (-1: skipped, its name added to ignored); false
// with a message naming the line on an unknown, unnamed or repeated column, or a --map column
// that is not there.
bool csv_columns(const std::vector<std::string> &header, int line, const abook_mapping &m,
                 std::vector<int> &columns, std::vector<std::string> &ignored, std::string &error);

// One row as an entry; false when it gives no text (error empty) or has more fields than
// columns (error set).
bool csv_entry(const std::vector<std::string> &row, int line, const std::vector<int> &columns,
               abook_entry &e, std::string &error);

// CSV with a header row naming the columns (any of the eight field names, case ignored).
bool csv_read_entries(const std::string &data, std::vector<abook_entry> &out, std::string &error);

// LDIF: entries separated by blank lines, folded lines joined, "::" values decoded from base64.
// Entries of people (objectClass person, organizationalPerson or inetOrgPerson, or without an
// objectClass but with cn or mail) become entries; others are counted in skipped.
// Lines are counted from first_line; map (when given) says where the fields come from.
bool ldif_read_entries(const std::string &data, std::vector<abook_entry> &out, int &skipped,
                       std::string &error, int first_line = 1, const abook_mapping *map = nullptr);

// The directory attribute that LDIF entries (and `abook sync`) take a field from by default, and
// the text a value of it becomes: line breaks (and the "$" of a postal address) joined with ", ".
const char *abook_ldap_attribute(int field);
std::string abook_ldap_value(int field, const std::string &value);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool utf8_valid(const std::string &s);

// Decodes standard base64 (padding optional, blanks ignored); false on a bad character.
bool base64_decode(const std::string &in, std::string &out);
