// The session's command handling: the input is what a client sends (lines of commands) over a
// real loopback connection through WSOCK32.DLL, served by the session routine itself on this
// thread until the client's side ends; a thread sends the input and reads the replies. Input
// beginning with "~" is served with a session transcript.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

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

    service()
    {
        fuzz_service_setup(dir, server);
        std::string book = dir.file("people.abk");
        std::string bytes(128, 'H');
        std::string record(458, '\0');
        record.replace(0, 13, "Alice Example");
        bytes += record;
        FILE *out = fopen(book.c_str(), "wb");
        if (!out)
            abort();
        fwrite(bytes.data(), 1, bytes.size(), out);
        fclose(out);
        std::string motd = dir.file("motd.txt");
        out = fopen(motd.c_str(), "wb");
        if (!out)
            abort();
        fputs("Welcome\r\nline two\n", out);
        fclose(out);
        settings_set_text(SETTING_ADDRESSBOOK, book.c_str(), 1);
        settings_set_text(SETTING_MOTD, motd.c_str(), 1);
        settings_set_text(SETTING_ADMINISTRATOR, "admin@example.org", 1);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static service s;
    SOCKET socket = INVALID_SOCKET;
    int peer = -1;
    if (!s.server.connect_pair(&socket, &peer))
        abort();
    // The session gives back one reference to the sockets library when it ends.
    if (net_library_load() != 1)
        abort();
    std::string input((const char *)data, size);
    // Input beginning with "~" (sent too) is served with a transcript.
    bool logged = size && data[0] == '~';
    transcripts(s.dir.file("logs"), logged);
    std::thread client([peer, &input] {
        loopback::send_text(peer, input);
        ::shutdown(peer, SHUT_WR);
        char buffer[65536];
        while (::recv(peer, buffer, sizeof buffer, 0) > 0) {
        }
    });
    session_entry entry;
    session_entry_init(&entry);
    entry.socket = socket;
    snprintf(entry.peer, sizeof entry.peer, "127.0.0.1");
    item_node *node = session_list_append(&entry);
    if (!node)
        abort();
    session_thread(node);
    client.join();
    ::close(peer);
    if (logged)
        clear_folder(s.dir.file("logs"));
    status_lines_reset();
    return 0;
}
