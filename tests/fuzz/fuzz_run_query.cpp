// The query engine on a fuzzed address book: the input's first line is the query text, the rest
// is the whole address book file (header included). The reply comes over a real loopback
// connection through WSOCK32.DLL, and must name as many matches as a plain search of each
// record's places with field_contains finds.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "config/settings.h"
#include "fuzz_query_input.h"
#include "ph/abook_record.h"
#include "ph/field_table.h"
#include "ph/query_engine.h"

namespace {

struct engine {
    test_util::temp_dir dir;
    loopback::listener server;
    std::string book;

    engine()
    {
        fuzz_service_setup(dir, server);
        book = dir.file("people.abk");
        settings_set_text(SETTING_ADDRESSBOOK, book.c_str(), 1);
    }
};

std::string place_text(const unsigned char *record, int place)
{
    const abook_place &p = abook_places[place];
    const char *text = (const char *)record + p.offset;
    return std::string(text, strnlen(text, (size_t)p.size));
}

// Whether every term of the query is found in its places of the record.
bool record_matches(const unsigned char *record, const parsed_query &query)
{
    static const int unqualified[3] = {ABOOK_NAME, ABOOK_OTHER, ABOOK_EMAIL};
    for (int i = 0; i < query.count; i++) {
        const query_term &t = query.terms[i];
        std::string search(t.text, t.length);
        bool found = false;
        if (t.field >= 0) {
            found = field_contains(place_text(record, field_table[t.field].abook_text).c_str(),
                                   search.c_str());
        } else {
            for (int place : unqualified)
                found = found || field_contains(place_text(record, place).c_str(), search.c_str());
        }
        if (!found)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static engine e;
    fuzz_query_input in = fuzz_read_query_input(data, size, e.dir.file("logs"));
    const std::string &query = in.query, &file = in.file;
    bool logged = in.logged;
    if (!fuzz_write_book(e.book, file))
        return 0;
    std::string reply = fuzz_ask(e.server, query);
    if (logged)
        clear_folder(e.dir.file("logs"));
    status_lines_reset();

    // The model: the same terms, each record searched place by place. A record text holding a
    // line feed could pass for a reply line, so such books are not compared.
    if (query.empty() || file.find('\n', ABOOK_HEADER_SIZE) != std::string::npos)
        return 0;
    char work[QUERY_TEXT_MAX + 1];
    snprintf(work, sizeof work, "%s", query.c_str());
    parsed_query parsed;
    parse_query(work, &parsed);
    uint32_t mask = parsed.return_mask ? parsed.return_mask : (1u << FIELD_COUNT) - 1;
    int expected = 0, last_shown = 0;
    const unsigned char *records = (const unsigned char *)file.data() + ABOOK_HEADER_SIZE;
    size_t count =
        file.size() < ABOOK_HEADER_SIZE ? 0 : (file.size() - ABOOK_HEADER_SIZE) / ABOOK_RECORD_SIZE;
    for (size_t r = 0; r < count; r++) {
        const unsigned char *record = records + r * ABOOK_RECORD_SIZE;
        if (!record_matches(record, parsed))
            continue;
        expected++;
        for (int f = 0; f < FIELD_COUNT; f++)
            if ((mask & (1u << f)) && !place_text(record, field_table[f].abook_text).empty())
                last_shown = expected;
    }
    // The highest index the reply gives a line.
    int shown = 0;
    for (size_t at = reply.find("\r\n-200:"); at != std::string::npos;
         at = reply.find("\r\n-200:", at + 1))
        shown = atoi(reply.c_str() + at + 7);
    bool none = reply == "508:No matches for your query.\r\n";
    if ((expected == 0) != none || shown != last_shown) {
        fprintf(stderr, "query [%s]: %d matches expected, last shown %d, reply shows %d:\n%s\n",
                query.c_str(), expected, last_shown, shown, reply.c_str());
        abort();
    }
    return 0;
}
