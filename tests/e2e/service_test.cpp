// The whole service: the real host loads the real module, which loads the real WSOCK32.DLL, and
// clients speak PH to it over loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "service_fixture.h"

using lines = std::vector<std::string>;

// The records are chosen so that one search word meets different fields: "smith" stands in the
// second record's name, in the third's name and department, and in the fourth only in the email,
// while the fifth has no name at all. Empty texts matter too, since a reply leaves out a field
// that is empty. Expected replies number matches in the order of this list, so a new or moved
// record can change the results of several tests.
static const std::vector<person> directory = {
    {"Alice Example", "Research", "1 High Street", "", "555-0101", "", "Room 12",
     "alice@example.org"},
    {"John Smith", "Sales", "", "", "555-0102", "555-0900", "", "jsmith@example.org"},
    {"Mary Smithson", "Smith Works", "", "", "555-0199", "", "", "mary@example.org"},
    {"Bob Jones", "", "", "", "", "", "", "bob.smith@example.org"},
    {"", "", "", "", "", "", "no name here", "ghost@example.org"},
};

// "-200:n:" then the field name right-aligned to 16 columns, ": ", the text.
static std::string field_line(int n, const std::string &name, const std::string &text)
{
    // The padding is 16 minus the name's length: "name" gets 12 blanks, "department" 6. The name
    // must not exceed 16 characters, because the subtraction is unsigned and would wrap round to a
    // huge count.
    return "-200:" + std::to_string(n) + ":" + std::string(16 - name.size(), ' ') + name + ": " +
           text;
}

static std::string last_line(const lines &reply)
{
    // A reply that timed out is an empty vector, on which back() is undefined. The empty string
    // instead makes the caller's comparison fail with a readable message.
    return reply.empty() ? "" : reply.back();
}

static std::string ini(int port, const std::string &extra = "")
{
    // The server's section stands between two foreign ones, so the module has to find its own
    // section and stop at the next. The extra text lands after the address book line and still
    // inside the server's section; several settings in it must be separated by line ends.
    return "[Other]\nKey : value\n\n[CorvaneH]\nInterface : 127.0.0.1\nPort : " +
           std::to_string(port) + "\nAddressbook : people.abk\n" + extra +
           "\n[After]\nStays : here\n";
}

// One host serves all tests of this suite, so a test that changes a file in the directory has to
// put it back, or the outcome of the others would depend on their order. Tests that need other
// settings, or that read the counters printed at exit, use ServiceHost instead.
class ServiceCommands : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        dir = new temp_dir;
        // The port is chosen first because it is written into the settings file, and the settings
        // file has to exist before the host is created.
        port = free_port();
        write_address_book(dir->file("people.abk"), directory);
        // The empty line in the middle must come back as a bare "100:" line. The STATUS replies
        // expected in this suite hold these three lines word for word.
        dir->write("MOTD.TXT", "Welcome to the directory\n\nSecond line\n");
        // The administrator setting is what adds the lines numbered 5 and 6 to the SITEINFO reply
        // here; in AccessRulesDecideByTheFirstMatch, which does not set it, the reply has just
        // version and mailbox.
        dir->write("CORVANE.INI", ini(port, "MOTD : MOTD.TXT\nAdministrator : admin@example.org\n"
                                            "Logfile : activity.log\n"));
        host = new host_process(dir->path());
        ASSERT_TRUE(host->start(port)) << host->output();
    }
    static void TearDownTestSuite()
    {
        // The host goes first, since its settings, address book and log lie in the directory that
        // is removed next.
        delete host;
        delete dir;
    }
    // Sends one command on a connection of its own and returns the first complete reply. No QUIT
    // is sent: the session ends when the client object goes at the return. The connection check is
    // an EXPECT because the ASSERT macros need a function that returns void; on a failed
    // connection the result is an empty vector.
    static lines ask(const std::string &line)
    {
        ph_client client(port);
        EXPECT_TRUE(client.connected());
        client.send_line(line);
        return client.reply();
    }
    static temp_dir *dir;
    static host_process *host;
    static int port;
};
// These start as null pointers, so deleting them in TearDownTestSuite does no harm when the set-up
// ended early.
temp_dir *ServiceCommands::dir;
host_process *ServiceCommands::host;
int ServiceCommands::port;

