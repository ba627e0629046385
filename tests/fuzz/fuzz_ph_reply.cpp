// The ph client's reply parser on each line of the input, then the block formatter on what it
// parsed, and the query builder on the lines as terms.
#include <stdint.h>

#include <string>
#include <vector>

#include "ph_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    std::vector<ph_line> lines;
    std::vector<std::string> terms;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ph_line parsed;
        if (ph_parse_line(line, parsed)) {
            ph_is_final(parsed);
            if (parsed.continuation)
                lines.push_back(parsed);
        }
        terms.push_back(line);
        ph_quote_term(line);
        start = end + 1;
    }
    ph_format_blocks(lines, true);
    ph_format_blocks(lines, false);
    ph_build_query(terms, terms.empty() ? std::string() : terms[0]);
    return 0;
}
