// The query engine on a fuzzed address book: the input's first line is the query text, the rest
// is the whole address book file (header included). The reply goes over a real loopback
// connection through WSOCK32.DLL; a thread reads and drops it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <thread>

#include "config/host_fixture.h"
#include "config/settings.h"
#include "net/loopback.h"
#include "net/net_conn.h"
#include "net/net_library.h"
#include "net/transcript.h"
#include "ph/query_engine.h"

namespace {

struct engine {
    test_util::temp_dir dir;
    loopback::listener server;
    net_conn *conn = nullptr;
    int peer = -1;
    std::string book;

    engine()
    {
        host_fixture::install(dir.path);
        settings_reset();
        net_transcript_set("", "CH", 0);
        SOCKET socket = INVALID_SOCKET;
        if (net_library_prepare() != 1 || net_library_load() != 1 || server.fd < 0 ||
            !server.connect_pair(&socket, &peer))
            abort();
        conn = net_conn_create(0, 0, 5000);
        if (!conn)
            abort();
        net_conn_set_socket(conn, socket);
        book = dir.file("people.abk");
        settings_set_text(SETTING_ADDRESSBOOK, book.c_str(), 1);
        std::thread([fd = peer] {
            char buffer[65536];
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        }).detach();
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
    // The session passes at most a line of 384 characters, without its line end.
    if (query.size() > 384)
        query.resize(384);
    FILE *out = fopen(e.book.c_str(), "wb");
    if (!out)
        return 0;
    fwrite(file.data(), 1, file.size(), out);
    fclose(out);
    if (run_query(e.conn, query.c_str()) != 1)
        abort();
    status_lines_reset();
    return 0;
}
