// The settings section: lines in, values out; the section written back; the length limits.
#include <gtest/gtest.h>

#include <sys/stat.h>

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
    static const char *const names[SETTING_TEXT_COUNT] = {"addressbook", "motd", "administrator",
                                                          "logfile", "interface"};
    std::string out;
    char text[256];
    for (int i = 0; i < SETTING_TEXT_COUNT; i++) {
        if (settings_get_text(i, text, sizeof text))
            out += std::string(names[i]) + "=" + text + ";";
    }
    out += "port=" + std::to_string(settings_port()) + ";";
    out += "timeout=" + std::to_string(net_default_timeout.load()) + ";";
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
    if (directory[0] || mode)
        out += std::string("transcripts=") + directory + "," + std::to_string(mode) + ";";
    return out;
}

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

struct Settings : testing::Test {
    test_util::temp_dir dir;

    void SetUp() override
    {
        host_fixture::install(dir.path);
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

    void write_ini(const std::string &text, const std::string &directory = "")
    {
        std::string path = (directory.empty() ? dir.path : directory) + "/CORVANE.INI";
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

void PrintTo(const read_case &c, std::ostream *out)
{
    *out << c.name;
}

const std::string defaults = "port=105;timeout=30;";

const read_case read_cases[] = {
    {"NoSectionKeepsDefaults", "[Other]\nPort : 7\n", defaults, ""},
    {"HeaderCaseIgnored", "[corvaneh]\nPort : 7\n", "port=7;timeout=30;", ""},
    {"HeaderWithTrailingBlankIsAnother", "[CorvaneH] \nPort : 7\n", defaults, ""},
    {"IndentedHeaderIsNoHeader", " [CorvaneH]\nPort : 7\n", defaults, ""},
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
    {"EmptyValueIsPresent", "[CorvaneH]\nInterface :\n", "interface=;" + defaults, ""},
    {"LaterValueWins", "[CorvaneH]\nMOTD : one\nMOTD : two\n", "motd=two;" + defaults, ""},
    {"Integers", "[CorvaneH]\nPort : -12x\nTimeout : abc\n", "port=-12;timeout=0;", ""},
    {"PlusSign", "[CorvaneH]\nPort : +7\n", "port=7;timeout=30;", ""},
    {"RulesInOrder", "[CorvaneH]\nRefuse : 10.1.0.0\nAllow : 0.0.0.0\nREFUSE : 192.0.2.9\n",
     defaults + "refuse 10.1.0.0;allow 0.0.0.0;refuse 192.0.2.9;", ""},
    {"UnreadableAddress", "[CorvaneH]\nAllow : ten.one\n", defaults + "allow 255.255.255.255;", ""},
    {"SessionLogging", "[CorvaneH]\nSession_logging : /var/ph\nSession_logmode : 257\n",
     defaults + "transcripts=/var/ph,1;", ""},
    {"LogModeIsLowByteSigned", "[CorvaneH]\nSession_logmode : 200\n", defaults + "transcripts=,-56;",
     ""},
    {"UnknownKeyWarns", "[CorvaneH]\n  Colour  : red\nPort : 7\n", "port=7;timeout=30;",
     "[Warning: unknown keyword 'Colour' in CORVANE.INI.]"},
    {"NextSectionEndsReading", "[CorvaneH]\nPort : 7\n[Next]\nTimeout : 5\n[CorvaneH]\nMOTD : x\n",
     "port=7;timeout=30;", ""},
    {"LongLineIsReadInPieces",
     "[CorvaneH]\nAdministrator : " + repeat('a', 200) + "\nPort : 7\n",
     "administrator=" + repeat('a', 119) + ";port=7;timeout=30;", ""},
    {"PieceStartingWithBracketEndsSection",
     "[CorvaneH]\nMOTD : " + repeat('b', 172) + "[x]\nPort : 7\n",
     "motd=" + repeat('b', 119) + ";" + defaults, ""},
    {"LongValueIsCutToFit", "[CorvaneH]\nLogfile : " + repeat('c', 150) + "\n",
     "logfile=" + repeat('c', 119) + ";" + defaults, ""},
    {"LongKeyIsCutToFit", "[CorvaneH]\n" + repeat('K', 70) + " : v\n", defaults,
     "[Warning: unknown keyword '" + repeat('K', 59) + "' in CORVANE.INI.]"},
};

struct ReadSettings : Settings, testing::WithParamInterface<read_case> {};

TEST_P(ReadSettings, LinesGiveValues)
{
    write_ini(with_crlf(GetParam().ini));
    EXPECT_EQ(settings_read(), 1);
    EXPECT_EQ(describe(), GetParam().expected);
    EXPECT_EQ(host_fixture::joined(host_fixture::status_snapshot()), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadSettings, testing::ValuesIn(read_cases),
                         [](const auto &info) { return std::string(info.param.name); });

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
    write_ini("[CorvaneH]\r\nAddressbook : a.abk\r\nPort : 7\r\nAllow : 10.0.0.0\r\n"
              "Refuse : 0.0.0.0\r\nSession_Logging : tr\r\nSession_Logmode : 1\r\n");
    ASSERT_EQ(settings_read(), 1);
    write_ini("[CorvaneH]\r\nMOTD : m.txt\r\nRefuse : 1.2.3.4\r\n");
    EXPECT_EQ(settings_reread(), 1);
    EXPECT_EQ(describe(), "motd=m.txt;port=105;timeout=30;refuse 1.2.3.4;");
    std::string held = describe();
    unlink((dir.path + "/CORVANE.INI").c_str());
    EXPECT_EQ(settings_reread(), 0);
    EXPECT_EQ(describe(), held);
    EXPECT_NE(host_fixture::joined(host_fixture::status_snapshot()).find("Unable to open CORVANE.INI again"),
              std::string::npos);
}

// The directory plus "\CORVANE.INI" fits exactly in 127 characters, or is one too long: the
// longer one is never opened under a shortened name.
TEST_F(Settings, PathLongerThan127IsUnopenable)
{
    for (size_t length : {115u, 116u}) {
        SCOPED_TRACE(length);
        settings_reset();
        status_lines_reset();
        std::string directory = dir.path + "/" + repeat('d', length - dir.path.size() - 1);
        ASSERT_EQ(directory.size(), length);
        ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
        write_ini("[CorvaneH]\r\nPort : 7\r\n", directory);
        host_fixture::install(directory);
        int fits = length + 1 + strlen("CORVANE.INI") <= 127;
        EXPECT_EQ(settings_read(), fits);
        EXPECT_EQ(settings_port(), fits ? 7 : 105);
    }
}

TEST_F(Settings, DefaultsWriteOnlyTheTimeout)
{
    settings_write();
    EXPECT_EQ(host_fixture::update_calls, 1);
    EXPECT_EQ(host_fixture::updated_section, "[CorvaneH]");
    EXPECT_EQ(host_fixture::updated_lines, "Timeout : 30\r\n");
    EXPECT_FALSE(test_util::file_exists(dir.file("CHCONFIG.$$$")));
}

struct WrittenSection : Settings {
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
        settings_rules_append(1, platform_inet_addr("10.1.0.0"), 1);
        settings_rules_append(0, platform_inet_addr("0.0.0.0"), 1);
        settings_rules_append(1, platform_inet_addr("192.0.2.7"), 1);
    }
};

TEST_F(WrittenSection, LinesInOrder)
{
    set_everything();
    settings_write();
    EXPECT_EQ(host_fixture::updated_lines,
              "Addressbook : /data/book.abk\r\n"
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
    settings_reset();
    net_transcript_set("", "CH", 0);
    write_ini("[CorvaneH]\r\n" + section);
    ASSERT_EQ(settings_read(), 1);
    EXPECT_EQ(describe(), before);
    EXPECT_EQ(host_fixture::status_snapshot().size(), 0u);
}

TEST_F(WrittenSection, NothingHappensWhenTheTemporaryFileCannotBeMade)
{
    host_fixture::install(dir.path + "/missing");
    settings_write();
    EXPECT_EQ(host_fixture::update_calls, 0);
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
    settings_reset();
}

} // namespace
