// `abook import`: a CSV or LDIF source read as a stream into a new address book, so that memory
// stays bounded whatever the size of the source.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "abook_source.h"

struct import_options {
    std::string format;   // "csv" or "ldif"
    std::string encoding; // the source's, converted to UTF-8 with iconv; empty: UTF-8
    abook_mapping mapping;
    bool truncate = false, keep_control = false;
    bool progress = false; // a progress line on standard error
};

struct import_result {
    uint64_t records = 0;
    int skipped = 0;                  // LDIF entries that are not people
    int cut = 0;                      // texts cut to fit (--truncate)
    int controlled = 0;               // texts that held control bytes
    std::vector<std::string> ignored; // CSV columns skipped
};

// Reads source ("-": standard input) and writes target in its place only when all went well.
// False with a message ("SOURCE:LINE: ..." where a line is to blame).
bool abook_import(const std::string &target, const std::string &source, const import_options &o,
                  import_result &r, std::string &error);

// Longest row (CSV) or entry (LDIF) taken: a longer one is almost always a quote left open.
const size_t ABOOK_IMPORT_ROW_MAX = 1u << 20;
