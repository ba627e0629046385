// The settings section: lines in, values out; the section written back; the length limits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/settings.h"
#include "host_fixture.h"
#include "net/net_conn.h"
#include "net/transcript.h"
#include "platform/sockets/winsock.h"

namespace {

std::string repeat(char c, size_t n)
{
    return std::string(n, c);
}

// Every value the reader can set, as one text.
std::string describe()
{
    // Indexed by the SETTING_ constants, so the order here has to follow theirs. It is not the
    // order in which settings_write puts the lines, where Logfile comes before Administrator.
    static const char *const names[SETTING_TEXT_COUNT] = {"addressbook", "motd", "administrator",
                                                          "logfile", "interface"};
    std::string out;
    char text[256];
    for (int i = 0; i < SETTING_TEXT_COUNT; i++) {
        // The return value tells a text that is present but empty from one that is absent: "MOTD
        // :" gives "motd=;" here, while a file without MOTD gives nothing.
        if (settings_get_text(i, text, sizeof text))
            out += std::string(names[i]) + "=" + text + ";";
    }
    out += "port=" + std::to_string(settings_port()) + ";";
    out += "timeout=" + std::to_string(net_default_timeout.load()) + ";";
    // The list is walked between enter and leave, so nothing in between may return early; a leave
    // that is skipped would leave the rules entered for the calls that follow.
    item_list *rules = settings_rules_enter();
    for (item_node *node = rules->first; node; node = node->next) {
        const access_rule *rule = (const access_rule *)node->data;
        out += rule->refuse ? "refuse " : "allow ";
        for (int i = 0; i < 4; i++)
            out += std::to_string(rule->address[i]) + (i < 3 ? "." : ";");
    }
    settings_rules_leave();
    char directory[128];
    int mode = net_transcript_get(directory);
    // Left out while both are at their defaults, so the expected texts of cases that do not touch
    // transcripts stay short. A mode without a directory still shows, as "transcripts=,1;".
    if (directory[0] || mode)
        out += std::string("transcripts=") + directory + "," + std::to_string(mode) + ";";
    return out;
}

// Puts a CR before each LF, so the table below can be written with plain "\n". Text that already
// has CR LF would come out as CR CR LF, which is why the tests that spell out "\r\n" hand their
// text to write_ini directly.
std::string with_crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The settings, the status lines, the transcript target and the host table are global to the
// process, so they are put back both before and after a test. A test that fails halfway still
// leaves the defaults to the next one, because TearDown runs after a failed assertion too.
struct Settings : testing::Test {
    test_util::temp_dir dir;

    void SetUp() override
    {
        // Points the settings directory at this test's temporary directory and sets the update
        // counters and results back, so a test need only change what it wants different.
        host_fixture::install(dir.path());
        settings_reset();
        status_lines_reset();
        net_transcript_set("", "CH", 0);
    }
    void TearDown() override
    {
        settings_reset();
        status_lines_reset();
        net_transcript_set("", "CH", 0);
    }

