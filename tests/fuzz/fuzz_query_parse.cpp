// The query parser, the field list parser and the two searches. The input's first zero byte
// splits it into a query text and a search place; the engine's search must give the same answer
// as field_contains for every place and search text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ph/field_table.h"
#include "ph/query_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    size_t zero = text.find('\0');
    std::string first = text.substr(0, zero);
    std::string rest = zero == std::string::npos ? std::string() : text.substr(zero + 1);

    // The session hands the engine at most a line of 4,095 characters.
    if (first.size() <= QUERY_TEXT_MAX) {
        char work[QUERY_TEXT_MAX + 1];
        memcpy(work, first.c_str(), first.size() + 1);
        parsed_query query;
        parse_query(work, &query);
        if (query.count < 0 || query.count > QUERY_TERMS_MAX)
            abort();
        for (int i = 0; i < query.count; i++) {
            const query_term &t = query.terms[i];
            if (t.text < work || t.text > work + sizeof work || strlen(t.text) != t.length ||
                t.field < -1 || t.field >= FIELD_COUNT)
                abort();
        }
    }
    parse_field_list(first.c_str());

    // The search place: rest, cut at its first zero byte by field_contains; the engine reads up
    // to 31 bytes past the place, which the copy provides.
    std::string search = first.substr(0, 64);
    std::string place = rest.substr(0, 512);
    unsigned char *copy = (unsigned char *)calloc(place.size() + 32, 1);
    memcpy(copy, place.data(), place.size());
    memset(copy + place.size(), 'x', 31);
    std::string terminated(place.c_str());
    bool slow = field_contains(terminated.c_str(), search.c_str());
    bool fast = query_search(copy, place.size(), search.data(), search.size());
    free(copy);
    if (!search.empty() && slow != fast)
        abort();
    return 0;
}
