// Hostile clients against the real host over loopback: what they send, and how the host holds.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace attack {

// A connected socket to 127.0.0.1:port, or -1. Non-blocking connects are not needed here.
inline int connect_raw(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, (sockaddr *)&address, sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects and sends bytes in the same write as the connect (no wait for a greeting).
inline int connect_and_send(int port, const std::string &bytes)
{
    int fd = connect_raw(port);
    if (fd >= 0)
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return fd;
}

struct ending {
    std::string received; // everything until the end
    bool orderly = false; // ended by the server's FIN with no socket error pending
    bool ended = false;   // the server ended the connection within the wait
    long long ms = 0;     // from the call until the end
};

// Reads until the server ends the connection (or wait_ms pass), looking for a pending error
// before each read, as clients that poll for errors first do.
inline ending read_to_end(int fd, int wait_ms)
{
    ending e;
    long long start = now_ms(), end = start + wait_ms;
    char buffer[65536];
    bool error_seen = false;
    for (;;) {
        long long left = end - now_ms();
        if (left <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, (int)left) <= 0)
            break;
        if (p.revents & POLLERR)
            error_seen = true;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            e.received.append(buffer, (size_t)n);
            continue;
        }
        e.ended = true;
        e.orderly = n == 0 && !error_seen;
        break;
    }
    e.ms = now_ms() - start;
    return e;
}

inline std::string ini(int port, const std::string &extra)
{
    return "[CorvaneH]\nInterface : 127.0.0.1\nPort : " + std::to_string(port) +
           "\nAddressbook : people.abk\n" + extra;
}

inline std::vector<person> people(int count)
{
    std::vector<person> list;
    for (int i = 0; i < count; ++i)
        list.push_back({"Person Smith " + std::to_string(i), "Department " + std::to_string(i),
                        std::string(50, 'a'), std::string(50, 'p'),
                        "555-" + std::to_string(1000 + i), "", std::string(70, 'o'),
                        std::string("p").append(std::to_string(i)).append("@example.org")});
    return list;
}

// A host of its own in a fresh directory.
struct host_under_attack {
    temp_dir dir;
    int port = free_port();
    std::unique_ptr<host_process> host;

    bool start(const std::string &extra, int book_size = 5, long descriptor_limit = 0)
    {
        write_address_book(dir.file("people.abk"), people(book_size));
        dir.write("CORVANE.INI", ini(port, extra));
        host = std::make_unique<host_process>(dir.path());
        host->set_descriptor_limit(descriptor_limit);
        // Ended sessions are told by the host's thread count: a short keeping time lets a
        // session thread that waits for the next connection go soon after.
        host->set_env("CORVANE_SESSION_IDLE_MS=100");
        return host->start(port);
    }
    // A fresh client's FIELDS is answered.
    bool serves()
    {
        ph_client client(port);
        client.send_line("FIELDS fax");
        std::vector<std::string> reply = client.reply(5000);
        return !reply.empty() && reply.back() == "200:OK";
    }
};

} // namespace attack