    // Replaces the file in the test's directory, or in the one given. An ASSERT in here returns
    // from this helper alone; the calling test runs on and would then fail at its own read.
    void write_ini(const std::string &text, const std::string &directory = "")
    {
        std::string path = (directory.empty() ? dir.path() : directory) + "/CORVANE.INI";
        // Binary mode and a counted write keep the bytes as given, including the NUL bytes of
        // binary_junk().
        FILE *file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
    }
};

struct read_case {
    const char *name;
    std::string ini;      // line ends become CR LF
    std::string expected; // describe() after reading
    std::string status;   // status lines after reading
};

// googletest finds this through the namespace of read_case and shows the name of a failing case;
// without it the parameter would be printed as raw bytes.
void PrintTo(const read_case &c, std::ostream *out)
{
    *out << c.name;
}

// What describe() gives when nothing was set. Objects of one source file are initialised from top
// to bottom, so this and no_section have to stay above read_cases, which copies them.
const std::string defaults = "port=105;timeout=30;";
const std::string no_section =
    "[Warning: CORVANE.INI has no [CorvaneH] section; the defaults are used.]";

// NUL bytes, a header after junk on its line, a key of high bytes, a NUL before the colon.
std::string binary_junk()
{
    static const char junk[] = "\x7f"
                               "ELF\x02\x01\x01\0\0\0[CorvaneH]\n\xff\xfe\0:\x01\n[CorvaneH]\n"
                               "\x80\x81 : 1\n\x80\0\0 : 1\nPort : 7\n";
    // The explicit length keeps the NUL bytes inside the text; the - 1 drops the one that ends the
    // literal.
    return std::string(junk, sizeof junk - 1);
}

// Where a warning says the text stands: the line number counts from the top of the file.
std::string in_line(int line)
{
    return " in CORVANE.INI line " + std::to_string(line);
}
// The default of 2 is the line right after a header that opens the file. With "MOTD : m" (8
// characters) and 171 blanks the limit of 179 is reached exactly, so a following "Port : 7" starts
// at character 180 and is dropped with this warning. Blanks or a comment beyond the limit give no
// warning.
std::string too_long_line(const std::string &key, int line = 2)
{
    // key is the keyword as the file spells it. For a line with no colon within the limit it is
    // the first 20 characters of the line, so 300 times 'z' is named by 20 of them.
    return "[Warning: the line of '" + key + "'" + in_line(line) +
           " is longer than 179 characters; what follows character 179 is ignored.]";
}
// Expected alone, without too_long_line, when a line breaks both limits: 200 characters of
// Administrator exceed 179 with the line and 119 with the value, and the value's warning is the
// one given.
std::string too_long_value(const std::string &key, int line = 2)
{
    return "[Warning: the value of '" + key + "'" + in_line(line) +
           " is longer than 119 characters; it is ignored.]";
}
// fallback is the value that stays in force: 105 for Port, 30 for Timeout, 0 for Session_logmode.
// An empty value counts as no number and shows as ''.
std::string not_a_number(const std::string &name, const std::string &text, int fallback, int line)
{
    return "[Warning: " + name + " '" + text + "'" + in_line(line) +
           " is not a number; the default " + std::to_string(fallback) + " is used.]";
}
// Here the text stands without quotes, unlike in the neighbouring messages. It is the whole text
// of the value: "-12x" is reported as written, and its trailing x gets no second warning.
std::string out_of_range(const std::string &name, const std::string &text, const std::string &range,
                         int fallback, int line)
{
    return "[Warning: " + name + " " + text + in_line(line) + " is out of range (" + range +
           "); the default " + std::to_string(fallback) + " is used.]";
}
std::string trailing_text(const std::string &name, const std::string &text, const std::string &used,
                          int line)
{
    return "[Warning: " + name + " '" + text + "'" + in_line(line) + " has trailing text; " + used +
           " is used.]";
}
std::string twice(const std::string &key, int line)
{
    return "[Warning: keyword '" + key + "'" + in_line(line) +
           " appears more than once; the last one is used.]";
}
std::string not_a_rule(const std::string &name, const std::string &text, int line)
{
    return "[Warning: " + name + " '" + text + "'" + in_line(line) +
           " is not an address; the rule matches no client.]";
}

// Each row is read from a fresh state, and the status text has to match completely and in order,
// so an empty last field claims that nothing was said. When one line draws several warnings their
// order counts too: "Port : 65536" as a second Port line first gives twice() and then
// out_of_range(). The lengths handed to repeat() are counted against the 179 and 119 limits: "Port
// :" and 172 blanks make 178 characters, so the 7 after them is the last one read. Changing a
// keyword or a blank in such a row means counting again.
const read_case read_cases[] = {
    {"NoSectionKeepsDefaults", "[Other]\nPort : 7\n", defaults, no_section},
    {"HeaderCaseIgnored", "[corvaneh]\nPort : 7\n", "port=7;timeout=30;", ""},
    {"HeaderWithTrailingBlankIsAnother", "[CorvaneH] \nPort : 7\n", defaults, no_section},
    {"IndentedHeaderIsNoHeader", " [CorvaneH]\nPort : 7\n", defaults, no_section},
    {"AnyClosingCharacter", "[CorvaneH>\nPort : 7\n", "port=7;timeout=30;", ""},
    {"EveryKey",
     "[CorvaneH]\nAddressbook : C:\\ph\\book.abk\nMOTD : motd.txt\nAdministrator : a@b.example\n"
     "Logfile : ph.log\nInterface : 127.0.0.1\nPort : 1105\nTimeout : 12\n",
     "addressbook=C:\\ph\\book.abk;motd=motd.txt;administrator=a@b.example;logfile=ph.log;"
     "interface=127.0.0.1;port=1105;timeout=12;",
     ""},
    {"KeysIgnoreCaseAndBlanks", "[CorvaneH]\n  pOrT\t:   110  \t\n", "port=110;timeout=30;", ""},
    {"CommentCutsValue", "[CorvaneH]\nMOTD : motd.txt # the greeting\n",
     "motd=motd.txt;" + defaults, ""},
    {"ColonOnlyAfterCommentIsSkipped", "[CorvaneH]\nPort # : 7\n#Timeout : 5\n", defaults, ""},
    {"LineWithoutColonIsSkipped", "[CorvaneH]\nPort 7\n", defaults, ""},
    {"QuotedValueKeepsBlanks", "[CorvaneH]\nMOTD : \"  two  words \"\n",
     "motd=  two  words ;" + defaults, ""},
    {"OnlyLeadingQuoteIsDropped", "[CorvaneH]\nMOTD : \"abc\n", "motd=abc;" + defaults, ""},
    {"EmptyValueIsPresent", "[CorvaneH]\nMOTD :\n", "motd=;" + defaults, ""},
    {"EmptyInterfaceCannotBeBound", "[CorvaneH]\nInterface :\n", "interface=;" + defaults,
     "[Warning: Interface ''" + in_line(2) +
         " is not an address to listen on; the listener cannot bind it.]"},
    {"LaterValueWins", "[CorvaneH]\nMOTD : one\nmotd : two\nAllow : 1.0.0.0\nAllow : 2.0.0.0\n",
     "motd=two;" + defaults + "allow 1.0.0.0;allow 2.0.0.0;", twice("motd", 3)},
    {"NotNumbersGiveTheDefaults", "[CorvaneH]\nPort : x12\nTimeout : abc\nSession_logmode :\n",
     defaults,
     not_a_number("Port", "x12", 105, 2) + not_a_number("Timeout", "abc", 30, 3) +
         not_a_number("Session_logmode", "", 0, 4)},
    // Files that served before are read as they always were: the leading number counts.
    {"TrailingTextKeepsTheLeadingNumber",
     "[CorvaneH]\nPort : 10105x\nTimeout : 2s\nSession_logmode : 1yes\n",
     "port=10105;timeout=2;transcripts=,1;",
     trailing_text("Port", "10105x", "10105", 2) + trailing_text("Timeout", "2s", "2", 3) +
         trailing_text("Session_logmode", "1yes", "1", 4)},
    {"TrailingTextBeyondTheRangeGivesTheDefault", "[CorvaneH]\n\nPort : -12x\n", defaults,
     out_of_range("Port", "-12x", "1 to 65535", 105, 3)},
    {"PortOutOfRange", "[CorvaneH]\nPort : 0\nPort : 65536\nPort : -7\n", defaults,
     out_of_range("Port", "0", "1 to 65535", 105, 2) + twice("Port", 3) +
         out_of_range("Port", "65536", "1 to 65535", 105, 3) + twice("Port", 4) +
         out_of_range("Port", "-7", "1 to 65535", 105, 4)},
    {"PortLimits", "[CorvaneH]\nPort : 65535\n", "port=65535;timeout=30;", ""},
    {"TimeoutBeyond32Bits", "[CorvaneH]\nTimeout : 4294967296\n", defaults,
     out_of_range("Timeout", "4294967296", "-2147483648 to 4294967295", 30, 2)},
    {"TimeoutHugeNumber", "[CorvaneH]\nTimeout : 99999999999999999999999\n", defaults,
     out_of_range("Timeout", "99999999999999999999999", "-2147483648 to 4294967295", 30, 2)},
    // What the writer makes of a negative time-out reads back as that time-out.
    {"TimeoutWrittenUnsigned", "[CorvaneH]\nTimeout : 4294967291\n", "port=105;timeout=-5;", ""},
    // Zero, negative and very long time-outs are taken as they are.
    {"TimeoutExtremes", "[CorvaneH]\nTimeout : -2147483648\n", "port=105;timeout=-2147483648;", ""},
    {"TimeoutZero", "[CorvaneH]\nTimeout : 0\n", "port=105;timeout=0;", ""},
    {"TimeoutLargest", "[CorvaneH]\nTimeout : 4294968\n", "port=105;timeout=4294968;", ""},
    {"PlusSign", "[CorvaneH]\nPort : +7\n", "port=7;timeout=30;", ""},
    {"RulesInOrder", "[CorvaneH]\nRefuse : 10.1.0.0\nAllow : 0.0.0.0\nREFUSE : 192.0.2.9\n",
     defaults + "refuse 10.1.0.0;allow 0.0.0.0;refuse 192.0.2.9;", ""},
    {"UnreadableAddress", "[CorvaneH]\nAllow : ten.one\n", defaults + "allow 255.255.255.255;",
     not_a_rule("Allow", "ten.one", 2)},
    // The prefixes that are the rule's 0-part form; the file keeps its dotted form when saved.
    {"RulePrefixes",
     "[CorvaneH]\nRefuse : 10.0.0.0/8\nAllow : 172.16.9.9/16\nRefuse : 192.168.1.0/24\nAllow : "
     "127.0.0.1/32\n",
     defaults + "refuse 10.0.0.0;allow 172.16.0.0;refuse 192.168.1.0;allow 127.0.0.1;", ""},
    // Each of these once became a rule matching nobody without a word.
    {"RulesThatAreNotAddressesWarn",
     "[CorvaneH]\nRefuse : 127.0.0.256\nRefuse : localhost\nRefuse : 127.0.0.-1\nRefuse : "
     "10.0.0.0/12\n"
     "Refuse : 10.0.0.0/\nRefuse : 127.0.0.1 127.0.0.2\nRefuse : 255.255.255.255\n",
     defaults + "refuse 255.255.255.255;refuse 255.255.255.255;refuse 255.255.255.255;refuse "
                "255.255.255.255;"
                "refuse 255.255.255.255;refuse 127.0.0.1;refuse 255.255.255.255;",
     not_a_rule("Refuse", "127.0.0.256", 2) + not_a_rule("Refuse", "localhost", 3) +
         not_a_rule("Refuse", "127.0.0.-1", 4) + "[Warning: Refuse '10.0.0.0/12'" + in_line(5) +
         " has a prefix length other than /8, /16, /24 or /32; the rule matches no client.]" +
         "[Warning: Refuse '10.0.0.0/'" + in_line(6) +
         " has a prefix length other than /8, /16, /24 or /32; the rule matches no client.]" +
         trailing_text("Refuse", "127.0.0.1 127.0.0.2", "127.0.0.1", 7)},
    // The old reading is kept, but a form people do not mean is told with what it is read as.
    {"RulesInFormsPeopleDoNotMeanAreTold",
     "[CorvaneH]\nRefuse : 127.0.0.010\nRefuse : 127.0.9\nAllow : 0x7f.1\nRefuse : 10.010/16 x\n"
     "Allow : 10.0.0.0/8\nRefuse : 000.0.0.0\n",
     defaults + "refuse 127.0.0.8;refuse 127.0.0.9;allow 127.0.0.1;refuse 10.0.0.0;allow "
                "10.0.0.0;refuse 0.0.0.0;",
     "[Warning: Refuse '127.0.0.010'" + in_line(2) +
         " is read as 127.0.0.8 (not four decimal parts).][Warning: Refuse '127.0.9'" + in_line(3) +
         " is read as 127.0.0.9 (not four decimal parts).][Warning: Allow '0x7f.1'" + in_line(4) +
         " is read as 127.0.0.1 (not four decimal parts).][Warning: Refuse '10.010/16 x'" +
         in_line(5) + " is read as 10.0.0.0 (not four decimal parts).]" +
         trailing_text("Refuse", "10.010/16 x", "10.0.0.0", 5) + "[Warning: Refuse '000.0.0.0'" +
         in_line(7) + " is read as 0.0.0.0 (not four decimal parts).]"},
    {"InterfaceInAFormPeopleDoNotMeanIsTold", "[CorvaneH]\nInterface : 127.1\n",
     "interface=127.1;" + defaults,
     "[Warning: Interface '127.1'" + in_line(2) +
         " is read as 127.0.0.1 (not four decimal parts).]"},
    {"InterfaceThatIsNotAnAddressWarns", "[CorvaneH]\nInterface : localhost\n",
     "interface=localhost;" + defaults,
     "[Warning: Interface 'localhost'" + in_line(2) +
         " is not an address to listen on; the listener cannot bind it.]"},
    {"SessionLogging", "[CorvaneH]\nSession_logging : /var/ph\nSession_logmode : 1\n",
     defaults + "transcripts=/var/ph,1;", ""},
    {"LogModeLimits", "[CorvaneH]\nSession_logmode : -128\n", defaults + "transcripts=,-128;", ""},
    {"LogModeBeyondEightBits", "[CorvaneH]\nSession_logmode : 1\nSession_logmode : 200\n", defaults,
     twice("Session_logmode", 3) + out_of_range("Session_logmode", "200", "-128 to 127", 0, 3)},
    {"UnknownKeyWarns", "; the site's\n[CorvaneH]\n\n# the book\n  Colour  : red\nPort : 7\n",
     "port=7;timeout=30;", "[Warning: unknown keyword 'Colour' in CORVANE.INI line 5.]"},
    {"ControlBytesOfAKeyAreShownAsQuestionMarks", "[CorvaneH]\nA\x01\x7f\rB : x\n", defaults,
     "[Warning: unknown keyword 'A???B' in CORVANE.INI line 2.]"},
    {"NextSectionEndsReading", "[CorvaneH]\nPort : 7\n[Next]\nTimeout : 5\n[CorvaneH]\nMOTD : x\n",
     "port=7;timeout=30;", ""},
    // A long line is read as its first 179 characters: here the value in them is too long.
    {"LongValueOfALongLineIsIgnored",
     "[CorvaneH]\nAdministrator : " + repeat('a', 200) + "\nPort : 7\n", "port=7;timeout=30;",
     too_long_value("Administrator")},
    // A 197-character path with "[" as its 180th character: the rest of the line is no header.
    {"LongLineWithBracketDoesNotEndTheSection",
     "[CorvaneH]\nAddressbook : " + repeat('p', 165) + "[" + repeat('q', 31) +
         "\nTimeout : 45\nRefuse : 10.1.0.0\n",
     "port=105;timeout=45;refuse 10.1.0.0;", too_long_value("Addressbook")},
    // What lies beyond the 179th character is dropped, never a setting or a header of its own.
    {"RestOfALongLineIsNeverALine",
     "[CorvaneH]\nMOTD : m" + repeat(' ', 171) + "Port : 7\nTimeout : 5\n" + repeat('x', 179) +
         "[Other]\nPort : 8\n",
     "motd=m;port=8;timeout=5;", too_long_line("MOTD") + too_long_line(repeat('x', 20), 4)},
    // A rule with text beyond the limit still refuses, with a word.
    {"LongRuleLineStillRefuses",
     "[CorvaneH]\nRefuse : 10.1.0.0" + repeat(' ', 170) + "and more\nAllow : 0.0.0.0\n",
     defaults + "refuse 10.1.0.0;allow 0.0.0.0;", too_long_line("Refuse")},
    // The 179th character is the last one read; the 180th is the first one dropped.
    {"CharacterNumber179IsRead", "[CorvaneH]\nPort :" + repeat(' ', 172) + "7\n",
     "port=7;timeout=30;", ""},
    {"CharacterNumber180IsDropped", "[CorvaneH]\nPort :" + repeat(' ', 172) + "78\n",
     "port=7;timeout=30;", too_long_line("Port")},
    {"LongLineWithoutColonIsNamedByItsStart", "[CorvaneH]\n" + repeat('z', 300) + "\nPort : 7\n",
     "port=7;timeout=30;", too_long_line(repeat('z', 20))},
    {"LongCommentIsDropped", "[CorvaneH]\nPort : 7 # " + repeat('#', 300) + "\nTimeout : 5\n",
     "port=7;timeout=5;", ""},
    // Beyond character 179 only blanks, or blanks and a comment: the value is whole.
    {"LongLineOfBlanksIsKept", "[CorvaneH]\nPort : 10105" + repeat(' ', 200) + "\nTimeout : 5\n",
     "port=10105;timeout=5;", ""},
    {"LongLineEndingInACommentIsKept",
     "[CorvaneH]\nTimeout : 7" + repeat(' ', 180) + "\t# the slow link" + repeat('x', 20) + "\n",
     "port=105;timeout=7;", ""},
    {"LongLineWithTextBeyondBlanksKeepsItsStart", "[CorvaneH]\nPort : 7" + repeat(' ', 200) + "8\n",
     "port=7;timeout=30;", too_long_line("Port")},
    {"LongestLineIsKept", "[CorvaneH]\nMOTD:" + repeat('m', 119) + repeat(' ', 55) + "\n",
     "motd=" + repeat('m', 119) + ";" + defaults, ""},
    {"LongValueIsIgnored", "[CorvaneH]\nLogfile : " + repeat('c', 120) + "\nLogfile : short\n",
     "logfile=short;" + defaults, too_long_value("Logfile")},
    {"HundredKilobyteLine", "[CorvaneH]\nMOTD : " + repeat('x', 100000) + "\nPort : 7\n",
     "port=7;timeout=30;", too_long_value("MOTD")},
    {"BinaryJunk", binary_junk(), "port=7;timeout=30;",
     "[Warning: unknown keyword '\x80\x81' in CORVANE.INI line 4.]"},
    {"LongKeyIsCutToFit", "[CorvaneH]\n" + repeat('K', 70) + " : v\n", defaults,
     "[Warning: unknown keyword '" + repeat('K', 59) + "' in CORVANE.INI line 2.]"},
};

// Settings brings the fixture and WithParamInterface the parameter, so the plain tests and the
// table share the same SetUp and TearDown.
struct ReadSettings : Settings, testing::WithParamInterface<read_case> {};

TEST_P(ReadSettings, LinesGiveValues)
{
    write_ini(with_crlf(GetParam().ini));
    // 1 means that the file could be opened, not that it was in order: the rows without a section
    // and those full of warnings expect it as well.
    EXPECT_EQ(settings_read(), 1);
    EXPECT_EQ(describe(), GetParam().expected);
    EXPECT_EQ(host_fixture::joined(host_fixture::status_snapshot()), GetParam().status);
}

// The case name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits and underscores; googletest rejects anything else.
INSTANTIATE_TEST_SUITE_P(Cases, ReadSettings, testing::ValuesIn(read_cases),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// SetUp writes no file, so the read finds an empty directory. The two empty brackets are two empty
// status lines that come before the message.
TEST_F(Settings, MissingFileIsFatal)
{
    EXPECT_EQ(settings_read(), 0);
    EXPECT_EQ(host_fixture::joined(host_fixture::status_snapshot()),
              "[][][Fatal error: unable to open CORVANE.INI]");
}

// Reading again replaces what was held: what the new file leaves out goes back to its default
// (rules are not added twice); a file that cannot be opened leaves everything as it was.
TEST_F(Settings, ReadAgainReplacesWhatWasHeld)
{
    // Sets one thing of each kind, a text, a number, rules and the transcript pair, so the second
    // file shows for each that leaving it out takes it back. The keywords are spelled
    // Session_Logging and Session_Logmode here, which the reader takes too.
    write_ini("[CorvaneH]\r\nAddressbook : a.abk\r\nPort : 7\r\nAllow : 10.0.0.0\r\n"
              "Refuse : 0.0.0.0\r\nSession_Logging : tr\r\nSession_Logmode : 1\r\n");
    ASSERT_EQ(settings_read(), 1);
    write_ini("[CorvaneH]\r\nMOTD : m.txt\r\nRefuse : 1.2.3.4\r\n");
    EXPECT_EQ(settings_reread(), 1);
    // The rules of the first file are gone rather than followed by the new one, and the port is
    // 105 again instead of 7.
    EXPECT_EQ(describe(), "motd=m.txt;port=105;timeout=30;refuse 1.2.3.4;");
    std::string held = describe();
    // With the file gone the second reread cannot open it; describe() has to give the same text as
    // before the attempt.
    unlink((dir.path() + "/CORVANE.INI").c_str());
    EXPECT_EQ(settings_reread(), 0);
    EXPECT_EQ(describe(), held);
    EXPECT_NE(host_fixture::joined(host_fixture::status_snapshot())
                  .find("Unable to open CORVANE.INI again (No such file or directory)"),
              std::string::npos);
}

// A number the new file gets wrong keeps what is running, not the default the first read gives.
TEST_F(Settings, ReadAgainKeepsRunningNumbersOverBadOnes)
{
    write_ini("[CorvaneH]\r\nPort : 1105\r\nTimeout : 12\r\nSession_logmode : 1\r\n");
    ASSERT_EQ(settings_read(), 1);
    // Drops what the first read may have said, so the exact comparison below covers the messages
    // of the reread alone.
    status_lines_reset();
    write_ini("[CorvaneH]\r\nPort : 0\r\nTimeout : abc\r\nSession_logmode : x\r\n");
    EXPECT_EQ(settings_reread(), 1);
    // The same three lines in a first read would give 105, 30 and 0; here 1105, 12 and 1 stay, and
    // the warnings name them as the values in use.
    EXPECT_EQ(describe(), "port=1105;timeout=12;transcripts=,1;");
    EXPECT_EQ(host_fixture::joined(host_fixture::status_snapshot()),
              "[Warning: Port 0 in CORVANE.INI line 2 is out of range (1 to 65535); 1105, the "
              "value in use, "
              "is kept.][Warning: Timeout 'abc' in CORVANE.INI line 3 is not a number; 12, the "
              "value in use, is "
              "kept.][Warning: Session_logmode 'x' in CORVANE.INI line 4 is not a number; 1, the "
              "value in use, is "
              "kept.]");
}

// The directory plus "\CORVANE.INI" fits exactly in 127 characters, or is one too long: the
// longer one is never opened under a shortened name.
TEST_F(Settings, PathLongerThan127IsUnopenable)
{
    // "/CORVANE.INI" adds 1 + 11 characters: 115 + 12 = 127 still fits, 116 + 12 = 128 does not.
    for (size_t length : {115u, 116u}) {
        SCOPED_TRACE(length);
        settings_reset();
        status_lines_reset();
        // Pads with 'd' to the exact length. The subtraction is unsigned, so the temporary
        // directory's own path has to be well short of 115 characters.
        std::string directory = dir.path() + "/" + repeat('d', length - dir.path().size() - 1);
        ASSERT_EQ(directory.size(), length);
        ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
        write_ini("[CorvaneH]\r\nPort : 7\r\n", directory);
        // Installed again because SetUp pointed the host at the outer directory, which holds no
        // file. The file really exists for both lengths, so a failed read can only come from the
        // length of the path.
        host_fixture::install(directory);
        int fits = length + 1 + strlen("CORVANE.INI") <= 127;
        EXPECT_EQ(settings_read(), fits);
        // A read that fails leaves the 105 that settings_reset put in force.
        EXPECT_EQ(settings_port(), fits ? 7 : 105);
    }
}

// The port is left out because it is at its default, while the time-out is written even at its
// default of 30.
TEST_F(Settings, DefaultsWriteOnlyTheTimeout)
{
    settings_write();
    EXPECT_EQ(host_fixture::update_calls, 1);
    EXPECT_EQ(host_fixture::updated_section, "[CorvaneH]");
    // The host stub reads the temporary file during the update call, so its text is still known
    // here although the file itself is gone by the next check.
    EXPECT_EQ(host_fixture::updated_lines, "Timeout : 30\r\n");
    EXPECT_FALSE(test_util::file_exists(dir.file("CHCONFIG.$$$")));
}

// The trusted balancers: none by default; each line one address exactly or a block ADDRESS/N,
// never widened by a 0 part; written back by Save, and gone after a reload of a file without
// them. A line that is not four decimal parts trusts nobody.
TEST_F(Settings, ProxyLinesTrustWhatTheyName)
{
    EXPECT_EQ(settings_proxy_trusted(platform_inet_addr("127.0.0.1")), 0);
    EXPECT_EQ(settings_proxy_trusted(0), 0);
    write_ini("[CorvaneH]\r\nProxy : 10.0.0.5\r\nProxy : 127.0.0.1\r\nProxy : 192.168.7.0/24\r\n"
              "Proxy : 127.0.0.5 127.0.0.6\r\nProxy : lb.example\r\nProxy : 10.5\r\n"
              "Proxy : 010.0.0.9\r\nProxy : 172.16.0.0/7\r\nProxy : 172.16.0.1/16\r\n"
              "Proxy : 172.16.0.0/33\r\nProxy : 10.9.0.0/16\r\n");
    ASSERT_EQ(settings_read(), 1);
    // For the messages that belong to Proxy alone; the trailing-text one is shared with the other
    // keywords and comes from trailing_text().
    auto warned = [](int line, const std::string &text, const std::string &what) {
        return "[Warning: Proxy '" + text + "'" + in_line(line) + " " + what + "]";
    };
    EXPECT_EQ(
        host_fixture::joined(host_fixture::status_snapshot()),
        trailing_text("Proxy", "127.0.0.5 127.0.0.6", "127.0.0.5", 5) +
            warned(6, "lb.example", "is not an address of four decimal parts; it is ignored.") +
            warned(7, "10.5", "is not an address of four decimal parts; it is ignored.") +
            warned(8, "010.0.0.9", "is not an address of four decimal parts; it is ignored.") +
            warned(9, "172.16.0.0/7", "has a prefix length outside /8 to /32; it is ignored.") +
            warned(10, "172.16.0.1/16", "has bits set beyond its prefix length; it is ignored.") +
            warned(11, "172.16.0.0/33", "has a prefix length outside /8 to /32; it is ignored."));
    const struct {
        const char *peer;
        int trusted;
    } peers[] = {{"10.0.0.5", 1},       {"10.0.0.6", 0},      {"10.1.0.5", 0},    {"10.77.0.5", 0},
                 {"127.0.0.1", 1},      {"127.5.9.1", 0},     {"127.0.0.5", 1},   {"127.0.0.6", 0},
                 {"192.168.7.0", 1},    {"192.168.7.255", 1}, {"192.168.8.1", 0}, {"10.0.0.9", 0},
                 {"8.0.0.9", 0},        {"172.16.0.1", 0},    {"10.9.200.3", 1},  {"10.10.0.1", 0},
                 {"255.255.255.255", 0}};
    for (const auto &p : peers)
        EXPECT_EQ(settings_proxy_trusted(platform_inet_addr(p.peer)), p.trusted) << p.peer;
    settings_write();
    // The refused lines are not written back, and the line with trailing text is saved as the one
    // address that was used. Saving therefore changes the file to what is in force.
    EXPECT_EQ(host_fixture::updated_lines,
              "Timeout : 30\r\nProxy : 10.0.0.5\r\nProxy : 127.0.0.1\r\nProxy : 192.168.7.0/24\r\n"
              "Proxy : 127.0.0.5\r\nProxy : 10.9.0.0/16\r\n");
    write_ini("[CorvaneH]\r\nPort : 7\r\n");
    ASSERT_EQ(settings_reread(), 1);
    EXPECT_EQ(settings_proxy_trusted(platform_inet_addr("10.0.0.5")), 0);
}

struct WrittenSection : Settings {
    // Gives every setting that the writer can leave out a value that makes it appear. The
    // Interface is present but empty, which is still written, unlike an empty Addressbook or
    // Administrator.
    void set_everything()
    {
        settings_set_text(SETTING_ADDRESSBOOK, "/data/book.abk", 1);
        settings_set_text(SETTING_MOTD, "/data/motd.txt", 1);
        settings_set_text(SETTING_LOGFILE, "/data/ph.log", 1);
        settings_set_text(SETTING_ADMINISTRATOR, "admin@example.org", 1);
        settings_set_text(SETTING_INTERFACE, "", 1);
        net_default_timeout = 45;
        settings_set_port(110);
        net_transcript_set("/tmp/logs", "CH", 1);
        // The first argument is the refuse flag: 1 comes out as "Refuse", 0 as "Allow". The order
        // of these calls is the order of the saved rules, and since the first match decides it has
        // to survive the saving.
        settings_rules_append(1, platform_inet_addr("10.1.0.0"), 1);
        settings_rules_append(0, platform_inet_addr("0.0.0.0"), 1);
        settings_rules_append(1, platform_inet_addr("192.0.2.7"), 1);
    }
};

// Compares the whole section, so a new line, a changed order or a different line end in the writer
// shows up here.
TEST_F(WrittenSection, LinesInOrder)
{
    set_everything();
    settings_write();
    EXPECT_EQ(host_fixture::updated_lines, "Addressbook : /data/book.abk\r\n"
                                           "MOTD : /data/motd.txt\r\n"
                                           "Logfile : /data/ph.log\r\n"
                                           "Administrator : admin@example.org\r\n"
                                           "Interface : \r\n"
                                           "Timeout : 45\r\n"
                                           "Port : 110\r\n"
                                           "Session_logging : /tmp/logs\r\n"
                                           "Session_logmode : 1\r\n"
                                           "Refuse : 10.1.0.0\r\n"
                                           "Allow : 0.0.0.0\r\n"
                                           "Refuse : 192.0.2.7\r\n");
}

TEST_F(WrittenSection, EmptyTextsAndDefaultPortAreLeftOut)
{
    settings_set_text(SETTING_ADDRESSBOOK, "", 1);
    settings_set_text(SETTING_ADMINISTRATOR, "", 1);
    // The time-out is written as an unsigned 32-bit number: -1 becomes 2^32 - 1 = 4294967295. The
    // reader turns such a number back into the negative one, as the TimeoutWrittenUnsigned row
    // shows with -5.
    net_default_timeout = -1;
    settings_write();
    EXPECT_EQ(host_fixture::updated_lines, "Timeout : 4294967295\r\n");
}

TEST_F(WrittenSection, ReadsBackToTheSameValues)
{
    set_everything();
    std::string before = describe();
    settings_write();
    std::string section = host_fixture::updated_lines;
    // Both the settings and the transcript target are cleared before reading, so a match with
    // before can only come from the file. Without this a line missing from the section would go
    // unnoticed.
    settings_reset();
    net_transcript_set("", "CH", 0);
    write_ini("[CorvaneH]\r\n" + section);
    ASSERT_EQ(settings_read(), 1);
    EXPECT_EQ(describe(), before);
    // Only the empty Interface is worth a word: it reads back, but nothing can bind it.
    EXPECT_EQ(host_fixture::joined(host_fixture::status_snapshot()),
              "[Warning: Interface '' in CORVANE.INI line 6 is not an address to listen on; the "
              "listener cannot "
              "bind it.]");
}

// The longest values the dialog takes go out and come back byte for byte; one character more
// is never written, as the reader would not keep it.
TEST_F(WrittenSection, LongestValuesReadBack)
{
    std::string longest;
    // Every printable character but the comment mark and the quote.
    for (int i = 0; longest.size() < SETTINGS_VALUE_MAX; i++) {
        // 94 characters from '!' (33) to '~' (126), then again from the start until the length is
        // reached. '#' would begin a comment and cut the value, so it is passed over along with
        // the quote.
        char c = (char)('!' + i % 94);
        if (c != '#' && c != '"')
            longest += c;
    }
    // The last character is replaced by one that depends on the setting, so the five values differ
    // and a writer or reader that mixed up two of them would fail the comparison.
    for (int which : {SETTING_ADDRESSBOOK, SETTING_MOTD, SETTING_LOGFILE, SETTING_ADMINISTRATOR,
                      SETTING_INTERFACE})
        settings_set_text(
            which, (longest.substr(0, SETTINGS_VALUE_MAX - 1) + (char)('a' + which)).c_str(), 1);
    // The slash and SETTINGS_VALUE_MAX - 1 letters make exactly the greatest length; one letter
    // more is the TranscriptDirectoryTooLong case further down.
    net_transcript_set(("/" + repeat('t', SETTINGS_VALUE_MAX - 1)).c_str(), "CH", 1);
    net_default_timeout = 45;
    settings_rules_append(1, platform_inet_addr("10.1.0.0"), 1);
    std::string before = describe();
    // The write has to succeed before its lines are used, otherwise the file below would hold
    // nothing but the header.
    ASSERT_EQ(settings_write(), 1);
    settings_reset();
    net_transcript_set("", "CH", 0);
    write_ini("[CorvaneH]\r\n" + host_fixture::updated_lines);
    ASSERT_EQ(settings_read(), 1);
    EXPECT_EQ(describe(), before);
    // Only the Interface, which is no address, is worth a word.
    std::vector<std::string> told = host_fixture::status_snapshot();
    // Has to be an ASSERT, as the next line reads told[0]. The rfind from position 0 then tests
    // for a prefix, so the long value itself need not be spelled out.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind("Warning: Interface '", 0), 0u) << told[0];
}

// A rule read with a prefix is saved in its dotted form, which reads back as the same rule.
TEST_F(WrittenSection, PrefixedRulesAreSavedDotted)
{
    write_ini("[CorvaneH]\r\nAllow : 127.0.0.1/32\r\nRefuse : 10.9.8.7/8\r\n");
    ASSERT_EQ(settings_read(), 1);
    ASSERT_EQ(settings_write(), 1);
    EXPECT_EQ(host_fixture::updated_lines,
              "Timeout : 30\r\nAllow : 127.0.0.1\r\nRefuse : 10.0.0.0\r\n");
}

// Blanks at either end (a trailing one alone too) and a leading quote are kept by quoting.
TEST_F(WrittenSection, ValuesTheReaderWouldTrimAreQuoted)
{
    settings_set_text(SETTING_ADDRESSBOOK, "people.abk ", 1);
    settings_set_text(SETTING_MOTD, "  two  words ", 1);
    settings_set_text(SETTING_ADMINISTRATOR, "\"quoted\"", 1);
    // This one goes out without added quotes: it starts with a letter and has no blank at its
    // ends, so the reader leaves its closing quote alone.
    settings_set_text(SETTING_LOGFILE, "plain \"end\"", 1);
    std::string before = describe();
    ASSERT_EQ(settings_write(), 1);
    // The reader takes off one pair of quotes, so the value "quoted" with its own quotes is
    // written with two on each side and comes back with one.
    EXPECT_EQ(host_fixture::updated_lines, "Addressbook : \"people.abk \"\r\n"
                                           "MOTD : \"  two  words \"\r\nLogfile : plain \"end\"\r\n"
                                           "Administrator : \"\"quoted\"\"\r\nTimeout : 30\r\n");
    settings_reset();
    write_ini("[CorvaneH]\r\n" + host_fixture::updated_lines);
    ASSERT_EQ(settings_read(), 1);
    EXPECT_EQ(describe(), before);
}

// arrange is a plain function pointer, so the lambdas below cannot capture; the directory reaches
// them as an argument. update_calls is the number of host updates expected, 0 where the save has
// to stop before the host is asked.
struct failed_write_case {
    const char *name;
    void (*arrange)(const std::string &dir);
    int update_calls;
    const char *reason;
};

void PrintTo(const failed_write_case &c, std::ostream *out)
{
    *out << c.name;
}

// The rows follow the stages of a save: a value that is too long, a temporary file that cannot be
// created, one that cannot be filled, and finally a host that refuses the update.
const failed_write_case failed_writes[] = {
    {"ValueLongerThanTheReaderKeeps",
     [](const std::string &) {
         // Past the limit of 119 that the reader keeps. The save fails as a whole instead of
         // leaving out or shortening this one value.
         settings_set_text(SETTING_ADDRESSBOOK, repeat('p', 197).c_str(), 1);
     },
     0, "Addressbook is longer than 119 characters"},
    {"TranscriptDirectoryTooLong",
     [](const std::string &) { net_transcript_set(("/" + repeat('t', 119)).c_str(), "CH", 1); }, 0,
     "Session_logging is longer than 119 characters"},
    {"TemporaryFileNotCreatable",
     [](const std::string &dir) { host_fixture::install(dir + "/missing"); }, 0,
     "CHCONFIG.$$$ cannot be created in {dir}/missing: No such file or directory"},
    // The temporary file on a full disk: every write fails at the flush.
    {"DiskFull",
     [](const std::string &dir) {
         // On Linux, writing to /dev/full fails with "no space left". Through the link the
         // temporary file can be opened but not filled, which gives the effect of a full disk
         // without needing one.
         ASSERT_EQ(symlink("/dev/full", (dir + "/CHCONFIG.$$$").c_str()), 0);
     },
     0, "CHCONFIG.$$$ could not be written (is the disk full?)"},
    {"HostCannotUpdate", [](const std::string &) { host_fixture::update_result = 0; }, 1,
     "CORVANE.INI could not be updated"},
};

struct FailedWrite : WrittenSection, testing::WithParamInterface<failed_write_case> {};

TEST_P(FailedWrite, IsReportedAndLeavesNoTemporaryFile)
{
    // Runs after SetUp, so it can override the installed directory or the host's answer.
    GetParam().arrange(dir.path());
    // Starts with a text of its own, so a failure that leaves the buffer alone is told apart from
    // one that fills it.
    char reason[256] = "unchanged";
    EXPECT_EQ(settings_write(reason, sizeof reason), 0);
    EXPECT_EQ(host_fixture::update_calls, GetParam().update_calls);
    // The reason names the settings directory where it says "{dir}".
    std::string expected = GetParam().reason;
    // The temporary directory has a different name in each run, so the table holds a placeholder
    // of 5 characters that is replaced here.
    size_t at = expected.find("{dir}");
    if (at != std::string::npos)
        expected.replace(at, 5, dir.path());
    // The same reason is expected twice: as a sentence for the caller's buffer, and behind
    // "Error:" in the status lines.
    EXPECT_EQ(std::string(reason), "The settings were not saved: " + expected + ".");
    EXPECT_EQ(host_fixture::joined(host_fixture::status_snapshot()),
              "[Error: the settings were not saved: " + expected + ".]");
    struct stat st;
    // lstat looks at the name itself. stat would follow the link of the DiskFull case to
    // /dev/full, which exists, and so could not tell whether the link was removed.
    EXPECT_NE(lstat(dir.file("CHCONFIG.$$$").c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedWrite, testing::ValuesIn(failed_writes),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// A connection's time-out from the Timeout setting: seconds whose milliseconds do not fit in 32
// bits give the longest time-out there is, never a short one; 0 and negative values as before.
TEST(TimeoutSetting, MillisecondsNeverWrap)
{
    // 4294967 s is 4294967000 ms and still fits below 4294967295; 4294968 s would need 4294968000
    // and gets UINT32_MAX instead. -1 is multiplied as an unsigned number, which wraps to
    // 4294966296.
    const struct {
        int32_t seconds;
        uint32_t milliseconds;
    } cases[] = {
        {30, 30000u}, {4294967, 4294967000u},     {4294968, UINT32_MAX}, {INT32_MAX, UINT32_MAX},
        {0, 0u},      {-1, (uint32_t)-1 * 1000u},
    };
    for (const auto &c : cases) {
        net_default_timeout = c.seconds;
        // The connection takes its time-out from net_default_timeout when it is created, so the
        // setting has to be in place before this call.
        net_conn *conn = net_conn_create(0, 0, 0);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(conn->timeout_ms, c.milliseconds) << c.seconds;
        // The buffers go first, because their pointers are held in the connection.
        ama_free(conn->read_buffer);
        ama_free(conn->write_buffer);
        ama_free(conn);
    }
    // This test does not use the Settings fixture, so it has to put the global default back
    // itself.
    net_default_timeout = SETTINGS_DEFAULT_TIMEOUT;
}

TEST(AccessRules, FirstMatchDecides)
{
    struct {
        const char *peer;
        int admitted;
    } cases[] = {{"10.9.8.7", 1}, {"10.1.2.3", 0}, {"192.0.2.7", 1}, {"192.200.2.1", 1}};
    settings_reset();
    settings_rules_append(0, platform_inet_addr("10.9.0.0"), 1);
    settings_rules_append(1, platform_inet_addr("10.0.0.0"), 1);
    settings_rules_append(1, platform_inet_addr("172.0.2.0"), 1);
    for (const auto &c : cases)
        EXPECT_EQ(settings_rules_admit(platform_inet_addr(c.peer)), c.admitted) << c.peer;
    settings_reset();
    settings_rules_append(1, platform_inet_addr("192.0.2.0"), 1);
    EXPECT_EQ(settings_rules_admit(platform_inet_addr("192.77.2.5")), 0);
    EXPECT_EQ(settings_rules_admit(platform_inet_addr("192.77.3.5")), 1);
    // There is no fixture to remove the rules, so they are dropped here before another test runs.
    settings_reset();
}

} // namespace
