// Query texts in, reply lines out, over a real loopback connection through WSOCK32.DLL, against
// small address book files written here.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
#include "ph/listener.h"
#include "ph/query_engine.h"
#include "ph/status_lines.h"
#include "platform/kernel/kernel.h"
#include "support/tagged_alloc.h"

namespace {

using abook_fixture::person;
using abook_fixture::write_abook;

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
        {"name", &p.name},       {"department", &p.department},
        {"address", &p.address}, {"postal", &p.postal},
        {"phone", &p.phone},     {"fax", &p.fax},
        {"email", &p.email},     {"other", &p.other}};
    for (const auto &f : fields)
        if (!f.second->empty())
            out += line(n, f.first, *f.second);
    return out;
}

// Every test runs once for each record scanner (the ones this machine cannot run are skipped).
struct Query : testing::TestWithParam<const char *> {
    test_util::temp_dir dir;
    loopback::listener server;
    SOCKET socket = INVALID_SOCKET;
    int peer = -1;
    int peer2 = -1; // the first peer, when a test opens a second connection
    net_conn *conn = nullptr;
    std::string book;

    void SetUp() override
    {
        if (!query_scan_select(GetParam()))
            GTEST_SKIP() << GetParam() << " does not run on this machine";
        host_fixture::install(dir.path());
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
        query_scan_select(nullptr);
        query_set_parallel_threshold(0);
        query_set_piece_budget(0);
        query_pool_stop(5000);
        query_engine_release();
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

TEST_P(Query, Replies)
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
        {"return email", head + line(1, "email", d[0].email) + line(2, "email", d[1].email) +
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
TEST_P(Query, FullPlacesAreNotJoined)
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
TEST_P(Query, AgreesWithThePlainSearch)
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
TEST_P(Query, WholePlacesBeyondTheReportedMaximum)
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

TEST_P(Query, FilesWithoutWholeRecords)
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

TEST_P(Query, TrailingPartialRecordIsIgnored)
{
    write_abook(book, {directory[0], directory[1]}, 100);
    EXPECT_EQ(ask("return name"),
              head + line(1, "name", directory[0].name) + line(2, "name", directory[1].name) + ok);
}

TEST_P(Query, NoAddressBook)
{
    EXPECT_EQ(ask("smith"), none); // the file does not exist
    settings_set_text(SETTING_ADDRESSBOOK, nullptr, 0);
    EXPECT_EQ(ask("smith"), none);
}

// More records than one read holds, with a partial tail: every record is seen once, in order.
TEST_P(Query, ManyRecordsAcrossReads)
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

TEST_P(Query, ChangedFileIsSeenByTheNextQuery)
{
    write_abook(book, {directory[0]});
    EXPECT_EQ(ask("bob"), none);
    write_abook(book, {directory[0], directory[1]});
    EXPECT_EQ(ask("bob"), head + all_of(1, directory[1]) + ok);
}

// A connection with a transcript records every reply line as a text sent of its own.
TEST_P(Query, TranscriptShowsEachLine)
{
    net_conn_close(conn);
    net_transcript_set(dir.path().c_str(), "CH", 0);
    ASSERT_TRUE(server.connect_pair(&socket, &peer2));
    conn = net_conn_create(NC_FREE_ON_CLOSE | NC_TRANSCRIPT, 0, 5000);
    net_conn_set_socket(conn, socket);
    std::swap(peer, peer2);
    write_abook(book, {directory[0], directory[1]});
    EXPECT_EQ(ask("return name"),
              head + line(1, "name", directory[0].name) + line(2, "name", directory[1].name) + ok);
    std::string transcript = test_util::read_file(conn->transcript_file);
    for (const char *text :
         {": << 102:The following people match your query:<cr><lf>\r\n",
          ": << -200:1:            name: Alice Example<cr><lf>\r\n",
          ": << -200:2:            name: Bob Smith<cr><lf>\r\n", ": << 200:OK.<cr><lf>\r\n"})
        EXPECT_NE(transcript.find(text), std::string::npos) << text;
    net_transcript_set("", "CH", 0);
}

TEST_P(Query, FailedWriteEndsTheQuery)
{
    std::vector<person> people(3000, directory[0]);
    write_abook(book, people);
    ::shutdown(peer, SHUT_RDWR);
    ::close(peer);
    peer = -1;
    EXPECT_EQ(run_query(conn, "alice"), 0);
}

// A CR or LF inside a field text (written by another tool) goes out as a blank: the book can
// neither end a reply early nor add lines of its own.
TEST_P(Query, LineEndsInFieldsGoOutAsBlanks)
{
    person p;
    p.name = "Zed\r\n200:Ok.";
    p.other = "a\rb\nc";
    p.email = "z@\nexample.org";
    write_abook(book, {p});
    EXPECT_EQ(ask("zed"), head + line(1, "name", "Zed  200:Ok.") +
                              line(1, "email", "z@ example.org") + line(1, "other", "a b c") + ok);
}

// What the next query sees after each way a book is changed: a write in place that keeps the
// size, a file renamed over it with the same size, a truncation and regrowth in place.
TEST_P(Query, EveryKindOfChangeIsSeen)
{
    person bob = directory[1], rob = directory[1];
    rob.name = "Rob Smith";
    struct change {
        const char *how;
        void (*apply)(const std::string &book, const std::vector<person> &people);
    } changes[] = {
        {"write in place",
         [](const std::string &path, const std::vector<person> &people) {
             std::string fresh = path + ".new";
             write_abook(fresh, people);
             FILE *in = fopen(fresh.c_str(), "rb");
             std::string bytes(1 << 16, '\0');
             bytes.resize(fread(&bytes[0], 1, bytes.size(), in));
             fclose(in);
             int out = ::open(path.c_str(), O_WRONLY);
             ASSERT_EQ(pwrite(out, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
             ::close(out);
             unlink(fresh.c_str());
         }},
        {"renamed over",
         [](const std::string &path, const std::vector<person> &people) {
             write_abook(path + ".new", people);
             ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
         }},
        {"truncated and rewritten",
         [](const std::string &path, const std::vector<person> &people) {
             write_abook(path, people);
         }},
    };
    for (const change &c : changes) {
        write_abook(book, {directory[0], bob});
        EXPECT_EQ(ask("name=smith return name"), head + line(1, "name", "Bob Smith") + ok) << c.how;
        c.apply(book, {directory[0], rob});
        EXPECT_EQ(ask("name=smith return name"), head + line(1, "name", "Rob Smith") + ok) << c.how;
    }
}

// Generated books of several sizes and a table of query forms: the parallel scan (a pool of
// workers with the query's own thread) answers byte for byte as the one-thread scan does.
TEST_P(Query, ParallelScanAnswersAsOneThread)
{
    ASSERT_EQ(query_pool_start(3), 1);
    ASSERT_EQ(query_pool_size(), 3);
    static const char *const words[] = {"Smith", "Jones", "an", "Ex", "am", "x\ry", "ple"};
    std::mt19937 random(99);
    auto pick = [&] { return std::string(words[random() % 7]); };
    const char *forms[] = {"smith",
                           "sm jo",
                           "name=an",
                           "email=\"ex am\"",
                           "return name",
                           "an return email other",
                           "department=ex phone=5 return phone",
                           "zzz"};
    for (size_t records : {4097u, 9000u, 20001u}) {
        std::vector<person> people(records);
        for (size_t i = 0; i < records; i++) {
            person &p = people[i];
            p.name = pick() + " " + std::to_string(i);
            if (i % 5)
                p.email = pick() + "." + pick() + "@ex am.org";
            if (i % 7 == 0)
                p.department = pick();
            if (i % 3 == 0)
                p.phone = "555-" + std::to_string(i % 100);
            p.other = i % 11 ? "" : pick() + pick();
        }
        write_abook(book, people, records % 2 ? 100 : 0);
        for (const char *form : forms) {
            query_set_parallel_threshold(SIZE_MAX);
            std::string alone = ask(form);
            query_set_parallel_threshold(1);
            std::string together = ask(form);
            ASSERT_EQ(together, alone) << form << " over " << records << " records";
            ASSERT_EQ(alone.compare(alone.size() - ok.size(), ok.size(), ok) == 0 || alone == none,
                      true);
        }
    }
}

// The budget for pieces formatted ahead of their send, from none at all to a few pieces:
// whether the workers or the query's own thread format a chunk, the reply is the same, and
// every piece is given back at the end.
TEST_P(Query, PieceBudgetKeepsTheReply)
{
    ASSERT_EQ(query_pool_start(3), 1);
    std::vector<person> people(20001);
    for (size_t i = 0; i < people.size(); i++) {
        people[i].name = std::string(i % 3 ? "Smith " : "Jones ").append(std::to_string(i));
        people[i].email = std::string("p").append(std::to_string(i)).append("@example.org");
        people[i].other = i % 7 ? "" : "smith fan";
    }
    write_abook(book, people);
    const char *forms[] = {"smith", "example return name email", "zzz"};
    for (const char *form : forms) {
        query_set_parallel_threshold(SIZE_MAX);
        std::string alone = ask(form);
        query_set_parallel_threshold(1);
        for (size_t budget : {(size_t)1, (size_t)300 * 1024}) {
            query_set_piece_budget(budget);
            EXPECT_EQ(ask(form), alone) << form << " with a budget of " << budget;
            EXPECT_EQ(query_pieces_held(), 0u);
        }
        query_set_piece_budget(0);
    }
}

// A reply is well framed: a 508 line alone, or a 102 line, field lines numbered 1, 2, ... in
// order, and the 200 line.
bool well_framed(const std::string &reply)
{
    if (reply == none)
        return true;
    if (reply.compare(0, head.size(), head) != 0)
        return false;
    size_t at = head.size();
    int last = 0;
    while (at < reply.size()) {
        size_t end = reply.find("\r\n", at);
        if (end == std::string::npos)
            return false;
        std::string text = reply.substr(at, end - at);
        at = end + 2;
        if (text == "200:OK.")
            return at == reply.size();
        int n = 0;
        if (sscanf(text.c_str(), "-200:%d:", &n) != 1 || (n != last && n != last + 1))
            return false;
        last = n;
    }
    return false;
}

// A book truncated in place while a parallel or a one-thread scan reads its mapping: the reply
// ends with the records read so far, well framed, and the process lives on.
TEST_P(Query, TruncatedUnderTheScan)
{
    ASSERT_EQ(query_pool_start(3), 1);
    std::vector<person> people(30000, directory[1]);
    for (int round = 0; round < 6; round++) {
        write_abook(book, people);
        query_set_parallel_threshold(round % 2 ? 1 : SIZE_MAX);
        std::thread cutter([&] {
            usleep(1000 + 1000 * (useconds_t)round);
            EXPECT_EQ(0, ::truncate(book.c_str(), ABOOK_HEADER_SIZE + 7 * ABOOK_RECORD_SIZE + 3));
        });
        std::string reply = ask("smith return name");
        cutter.join();
        EXPECT_TRUE(well_framed(reply)) << reply.substr(0, 200);
    }
    EXPECT_EQ(
        ask("name=bob return phone"), head + [&] {
            std::string lines;
            for (int n = 1; n <= 7; n++)
                lines += line(n, "phone", directory[1].phone);
            return lines;
        }() + ok);
}

// Books that cannot be mapped are read, and never hold the session: a FIFO without a writer
// answers at once, one with a writer gives its records, and an endless device ends when the
// service stops or the connection's time-out has passed.
TEST_P(Query, BooksThatAreNotFiles)
{
    std::string fifo = dir.file("fifo.abk");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    settings_set_text(SETTING_ADDRESSBOOK, fifo.c_str(), 1);
    EXPECT_EQ(ask("smith"), none);

    std::string bytes;
    {
        write_abook(book, {directory[0], directory[1]});
        FILE *in = fopen(book.c_str(), "rb");
        bytes.resize(4096);
        bytes.resize(fread(&bytes[0], 1, bytes.size(), in));
        fclose(in);
    }
    // The test holds a reader of its own that never reads, so the writer opens at once and its
    // writes never meet a FIFO without readers, whenever the query opens.
    int keep = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(keep, 0);
    int out = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(out, 0);
    std::thread writer([&] {
        for (size_t at = 0; at < bytes.size(); at += 100) {
            ASSERT_GT(write(out, bytes.data() + at, std::min<size_t>(100, bytes.size() - at)), 0);
            usleep(2000);
        }
        ::close(out);
    });
    std::string reply = ask("name=smith return name");
    writer.join();
    ::close(keep);
    EXPECT_EQ(reply, head + line(1, "name", "Bob Smith") + ok);

    settings_set_text(SETTING_ADDRESSBOOK, "/dev/zero", 1);
    std::thread stopper([] {
        usleep(200000);
        listener_stopping = 1;
    });
    EXPECT_EQ(ask("smith"), none);
    stopper.join();
    listener_stopping = 0;
    conn->timeout_ms = 300;
    EXPECT_EQ(ask("return name").substr(0, head.size()), head);
}

// A query that cannot get its memory is answered with an error, not as one that matched
// nothing; the status lines say why, and the next query is answered as ever.
TEST_P(Query, NoMemoryIsAnErrorNotNoMatch)
{
    write_abook(book, {directory[1]});
    std::string fifo = dir.file("fifo.abk");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char *name;
        uint32_t tag;
        std::string book, query, reply, told;
    } cases[] = {
        {"working block", AMA_TAG_QUERY_BUFFER, book, "name=bob return name",
         head + line(1, "name", "Bob Smith") + ok, "no memory for a working block"},
        {"read buffer of a book that is no file", AMA_TAG_QUERY_READ, fifo, "smith", none,
         "no memory for reading the address book"},
    };
    const std::string refused = "505:Not enough memory for this query; try again later.\r\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        status_lines_reset();
        settings_set_text(SETTING_ADDRESSBOOK, c.book.c_str(), 1);
        query_engine_release(); // no working block kept from before
        platform_inject_alloc_failure(c.tag, 1, 0);
        std::string reply = ask(c.query);
        platform_inject_alloc_failure(c.tag, 0, 0);
        EXPECT_EQ(reply, refused);
        status_lines_enter();
        std::string first = status_lines.first ? (const char *)status_lines.first->data : "";
        status_lines_leave();
        EXPECT_NE(first.find("Query not answered: " + c.told), std::string::npos) << first;
        EXPECT_EQ(ask(c.query), c.reply);
    }
    status_lines_reset();
}

// A book that cannot be read is told once on the status lines, naming it and why, and again
// only after it has been read in between.
TEST_P(Query, UnreadableBookIsToldOnce)
{
    status_lines_reset();
    auto told = [] {
        int count = 0;
        status_lines_enter();
        for (item_node *node = status_lines.first; node; node = node->next)
            count += strstr((const char *)node->data, "cannot be read: No such file") != nullptr;
        status_lines_leave();
        return count;
    };
    write_abook(book, {directory[1]});
    EXPECT_EQ(ask("name=bob return name"), head + line(1, "name", "Bob Smith") + ok);
    status_lines_reset();
    unlink(book.c_str());
    EXPECT_EQ(ask("smith"), none);
    EXPECT_EQ(ask("smith"), none);
    EXPECT_EQ(told(), 1);
    write_abook(book, {directory[1]});
    EXPECT_EQ(ask("name=bob return name"), head + line(1, "name", "Bob Smith") + ok);
    unlink(book.c_str());
    EXPECT_EQ(ask("smith"), none);
    EXPECT_EQ(told(), 2);
    status_lines_enter();
    std::string first = (const char *)status_lines.first->data;
    status_lines_leave();
    EXPECT_NE(first.find(book), std::string::npos) << first;
    status_lines_reset();
}

// Threads of this process, as the system lists them.
int thread_count()
{
    int count = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (struct dirent *entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// The thread count once it has settled at want, or as it is after a generous wait: a thread
// that has returned may be listed a moment longer.
int thread_count_settled(int want)
{
    for (int i = 0; i < 500 && thread_count() != want; i++)
        usleep(10000);
    return thread_count();
}

// Starts that meet make one pool: a second pool made alongside would be lost, its workers
// running on after the stop.
TEST(QueryPool, StartsAtOnceMakeOnePool)
{
    // A thread made and joined first: a sanitizer's runtime starts a thread of its own with the
    // process's first one.
    std::thread([] {}).join();
    int before = thread_count();
    for (int round = 0; round < 3; round++) {
        std::vector<std::thread> starters;
        std::atomic<int> ready{0};
        for (int i = 0; i < 6; i++)
            starters.emplace_back([&] {
                ready++;
                while (ready.load() < 6) {
                }
                EXPECT_EQ(query_pool_start(2), 1);
            });
        for (std::thread &t : starters)
            t.join();
        EXPECT_EQ(query_pool_size(), 2);
        // The two workers and the index's builder.
        EXPECT_EQ(thread_count_settled(before + 3), before + 3) << "round " << round;
        ASSERT_EQ(query_pool_stop(5000), 1);
        EXPECT_EQ(query_pool_size(), 0);
        EXPECT_EQ(thread_count_settled(before), before) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Scanners, Query, testing::Values("plain", "sse2", "avx2"),
                         [](const testing::TestParamInfo<const char *> &case_info) {
                             return std::string(case_info.param);
                         });

} // namespace
