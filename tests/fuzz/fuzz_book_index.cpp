// The index of the address book against the scan, on a fuzzed book: the input's first line is
// the query text, the rest is the whole address book file (header included). The book is put
// in place as a new file, its index built, and the query answered through the index and
// through the scan over a real loopback connection; the two replies must be the same bytes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>

#include "config/host_fixture.h"
#include "config/settings.h"
#include "fuzz_transcripts.h"
#include "net/loopback.h"
#include "net/net_conn.h"
#include "net/net_library.h"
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
        host_fixture::install(dir.path());
        settings_reset();
        net_transcript_set("", "CH", 0);
        if (net_library_prepare() != 1 || net_library_load() != 1 || server.fd < 0)
            abort();
        book = dir.file("people.abk");
        next = dir.file("next.abk");
        settings_set_text(SETTING_ADDRESSBOOK, book.c_str(), 1);
    }

    std::string ask(const std::string &query)
    {
        SOCKET socket = INVALID_SOCKET;
        int peer = -1;
        if (!server.connect_pair(&socket, &peer))
            abort();
        net_conn *conn = net_conn_create(NC_FREE_ON_CLOSE, 0, 5000);
        if (!conn)
            abort();
        net_conn_set_socket(conn, socket);
        std::string reply;
        std::thread reader([peer, &reply] {
            char buffer[65536];
            ssize_t n;
            while ((n = ::recv(peer, buffer, sizeof buffer, 0)) > 0)
                reply.append(buffer, (size_t)n);
        });
        if (run_query(conn, query.c_str()) != 1)
            abort();
        net_conn_close(conn);
        reader.join();
        ::close(peer);
        return reply;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static engine e;
    std::string text((const char *)data, size);
    size_t end = text.find('\n');
    std::string query = text.substr(0, end);
    std::string file = end == std::string::npos ? std::string() : text.substr(end + 1);
    // As the session passes it: at most 384 characters, no line end, white space skipped.
    if (query.size() > 384)
        query.resize(384);
    query = query.c_str();
    // "#" (dropped) puts 1,020 empty records before the fuzzed ones: long gaps in the postings.
    if (!query.empty() && query[0] == '#') {
        query.erase(0, 1);
        size_t header = file.size() < 128 ? file.size() : 128;
        file.insert(header, std::string((size_t)1020 * ABOOK_RECORD_SIZE, '\0'));
    }
    // "~" (dropped) answers with a transcript, which sends the reply line by line.
    bool logged = !query.empty() && query[0] == '~';
    if (logged)
        query.erase(0, 1);
    transcripts(e.dir.file("logs"), logged);
    size_t skip = query.find_first_not_of(" \t\n\v\f\r");
    query.erase(0, skip == std::string::npos ? query.size() : skip);

    // A new file each time, so each book is a version of its own.
    FILE *out = fopen(e.next.c_str(), "wb");
    if (!out)
        return 0;
    fwrite(file.data(), 1, file.size(), out);
    fclose(out);
    if (rename(e.next.c_str(), e.book.c_str()) != 0)
        abort();

    query_set_index(0);
    std::string scanned = e.ask(query);
    query_set_index(1);
    bool indexed_book = query_index_build() == 1;
    if (file.size() > ABOOK_HEADER_SIZE && !indexed_book)
        abort();
    std::string indexed = e.ask(query);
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
