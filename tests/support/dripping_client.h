// An HTTP client that never finishes its request: from a loopback source address of its own
// ("127.0.0.2": the server sees another client), it sends a request line and then one header
// line every interval_ms, as a slow attacker does, until the server answers or closes. What the
// server sent is kept, so that a test can tell an answer from a close without one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

class dripping_client {
  public:
    dripping_client(int port, const char *source, int interval_ms, int give_up_ms = 60000)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from = {};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = bind(fd_, (sockaddr *)&from, sizeof from) == 0 &&
                     connect(fd_, (sockaddr *)&to, sizeof to) == 0;
        thread_ = std::thread([this, interval_ms, give_up_ms] { run(interval_ms, give_up_ms); });
    }
    ~dripping_client()
    {
        join();
        close(fd_);
    }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool connected() const { return connected_; }
    // What the server sent before its close (after join).
    const std::string &answer() const { return answer_; }

  private:
    void run(int interval_ms, int give_up_ms)
    {
        if (!connected_)
            return;
        std::string line = "GET /metrics HTTP/1.1\r\n";
        for (int waited = 0, n = 0; waited < give_up_ms; waited += interval_ms, n++) {
            send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
            line = "X-Slow-" + std::to_string(n) + ": a\r\n";
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, interval_ms) > 0)
                break; // an answer, or the close
        }
        char buf[4096];
        for (;;) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                break;
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            answer_.append(buf, (size_t)n);
        }
    }
    int fd_ = -1;
    bool connected_ = false;
    std::string answer_;
    std::thread thread_;
};
