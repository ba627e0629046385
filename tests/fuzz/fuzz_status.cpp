// The status line printer: pieces of fuzzed text (split at zero bytes), CR and LF anywhere and
// long runs, printed one after another as a module would.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ph/status_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    size_t start = 0;
    int first = 1;
    while (start <= text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        std::string piece = text.substr(start, end - start);
        if (first && !piece.empty() && piece[0] == '!')
            status_set_first_print();
        first = 0;
        status_print("%s", piece.c_str());
        start = end + 1;
    }
    int count = 0;
    status_lines_enter();
    for (item_node *node = status_lines.first; node; node = node->next) {
        if (strlen((const char *)node->data) >= STATUS_WORK_SIZE)
            abort();
        count++;
    }
    status_lines_leave();
    if (count > STATUS_LINES_MAX)
        abort();
    status_lines_reset();
    return 0;
}
