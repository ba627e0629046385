// Query texts in, reply lines out, over a real loopback connection through WSOCK32.DLL, against
// small address book files written here.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../config/host_fixture.h"
#include "../net/loopback.h"
#include "config/settings.h"
#include "net/net_conn.h"
#include "net/net_library.h"
#include "net/transcript.h"
#include "ph/abook_record.h"
#include "ph/field_table.h"
#include "ph/query_engine.h"

namespace {

// One person, texts in record order of abook_places.
struct person {
    std::string name, department, address, postal, phone, fax, other, email;
};

// Writes the 128-byte header, the records, and tail extra bytes of a partial record.
void write_abook(const std::string &path, const std::vector<person> &people, size_t tail = 0)
{
    std::string bytes(ABOOK_HEADER_SIZE, 'H');
    for (const person &p : people) {
        std::string record(ABOOK_RECORD_SIZE, '\0');
        const std::string *texts[ABOOK_TEXT_COUNT] = {&p.name,  &p.department, &p.address,
                                                      &p.postal, &p.phone,     &p.fax,
                                                      &p.other, &p.email};
        for (int i = 0; i < ABOOK_TEXT_COUNT; i++)
            record.replace(abook_places[i].offset,
                           std::min(texts[i]->size(), (size_t)abook_places[i].size), *texts[i],
                           0, abook_places[i].size);
        bytes += record;
    }
    bytes += std::string(tail, 'T');
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// The line send_field_line makes.
std::string line(int n, const std::string &field, const std::string &text)
{
    return "-200:" + std::to_string(n) + ":" + std::string(16 - field.size(), ' ') + field + ": " +
           text + "\r\n";
}

const std::string head = "102:The following people match your query:\r\n";
const std::string ok = "200:OK.\r\n";
const std::string none = "508:No matches for your query.\r\n";

const std::vector<person> directory = {
    {"Alice Example", "Research", "1 Main St", "PO Box 1", "555-0100", "555-0101", "smith fan",
     "alice@example.org"},
    {"Bob Smith", "", "", "", "555-0199", "", "", "bob@smith.example"},
    {"Carol Jones", "Smithing Dept", "", "", "", "", "likes SMITHS", ""},
    {"Dave \"Dee\" Doe", "", "", "", "", "", "", "dave@example.org"},
    {"Eve", "", "", "", "", "", "q1 q2 q3 q4 q5 q6 q7 q8 q9 jj kk", ""},
    {"Fay", "", "", "", "", "", "q1 q2 q3 q4 q5 q6 q7 q8 q9 kk jj", ""},
};

// Every field of a person that is not empty, numbered n.
std::string all_of(int n, const person &p)
{
    std::string out;
    const std::pair<const char *, const std::string *> fields[] = {
        {"name", &p.name},   {"department", &p.department}, {"address", &p.address},
        {"postal", &p.postal}, {"phone", &p.phone},         {"fax", &p.fax},
        {"email", &p.email}, {"other", &p.other}};
    for (const auto &f : fields)
        if (!f.second->empty())
            out += line(n, f.first, *f.second);
    return out;
}

struct Query : testing::Test {
    test_util::temp_dir dir;
    loopback::listener server;
    SOCKET socket = INVALID_SOCKET;
    int peer = -1;
    int peer2 = -1; // the first peer, when a test opens a second connection
    net_conn *conn = nullptr;
    std::string book;

    void SetUp() override
    {
        host_fixture::install(dir.path);
        settings_reset();
        net_transcript_set("", "CH", 0);
        ASSERT_EQ(net_library_prepare(), 1);
        ASSERT_EQ(net_library_load(), 1);
        ASSERT_GE(server.fd, 0);
        ASSERT_TRUE(server.connect_pair(&socket, &peer));
        conn = net_conn_create(NC_FREE_ON_CLOSE, 0, 5000);
        ASSERT_NE(conn, nullptr);
        net_conn_set_socket(conn, socket);
        book = dir.file("people.abk");
        settings_set_text(SETTING_ADDRESSBOOK, book.c_str(), 1);
    }
    void TearDown() override
    {
        if (conn)
            net_conn_close(conn);
        if (peer >= 0)
            ::close(peer);
        if (peer2 >= 0)
            ::close(peer2);
        net_library_release(1);
        net_library_reset();
        settings_reset();
    }

    // Runs the query and reads the reply up to its final line (one without a leading "-" after
    // the 102 line). The query runs on a thread of its own while the reply is read, so that a
    // reply larger than the sockets' buffers cannot stall it.
    std::string ask(const std::string &query, int expected_result = 1)
    {
        int result = -1;
        std::thread engine([&] { result = run_query(conn, query.c_str()); });
        std::string reply;
        for (;;) {
            std::string more = loopback::receive(peer, 1);
            if (more.empty())
                break;
            reply += more;
            size_t start = reply.rfind("\r\n", reply.size() - 3);
            start = start == std::string::npos ? 0 : start + 2;
            if (reply.size() >= 2 && reply.compare(reply.size() - 2, 2, "\r\n") == 0 &&
                reply[start] != '-' && reply.compare(start, 4, "102:") != 0)
                break;
        }
        engine.join();
        EXPECT_EQ(result, expected_result) << query;
        return reply;
    }
};

struct query_case {
    const char *query;
    std::string reply;
};

TEST_F(Query, Replies)
{
    write_abook(book, directory);
    const auto &d = directory;
    const query_case cases[] = {
        {"smith", head + all_of(1, d[0]) + all_of(2, d[1]) + all_of(3, d[2]) + ok},
        {"SMITH", head + all_of(1, d[0]) + all_of(2, d[1]) + all_of(3, d[2]) + ok},
        {"name=smith", head + all_of(1, d[1]) + ok},
        {"department=smith", head + all_of(1, d[2]) + ok},
        {"nosuchfield=smith", head + all_of(1, d[0]) + all_of(2, d[1]) + all_of(3, d[2]) + ok},
        {"smith name=bob", head + all_of(1, d[1]) + ok},
        {"name=", none},
        {"smith ", none},
        {"", "501:Empty search not permitted.\r\n"},
        {"phone=555 return name email",
         head + line(1, "name", d[0].name) + line(1, "email", d[0].email) +
             line(2, "name", d[1].name) + line(2, "email", d[1].email) + ok},
        {"return email",
         head + line(1, "email", d[0].email) + line(2, "email", d[1].email) +
             line(4, "email", d[3].email) + ok},
        {"q1 q2 q3 q4 q5 q6 q7 q8 q9 jj kk", head + all_of(1, d[4]) + ok},
        // Quoted search texts, as browsers and scripted clients send them.
        {"name=\"alice\" return all", head + all_of(1, d[0]) + ok},
        {"email=\"alice@example.org\"", head + all_of(1, d[0]) + ok},
        {"name=\"Alice Example\"", head + all_of(1, d[0]) + ok},
        {"name=\"Alice Exa", head + all_of(1, d[0]) + ok},
        {"name=\"\\\"Dee\\\"\" return email", head + line(1, "email", d[3].email) + ok},
        {"\"Bob Smith\"", head + all_of(1, d[1]) + ok},
        {"name=alice\" return name", none},
    };
    for (const query_case &c : cases)
        EXPECT_EQ(ask(c.query), c.reply) << c.query;
}

// A place filled to its end is not joined to the place after it, even where the two are
// searched together (other and email lie side by side).
TEST_F(Query, FullPlacesAreNotJoined)
{
    person p;
    p.name = std::string(40, 'N');
    p.department = "Dept";
    p.other = std::string(78, 'o') + "ab";
    p.email = "cd@example.org";
    write_abook(book, {p});
    EXPECT_EQ(ask("return name department"),
              head + line(1, "name", p.name) + line(1, "department", "Dept") + ok);
    EXPECT_EQ(ask("name=NDept"), none);
    EXPECT_EQ(ask("abcd"), none);
    EXPECT_EQ(ask("bcd@"), none);
    EXPECT_EQ(ask("oab"), head + all_of(1, p) + ok);
}

// Random records and searches: the engine finds what field_contains finds in the texts, for
// texts that fill their place, texts cut short by a zero byte, and bytes that differ from a
// letter only in bit 0x20. The records span more than one read, and the longer replies more
// than one of the pieces the reply is sent in.
TEST_F(Query, AgreesWithThePlainSearch)
{
    static const char alphabet[] = "aAbB@`zZ \xc1\xe1";
    std::mt19937 random(4711);
    auto text = [&](int size) {
        std::string t;
        int length = (int)(random() % 4) == 0 ? size : (int)(random() % (size + 1));
        for (int i = 0; i < length; i++)
            t += alphabet[random() % (sizeof alphabet - 1)];
        if (length > 1 && random() % 3 == 0)
            t[random() % length] = '\0'; // the text ends there; what follows is not looked at
        return t;
    };
    auto shown = [](const person &p) {
        person cut;
        const std::string *from[] = {&p.name,  &p.department, &p.address, &p.postal,
                                     &p.phone, &p.fax,        &p.other,   &p.email};
        std::string *to[] = {&cut.name,  &cut.department, &cut.address, &cut.postal,
                             &cut.phone, &cut.fax,        &cut.other,   &cut.email};
        for (int i = 0; i < ABOOK_TEXT_COUNT; i++)
            *to[i] = from[i]->c_str();
        return cut;
    };
    std::vector<person> people(1100);
    for (person &p : people) {
        std::string *texts[ABOOK_TEXT_COUNT] = {&p.name,  &p.department, &p.address, &p.postal,
                                                &p.phone, &p.fax,        &p.other,   &p.email};
        for (int i = 0; i < ABOOK_TEXT_COUNT; i++)
            *texts[i] = text(abook_places[i].size);
    }
    write_abook(book, people);
    for (int round = 0; round < 60; round++) {
        std::string search;
        size_t length = 1 + random() % 5;
        while (search.size() < length) {
            char c = alphabet[random() % (sizeof alphabet - 1)];
            if (c != ' ')
                search += c;
        }
        bool qualified = round % 3 == 0;
        std::string expected;
        int n = 0;
        for (const person &p : people) {
            bool found = qualified ? field_contains(p.email.c_str(), search.c_str())
                                   : field_contains(p.name.c_str(), search.c_str()) ||
                                         field_contains(p.email.c_str(), search.c_str()) ||
                                         field_contains(p.other.c_str(), search.c_str());
            if (found)
                expected += all_of(++n, shown(p));
        }
        expected = n ? head + expected + ok : none;
        std::string query = (qualified ? "email=" : "") + search;
        ASSERT_EQ(ask(query), expected) << query;
    }
}

// The department and email places run past the maximum that FIELDS reports (40 and 100): the
// whole place is searched and sent, bytes above 127 unchanged.
TEST_F(Query, WholePlacesBeyondTheReportedMaximum)
{
    person p;
    p.name = "Gus";
    p.department = std::string(44, 'd') + "Tail\xe9\xc9nd";
    p.email = std::string(108, 'e') + "@end.org";
    ASSERT_EQ(p.department.size(), 52u);
    ASSERT_EQ(p.email.size(), 116u);
    write_abook(book, {p});
    const query_case cases[] = {
        {"department=tail\xe9\xc9", head + all_of(1, p) + ok},
        {"department=tail\xc9", none},
        {"email=@END.org", head + all_of(1, p) + ok},
        {"@end.org return department", head + line(1, "department", p.department) + ok},
    };
    for (const query_case &c : cases)
        EXPECT_EQ(ask(c.query), c.reply) << c.query;
}

TEST_F(Query, FilesWithoutWholeRecords)
{
    struct {
        const char *name;
        size_t people;
        size_t tail;
    } cases[] = {{"empty", 0, 0}, {"header only", 0, 0}, {"one record less one byte", 0, 457}};
    for (const auto &c : cases) {
        if (std::string(c.name) == "empty") {
            FILE *file = fopen(book.c_str(), "wb");
            fclose(file);
        } else {
            write_abook(book, {}, c.tail);
        }
        EXPECT_EQ(ask("return name"), none) << c.name;
    }
}

TEST_F(Query, TrailingPartialRecordIsIgnored)
{
    write_abook(book, {directory[0], directory[1]}, 100);
    EXPECT_EQ(ask("return name"),
              head + line(1, "name", directory[0].name) + line(2, "name", directory[1].name) + ok);
}

TEST_F(Query, NoAddressBook)
{
    EXPECT_EQ(ask("smith"), none); // the file does not exist
    settings_set_text(SETTING_ADDRESSBOOK, nullptr, 0);
    EXPECT_EQ(ask("smith"), none);
}

// More records than one read holds, with a partial tail: every record is seen once, in order.
TEST_F(Query, ManyRecordsAcrossReads)
{
    std::vector<person> people(2600);
    for (size_t i = 0; i < people.size(); i++) {
        people[i].name = "Person " + std::to_string(i + 1);
        people[i].email = i % 3 ? "p" + std::to_string(i + 1) + "@example.org" : "";
    }
    write_abook(book, people, 17);
    std::string reply = ask("email=example.org return name");
    std::string expected = head;
    int n = 0;
    for (size_t i = 0; i < people.size(); i++)
        if (i % 3)
            expected += line(++n, "name", people[i].name);
    EXPECT_EQ(reply, expected + ok);
}

TEST_F(Query, ChangedFileIsSeenByTheNextQuery)
{
    write_abook(book, {directory[0]});
    EXPECT_EQ(ask("bob"), none);
    write_abook(book, {directory[0], directory[1]});
    EXPECT_EQ(ask("bob"), head + all_of(1, directory[1]) + ok);
}

// A connection with a transcript records every reply line as a text sent of its own.
TEST_F(Query, TranscriptShowsEachLine)
{
    net_conn_close(conn);
    net_transcript_set(dir.path.c_str(), "CH", 0);
    ASSERT_TRUE(server.connect_pair(&socket, &peer2));
    conn = net_conn_create(NC_FREE_ON_CLOSE | NC_TRANSCRIPT, 0, 5000);
    net_conn_set_socket(conn, socket);
    std::swap(peer, peer2);
    write_abook(book, {directory[0], directory[1]});
    EXPECT_EQ(ask("return name"),
              head + line(1, "name", directory[0].name) + line(2, "name", directory[1].name) + ok);
    std::string transcript = test_util::read_file(conn->transcript_file);
    for (const char *text : {": << 102:The following people match your query:<cr><lf>\r\n",
                             ": << -200:1:            name: Alice Example<cr><lf>\r\n",
                             ": << -200:2:            name: Bob Smith<cr><lf>\r\n",
                             ": << 200:OK.<cr><lf>\r\n"})
        EXPECT_NE(transcript.find(text), std::string::npos) << text;
    net_transcript_set("", "CH", 0);
}

TEST_F(Query, FailedWriteEndsTheQuery)
{
    std::vector<person> people(3000, directory[0]);
    write_abook(book, people);
    ::shutdown(peer, SHUT_RDWR);
    ::close(peer);
    peer = -1;
    EXPECT_EQ(run_query(conn, "alice"), 0);
}

} // namespace
