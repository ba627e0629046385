// The index of the address book against the scan: the same replies, byte for byte, over random
// books and queries; the index of the current book only, never of an old one; its bound, its
// settling time and its build in the background.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../config/host_fixture.h"
#include "../net/loopback.h"
#include "abook_fixture.h"
#include "config/settings.h"
#include "net/net_conn.h"
#include "net/net_library.h"
#include "net/transcript.h"
#include "ph/abook_record.h"
#include "ph/field_table.h"
#include "ph/query_engine.h"
#include "ph/status_lines.h"

namespace {

const std::string none = "508:No matches for your query.\r\n";

struct Index : testing::Test {
    test_util::temp_dir dir;
    loopback::listener server;
    std::mutex pair_lock;
    std::string book;

    void SetUp() override
    {
        host_fixture::install(dir.path());
        settings_reset();
        net_transcript_set("", "CH", 0);
        ASSERT_EQ(net_library_prepare(), 1);
        ASSERT_EQ(net_library_load(), 1);
        ASSERT_GE(server.fd, 0);
        book = dir.file("people.abk");
        settings_set_text(SETTING_ADDRESSBOOK, book.c_str(), 1);
        query_set_index_settle(0);
    }
    void TearDown() override
    {
        query_pool_stop(5000);
        query_engine_release();
        query_set_index(1);
        query_set_index_settle(-1);
        query_set_parallel_threshold(0);
        net_transcript_set("", "CH", 0);
        net_library_release(1);
        net_library_reset();
        settings_reset();
        status_lines_reset();
    }

    // The whole reply to one query, read until the engine's side closes.
    std::string ask(const std::string &query)
    {
        SOCKET socket = INVALID_SOCKET;
        int peer = -1;
        {
            // One connect and its accept at a time: otherwise two clients may swap peers.
            std::lock_guard<std::mutex> pairing(pair_lock);
            EXPECT_TRUE(server.connect_pair(&socket, &peer));
        }
        net_conn *conn = net_conn_create(NC_FREE_ON_CLOSE, 0, 5000);
        EXPECT_NE(conn, nullptr);
        if (!conn)
            return "";
        net_conn_set_socket(conn, socket);
        std::string reply;
        std::thread reader([peer, &reply] {
            char buffer[65536];
            ssize_t n;
            while ((n = ::recv(peer, buffer, sizeof buffer, 0)) > 0)
                reply.append(buffer, (size_t)n);
        });
        EXPECT_EQ(run_query(conn, query.c_str()), 1) << query;
        net_conn_close(conn);
        reader.join();
        ::close(peer);
        return reply;
    }

