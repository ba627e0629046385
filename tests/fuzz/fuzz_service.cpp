// A whole session over real loopback through WSOCK32.DLL while its address book changes under
// it. The input's first byte chooses how the book changes while the session answers (bit 0
// rewritten in place, bit 1 truncated, bit 2 a new copy renamed over it, bit 3 deleted and
// made again; the high four bits how many rounds); then come the client's command lines up to
// the first NUL byte, and after it the book's records (a 128-byte header is put before them).
// Every reply line the client gets must be a numbered reply line.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "config/host_fixture.h"
#include "config/settings.h"
#include "fuzz_query_input.h"
#include "fuzz_transcripts.h"
#include "net/loopback.h"
#include "net/net_library.h"
#include "net/transcript.h"
#include "ph/session.h"
#include "ph/session_list.h"

namespace {

struct service {
    test_util::temp_dir dir;
    loopback::listener server;
    std::string book, fresh;

    service()
    {
        fuzz_service_setup(dir, server);
        book = dir.file("people.abk");
        fresh = dir.file("people.new");
        std::string motd = dir.file("motd.txt");
        FILE *out = fopen(motd.c_str(), "wb");
        if (!out)
            abort();
        fputs("Welcome\r\n", out);
        fclose(out);
        settings_set_text(SETTING_ADDRESSBOOK, book.c_str(), 1);
        settings_set_text(SETTING_MOTD, motd.c_str(), 1);
        settings_set_text(SETTING_ADMINISTRATOR, "admin@example.org", 1);
    }
};

void write_book(const std::string &path, const std::string &bytes, int flags)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | flags, 0600);
    if (fd < 0)
        return;
    if (write(fd, bytes.data(), bytes.size()) < 0) {
    }
    close(fd);
}

// The book's changes while the session runs; no sleeping, so the changes fall at whatever
// moment of the session's reads they happen to meet.
void change_book(const service &s, const std::string &bytes, unsigned plan)
{
    unsigned rounds = plan >> 4;
    for (unsigned round = 0; round < rounds; round++) {
        if (plan & 1)
            write_book(s.book, bytes, 0);
        if (plan & 2) {
            if (truncate(s.book.c_str(), (off_t)(bytes.size() / 2)) != 0) {
            }
        }
        if (plan & 4) {
            write_book(s.fresh, bytes.substr(0, bytes.size() - bytes.size() % 458), O_TRUNC);
            rename(s.fresh.c_str(), s.book.c_str());
        }
        if (plan & 8) {
            unlink(s.book.c_str());
            write_book(s.book, bytes, O_TRUNC);
        }
    }
}

// A numbered reply line: an optional "-", three digits and a colon.
bool numbered(const std::string &line)
{
    size_t i = (!line.empty() && line[0] == '-') ? 1 : 0;
    if (line.size() < i + 4)
        return false;
    for (size_t k = i; k < i + 3; k++)
        if (line[k] < '0' || line[k] > '9')
            return false;
    return line[i + 3] == ':';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static service s;
    if (size < 1)
        return 0;
    unsigned plan = data[0];
    std::string rest((const char *)data + 1, size - 1);
    size_t split = rest.find('\0');
    std::string commands = rest.substr(0, split);
    std::string records = split == std::string::npos
                              ? std::string(458, '\0').replace(0, 13, "Alice Example")
                              : rest.substr(split + 1);
    std::string bytes = std::string(128, 'H') + records;
    write_book(s.book, bytes, O_TRUNC);
    // A CR or LF inside a field would end a reply line early; that is the record reader's case,
    // not this target's.
    bool plain_book = records.find_first_of("\r\n") == std::string::npos;

    SOCKET socket = INVALID_SOCKET;
    int peer = -1;
    if (!s.server.connect_pair(&socket, &peer))
        abort();
    // The session gives back one reference to the sockets library when it ends.
    if (net_library_load() != 1)
        abort();
    std::string reply;
    std::thread client([peer, &commands, &reply] {
        loopback::send_text(peer, commands);
        ::shutdown(peer, SHUT_WR);
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(peer, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, (size_t)n);
    });
    std::thread changer([&] { change_book(s, bytes, plan); });
    session_entry entry;
    session_entry_init(&entry);
    entry.socket = socket;
    snprintf(entry.peer, sizeof entry.peer, "127.0.0.1");
    item_node *node = session_list_append(&entry);
    if (!node)
        abort();
    session_thread(node);
    changer.join();
    client.join();
    ::close(peer);
    status_lines_reset();

    if (plain_book) {
        for (size_t start = 0, end; (end = reply.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            std::string line = reply.substr(start, end - start);
            if (!numbered(line)) {
                fprintf(stderr, "reply line that is no reply: [%s]\n", line.c_str());
                abort();
            }
        }
    }
    return 0;
}
