// Writing, reading and checking address book files.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

#include "abook_source.h"

// How many warnings of one kind are told one by one; the rest are counted.
const int ABOOK_CONTROL_TOLD = 10;

// Packs an entry into one 458-byte record. A text longer than its place is an error naming the
// source line and the field, unless truncate is set; then it is cut (never inside a UTF-8
// character), counted in cut and its field's bit set in cut_fields (when given).
bool abook_pack(const abook_entry &e, bool truncate, unsigned char record[ABOOK_RECORD_SIZE],
                int &cut, std::string &error, unsigned *cut_fields = nullptr);

// Tells (the first few of) the texts of e that abook_pack cut, each as "WHERE: warning: FIELD
// cut to its N-byte place (was M bytes)", WHERE from where(e, field); counted in told.
template <typename Where>
void abook_tell_cuts(const abook_entry &e, unsigned cut_fields, int &told, const Where &where)
{
    for (int f = 0; f < ABOOK_TEXT_COUNT; f++)
        if ((cut_fields >> f) & 1)
            if (++told <= ABOOK_CONTROL_TOLD)
                fprintf(stderr, "abook: %s: warning: %s cut to its %d-byte place (was %zu bytes)\n",
                        where(e, f).c_str(), abook_places[f].field, abook_places[f].size,
                        e.text[f].size());
}

// "1 record", "2 records".
inline std::string abook_count(uint64_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The text of one place: up to its first zero byte or the end of the place.
std::string abook_text_of(const unsigned char *record, int field);

// The 128-byte header written at the start of every file we make. Readers skip it.
void abook_header(unsigned char header[ABOOK_HEADER_SIZE], uint64_t records);

// Writes header and records to a temporary file beside path, then renames it into place, so a
// reader sees either the old file or the whole new one.
bool abook_write_file(const std::string &path, const std::vector<unsigned char> &records,
                      std::string &error);

// Streaming form of the above for large files.
struct abook_writer {
    std::string path, temp;
    int fd = -1;
    std::vector<unsigned char> buffer;
    uint64_t count = 0;
};
bool abook_writer_open(abook_writer &w, const std::string &path, std::string &error);
bool abook_writer_add(abook_writer &w, const unsigned char record[ABOOK_RECORD_SIZE],
                      std::string &error);
bool abook_writer_commit(abook_writer &w, std::string &error);
void abook_writer_abandon(abook_writer &w);

// Control bytes in the texts of the entries, told to standard error and (unless keep) replaced
// by blanks, as import and sync both do: the first few texts are named as "WHERE: warning: FIELD
// holds control bytes; ...", WHERE from where(entry) (a source line, a DN), the rest counted by
// abook_control_finish.
struct abook_control_tally {
    bool keep = false;
    int texts = 0; // texts that held control bytes
};
template <typename Where>
void abook_control_blank(abook_entry &e, abook_control_tally &t, const Where &where);
void abook_control_finish(const abook_control_tally &t, const std::string &where_all);
// The text of one warning (without the leading "abook: ").
std::string abook_control_warning(const std::string &where, int field, bool keep);
// Blanks one text's control bytes; whether it held any.
bool abook_control_text(std::string &text, bool keep);

template <typename Where>
void abook_control_blank(abook_entry &e, abook_control_tally &t, const Where &where)
{
    for (int f = 0; f < ABOOK_TEXT_COUNT; f++) {
        if (!abook_control_text(e.text[f], t.keep))
            continue;
        if (++t.texts <= ABOOK_CONTROL_TOLD)
            fprintf(stderr, "abook: %s\n", abook_control_warning(where(e, f), f, t.keep).c_str());
    }
}

bool read_whole_file(const std::string &path, std::string &out, std::string &error);

// CSV line of the eight texts in field-table order (name, department, address, postal, phone,
// fax, email, other), quoted where needed; ends with "\n".
std::string abook_csv_header();
std::string abook_csv_row(const unsigned char *record);

// One record as an LDIF entry of an inetOrgPerson under base, in the form LDIF import reads
// back: its DN from the name and email (cn=NAME+mail=EMAIL), sn from the name's last word, each
// text under the attribute import takes it from; texts that LDIF cannot carry as they are
// (non-ASCII, a leading blank or colon...) in base64. number names a record without a name.
std::string abook_ldif_entry(const unsigned char *record, uint64_t number, const std::string &base);

// What `abook check` finds.
struct abook_check_result {
    bool header_short = false; // file shorter than the header: no records
    uint64_t records = 0;
    uint64_t tail_bytes = 0; // a trailing partial record, ignored by readers
    struct unterminated {
        uint64_t record; // 1-based
        int field;
    };
    std::vector<unterminated> full;    // texts that fill their place without a zero byte
    uint64_t full_total = 0;           // how many there are (only the first few are kept)
    std::vector<unterminated> control; // texts holding control bytes (text_blanks.h)
    uint64_t control_total = 0;        // how many there are (only the first few are kept)
};
bool abook_check(const std::string &path, abook_check_result &r, std::string &error);

// Field-table order of the texts, as clients see them.
extern const int abook_table_order[ABOOK_TEXT_COUNT];

// Deterministic synthetic directory: the same n and seed give the same bytes.
bool abook_generate(const std::string &path, uint64_t n, uint64_t seed, std::string &error);
// One generated record (exposed for tests).
void abook_generate_record(uint64_t index, uint64_t seed, unsigned char record[ABOOK_RECORD_SIZE]);
