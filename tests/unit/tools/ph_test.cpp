/*
 * Checks the PH client at two levels: the reply and query helpers are called directly, and the
 * built program is run as a process against a small server on the loopback address. Most client
 * tests follow one path: a fake_server is given its scripted answer and starts its thread, the
 * program is run with that server's port, finish() joins the thread, and only then are the
 * recorded commands compared. Output is captured through run_tool, or through a pseudo-terminal
 * where the program must behave differently on a screen. Exit statuses are part of what is
 * checked: 0 for an answer, 1 when the server reports no matches or refuses a raw command, 2 for
 * usage, settings and connection failures.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "ph_reply.h"
#include "tool_run.h"

namespace {

// No settings of the user running the tests: their ph.conf or PH_SERVER would pick the server.
const std::string ph = std::string("env -u PH_SERVER XDG_CONFIG_HOME=/nonexistent ") + PH_BIN;

TEST(PhReply, ParsesReplyLines)
{
    // A leading "-" marks a continuation, and only there is a number after the code taken as the
    // index. The text then splits at its first colon: "-200:12:email:a@b: c" gives index 12, field
    // "email" and value "a@b: c", with the later colon left in the value. Without a colon the
    // field is empty and the whole text is the value.
    const struct {
        const char *line;
        bool ok;
        int code;
        bool continuation;
        int index;
        const char *field, *value;
    } cases[] = {
        {"200:OK.", true, 200, false, 0, "", "OK."},
        {"102:The following people match your query:", true, 102, false, 0,
         "The following people match your query", ""},
        {"-200:1:            name: Alice Smith", true, 200, true, 1, "name", "Alice Smith"},
        {"-200:12:email:a@b: c", true, 200, true, 12, "email", "a@b: c"},
        {"-200:4:mailbox:email", true, 200, true, 4, "mailbox", "email"},
        {"-508:no index here", true, 508, true, 0, "", "no index here"},
        {"598:STATUS :Command not recognized.", true, 598, false, 0, "STATUS",
         "Command not recognized."},
        {"hello", false, 0, false, 0, "", ""},
        {"200 OK", false, 0, false, 0, "", ""},
        {"-:1:x", false, 0, false, 0, "", ""},
        {"", false, 0, false, 0, "", ""},
        {"-200:3:a text with no field  ", true, 200, true, 3, "", "a text with no field"},
    };
    // The compact store that ph keeps a whole reply in gives back the same parts.
    ph_reply_lines kept;
    // Each line goes through both the single-line parser and the store, so the two must agree on
    // what is accepted as well as on the parts.
    for (const auto &c : cases) {
        ph_line l;
        ph_line_view v;
        ASSERT_EQ(ph_parse_line(c.line, l), c.ok) << c.line;
        ASSERT_EQ(kept.add(c.line, v), c.ok) << c.line;
        // A rejected line has no parts to compare, and the last line in the store is not looked at
        // for it.
        if (!c.ok)
            continue;
        // The newest entry is the line just added, because accepted lines are kept in order. The
        // store holds at least one line here, so size() - 1 cannot wrap.
        ph_line_view back = kept.at(kept.size() - 1);
        // Compares the directly parsed line and the one rebuilt from the store with the same
        // expectations, so a failure in either shows up against the table.
        for (const ph_line &got : {l, kept.to_lines().back()}) {
            EXPECT_EQ(got.code, c.code) << c.line;
            EXPECT_EQ(got.continuation, c.continuation) << c.line;
            EXPECT_EQ(got.index, c.index) << c.line;
            EXPECT_EQ(got.field, c.field) << c.line;
            EXPECT_EQ(got.value, c.value) << c.line;
        }
        EXPECT_EQ(back.value, c.value) << c.line;
    }
    // A reply ends at a line that is neither preliminary nor a continuation: 100 announces more to
    // come, "-200" has further lines after it, and a plain 508 closes the reply although it
    // reports no success.
    ph_line l;
    ph_parse_line("100:preliminary", l);
    EXPECT_FALSE(ph_is_final(l));
    ph_parse_line("-200:1:name: x", l);
    EXPECT_FALSE(ph_is_final(l));
    ph_parse_line("508:No matches for your query.", l);
    EXPECT_TRUE(ph_is_final(l));
}

TEST(PhReply, PrintableShowsControlBytesAsQuestionMarks)
{
    // Escape, bell, backspace and delete each become one "?", so the length in bytes stays the
    // same. Tab, newline and the two bytes of the UTF-8 letter \xc3\xa9 pass unchanged, which
    // means a filter on "any byte above 0x7e" would fail here.
    EXPECT_EQ(ph_printable("A\x1b]0;owned\x07\x1b[2J\tB\bC\x7f\xc3\xa9\n"),
              "A?]0;owned??[2J\tB?C?\xc3\xa9\n");
}

TEST(PhReply, BuildsQueryLines)
{
    // Only the part that needs it is quoted: name=Alice Example becomes name="Alice Example", but
    // in "a b=c" the space stands before the "=", so the whole term is quoted. Quotes and
    // backslashes inside get a backslash. The field list splits at commas, drops spaces and empty
    // entries, and adds no RETURN when nothing is left, as with ",".
    const struct {
        std::vector<std::string> terms;
        const char *fields;
        const char *line;
    } cases[] = {
        {{"smith"}, "", "QUERY smith"},
        {{"name=smith", "department=library"}, "", "QUERY name=smith department=library"},
        {{"name=Alice Example"}, "", "QUERY name=\"Alice Example\""},
        {{"Alice Example"}, "", "QUERY \"Alice Example\""},
        {{"a b=c"}, "", "QUERY \"a b=c\""},
        {{"other=say \"hi\" \\o/"}, "", "QUERY other=\"say \\\"hi\\\" \\\\o/\""},
        {{"smith"}, "name,email", "QUERY smith RETURN name email"},
        {{"smith"}, "name, phone,,fax", "QUERY smith RETURN name phone fax"},
        {{"smith"}, ",", "QUERY smith"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ph_build_query(c.terms, c.fields), c.line);
}

// A PH server of one connection: reads one command, answers with a fixed text, then answers
// FIELDS with fields_reply (when set) and QUIT, and closes. Closes at once after the answer
// when close_after is set.
struct fake_server {
    // Listening socket, open from the constructor until the destructor has joined the thread.
    int listener = -1;
    // Port picked by the kernel, known once the constructor returns; tests put it on the command
    // line.
    int port = 0;
    std::string reply;
    bool close_after = false;
    std::string received; // the first command
    std::string later;    // the commands after it
    // When empty, FIELDS is treated like any other unknown command and the connection is closed.
    std::string fields_reply;
    // Runs serve() on this object and writes received and later, so both may be read only after
    // finish().
    std::thread thread;

    // fields: what FIELDS gets, set before the serving thread starts (it reads it).
    explicit fake_server(std::string r, bool close_early = false, std::string fields = "")
        : reply(std::move(r)), close_after(close_early), fields_reply(std::move(fields))
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which makes bind() choose a free one;
        // getsockname() then reads it back. Tests running side by side therefore do not compete
        // for a fixed port.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, (sockaddr *)&sa, sizeof sa);
        listen(listener, 4);
        socklen_t len = sizeof sa;
        getsockname(listener, (sockaddr *)&sa, &len);
        port = ntohs(sa.sin_port);
        // Started last, when the socket is listening and every member has its value. A client may
        // connect before accept() is reached, since the kernel queues the connection.
        thread = std::thread([this] { serve(); });
    }
    ~fake_server()
    {
        // Joins before closing the socket the thread polls. Destroying a std::thread that is still
        // joinable would also end the whole test program.
        finish();
        close(listener);
    }
    // Waits until the one connection has been served.
    void finish()
    {
        // Lets a test call finish() and the destructor call it again: a second join on the same
        // thread would throw.
        if (thread.joinable())
            thread.join();
    }
    std::string read_line(int fd)
    {
        // Takes one byte at a time so that nothing of the next command is swallowed. The line is
        // returned with its "\r\n"; after five seconds of silence, or when the client closes,
        // whatever has arrived is returned, possibly nothing.
        std::string line;
        char c;
        while (true) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0 || recv(fd, &c, 1, 0) != 1)
                return line;
            line += c;
            if (c == '\n')
                return line;
        }
    }
    void serve()
    {
        // The wait is bounded so that finish() returns even if the program never connects, for
        // example because it rejected its arguments. received then stays empty and the test's
        // comparison fails instead of hanging.
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return;
        int fd = accept(listener, nullptr, nullptr);
        received = read_line(fd);
        // MSG_NOSIGNAL turns a client that has already gone into a failed send; otherwise SIGPIPE
        // would kill the test process.
        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        // Runs again only after an answered FIELDS; QUIT, an unknown line or a closed connection
        // ends it. With close_after set it is skipped altogether, so the client sees the
        // connection end right after the reply.
        while (!close_after) {
            std::string line = read_line(fd);
            // Recorded before it is judged, so an unexpected command also shows up in later.
            later += line;
            if (line == "FIELDS\r\n" && !fields_reply.empty()) {
                send(fd, fields_reply.data(), fields_reply.size(), MSG_NOSIGNAL);
                continue;
            }
            if (line == "QUIT\r\n") {
                const char bye[] = "200:Closing connection.\r\n";
                // The size of the array counts the terminating NUL, which must not go over the
                // wire.
                send(fd, bye, sizeof bye - 1, MSG_NOSIGNAL);
            }
            break;
        }
        close(fd);
    }
};

struct ph_case {
    const char *label;
    // Text placed on the command line after the port option, with its own quotes where an argument
    // holds a space.
    const char *args;
    const char *reply;
    bool close_early;
    // The first command exactly as the server must receive it, line ending included.
    const char *sent;
    int status;
    const char *out;
    const char *err; // start of standard error
};

TEST(PhClient, PrintsRepliesAndExitsByOutcome)
{
    // The second match has "other" twice, to show that a repeated field prints its name once and
    // lines the next value up below it. The change of index from 1 to 2 is what puts the blank
    // line between the blocks.
    const char *two_matches = "102:The following people match your query:\r\n"
                              "-200:1:            name: Alice Smith\r\n"
                              "-200:1:      department: Research\r\n"
                              "-200:1:           email: alice@example.org\r\n"
                              "-200:2:            name: Bob Smith\r\n"
                              "-200:2:           other: first line\r\n"
                              "-200:2:           other: second line\r\n"
                              "200:OK.\r\n";
    // Names are right-aligned to the widest one in the whole reply: "department" has 10 letters,
    // so "name" gets 6 spaces even in the second block, which has no department. A search answered
    // with 508 exits with 1 and with 501 exits with 2, while --raw prints an error line such as
    // 598 as output and exits with 1.
    const ph_case cases[] = {
        {"matches as aligned blocks", "smith", two_matches, false, "QUERY smith\r\n", 0,
         "      name: Alice Smith\n"
         "department: Research\n"
         "     email: alice@example.org\n"
         "\n"
         "      name: Bob Smith\n"
         "     other: first line\n"
         "            second line\n",
         ""},
        {"no matches", "nobody", "508:No matches for your query.\r\n", false, "QUERY nobody\r\n", 1,
         "", "ph: No matches for your query.\n"},
        {"return list and quoted term", "-r name,email 'name=Alice Example'",
         "508:No matches for your query.\r\n", false,
         "QUERY name=\"Alice Example\" RETURN name email\r\n", 1, "", ""},
        {"server error", "-- -x", "501:Empty search not permitted.\r\n", false, "QUERY -x\r\n", 2,
         "", "ph: 127.0.0.1:"},
        {"closed before the final line", "smith",
         "102:The following people match your query:\r\n-200:1: name: A\r\n", true,
         "QUERY smith\r\n", 2, "", "ph: 127.0.0.1:"},
        {"not a reply line", "smith", "hello there\r\n", false, "QUERY smith\r\n", 2, "",
         "ph: 127.0.0.1:"},
        {"refused peer", "smith", "510:Connection not permitted from this address\r\n", true,
         "QUERY smith\r\n", 2, "", "ph: 127.0.0.1:"},
        {"raw prints lines as received", "--raw 'siteinfo'",
         "-200:1:version:0.9\r\n-200:4:mailbox:email\r\n200:Ready\r\n", false, "siteinfo\r\n", 0,
         "-200:1:version:0.9\n-200:4:mailbox:email\n200:Ready\n", ""},
        {"raw with an error code", "--raw 'bogus'", "598:bogus:Command not recognized.\r\n", false,
         "bogus\r\n", 1, "598:bogus:Command not recognized.\n", ""},
        {"siteinfo aligned without blank lines", "--siteinfo",
         "-200:1:version:0.9\r\n-200:4:mailbox:email\r\n-200:5:administrator:root@example."
         "org\r\n200:Ready\r\n",
         false, "SITEINFO\r\n", 0,
         "      version: 0.9\n      mailbox: email\nadministrator: root@example.org\n", ""},
        {"status prints the preliminary texts", "--status",
         "100:Corvane Simple PH Server v0.9\r\n100:Welcome!\r\n100:\r\n200:Ready\r\n", false,
         "STATUS\r\n", 0, "Corvane Simple PH Server v0.9\nWelcome!\n\n", ""},
        {"fields of one name", "--fields email",
         "-200:7:email:max 100 public lookup default\r\n-200:7:email:Electronic mail "
         "address\r\n200:OK\r\n",
         false, "FIELDS email\r\n", 0,
         "email: max 100 public lookup default\n       Electronic mail address\n", ""},
    };
    for (const ph_case &c : cases) {
        tool_dir d;
        tool_result r;
        std::string sent;
        {
            fake_server s(c.reply, c.close_early);
            r = run_tool(d, ph + " -p " + std::to_string(s.port) + " " + c.args);
            // Joining first makes the thread's writes to received visible here; the copy outlives
            // the server, which is destroyed at the end of this block.
            s.finish();
            sent = s.received;
        }
        EXPECT_EQ(sent, c.sent) << c.label;
        EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.label;
        // Compares only as many characters as expected, because messages go on with the changing
        // port. An empty expectation therefore accepts any error text.
        EXPECT_EQ(r.err.substr(0, strlen(c.err)), c.err) << c.label;
    }
}

// Runs a command with a terminal as its standard output and error; what the terminal got.
std::string run_on_terminal(const std::string &command)
{
    int master = -1;
    // The child gets the terminal's other end as its standard streams, and the parent reads what
    // is shown from master.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), (char *)nullptr);
        // Reached only if the shell could not be started. _exit() leaves without running the exit
        // handlers or flushing the buffers copied from the test process.
        _exit(127);
    }
    std::string out;
    if (pid < 0)
        return out;
    char buffer[512];
    for (;;) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        // Once the child has ended and its side is closed, Linux reports an error here rather than
        // end of file, so both count as the end of the output.
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, (size_t)n);
    }
    // Collects the child's exit so that no zombie stays behind; its status is not used.
    waitpid(pid, nullptr, 0);
    close(master);
    return out;
}

// A name in the book that retitles and clears the terminal, and backspaces that make one email
// address read as another: a terminal gets "?" instead; a pipe and --raw get the reply as it came.
TEST(PhClient, ControlBytesReachATerminalAsQuestionMarks)
{
    const std::string hostile =
        "102:There was 1 match to your request.\r\n"
        "-200:1:            name: Eve\x1b]0;owned\x07\x1b[2J\r\n"
        "-200:1:           email: eve@evil.example\b\b\b\b\b\b\b\b\b\b\b\bgood.example\r\n"
        "200:Ok.\r\n";
    {
        fake_server s(hostile);
        std::string shown = run_on_terminal(ph + " -p " + std::to_string(s.port) + " eve");
        // Neither byte may appear anywhere in the output, while the checks below make sure the
        // rest of the text is still there. They search for pieces within a line, because a
        // terminal normally turns "\n" into "\r\n".
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\b'), std::string::npos) << shown;
        EXPECT_NE(shown.find("name: Eve?]0;owned??[2J"), std::string::npos) << shown;
        EXPECT_NE(shown.find("email: eve@evil.example????????????good.example"), std::string::npos)
            << shown;
    }
    {
        // The server's text also reaches the screen inside an error message, which has to be
        // filtered as well.
        fake_server s("501:No\x1b[2J.\r\n");
        std::string shown = run_on_terminal(ph + " -p " + std::to_string(s.port) + " eve");
        EXPECT_NE(shown.find("answered 501: No?[2J."), std::string::npos) << shown;
    }
    {
        // --raw keeps the bytes even on a terminal, so the filter must depend on the mode as well
        // as on the kind of output.
        fake_server s(hostile);
        std::string shown =
            run_on_terminal(ph + " -p " + std::to_string(s.port) + " --raw 'query eve'");
        EXPECT_NE(shown.find("Eve\x1b]0;owned\x07\x1b[2J"), std::string::npos) << shown;
    }
    tool_dir d;
    fake_server s(hostile);
    // Here the output is captured instead of shown, and the escape bytes must survive in the
    // normal aligned format.
    tool_result r = run_tool(d, ph + " -p " + std::to_string(s.port) + " eve");
    EXPECT_NE(r.out.find("name: Eve\x1b]0;owned\x07\x1b[2J\n"), std::string::npos) << r.out;
}

TEST(PhClient, ReadsRepliesLongerThanItsBuffer)
{
    // 1.5 MB of reply lines, so that lines cross reads and the buffer grows and moves.
    std::string reply = "102:The following people match your query:\r\n";
    const int matches = 20000;
    // The tail grows from 0 to 96 letters and starts over, so line ends fall at ever different
    // places relative to the reads.
    for (int i = 1; i <= matches; i++)
        reply += "-200:" + std::to_string(i) + ":           email: person" + std::to_string(i) +
                 "@example.org" + std::string(i % 97, 'x') + "\r\n";
    reply += "200:OK.\r\n";
    tool_dir d;
    fake_server s(reply);
    tool_result r = run_tool(d, ph + " -p " + std::to_string(s.port) + " person");
    s.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    int lines = 0;
    for (char c : r.out)
        lines += c == '\n';
    // One email line for each match and a blank line between neighbours: 20000 + 19999 = 39999.
    EXPECT_EQ(lines, 2 * matches - 1);
    // The last match shows that the end of the reply arrived whole: 20000 % 97 is 18, so its
    // address must end in 18 letters "x".
    EXPECT_EQ(r.out.substr(r.out.rfind("email:")),
              "email: person20000@example.org" + std::string(20000 % 97, 'x') + "\n");
}

// The second match holds the hard cases: quotes and a comma in the name, a line with a blank field
// name that continues "other", and an address with an escape byte and a byte that is not UTF-8.
const char two_matches_reply[] = "102:The following people match your query:\r\n"
                                 "-200:1:            name: Alice Smith\r\n"
                                 "-200:1:           email: alice@example.org\r\n"
                                 "-200:2:            name: Bob \"Bobby\" Smith, Jr\r\n"
                                 "-200:2:      department: Research\r\n"
                                 "-200:2:           other: first line\r\n"
                                 "-200:2:                : second line\r\n"
                                 "-200:2:           email: b\x1b\xff@example.org\r\n"
                                 "200:OK.\r\n";

TEST(PhClient, JsonAndCsvForScripts)
{
    // Text that is not UTF-8, and control bytes, become U+FFFD, as in ph-web's JSON.
    const struct {
        // JSON gives one object per match on a line of its own, with fields in reply order, and
        // each of the two bad bytes becomes its own U+FFFD. CSV keeps those bytes as they came; it
        // quotes cells holding a quote, comma or newline and doubles the inner quotes. Its header
        // merges the fields of both matches, which leaves two empty cells in Alice's row.
        const char *args, *out;
    } cases[] = {
        {"--json smith", "{\"name\":\"Alice Smith\",\"email\":\"alice@example.org\"}\n"
                         "{\"name\":\"Bob \\\"Bobby\\\" Smith, Jr\",\"department\":\"Research\","
                         "\"other\":\"first line\\nsecond "
                         "line\",\"email\":\"b\xef\xbf\xbd\xef\xbf\xbd@example.org\"}\n"},
        // A field that only a later match has takes its place among the others.
        {"--csv smith", "name,department,other,email\n"
                        "Alice Smith,,,alice@example.org\n"
                        "\"Bob \"\"Bobby\"\" Smith, Jr\",Research,\"first line\nsecond line\","
                        "b\x1b\xff@example.org\n"},
    };
    for (const auto &c : cases) {
        tool_dir d;
        fake_server s(two_matches_reply);
        tool_result r = run_tool(d, ph + " -s 127.0.0.1:" + std::to_string(s.port) + " " + c.args);
        s.finish();
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, "") << c.args;
    }
    // No server is started, since the combination of options must be refused as a usage error.
    tool_dir d;
    tool_result r = run_tool(d, ph + " --json --status");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--json and --csv go only with search terms"), std::string::npos);
}

// FIELDS is asked only when a term names a field, after the query, and a name it does not list
// is warned about, whatever the query found.
TEST(PhClient, WarnsAboutAFieldTheServerDoesNotList)
{
    // Each field has two lines, its properties and its description, under the same index and name.
    const char fields[] = "-200:1:name:max 40 public lookup default\r\n"
                          "-200:1:name:Familiar name\r\n"
                          "-200:2:department:max 40 public lookup default\r\n"
                          "-200:2:department:User's department or company\r\n"
                          "200:OK\r\n";
    const char none[] = "508:No matches for your query.\r\n";
    // "Department" draws no warning, so names are compared without regard to case. The last case
    // finds matches and still warns, but exits with 0: the warning does not change the status.
    // Where both messages appear, the warning comes before the result of the query.
    const struct {
        const char *args, *reply, *later, *err;
        int status;
    } cases[] = {
        {"departmnet=library", none, "FIELDS\r\nQUIT\r\n",
         "ph: unknown field 'departmnet'; searched in name, email and other\n"
         "ph: No matches for your query.\n",
         1},
        {"Department=library", none, "FIELDS\r\nQUIT\r\n", "ph: No matches for your query.\n", 1},
        {"library", none, "QUIT\r\n", "ph: No matches for your query.\n", 1},
        {"smith 'nmae=Bob Smith'", two_matches_reply, "FIELDS\r\nQUIT\r\n",
         "ph: unknown field 'nmae'; searched in name, email and other\n", 0},
    };
    for (const auto &c : cases) {
        tool_dir d;
        fake_server s(c.reply, false, fields);
        tool_result r = run_tool(d, ph + " -p " + std::to_string(s.port) + " " + c.args);
        s.finish();
        EXPECT_EQ(r.status, c.status) << c.args;
        // The query itself is in received, so this also proves that FIELDS came after it and on
        // the same connection.
        EXPECT_EQ(s.later, c.later) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

// The server comes from the options, else PH_SERVER, else the user's ph.conf, else
// /etc/ph.conf; a port of its own (-p) goes over any of them.
TEST(PhClient, ServerFromOptionsEnvironmentOrSettingsFile)
{
    // A port that was free a moment ago and is closed again. Cases put it in the source that
    // should lose: if the client chose it, the connection would fail with status 2 instead of
    // reaching the server.
    int dead = 0;
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr *)&sa, sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd, (sockaddr *)&sa, &len);
        dead = ntohs(sa.sin_port);
        close(fd);
    }
    const std::string at_dead = "127.0.0.1:" + std::to_string(dead);
    const struct {
        const char *label;
        std::string conf, env, args; // "PORT" stands for the server's port
        // 0 means that the server must be reached, not that the program exits with 0; any other
        // value means that the setting must be rejected.
        int status;
        const char *err;
    } cases[] = {
        {"--server HOST:PORT", "", "", "--server 127.0.0.1:PORT", 0, ""},
        {"-s HOST:PORT, -p over its port", "", "", "-s " + at_dead + " -p PORT", 0, ""},
        {"PH_SERVER", "", "127.0.0.1:PORT", "", 0, ""},
        {"ph.conf with a comment", "# the campus\nserver = 127.0.0.1:PORT  # ours\ntimeout = 5\n",
         "", "", 0, ""},
        {"PH_SERVER over ph.conf", "server = " + at_dead + "\n", "127.0.0.1:PORT", "", 0, ""},
        {"-s over PH_SERVER", "", at_dead, "-s 127.0.0.1:PORT", 0, ""},
        {"unknown key", "server = 127.0.0.1:PORT\nsevrer = x\n", "", "", 2,
         "ph: CONF:2: unknown setting 'sevrer'"},
        {"bad server in ph.conf", "server = a:b\n", "", "", 2,
         "ph: CONF:1: server needs HOST or HOST:PORT, not 'a:b'"},
        {"bad PH_SERVER", "", "host:port", "", 2, "ph: PH_SERVER: server needs HOST or HOST:PORT"},
        {"bad -s", "", "", "-s 127.0.0.1:0", 2, "ph: -s needs HOST or HOST:PORT"},
    };
    // Replaces every occurrence, searching from the start each time. The replacement must not
    // contain the key, or the loop would never end.
    auto fill = [](std::string text, const std::string &key, const std::string &with) {
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), with);
        return text;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        tool_dir d;
        std::unique_ptr<fake_server> s;
        std::string port = "1";
        // Only cases that should connect get a server. The others expect a complaint about the
        // setting itself, so port 1 merely completes their text.
        if (c.status == 0) {
            s = std::make_unique<fake_server>("508:No matches for your query.\r\n");
            port = std::to_string(s->port);
        }
        // Written even when the case has no settings, so an empty ph.conf must count as naming no
        // server.
        d.write("ph.conf", fill(c.conf, "PORT", port));
        // Points the settings directory at this case's own folder and removes an inherited
        // PH_SERVER; the case's value, if it has one, is added after that.
        std::string env = "env -u PH_SERVER XDG_CONFIG_HOME=" + d.path();
        if (!c.env.empty())
            env += " PH_SERVER=" + fill(c.env, "PORT", port);
        tool_result r =
            run_tool(d, env + " " + PH_BIN + " " + fill(c.args, "PORT", port) + " nobody");
        if (s)
            s->finish();
        EXPECT_EQ(r.status, c.status == 0 ? 1 : 2) << r.err; // 1: the server said 508
        // rfind() with position 0 can match only at the start, so this tests for a prefix. CONF
        // becomes the real path of the settings file, which the message has to name together with
        // the line number.
        EXPECT_EQ(r.err.rfind(fill(c.err, "CONF", d.file("ph.conf")), 0), 0u) << r.err;
        if (s) {
            EXPECT_EQ(s->received, "QUERY nobody\r\n");
        }
    }
}

TEST(PhClient, ConnectionFailuresAndUsageErrorsExitTwo)
{
    // A port with nobody listening: take a free one and close it again.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Stays in use for the second socket below, address and length included.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&sa, sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, (sockaddr *)&sa, &len);
    int port = ntohs(sa.sin_port);
    close(fd);

    // A server that accepts and never answers.
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    // getsockname() left the closed port in the address. Zero asks for a new free port, so that
    // the two cases do not end up sharing one.
    sa.sin_port = 0;
    bind(silent, (sockaddr *)&sa, sizeof sa);
    // Listening is enough for the client's connect to succeed, because the kernel completes it
    // without accept(). The client is then left waiting for a reply, which its 0.2 second limit
    // has to end.
    listen(silent, 4);
    getsockname(silent, (sockaddr *)&sa, &len);
    int silent_port = ntohs(sa.sin_port);

    tool_dir d;
    // The first two cases fail on the network and the rest on their arguments. 70000 lies above
    // 65535, the highest port number, and --status takes no further word.
    const struct {
        std::string args;
        const char *err;
    } cases[] = {
        {"-p " + std::to_string(port) + " smith", "ph: cannot connect to 127.0.0.1 port "},
        {"-t 0.2 -p " + std::to_string(silent_port) + " smith", "ph: 127.0.0.1:"},
        {"", "ph: no search terms given"},
        {"-p 70000 smith", "ph: -p needs a port number"},
        {"--bogus", "ph: unknown option '--bogus'"},
        {"--status extra", "ph: unexpected argument 'extra'"},
    };
    for (const auto &c : cases) {
        tool_result r = run_tool(d, ph + " " + c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err.substr(0, strlen(c.err)), c.err) << c.args << "\n" << r.err;
    }
    // Kept open until all cases have run; closing it earlier would turn the timeout case into a
    // refused connection.
    close(silent);
}

} // namespace
