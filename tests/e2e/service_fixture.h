// A running host with the real module, in a settings directory of its own, and PH clients that
// talk to it over loopback.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "../support/test_util.h"

struct person {
    std::string name, department, address, postal, phone, fax, other, email;
};

// Writes an address book file: the 128-byte header, then one 458-byte record per person.
void write_address_book(const std::string &path, const std::vector<person> &people);

// A free TCP port on 127.0.0.1 (bound once and released).
int free_port();

// The monotonic clock in milliseconds.
long long now_ms();
// Raises this process's descriptor limit to at least want; false when the hard limit forbids.
bool raise_descriptor_limit(long want);

class host_process {
  public:
    // dir: the settings directory; CORVANE.INI must be there already.
    explicit host_process(const std::string &dir);
    // Environment variables for the host ("NAME=value"), set before start.
    void set_env(const std::string &assignment) { env_.push_back(assignment); }
    // One more argument for the host after --settings DIR ("--gui"), set before start.
    void add_arg(const std::string &arg) { args_.push_back(arg); }
    // A descriptor limit (RLIMIT_NOFILE, soft and hard) for the host alone, set before start; 0
    // keeps the test's.
    void set_descriptor_limit(long limit) { descriptor_limit_ = limit; }
    // Processor time the host has used (user and system), and its resident set.
    long long cpu_ms() const;
    long long resident_kb() const;
    // Threads and descriptors of the running host (from /proc).
    int thread_count() const;
    int descriptor_count() const;
    ~host_process();
    // Starts the host and waits until the port accepts connections (or the host ends).
    bool start(int port, int wait_ms = 10000);
    // Sends a signal; SIGTERM then waits for the exit and returns its status.
    void signal(int sig) const;
    int stop(int wait_ms = 15000);
    // Everything the host printed so far (stdout and stderr).
    std::string output() const;
    // Waits until the output holds text; false after wait_ms.
    bool wait_output(const std::string &text, int wait_ms = 5000) const;
    // Counters printed at exit, by id.
    std::map<int, long long> counters() const;
    bool running() const;
    pid_t pid() const { return pid_; }

  private:
    std::string dir_, log_;
    std::vector<std::string> env_, args_;
    pid_t pid_ = -1;
    int status_ = -1;
    long descriptor_limit_ = 0;
};

// One client connection.
class ph_client {
  public:
    explicit ph_client(int port);
    ~ph_client();
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send_line(const std::string &line); // adds CR LF
    bool send_raw(const std::string &bytes);
    // Reads reply lines (CR LF removed) up to and including the final line: one that does not
    // begin with '-' and has a code of 200 or more. Empty vector on time-out or close.
    std::vector<std::string> reply(int wait_ms = 5000);
    // Reads one line; false on time-out or close.
    bool read_line(std::string *line, int wait_ms = 5000);
    // Whether the server has closed the connection (reads until end, up to wait_ms).
    bool closed_by_peer(int wait_ms = 5000);

  private:
    long receive(long long end_ms);
    int fd_ = -1;
    std::string pending_;
};

// Whether a TCP connection to 127.0.0.1:port is accepted.
bool port_open(int port);
// Waits until port_open gives want, up to wait_ms; returns the final state == want.
bool wait_port(int port, bool want, int wait_ms);

// A fresh temporary directory, removed with its files at destruction.
struct temp_dir : test_util::temp_dir {
    temp_dir() : test_util::temp_dir("corvane-e2e") {}
};

// The programs under test, from the build.
std::string bin_dir();