// The command is given without its line end, which send_line adds. The expected lines are the
// whole reply including the final one, and the comparison is exact, so a missing or surplus line
// fails as well.
struct command_case {
    std::string sent;
    lines expected;
};

// The wording is pinned to the character: this reply ends in "200:OK." with a full stop, as query
// replies do, while a FIELDS reply ends in "200:OK" without one. The version in the first line is
// also a text apart from the one STATUS sends.
static const lines help_reply = {
    "-200:1: Corvane Simple PH Server v4.80",
    "-200:1: Copyright (c) 2026 the CorvaneH developers.",
    "-200:1: ",
    "-200:1: This PH server supports the following commands",
    "-200:1: FIELDS  HELP  QUERY  QUIT  SITEINFO  STATUS",
    "-200:1: ",
    "-200:1: \"[fieldname]=\" queries are supported",
    "-200:1: \"return\" clauses are supported in queries",
    "-200:1: wildcard searches are not supported",
    "200:OK.",
};

// Two lines per field, its limits and then its description, both under the field's number. Email
// is number 7 and other is 8, although struct person holds them the other way round. FIELDS sends
// this full list also when the names asked for are unknown.
static const lines all_fields = {
    "-200:1:name:max 40 public lookup unique indexed default",
    "-200:1:name:Familiar name",
    "-200:2:department:max 40 public lookup default",
    "-200:2:department:User's department or company",
    "-200:3:address:max 60 public lookup default",
    "-200:3:address:Street or delivery address",
    "-200:4:postal:max 60 public lookup default",
    "-200:4:postal:Postal address",
    "-200:5:phone:max 24 public lookup default",
    "-200:5:phone:Contact telephone number",
    "-200:6:fax:max 24 public lookup default",
    "-200:6:fax:Contact facsimile number",
    "-200:7:email:max 100 public lookup default",
    "-200:7:email:Electronic mail address",
    "-200:8:other:max 80 public lookup default",
    "-200:8:other:Other related information",
    "200:OK",
};

TEST_F(ServiceCommands, RepliesToEachCommand)
{
    // The cases fix how a command word is recognised. Case does not matter; "SITEINFOX" and
    // "HELPME" pass because they begin with a known word, but "STATUS" must be the whole line, so
    // one trailing blank refuses it. An unknown line is echoed up to its first blank and for at
    // most 30 characters: the 31 sent in the alphabet case lose their last one. A tab is no blank,
    // so it stays in the echo.
    const command_case cases[] = {
        {"STATUS",
         {"100:Corvane Simple PH Server v0.9", "100:Welcome to the directory",
          "100:", "100:Second line", "200:Ready"}},
        {"status",
         {"100:Corvane Simple PH Server v0.9", "100:Welcome to the directory",
          "100:", "100:Second line", "200:Ready"}},
        {"STATUS ", {"598:STATUS:Command not recognized."}},
        {"SITEINFOX",
         {"-200:1:version:0.9", "-200:4:mailbox:email", "-200:5:administrator:admin@example.org",
          "-200:6:passwords:admin@example.org", "200:Ready"}},
        {"HELPME", help_reply},
        {"", {"598::Command not recognized."}},
        {" FIELDS", {"598::Command not recognized."}},
        {"abcdefghijklmnopqrstuvwxyz01234",
         {"598:abcdefghijklmnopqrstuvwxyz0123:Command not recognized."}},
        {"frobnicate\tnow please", {"598:frobnicate\tnow:Command not recognized."}},
        // The 30th character echoed is filtered too.
        {std::string(29, 'w') + "\x1b",
         {"598:" + std::string(29, 'w') + "?:Command not recognized."}},
        {"FIELDS email name",
         {"-200:1:name:max 40 public lookup unique indexed default", "-200:1:name:Familiar name",
          "-200:7:email:max 100 public lookup default", "-200:7:email:Electronic mail address",
          "200:OK"}},
        {"FIELDS nosuchfield", all_fields},
        {"fields", all_fields},
        {"QUERY", {"501:Empty search not permitted."}},
        {"QUERY name=", {"508:No matches for your query."}},
        {"QUERY smith ", {"508:No matches for your query."}},
        {"QUERY nobody-like-this", {"508:No matches for your query."}},
        {"QUERY department=smith",
         {"102:The following people match your query:", field_line(1, "name", "Mary Smithson"),
          field_line(1, "department", "Smith Works"), field_line(1, "phone", "555-0199"),
          field_line(1, "email", "mary@example.org"), "200:OK."}},
        {"QUERY phone=555-01 return name email",
         {"102:The following people match your query:", field_line(1, "name", "Alice Example"),
          field_line(1, "email", "alice@example.org"), field_line(2, "name", "John Smith"),
          field_line(2, "email", "jsmith@example.org"), field_line(3, "name", "Mary Smithson"),
          field_line(3, "email", "mary@example.org"), "200:OK."}},
        {"query return email",
         {"102:The following people match your query:", field_line(1, "email", "alice@example.org"),
          field_line(2, "email", "jsmith@example.org"), field_line(3, "email", "mary@example.org"),
          field_line(4, "email", "bob.smith@example.org"),
          field_line(5, "email", "ghost@example.org"), "200:OK."}},
        {"QUERY name=\"Alice Example\" return all",
         {"102:The following people match your query:", field_line(1, "name", "Alice Example"),
          field_line(1, "department", "Research"), field_line(1, "address", "1 High Street"),
          field_line(1, "phone", "555-0101"), field_line(1, "email", "alice@example.org"),
          field_line(1, "other", "Room 12"), "200:OK."}},
        {"QUERY email=\"jsmith@example.org\" return name",
         {"102:The following people match your query:", field_line(1, "name", "John Smith"),
          "200:OK."}},
        {"QUERY " + std::string(378, 'x'), {"508:No matches for your query."}}, // 384: served
    };
    // A new connection for each case keeps one command from influencing the next; the text sent is
    // printed because many cases share the same reply.
    for (const command_case &c : cases)
        EXPECT_EQ(ask(c.sent), c.expected) << "sent: [" << c.sent << "]";
}

