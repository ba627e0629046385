// Clients that ask for a large reply and never read it: the host's own memory stays bounded,
// and other clients are still answered meanwhile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

// The host's own resident memory (the book's mapped pages belong to the page cache).
long long anon_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::stoll(line.substr(8));
    return -1;
}

// 64 clients each ask for every field of every record of a 24,000-record book (11 MB, scanned
// in parallel; about 8 MB of reply each) and read nothing. Formatted ahead of the sends, their
// replies took 380 MB of the host's memory; bounded, they take the shared budget (64 MiB) and
// little more.
TEST(ReplyMemory, ClientsThatDoNotReadHoldBoundedMemory)
{
    temp_dir dir;
    int port = free_port();
    std::vector<person> people(24000);
    for (size_t i = 0; i < people.size(); i++) {
        person &p = people[i];
        p.name = "Person Number " + std::to_string(i);
        p.department = "Department of Examples";
        p.address = "1 Long Example Street, Room " + std::to_string(i % 500);
        p.postal = "PO Box " + std::to_string(i);
        p.phone = "+1 555 0100 " + std::to_string(1000 + i % 9000);
        p.email = "person" + std::to_string(i) + "@example.org";
    }
    people[12345].name = "Zelda Unique";
    write_address_book(dir.file("people.abk"), people);
    dir.write("CORVANE.INI", "[CorvaneH]\nInterface : 127.0.0.1\nPort : " + std::to_string(port) +
                                 "\nAddressbook : people.abk\nTimeout : 120\n");
    host_process host(dir.path());
    ASSERT_TRUE(host.start(port)) << host.output();

    auto lookup_works = [&] {
        ph_client client(port);
        client.send_line("QUERY name=zelda return name");
        return client.reply(60000) ==
               std::vector<std::string>{"102:The following people match your query:",
                                        "-200:1:            name: Zelda Unique", "200:OK."};
    };
    // Everything a query makes once (the scan's workers, a working block) exists before the
    // level is taken.
    ASSERT_TRUE(lookup_works());
    usleep(200000);
    long long before = anon_kb(host.pid());
    ASSERT_GT(before, 0);

    std::vector<std::unique_ptr<ph_client>> hogs;
    for (int i = 0; i < 64; i++) {
        hogs.push_back(std::make_unique<ph_client>(port));
        ASSERT_TRUE(hogs.back()->send_line("QUERY email=example return all")) << i;
    }
    // The highest level while they wait: their scans run and stop at their budget within a
    // second or two; the sampling spans longer.
    long long highest = before;
    for (int i = 0; i < 80; i++) {
        long long now = anon_kb(host.pid());
        if (now > highest)
            highest = now;
        usleep(50000);
    }
    EXPECT_TRUE(lookup_works()) << "a client that reads is still answered";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The address checker keeps freed memory in quarantine, the thread checker a shadow of it:
    // their resident set says nothing here.
    EXPECT_LT(highest - before, 160 * 1024)
        << "RssAnon " << before << " KiB before, " << highest << " KiB at its highest";
#endif
    hogs.clear();
    EXPECT_TRUE(lookup_works());
    EXPECT_EQ(host.stop(), 0) << host.output();
}

} // namespace