    std::string ask_scan(const std::string &query)
    {
        query_set_index(0);
        std::string reply = ask(query);
        query_set_index(1);
        return reply;
    }
};

// ---- random books and queries -------------------------------------------------------------

// Texts of a few short words, so that queries drawn from them match: letters in both cases,
// digits, punctuation, bytes above 0x7F that share a class of the index with each other, bytes
// that differ from a letter only in bit 0x20, and control bytes.
std::string random_text(std::mt19937 &rng, size_t place)
{
    static const char *const words[] = {"smith",    "Smyth",    "jones",  "ann",  "van",
                                        "der",      "@ex.org",  "o'neil", "x-1",  "555",
                                        "\x80\x8f", "\x8f\x80", "{|}",    "[\\]", "\t",
                                        "\x01\x02", "SMITHS",   "mit",    "it"};
    std::string text;
    size_t words_wanted = rng() % 6;
    for (size_t w = 0; w < words_wanted; w++) {
        if (w)
            text += rng() % 4 ? " " : "";
        text += words[rng() % (sizeof words / sizeof words[0])];
    }
    if (rng() % 16 == 0)
        text = std::string(place, "aAsS"[rng() % 4]); // fills its place: no zero byte ends it
    return text.substr(0, place);
}

std::vector<abook_fixture::person> random_book(std::mt19937 &rng, size_t count)
{
    std::vector<abook_fixture::person> people(count);
    for (auto &p : people) {
        std::string *texts[ABOOK_TEXT_COUNT] = {&p.name,  &p.department, &p.address, &p.postal,
                                                &p.phone, &p.fax,        &p.other,   &p.email};
        for (int i = 0; i < ABOOK_TEXT_COUNT; i++)
            *texts[i] = random_text(rng, (size_t)abook_places[i].size);
    }
    return people;
}

// A piece of some record's text (so that it often matches), its case changed at random, or a
// fresh random text; of every length, from empty to longer than any place.
std::string random_search(std::mt19937 &rng, const std::vector<abook_fixture::person> &people)
{
    std::string text;
    if (rng() % 5 == 0) {
        text = random_text(rng, 200);
    } else {
        const auto &p = people[rng() % people.size()];
        const std::string *texts[] = {&p.name, &p.department, &p.other, &p.email, &p.phone};
        const std::string &from = *texts[rng() % 5];
        size_t start = from.empty() ? 0 : rng() % from.size();
        text = from.substr(start, rng() % 9);
    }
    if (rng() % 12 == 0)
        text = std::string(rng() % 130, 'a');
    for (char &c : text)
        if (rng() % 3 == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            c ^= 0x20;
    // Blanks would split the term: the parse's own business, tried below with quotes.
    for (char &c : text)
        if (c == ' ' || c == '\t' || c == '\0')
            c = 'z';
    return text;
}

std::string random_query(std::mt19937 &rng, const std::vector<abook_fixture::person> &people)
{
    static const char *const fields[] = {"name", "department", "address", "postal", "phone",
                                         "fax",  "email",      "other",   "NAME",   "nosuch"};
    std::string query;
    size_t terms = 1 + rng() % 4;
    if (rng() % 10 == 0)
        terms = 9 + rng() % 4; // the tenth term, and what follows it
    for (size_t t = 0; t < terms; t++) {
        if (t)
            query += rng() % 8 ? " " : "  ";
        std::string search = random_search(rng, people);
        switch (rng() % 5) {
        case 0:
            query += std::string(fields[rng() % 10]) + "=" + search;
            break;
        case 1:
            query += "\"" + search + (rng() % 2 ? " " + random_search(rng, people) : "") + "\"";
            break;
        default:
            query += search;
        }
    }
    if (rng() % 5 == 0)
        query += std::string(" return ") + fields[rng() % 10] + " " + fields[rng() % 10];
    if (rng() % 20 == 0)
        query += " ";
    if (rng() % 25 == 0)
        query = "return email";
    return query;
}

// Through both paths, the same reply for every query: books small and large enough for a
// parallel scan, replies sent in pieces and (with a transcript) line by line.
TEST_F(Index, AnswersAsTheScanDoes)
{
    ASSERT_EQ(query_pool_start(3), 1);
    std::mt19937 rng(20270104);
    int compared = 0, matched = 0;
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        size_t count = round % 4 == 3 ? 2500 + rng() % 2000 : 1 + rng() % 400;
        auto people = random_book(rng, count);
        abook_fixture::write_abook(book, people, rng() % 3 ? 0 : 100);
        // Every other round the scan runs in parallel; every third with a transcript.
        query_set_parallel_threshold(round % 2 ? 1 : 0);
        net_transcript_set(round % 3 == 2 ? dir.file("logs").c_str() : "", "CH",
                           round % 3 == 2 ? 1 : 0);
        ask_scan("smith");
        ASSERT_EQ(query_index_build(), 1);
        for (int q = 0; q < 100; q++) {
            std::string query = random_query(rng, people);
            std::string indexed = ask(query);
            std::string scanned = ask_scan(query);
            ASSERT_EQ(indexed, scanned) << "query [" << query << "]";
            compared++;
            matched += indexed != none;
        }
        ASSERT_EQ(query_index_ready(), 1);
    }
    EXPECT_GT(query_index_answers(), (uint64_t)compared / 4);
    EXPECT_GT(matched, compared / 8) << "the queries should often match";
}

// ---- what the index is built from, and when -----------------------------------------------

TEST_F(Index, BuiltInTheBackgroundOnceTheBookHasSettled)
{
    ASSERT_EQ(query_pool_start(1), 1);
    abook_fixture::write_abook(book, {{"Ann Smith", "", "", "", "", "", "", "ann@ex.org"}});
    query_set_index_settle(3600 * 1000);
    EXPECT_EQ(ask("smith").substr(0, 4), "102:");
    usleep(100 * 1000);
    EXPECT_EQ(query_index_ready(), 0) << "a book changed a moment ago is not indexed";
    query_set_index_settle(0);
    EXPECT_EQ(ask("smith").substr(0, 4), "102:");
    for (int i = 0; i < 6000 && !query_index_ready(); i++)
        usleep(10 * 1000);
    ASSERT_EQ(query_index_ready(), 1);
    EXPECT_EQ(ask("ann smith"), ask_scan("ann smith"));
}

TEST_F(Index, BoundedBySetting)
{
    // Distinct texts, so that the index needs a few MiB.
    std::vector<abook_fixture::person> people(20000);
    for (size_t i = 0; i < people.size(); i++) {
        people[i].name = "Person " + std::to_string(i * 7919 % 100003);
        people[i].email = "p" + std::to_string(i * 104729 % 1000003) + "@example.org";
        people[i].address = std::to_string(i * 31 % 9973) + " Street " + std::to_string(i);
        people[i].other = "note " + std::to_string(i * 613 % 65537);
    }
    abook_fixture::write_abook(book, people);
    ask("smith");
    settings_set_index_memory(0);
    EXPECT_EQ(query_index_build(), 0) << "Index_memory 0 builds none";
    settings_set_index_memory(1);
    EXPECT_EQ(query_index_build(), 0) << "over 1 MiB: no index";
    settings_set_index_memory(SETTINGS_DEFAULT_INDEX_MEMORY);
    EXPECT_EQ(query_index_build(), 1);
}

// Index_memory as the settings file gives it: a number of MiB, 0 for none, out of range or not a
// number told and the default (or on a reload the value in use) kept; Save writes it back only
// when it is not the default.
TEST_F(Index, MemorySettingReadAndWritten)
{
    struct setting_case {
        const char *line;
        uint64_t bytes;
        bool told;
    };
    const uint64_t mib = 1024 * 1024;
    const setting_case cases[] = {
        {"Index_memory : 64", 64 * mib, false},
        {"INDEX_MEMORY : 0", 0, false},
        {"Index_memory : 1048576", 1048576 * mib, false},
        {"Index_memory : 1048577", SETTINGS_DEFAULT_INDEX_MEMORY * mib, true},
        {"Index_memory : -1", SETTINGS_DEFAULT_INDEX_MEMORY * mib, true},
        {"Index_memory : lots", SETTINGS_DEFAULT_INDEX_MEMORY * mib, true},
    };
    for (const setting_case &c : cases) {
        settings_reset();
        status_lines_reset();
        dir.write("CORVANE.INI", std::string("[CorvaneH]\r\n") + c.line + "\r\n");
        ASSERT_EQ(settings_read(), 1);
        EXPECT_EQ(settings_index_memory(), c.bytes) << c.line;
        std::string text;
        status_lines_enter();
        for (item_node *node = status_lines.first; node; node = node->next)
            text += (const char *)node->data;
        status_lines_leave();
        EXPECT_EQ(text.find("Index_memory") != std::string::npos, c.told) << c.line << ": " << text;
    }
    dir.write("CORVANE.INI", "[CorvaneH]\r\nIndex_memory : 64\r\n");
    ASSERT_EQ(settings_read(), 1);
    dir.write("CORVANE.INI", "[CorvaneH]\r\nIndex_memory : many\r\n");
    ASSERT_EQ(settings_reread(), 1);
    EXPECT_EQ(settings_index_memory(), 64 * mib) << "a reload keeps the value in use";
    settings_write();
    EXPECT_NE(host_fixture::updated_lines.find("Index_memory : 64\r\n"), std::string::npos)
        << host_fixture::updated_lines;
    settings_reset();
    settings_write();
    EXPECT_EQ(host_fixture::updated_lines.find("Index_memory"), std::string::npos);
}

// The index belongs to one version of the book: a book replaced, changed in place or gone is
// answered from its current bytes.
TEST_F(Index, FollowsTheBook)
{
    abook_fixture::write_abook(book, {{"Ann Smith", "", "", "", "", "", "", ""}});
    ask("smith");
    ASSERT_EQ(query_index_build(), 1);

    std::string next = dir.file("next.abk");
    abook_fixture::write_abook(next, {{"Bob Jones", "", "", "", "", "", "", ""},
                                      {"Cy Smith", "", "", "", "", "", "", ""}});
    ASSERT_EQ(rename(next.c_str(), book.c_str()), 0);
    EXPECT_EQ(query_index_ready(), 1) << "the old version's index, until a query meets the new";
    std::string reply = ask("smith");
    EXPECT_NE(reply.find("Cy Smith"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("Ann"), std::string::npos) << reply;
    EXPECT_EQ(query_index_ready(), 0) << "a new version has no index yet";
    ASSERT_EQ(query_index_build(), 1);

    // A write in place gives the file a new change time, so a new version; the clock that
    // stamps it moves in ticks of a few milliseconds, which is why a book is only indexed once
    // its change time has settled (here at once, so the test waits out a tick).
    usleep(50 * 1000);
    FILE *file = fopen(book.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    fseek(file, ABOOK_HEADER_SIZE + 2, SEEK_SET);
    fputs("Di", file);
    fclose(file);
    EXPECT_EQ(ask("name=dib"), ask_scan("name=dib"));
    EXPECT_NE(ask("name=dib"), none);

    ASSERT_EQ(query_index_build(), 1);
    ASSERT_EQ(unlink(book.c_str()), 0);
    EXPECT_EQ(ask("smith"), none);
    EXPECT_EQ(query_index_ready(), 0) << "a book that is gone takes its index with it";
}

// The book replaced 1,000 times while clients ask: every answer is one whole version of the
// book, and never a version older than the one in place when the question was asked.
TEST_F(Index, NoAnswerFromAnOldBook)
{
    ASSERT_EQ(query_pool_start(2), 1);
    constexpr int versions = 1000;
    auto version_book = [](int v) {
        // 160 people, of whom 16 + v % 7 are "marked" with the version in their other text: few
        // enough for the index to answer.
        std::vector<abook_fixture::person> people(160);
        int marked = 16 + v % 7;
        char tag[16];
        snprintf(tag, sizeof tag, "v%04d", v);
        for (int i = 0; i < 160; i++) {
            people[(size_t)i].name = "Person " + std::to_string(i);
            people[(size_t)i].other = i < marked ? std::string("marked ") + tag : tag;
        }
        return people;
    };
    abook_fixture::write_abook(book, version_book(0));
    // renamed counts the versions put in place or about to be, published those surely in place.
    std::atomic<int> published{0}, renamed{0};
    std::atomic<bool> done{false};
    std::atomic<int> answers{0}, faults{0};
    std::string fault_text;
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; c++) {
        clients.emplace_back([&, c] {
            while (!done.load()) {
                int before = published.load();
                std::string reply = ask(c % 2 ? "marked return other" : "marked person");
                int after = renamed.load();
                // Every other line names the version; all the same one, as many as it marks.
                int version = -1, lines = 0;
                bool whole = true;
                for (size_t at = reply.find("marked v"); at != std::string::npos;
                     at = reply.find("marked v", at + 1)) {
                    int v = atoi(reply.c_str() + at + 8);
                    whole &= version < 0 || v == version;
                    version = v;
                    lines++;
                }
                bool right =
                    whole && version >= before && version <= after && lines == 16 + version % 7;
                if (!right && faults.fetch_add(1) == 0) {
                    fault_text = "published " + std::to_string(before) + ".." +
                                 std::to_string(after) + ", reply:\n" + reply;
                }
                answers++;
            }
        });
    }
    std::string next = dir.file("next.abk");
    for (int v = 1; v <= versions; v++) {
        abook_fixture::write_abook(next, version_book(v));
        renamed.store(v);
        ASSERT_EQ(rename(next.c_str(), book.c_str()), 0);
        published.store(v);
        // Now and then a pause long enough for the index of that version to be built.
        if (v % 50 == 0)
            for (int i = 0; i < 200 && !query_index_ready(); i++)
                usleep(1000);
    }
    done.store(true);
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(faults.load(), 0) << fault_text;
    EXPECT_GT(answers.load(), versions / 10);
    EXPECT_GT(query_index_answers(), 0u) << "some answers should come from an index";
}

} // namespace