TEST_F(ServiceCommands, DefaultSearchFindsNameEmailAndOther)
{
    // The fourth record is found through its email alone, as its name does not hold the word. The
    // numbers 1 to 3 count the matches, not the places in the address book, where these are the
    // second to fourth records.
    lines reply = ask("QUERY smith return name");
    EXPECT_EQ(reply,
              (lines{"102:The following people match your query:",
                     field_line(1, "name", "John Smith"), field_line(2, "name", "Mary Smithson"),
                     field_line(3, "name", "Bob Jones"), "200:OK."}));
}

TEST_F(ServiceCommands, QuitClosesTheConnection)
{
    // "QUITTING" shows that QUIT too is recognised by its beginning. The reply has to be read
    // before closed_by_peer, which reads on to the end of the stream and would swallow it.
    for (const char *word : {"QUIT", "quit", "QUITTING"}) {
        ph_client client(port);
        client.send_line(word);
        EXPECT_EQ(client.reply(), lines{"200:Closing connection."}) << word;
        EXPECT_TRUE(client.closed_by_peer()) << word;
    }
}

TEST_F(ServiceCommands, OverLongLineIsRefusedAndClosed)
{
    ph_client client(port);
    // "QUERY " is 6 characters, so 6 + 379 = 385, one more than the 384 that RepliesToEachCommand
    // shows being served. The line end is not part of the count.
    client.send_line("QUERY " + std::string(379, 'x')); // 385 characters
    EXPECT_EQ(client.reply(),
              lines{"501:Lamer break-in attempt detected - your IP has been reported."});
    EXPECT_TRUE(client.closed_by_peer());
}

TEST_F(ServiceCommands, ManyCommandsOnOneConnectionAndLinesInOnePacket)
{
    ph_client client(port);
    // Both lines go out in one write. The server must answer them in order, and the client keeps
    // what it received beyond the first final line for the next call of reply().
    client.send_raw("FIELDS name\r\nQUERY name=john return phone\r\n");
    EXPECT_EQ(client.reply(), (lines{"-200:1:name:max 40 public lookup unique indexed default",
                                     "-200:1:name:Familiar name", "200:OK"}));
    EXPECT_EQ(client.reply(), (lines{"102:The following people match your query:",
                                     field_line(1, "phone", "555-0102"), "200:OK."}));
    client.send_line("QUIT");
    EXPECT_EQ(client.reply(), lines{"200:Closing connection."});
}

