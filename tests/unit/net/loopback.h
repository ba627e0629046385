// Loopback connections for the network tests: the module's side is a socket of the loaded
// WSOCK32.DLL (through net_sockets), the peer a plain BSD socket of the test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/net_library.h"
#include "net/net_sockets.h"

namespace loopback {

struct listener {
    int fd = -1;
    uint16_t port = 0;
    listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, (sockaddr *)&address, sizeof address) != 0 || ::listen(fd, 64) != 0 ||
            ::getsockname(fd, (sockaddr *)&address, &length) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        port = ntohs(address.sin_port);
    }
    ~listener()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Connects a library socket to the listener and accepts the peer. False on any failure.
    bool connect_pair(SOCKET *module_side, int *peer)
    {
        SOCKET s = net_sockets.socket(WS_AF_INET, WS_SOCK_STREAM, WS_IPPROTO_TCP);
        if (s == INVALID_SOCKET)
            return false;
        ws_sockaddr_in address = {};
        address.sin_family = WS_AF_INET;
        address.sin_port = platform_htons(port);
        address.sin_addr.s_addr = platform_inet_addr("127.0.0.1");
        if (net_sockets.connect(s, (ws_sockaddr *)&address, sizeof address) != 0) {
            net_sockets.closesocket(s);
            return false;
        }
        int accepted = ::accept(fd, nullptr, nullptr);
        if (accepted < 0) {
            net_sockets.closesocket(s);
            return false;
        }
        *module_side = s;
        *peer = accepted;
        return true;
    }
};

inline bool send_text(int fd, const std::string &text)
{
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t)text.size();
}

// Reads until length bytes came, the peer closed, or nothing came for 5 seconds.
inline std::string receive(int fd, size_t length)
{
    std::string text;
    char buffer[4096];
    while (text.size() < length) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            break;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        text.append(buffer, (size_t)n);
    }
    return text;
}

} // namespace loopback
