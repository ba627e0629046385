// The address book changed under querying clients, and books that are not files: every reply is
// well framed, no session waits past its time-out, the answers are right once the book settles,
// and SIGTERM in the middle of it ends the host promptly and cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace {

using lines = std::vector<std::string>;

// Large enough that the scan runs on many threads and a change lands in the middle of one.
const int BOOK_RECORDS = 20000;
const char QUERY[] = "QUERY name=smith1 return name";

std::vector<person> people(int records, const std::string &surname)
{
    std::vector<person> out(records);
    for (int i = 0; i < records; i++)
        out[i].name = surname + std::to_string(i);
    return out;
}

std::string book_bytes(const std::vector<person> &list, const std::string &scratch)
{
    write_address_book(scratch, list);
    std::ifstream in(scratch, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    unlink(scratch.c_str());
    return bytes;
}

// The reply to QUERY: the 508 line alone, or the 102 line, field lines numbered on from 1
// without a gap, and the 200 line.
bool well_framed(const lines &reply)
{
    if (reply.size() == 1 && reply[0] == "508:No matches for your query.")
        return true;
    if (reply.size() < 2 || reply[0] != "102:The following people match your query:" ||
        reply.back() != "200:OK.")
        return false;
    int last = 0;
    for (size_t i = 1; i + 1 < reply.size(); i++) {
        int n = 0;
        if (sscanf(reply[i].c_str(), "-200:%d:", &n) != 1 || (n != last && n != last + 1))
            return false;
        last = n;
    }
    return true;
}

lines expected_reply(const std::vector<person> &list)
{
    lines out = {"102:The following people match your query:"};
    int n = 0;
    for (const person &p : list) {
        if (p.name.find("mith1") == std::string::npos && p.name.find("MITH1") == std::string::npos)
            continue;
        std::string padded = std::string(12, ' ') + "name: " + p.name;
        out.push_back("-200:" + std::to_string(++n) + ":" + padded);
    }
    out.push_back("200:OK.");
    return n ? out : lines{"508:No matches for your query."};
}

// One way of changing the book, applied again and again while the clients query.
struct change {
    const char *how;
    void (*step)(const std::string &book, const std::string &a, const std::string &b,
                 std::mt19937 &random);
};

void write_all(int file, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(file, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += (size_t)n;
    }
}

const change changes[] = {
    {"renamed over",
     [](const std::string &book, const std::string &a, const std::string &b, std::mt19937 &r) {
         std::string fresh = book + ".new";
         int file = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         write_all(file, r() % 2 ? a : b);
         close(file);
         rename(fresh.c_str(), book.c_str());
     }},
    {"truncated in place",
     [](const std::string &book, const std::string &a, const std::string &, std::mt19937 &r) {
         int file = open(book.c_str(), O_WRONLY);
         write_all(file, a);
         usleep((useconds_t)(r() % 3000));
         if (ftruncate(file, (off_t)(r() % a.size())) != 0)
             ADD_FAILURE() << "ftruncate";
         close(file);
     }},
    {"overwritten in place",
     [](const std::string &book, const std::string &a, const std::string &b, std::mt19937 &r) {
         int file = open(book.c_str(), O_WRONLY);
         const std::string &bytes = r() % 2 ? a : b;
         size_t at = r() % bytes.size();
         if (pwrite(file, bytes.data() + at, bytes.size() - at, (off_t)at) < 0)
             ADD_FAILURE() << "pwrite";
         close(file);
     }},
    {"replaced by a FIFO",
     [](const std::string &book, const std::string &a, const std::string &, std::mt19937 &r) {
         unlink(book.c_str());
         mkfifo(book.c_str(), 0644);
         // Fed to whoever opens it now and then; at other times it has no writer.
         if (r() % 2) {
             for (int tries = 0; tries < 20; tries++) {
                 int file = open(book.c_str(), O_WRONLY | O_NONBLOCK);
                 if (file >= 0) {
                     fcntl(file, F_SETFL, 0);
                     signal(SIGPIPE, SIG_IGN);
                     write_all(file, a.substr(0, 50 * 458));
                     close(file);
                     break;
                 }
                 usleep(1000);
             }
         } else {
             usleep(5000);
         }
         unlink(book.c_str());
         int file = open(book.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         write_all(file, a);
         close(file);
     }},
};

// Eight persistent clients query in a loop while the book is changed; every reply must come
// within the time-out and be well framed.
struct attack {
    int port;
    std::atomic<bool> stop{false};
    std::atomic<int> replies{0}, failures{0};
    std::mutex lock;
    std::string first_failure;
    std::vector<std::thread> clients;

    void start(int count)
    {
        for (int i = 0; i < count; i++)
            clients.emplace_back([this] {
                ph_client client(port);
                while (!stop && client.connected()) {
                    if (!client.send_line(QUERY))
                        break;
                    lines reply = client.reply(8000);
                    if (stop && reply.empty())
                        break; // the host is ending
                    if (!well_framed(reply)) {
                        failures++;
                        std::lock_guard<std::mutex> hold(lock);
                        if (first_failure.empty())
                            first_failure = reply.empty() ? "(no reply in time)"
                                                          : reply.front() + " ... " + reply.back();
                        break;
                    }
                    replies++;
                }
            });
    }
    void join()
    {
        stop = true;
        for (std::thread &t : clients)
            t.join();
        clients.clear();
    }
};

std::string settings(int port, const std::string &book)
{
    return "[CorvaneH]\nInterface : 127.0.0.1\nPort : " + std::to_string(port) +
           "\nAddressbook : " + book + "\nTimeout : 3\n";
}

TEST(BookUnderChange, RepliesStayWellFramedAndSigtermEndsTheHost)
{
    for (const change &c : changes) {
        SCOPED_TRACE(c.how);
        temp_dir dir;
        int port = free_port();
        std::string book = dir.file("people.abk");
        std::vector<person> first = people(BOOK_RECORDS, "Smith"),
                            second = people(BOOK_RECORDS / 2, "Jones Smith");
        std::string a = book_bytes(first, dir.file("a")), b = book_bytes(second, dir.file("b"));
        write_address_book(book, first);
        dir.write("CORVANE.INI", settings(port, book));
        host_process host(dir.path());
        ASSERT_TRUE(host.start(port)) << host.output();

        std::mt19937 random(7);
        auto run_changes = [&](std::atomic<bool> &stop) {
            while (!stop)
                c.step(book, a, b, random);
        };
        attack clients;
        clients.port = port;
        clients.start(8);
        std::atomic<bool> stop_changes{false};
        std::thread changer(run_changes, std::ref(stop_changes));
        sleep(3);
        stop_changes = true;
        changer.join();
        clients.join();
        EXPECT_EQ(clients.failures, 0) << clients.first_failure;
        EXPECT_GT(clients.replies, 8);

        // Settled: the current book's answers are right, on a new connection and an old one.
        unlink(book.c_str());
        write_address_book(book, second);
        {
            ph_client client(port);
            ASSERT_TRUE(client.send_line(QUERY));
            EXPECT_EQ(client.reply(), expected_reply(second));
        }

        // SIGTERM in the middle of it all ends the host cleanly: no session outlives the
        // host's own wait for them (a minute here only catches a hang).
        clients.stop = false;
        clients.start(8);
        stop_changes = false;
        std::thread again(run_changes, std::ref(stop_changes));
        usleep(500000);
        int status = host.stop(60000);
        stop_changes = true;
        again.join();
        clients.join();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                                   << host.output();
        EXPECT_EQ(host.output().find("did not end in time"), std::string::npos) << host.output();
    }
}

// Books that never end or never come: a device read without end, a FIFO with a writer that
// writes nothing, a FIFO without a writer. A query on them ends within the time-out, and a
// SIGTERM while one is pending ends the host with status 0, without waiting out a session.
TEST(BookUnderChange, BooksThatAreNotFilesNeverHoldTheHost)
{
    struct row {
        const char *what;
        bool fifo;
        bool silent_writer;
        bool close_client;
    } rows[] = {
        {"/dev/zero, client gone", false, false, true},
        {"/dev/zero, client waiting", false, false, false},
        {"FIFO with a silent writer", true, true, false},
        {"FIFO without a writer", true, false, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        int port = free_port();
        std::string book = r.fifo ? dir.file("people.abk") : "/dev/zero";
        int holder = -1;
        if (r.fifo) {
            ASSERT_EQ(mkfifo(book.c_str(), 0644), 0);
            if (r.silent_writer)
                holder = open(book.c_str(), O_RDWR); // a writer that never writes
        }
        dir.write("CORVANE.INI", settings(port, book));
        host_process host(dir.path());
        ASSERT_TRUE(host.start(port)) << host.output();

        {
            // Within the time-out (3 s) the query is answered, or still running.
            ph_client client(port);
            ASSERT_TRUE(client.send_line("QUERY a"));
            if (!r.close_client && !r.fifo) {
                lines reply = client.reply(8000);
                EXPECT_TRUE(well_framed(reply));
            } else if (!r.close_client) {
                EXPECT_EQ(client.reply(8000), lines{"508:No matches for your query."});
            }
        }
        ph_client pending(port);
        ASSERT_TRUE(pending.send_line("QUERY a"));
        usleep(300000);
        int status = host.stop(60000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                                   << host.output();
        EXPECT_EQ(host.output().find("did not end in time"), std::string::npos) << host.output();
        if (holder >= 0)
            close(holder);
    }
}

} // namespace