// Raw, malformed input: the session answers it (or ends, for an over-long line), the same
// connection then still takes QUIT, and the server still answers afterwards.
TEST_F(ServiceCommands, MalformedLinesGetAClearReply)
{
    const lines status_reply = {"100:Corvane Simple PH Server v0.9", "100:Welcome to the directory",
                                "100:", "100:Second line", "200:Ready"};
    const lines too_long = {"501:Lamer break-in attempt detected - your IP has been reported."};
    std::string junk;
    // The bytes run through 1 to 254, for example 1, 38, 75 for the first three, so neither a zero
    // byte nor 0xff occurs. A line feed would end the line early and turn the rest into further
    // commands, hence the 'x' in its place.
    for (int i = 0; i < 3000; ++i) {
        char c = (char)(1 + (i * 37) % 254);
        junk += c == '\n' ? 'x' : c;
    }
    // Strings with a zero byte are built with an explicit length, 13 and 7 bytes, because a plain
    // literal would end at that byte. The replies show that the server takes the zero byte for the
    // end of the line: "FIELDS", zero, "name" lists every field, and a leading zero gives an empty
    // command. Carriage returns just before the line feed are dropped and not counted, so 384
    // characters with two of them are still accepted.
    const struct {
        std::vector<std::string> pieces; // sent one after the other
        lines expected;
        bool closes; // the server ends the connection after the reply
    } cases[] = {
        {{"\n"}, {"598::Command not recognized."}, false},
        {{"\r\r\r\n"}, {"598::Command not recognized."}, false},
        {{"STATUS\n"}, status_reply, false},
        {{"HE", "LP\r", "\n"}, help_reply, false},
        {{std::string("FIELDS\0name\r\n", 13)}, all_fields, false},
        {{std::string("\0QUIT\r\n", 7)}, {"598::Command not recognized."}, false},
        {{"%s%n%x%d\r\n"}, {"598:%s%n%x%d:Command not recognized."}, false},
        {{"\xff\xfe\x80 QUIT\r\n"}, {"598:\xff\xfe\x80:Command not recognized."}, false},
        {{"STATUS\t\r\n"}, {"598:STATUS\t:Command not recognized."}, false},
        // Control bytes are echoed as '?', bytes from 0x80 as they came.
        {{"ab\rcd\x01\x1f\x7f~\xa0 x\r\n"}, {"598:ab?cd???~\xa0:Command not recognized."}, false},
        {{"\x1b[2J\x1b]0;x\a\r\n"}, {"598:?[2J?]0;x?:Command not recognized."}, false},
        {{std::string(384, 'y') + "\r\r\n"},
         {"598:" + std::string(30, 'y') + ":Command not recognized."},
         false},
        {{"QUIT" + std::string(5000, ' ') + "\r\n"}, too_long, true},
        {{std::string(1500, 'x'), std::string(1500, 'x') + "\r\n"}, too_long, true},
        {{junk + "\r\n"}, too_long, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("case starting [" + c.pieces[0].substr(0, 20) + "]");
        ph_client client(port);
        for (const std::string &piece : c.pieces) {
            client.send_raw(piece);
            // Without the pause the pieces could arrive in a single read, and the joining of a
            // line from several reads, even with CR and LF apart, would go untested.
            usleep(20000); // let the pieces arrive apart
        }
        EXPECT_EQ(client.reply(), c.expected);
        if (c.closes) {
            EXPECT_TRUE(client.closed_by_peer());
        } else {
            // QUIT on the same connection proves that exactly the malformed line was consumed:
            // bytes left over from it would spoil the QUIT or produce another reply first.
            client.send_line("QUIT");
            EXPECT_EQ(client.reply(), lines{"200:Closing connection."});
        }
    }
    {
        // A partial line, then the client goes.
        ph_client client(port);
        // The client is destroyed with the line unfinished. The query after this block then uses a
        // fresh connection to show that the server has survived it.
        client.send_raw("QUER");
    }
    EXPECT_EQ(last_line(ask("FIELDS phone")), "200:OK");
}

TEST_F(ServiceCommands, MessageOfTheDayIsSentLineByLineInPieces)
{
    const std::string head = "100:Corvane Simple PH Server v0.9", ready = "200:Ready";
    // A missing and an empty file both give just the head line and "200:Ready". The last line
    // needs no line end to be sent. In the long case 5000 = 4094 + 906, so one line of the file
    // becomes two reply lines, each with its own "100:".
    const struct {
        bool exists;
        std::string content;
        lines between; // the lines of the file, as sent
    } cases[] = {
        {false, "", {}},
        {true, "", {}},
        {true, "one\r\ntwo\r\n\r\n", {"100:one", "100:two", "100:"}},
        {true, "no line end", {"100:no line end"}},
        // Each read takes at most 4,094 characters: a longer line comes in two pieces.
        {true,
         std::string(5000, 'm') + "\nafter\n",
         {"100:" + std::string(4094, 'm'), "100:" + std::string(906, 'm'), "100:after"}},
    };
    // Read before the loop and written back after it, because the other tests of the suite expect
    // the original message from the same host.
    const std::string original = dir->read("MOTD.TXT");
    for (const auto &c : cases) {
        SCOPED_TRACE("content [" + c.content.substr(0, 20) + "]");
        // The file is removed in every round so that the missing-file case is real and nothing of
        // the previous content remains. The result is ignored: after that case there is nothing
        // left to remove.
        unlink(dir->file("MOTD.TXT").c_str());
        if (c.exists)
            dir->write("MOTD.TXT", c.content);
        lines expected = {head};
        expected.insert(expected.end(), c.between.begin(), c.between.end());
        expected.push_back(ready);
        EXPECT_EQ(ask("STATUS"), expected);
    }
    dir->write("MOTD.TXT", original);
}

TEST_F(ServiceCommands, ChangesOfTheAddressBookAreSeenByTheNextQuery)
{
    std::vector<person> more = directory;
    more.push_back({"Zed Newcomer", "", "", "", "", "", "", "zed@example.org"});
    // The host keeps running while the file is replaced, so a match for the new record can only
    // come from reading the book again.
    write_address_book(dir->file("people.abk"), more);
    EXPECT_EQ(ask("QUERY zed return email"),
              (lines{"102:The following people match your query:",
                     field_line(1, "email", "zed@example.org"), "200:OK."}));
    // The original book comes back for the tests that list every record, such as the query with no
    // search term, which expects exactly five.
    write_address_book(dir->file("people.abk"), directory);
}

// ---- a host of its own for each of these ---------------------------------------------------
class ServiceHost : public ::testing::Test {
  protected:
    // Can be called more than once in a test: it takes a new port, rewrites both files and
    // replaces the previous host. A failed ASSERT here returns from this helper only, and the test
    // that called it goes on.
    void start(const std::string &extra, const std::string &option = "")
    {
        port = free_port();
        write_address_book(dir.file("people.abk"), directory);
        dir.write("CORVANE.INI", ini(port, extra));
        host = std::make_unique<host_process>(dir.path());
        if (!option.empty())
            host->add_arg(option);
        ASSERT_TRUE(host->start(port)) << host->output();
    }
    // Members are destroyed in reverse order, so standing before the host means that the directory
    // outlives the process working in it.
    temp_dir dir;
    std::unique_ptr<host_process> host;
    int port = 0;
};

TEST_F(ServiceHost, RefusingRuleTurnsEveryoneAwayAndCounts)
{
    start("Refuse : 0.0.0.0\nLogfile : activity.log\n");
    // The clients send nothing: the refusal comes unasked, right after the connection is made.
    for (int i = 0; i < 2; ++i) {
        ph_client client(port);
        EXPECT_EQ(client.reply(), lines{"510:Connection not permitted from this address"});
        EXPECT_TRUE(client.closed_by_peer());
    }
    // The counters are printed at exit, so they can be read only after stop() has seen the host
    // end.
    EXPECT_EQ(host->stop(), 0);
    // The readiness probe of start() is one more connection, refused like the others.
    auto counters = host->counters();
    EXPECT_EQ(counters[3000], 3);
    EXPECT_EQ(counters[3002], 3);
    EXPECT_EQ(counters[3001], 0);
    // Status lines: the refusal line, an empty line, a separator, an empty line.
    std::string output = host->output();
    size_t shown = output.find("Connection refused from 127.0.0.1, ");
    ASSERT_NE(shown, std::string::npos) << output;
    size_t shown_end = output.find('\n', shown);
    // The 44 characters are two line feeds, 40 dashes and two line feeds. The first line feed ends
    // the refusal line itself, whose end has to be searched for because more text follows the
    // address.
    EXPECT_EQ(output.substr(shown_end, 44), "\n\n----------------------------------------\n\n")
        << output;
    std::string log = dir.read("activity.log");
    size_t at = log.find("Connection refused from 127.0.0.1, ");
    ASSERT_NE(at, std::string::npos) << log;
    // The refusal line, then two empty lines; the file is text with CR LF line ends.
    size_t line_end = log.find("\r\n", at);
    EXPECT_EQ(log.substr(line_end, 6), "\r\n\r\n\r\n");
}

// Every client here comes from 127.0.0.1. A 0 byte of a rule matches any value, wherever it
// stands; the first rule that matches decides.
TEST_F(ServiceHost, AccessRulesDecideByTheFirstMatch)
{
    const lines admitted = {"-200:1:version:0.9", "-200:4:mailbox:email", "200:Ready"};
    const lines refused = {"510:Connection not permitted from this address"};
    // With no matching rule a client is admitted. A rule with 5 as its second byte does not match,
    // since the client's is 0 and 5 is no wildcard. The pair of cases with Allow and Refuse
    // swapped differs in nothing but order and gives opposite results.
    const struct {
        const char *rules;
        bool admit;
    } cases[] = {
        {"", true},
        {"Refuse : 127.0.0.1\n", false},
        {"Refuse : 127.0.0.2\n", true},
        {"Refuse : 0.0.0.1\n", false},
        {"Refuse : 127.5.0.1\n", true},
        {"Refuse : 0.0.0.0\n", false},
        {"Allow : 127.0.0.0\nRefuse : 0.0.0.0\n", true},
        {"Refuse : 0.0.0.0\nAllow : 127.0.0.0\n", false},
        {"Allow : 10.0.0.0\nRefuse : 0.0.0.0\n", false},
        {"Refuse : not-an-address\n", true}, // 255.255.255.255 matches only itself
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("rules [") + c.rules + "]");
        start(c.rules);
        ph_client client(port);
        // A refused client must not send: data that reaches a closed connection can bring a reset,
        // and the refusal line might be lost before it is read.
        if (c.admit)
            client.send_line("SITEINFO");
        EXPECT_EQ(client.reply(), c.admit ? admitted : refused);
        host.reset(); // no orderly stop needed here
    }
}

