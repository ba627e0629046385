// The ph client's reply parser on each line of the input, then the block formatter on what it
// parsed, and the query builder on the lines as terms. The compact store ph keeps a reply in
// must give the lines and the blocks that ph_line values give.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ph_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    std::vector<ph_line> lines;
    ph_reply_lines kept;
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
            if (parsed.continuation) {
                lines.push_back(parsed);
                ph_line_view view;
                if (!kept.add(line, view))
                    abort();
            }
        }
        terms.push_back(line);
        ph_quote_term(line);
        start = end + 1;
    }
    std::vector<ph_line> back = kept.to_lines();
    if (back.size() != lines.size())
        abort();
    for (size_t i = 0; i < back.size(); i++)
        if (back[i].text != lines[i].text || back[i].field != lines[i].field ||
            back[i].value != lines[i].value || back[i].index != lines[i].index ||
            back[i].code != lines[i].code)
            abort();
    for (bool blank : {true, false})
        if (ph_format_blocks(lines, blank) != ph_format_blocks(kept, blank))
            abort();
    ph_build_query(terms, terms.empty() ? std::string() : terms[0]);
    return 0;
}
