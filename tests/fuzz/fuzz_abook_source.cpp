// The abook tool's CSV and LDIF readers and its base64 decoder on the same input; every entry
// read is packed into a record (cut to fit, and strictly), and the record's CSV row must read
// back as the record's texts.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "abook_file.h"
#include "abook_source.h"

static void pack_and_check(const std::vector<abook_entry> &entries)
{
    for (const abook_entry &e : entries) {
        unsigned char record[ABOOK_RECORD_SIZE];
        int cut = 0;
        std::string error;
        abook_pack(e, false, record, cut, error);
        cut = 0;
        if (!abook_pack(e, true, record, cut, error))
            continue;
        std::string row = abook_csv_row(record);
        std::vector<std::vector<std::string>> rows;
        std::vector<int> lines;
        // Skip records whose texts are all empty: an empty CSV line is no row.
        bool any = false;
        for (int f = 0; f < ABOOK_TEXT_COUNT; f++)
            any = any || !abook_text_of(record, f).empty();
        if (!any)
            continue;
        if (!csv_split(row, rows, lines, error) || rows.size() != 1 ||
            rows[0].size() != ABOOK_TEXT_COUNT)
            abort();
        for (int i = 0; i < ABOOK_TEXT_COUNT; i++)
            if (rows[0][i] != abook_text_of(record, abook_table_order[i]))
                abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    std::vector<abook_entry> entries;
    std::string error;
    csv_read_entries(text, entries, error);
    pack_and_check(entries);
    entries.clear();
    int skipped = 0;
    ldif_read_entries(text, entries, skipped, error);
    pack_and_check(entries);
    std::string decoded;
    base64_decode(text, decoded);
    abook_field_by_name(text);
    return 0;
}