// A port beyond 16 bits is named in a status line, never taken modulo 65536; the later line
// with a good port is then used.
TEST_F(ServiceHost, PortOutOfRangeIsNamed)
{
    port = free_port();
    write_address_book(dir.file("people.abk"), directory);
    dir.write("CORVANE.INI",
              "[CorvaneH]\nInterface : 127.0.0.1\nPort : " + std::to_string(port + 65536) +
                  "\nPort : " + std::to_string(port) + "\nAddressbook : people.abk\n");
    host = std::make_unique<host_process>(dir.path());
    ASSERT_TRUE(host->start(port)) << host->output();
    EXPECT_NE(host->output().find(
                  "Warning: Port " + std::to_string(port + 65536) +
                  " in CORVANE.INI line 3 is out of range (1 to 65535); the default 105 is used."),
              std::string::npos)
        << host->output();
}

TEST_F(ServiceHost, QueriesAreCountedAndSessionsLogged)
{
    start("Logfile : activity.log\n");
    {
        ph_client client(port);
        client.send_line("QUERY");
        client.reply();
        client.send_line("QUERY smith");
        client.reply();
        client.send_line("QUIT");
        client.reply();
        // Waiting for the close makes sure that the session has ended before the host is told to
        // stop.
        client.closed_by_peer();
    }
    EXPECT_EQ(host->stop(), 0);
    auto counters = host->counters();
    EXPECT_EQ(counters[3000], 2); // with the readiness probe of start()
    // The bare QUERY counts as well, although it is answered with an error.
    EXPECT_EQ(counters[3001], 2);
    EXPECT_NE(dir.read("activity.log").find("Connection from 127.0.0.1, "), std::string::npos);
    // The session's history reaches the status lines when it ends.
    EXPECT_NE(host->output().find("Connection from 127.0.0.1, "), std::string::npos);
}

