// Many connections, in turn and at once: afterwards the host has the threads, descriptors and
// allocations it had before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "service_fixture.h"

static bool settles(const host_process &host, int threads, int descriptors)
{
    for (int i = 0; i < 300; ++i) {
        if (host.thread_count() == threads && host.descriptor_count() == descriptors)
            return true;
        usleep(20000);
    }
    return false;
}

TEST(ServiceLoad, ConnectionsLeaveNothingBehind)
{
    temp_dir dir;
    int port = free_port();
    write_address_book(dir.file("people.abk"),
                       {{"John Smith", "", "", "", "", "", "", "js@example.org"}});
    // A time-out longer than the test: on a busy machine (or under the thread checker) serving
    // the 500 clients below one after another takes long enough for the first to be cut.
    dir.write("CORVANE.INI", "[CorvaneH]\nInterface : 127.0.0.1\nPort : " + std::to_string(port) +
                                 "\nAddressbook : people.abk\nTimeout : 600\n");
    host_process host(dir.path());
    host.set_env("AMAENABLE=Yes");
    // Session threads kept idle end soon after their session, so the counts can settle.
    host.set_env("CORVANE_SESSION_IDLE_MS=100");
    host.set_env("CORVANE_LEAK_REPORT=" + dir.file("leaks.txt"));
    ASSERT_TRUE(host.start(port)) << host.output();
    {
        // One session first, so that everything made once (the library, the buffers of the
        // status lines) exists before the counts are taken.
        ph_client client(port);
        client.send_line("QUIT");
        client.reply();
    }
    usleep(400000);
    const int threads = host.thread_count(), descriptors = host.descriptor_count();

    const int sequential = 10000;
    int answered = 0;
    for (int i = 0; i < sequential; ++i) {
        ph_client client(port);
        client.send_line(i % 2 ? "QUERY smith return email" : "QUIT");
        if (!client.reply().empty())
            ++answered;
    }
    EXPECT_EQ(answered, sequential);
    EXPECT_TRUE(settles(host, threads, descriptors))
        << "threads " << host.thread_count() << " (were " << threads << "), descriptors "
        << host.descriptor_count() << " (were " << descriptors << ")";

    const int simultaneous = 500;
    std::vector<std::unique_ptr<ph_client>> clients;
    for (int i = 0; i < simultaneous; ++i)
        clients.push_back(std::make_unique<ph_client>(port));
    int served = 0;
    for (auto &client : clients) {
        client->send_line("FIELDS email");
        std::vector<std::string> reply = client->reply(20000);
        served += !reply.empty() && reply.back() == "200:OK";
    }
    EXPECT_EQ(served, simultaneous);
    EXPECT_GE(host.thread_count(), threads + simultaneous);
    clients.clear();
    EXPECT_TRUE(settles(host, threads, descriptors))
        << "threads " << host.thread_count() << " (were " << threads << "), descriptors "
        << host.descriptor_count() << " (were " << descriptors << ")";

    EXPECT_EQ(host.stop(), 0);
    std::string leaks = dir.read("leaks.txt");
    EXPECT_NE(leaks.find("Blocks of the module left at unload"), std::string::npos)
        << host.output();
    EXPECT_EQ(leaks.find("Allocator ID="), std::string::npos) << leaks;
}
