// Client connections for ph and phbench: BSD sockets with time-outs, and line reading.
#pragma once

#include <string>

// Connects to host:port within timeout_ms, for all the addresses the name gives together (the
// name's lookup itself is not bounded). Returns the socket, or -1 with a message (and
// *timed_out set when given and no address answered in time).
int ph_connect(const std::string &host, const std::string &port, int timeout_ms, std::string &error,
               bool *timed_out = nullptr);

// Sends all of data, waiting at most timeout_ms for room each time. False with a message.
bool ph_send_all(int fd, const std::string &data, int timeout_ms, std::string &error);

// Buffered reading of reply lines. recv writes straight into a page-aligned buffer (the kernel
// copies into misaligned memory markedly slower on some machines), which grows for long lines.
//
//   data: [ consumed | pos .. unread bytes .. | end .. free .. | capacity ]
struct ph_reader {
    int fd = -1;
    int timeout_ms = 10000;
    char *data = nullptr;
    size_t pos = 0, end = 0, capacity = 0;
    bool timed_out = false; // the last failed read waited out its time-out

    ph_reader() = default;
    ph_reader(const ph_reader &) = delete;
    ph_reader &operator=(const ph_reader &) = delete;
    ~ph_reader();
    // Starts reading a new connection, keeping the buffer.
    void reset(int socket, int timeout);
};

// 1: a line (without CR LF) in line; 0: the peer closed (a partial last line is dropped and
// reported as closed); -1: time-out or error, with a message.
int ph_read_line(ph_reader &r, std::string &line, std::string &error);

// Reads up to and including the final line of one reply without keeping the lines: for load
// clients. Returns 1 with the final code, 0 closed, -1 time-out, error or a line that is not a
// reply line.
int ph_read_reply(ph_reader &r, int &final_code, std::string &error);

// Says QUIT and reads its reply for up to wait_ms (a second unless told); the answer no longer
// matters. Nothing when wait_ms is 0.
void ph_say_goodbye(int fd, ph_reader &r, int wait_ms = 1000);