TEST_F(ServiceHost, TranscriptsRecordEveryLine)
{
    ASSERT_EQ(mkdir(dir.file("trans").c_str(), 0755), 0);
    start("Session_logging : trans\nSession_logmode : 1\n");
    for (int i = 0; i < 2; ++i) {
        ph_client client(port);
        client.send_line("QUIT");
        client.reply();
        client.closed_by_peer();
    }
    EXPECT_EQ(host->stop(), 0);
    // Three transcripts: the readiness probe of start() and the two clients, numbered in the
    // order their sessions wrote a first line.
    std::string quits;
    // Which number the probe's session gets is not fixed, so all three files are searched and the
    // names of those that hold a QUIT are collected.
    for (const char *name : {"trans/TCP0000.CH", "trans/TCP0001.CH", "trans/TCP0002.CH"}) {
        std::string transcript = dir.read(name);
        EXPECT_NE(transcript.find(": Connection from 127.0.0.1, "), std::string::npos) << name;
        EXPECT_NE(transcript.find("--- Connection closed normally at "), std::string::npos) << name;
        if (transcript.find(": >> QUIT<cr><lf>\r\n") != std::string::npos) {
            EXPECT_NE(transcript.find(": << 200:Closing connection.<cr><lf>\r\n"),
                      std::string::npos)
                << transcript;
            quits += name;
        }
    }
    // The names are equally long, 16 characters, so a total of 32 means that exactly two of the
    // three sessions sent QUIT.
    EXPECT_EQ(quits.size(), 2 * strlen("trans/TCP0000.CH")) << quits;
    EXPECT_TRUE(dir.read("trans/TCP0003.CH").empty());
}

