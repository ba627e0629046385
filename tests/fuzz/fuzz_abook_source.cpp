// The abook tool's CSV and LDIF readers and its base64 decoder on the same input.
#include <stdint.h>

#include <string>
#include <vector>

#include "abook_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    std::vector<abook_entry> entries;
    std::string error;
    csv_read_entries(text, entries, error);
    entries.clear();
    int skipped = 0;
    ldif_read_entries(text, entries, skipped, error);
    std::string decoded;
    base64_decode(text, decoded);
    abook_field_by_name(text);
    return 0;
}
