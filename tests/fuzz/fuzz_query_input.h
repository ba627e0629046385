// What the query fuzz targets share: the service's set-up in a temporary directory, the reading
// of an input (its first line the query, the rest the whole address book file), and one query
// answered over a real loopback connection through WSOCK32.DLL.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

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

// The host's services and settings of a fresh directory, transcripts off, the sockets library
// loaded; aborts when any of it cannot be had.
inline void fuzz_service_setup(const test_util::temp_dir &dir, const loopback::listener &server)
{
    host_fixture::install(dir.path());
    settings_reset();
    net_transcript_set("", "CH", 0);
    if (net_library_prepare() != 1 || net_library_load() != 1 || server.fd < 0)
        abort();
}

struct fuzz_query_input {
    std::string query; // as the session passes it
    std::string file;  // the address book's bytes
    bool logged;       // answered with a transcript
};

// The first line is the query, the rest the book. As the session passes it, the query is at
// most 384 characters, without its line end, from its first character that is not white space.
// A query beginning with "#" (dropped) puts 1,020 empty records before the fuzzed ones, so that
// these straddle the end of the engine's first block of 1,024 records (and leave long gaps in
// the index's postings); one beginning with "~" (dropped) is answered with a transcript, which
// sends the reply line by line. The transcripts go to folder.
inline fuzz_query_input fuzz_read_query_input(const uint8_t *data, size_t size,
                                              const std::string &folder)
{
    fuzz_query_input in;
    std::string text((const char *)data, size);
    size_t end = text.find('\n');
    in.query = text.substr(0, end);
    in.file = end == std::string::npos ? std::string() : text.substr(end + 1);
    if (in.query.size() > 384)
        in.query.resize(384);
    in.query = in.query.c_str();
    if (!in.query.empty() && in.query[0] == '#') {
        in.query.erase(0, 1);
        size_t header = in.file.size() < 128 ? in.file.size() : 128;
        in.file.insert(header, std::string((size_t)1020 * ABOOK_RECORD_SIZE, '\0'));
    }
    in.logged = !in.query.empty() && in.query[0] == '~';
    if (in.logged)
        in.query.erase(0, 1);
    transcripts(folder, in.logged);
    size_t skip = in.query.find_first_not_of(" \t\n\v\f\r");
    in.query.erase(0, skip == std::string::npos ? in.query.size() : skip);
    return in;
}

// Writes the book's bytes to path: false when it cannot be made.
inline bool fuzz_write_book(const std::string &path, const std::string &file)
{
    FILE *out = fopen(path.c_str(), "wb");
    if (!out)
        return false;
    fwrite(file.data(), 1, file.size(), out);
    fclose(out);
    return true;
}

// The whole reply to one query, sent by run_query over a fresh loopback connection.
inline std::string fuzz_ask(loopback::listener &server, const std::string &query)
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
