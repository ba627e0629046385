// The index of the address book against the scan, on a fuzzed book: the input's first line is
// the query text, the rest is the whole address book file (header included). The book is put
// in place as a new file, its index built, and the query answered through the index and
// through the scan over a real loopback connection; the two replies must be the same bytes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/settings.h"
#include "fuzz_query_input.h"
#include "ph/abook_record.h"
#include "ph/query_engine.h"
#include "ph/status_lines.h"

namespace {

struct engine {
    test_util::temp_dir dir;
    loopback::listener server;
    std::string book, next;

    engine()
    {
        fuzz_service_setup(dir, server);
        book = dir.file("people.abk");
        next = dir.file("next.abk");
        settings_set_text(SETTING_ADDRESSBOOK, book.c_str(), 1);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static engine e;
    fuzz_query_input in = fuzz_read_query_input(data, size, e.dir.file("logs"));
    const std::string &query = in.query, &file = in.file;
    bool logged = in.logged;

    // A new file each time, so each book is a version of its own.
    if (!fuzz_write_book(e.next, file))
        return 0;
    if (rename(e.next.c_str(), e.book.c_str()) != 0)
        abort();

    query_set_index(0);
    std::string scanned = fuzz_ask(e.server, query);
    query_set_index(1);
    bool indexed_book = query_index_build() == 1;
    if (file.size() > ABOOK_HEADER_SIZE && !indexed_book)
        abort();
    std::string indexed = fuzz_ask(e.server, query);
    if (indexed != scanned) {
        fprintf(stderr, "query [%s]: the index answers\n%s\nthe scan answers\n%s\n", query.c_str(),
                indexed.c_str(), scanned.c_str());
        abort();
    }
    // The next input's book is a new version: nothing of this one stays.
    query_engine_release();
    if (logged)
        clear_folder(e.dir.file("logs"));
    status_lines_reset();
    return 0;
}