TEST_F(ServiceHost, StopAndStartThroughTheState)
{
    start("");
    ph_client early(port);
    early.send_line("FIELDS phone"); // the session is running before the stop
    ASSERT_EQ(last_line(early.reply()), "200:OK");
    host->signal(SIGUSR1);
    // A signal takes effect some time after it is sent, so the state of the port is polled for up
    // to 3 seconds, not checked once.
    EXPECT_TRUE(wait_port(port, false, 3000)) << "the port stays open after a stop";
    // The session in progress carries on.
    early.send_line("FIELDS fax");
    EXPECT_EQ(last_line(early.reply()), "200:OK");
    host->signal(SIGUSR2);
    EXPECT_TRUE(wait_port(port, true, 3000)) << "the port does not open after a start";
    ph_client late(port);
    late.send_line("FIELDS fax");
    EXPECT_EQ(last_line(late.reply()), "200:OK");
    EXPECT_EQ(host->stop(), 0);
    EXPECT_NE(host->output().find("state word was 0x00081"), std::string::npos) << host->output();
}

// Without a grace time the sessions are not waited for (see the drain in daemon_test).
TEST_F(ServiceHost, ShutdownWithSessionsOpenEndsThemAndExits)
{
    start("", "--grace=0");
    std::vector<std::unique_ptr<ph_client>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<ph_client>(port));
        clients.back()->send_line("FIELDS name");
        EXPECT_EQ(last_line(clients.back()->reply()), "200:OK");
    }
    // The result is a status as from waitpid, taken apart here to tell a normal exit from death by
    // a signal. Zero as a whole means exit code 0, which is why other tests compare it directly.
    int status = host->stop();
    ASSERT_TRUE(WIFEXITED(status)) << host->output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << host->output();
    for (auto &client : clients)
        EXPECT_TRUE(client->closed_by_peer(2000));
}

TEST_F(ServiceHost, BindFailureIsReported)
{
    // Something else holds the port already.
    int other = socket(AF_INET, SOCK_STREAM, 0);
    int taken = free_port();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)taken);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(other, (sockaddr *)&a, sizeof a), 0);
    // The kernel completes connections to this listening socket, so start() may find the port open
    // although the host failed to bind it. Its result is therefore ignored, and the host's own
    // output decides.
    listen(other, 1);
    port = taken;
    write_address_book(dir.file("people.abk"), directory);
    dir.write("CORVANE.INI", ini(port));
    host = std::make_unique<host_process>(dir.path());
    host->start(port, 1500);
    EXPECT_TRUE(host->wait_output("Listener stopped: bind to 127.0.0.1:" + std::to_string(port) +
                                  " failed: address is already in use"))
        << host->output();
    // Without a window nobody could start it again: the host ends, saying why.
    int status = host->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << host->output();
    close(other);
}

TEST(ServiceStart, MissingSettingsFileFailsInitialisation)
{
    temp_dir dir;
    host_process host(dir.path());
    // The directory is empty, so the host ends by itself during start(); the 3 seconds are an
    // upper limit for that.
    EXPECT_FALSE(host.start(free_port(), 3000));
    int status = host.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << host.output();
    EXPECT_NE(host.output().find("unable to open CORVANE.INI"), std::string::npos) << host.output();
}
