// ph-web's pure parts: the search box's terms, the query check, the reply conversion, and the
// escaping and address parsing, on the inputs where they are easy to get wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ph_web_client.h"
#include "ph_web_core.h"

namespace {

// Builds the input for the collecting functions. A line that ph_parse_line refuses is reported
// together with its text, yet it is still pushed, so the result keeps one entry for each input
// line.
std::vector<ph_line> parse(const std::vector<std::string> &texts)
{
    std::vector<ph_line> out;
    for (const std::string &t : texts) {
        ph_line l;
        EXPECT_TRUE(ph_parse_line(t, l)) << t;
        out.push_back(l);
    }
    return out;
}

} // namespace

TEST(PhWeb, SearchBoxBecomesTheQueryLine)
{
    struct term_case {
        std::string q, fields, command; // command empty: refused
    };
    // In the third row, runs of blanks shrink to one and the comma list of fields becomes a
    // blank-separated list after RETURN. Quoted terms keep their quotes and inner escapes, and an
    // unclosed quote is closed at the end of the text. The word "return" is refused in first place
    // whatever its case or quoting, but passes after a term.
    const term_case cases[] = {
        {"smith", "", "QUERY smith"},
        {"  smith\tjones ", "", ""}, // a tab is a control byte
        {"  smith   jones ", "name, phone", "QUERY smith jones RETURN name phone"},
        {"name=\"Alice Example\"", "", "QUERY name=\"Alice Example\""},
        {"\"Alice Example\" phone=555", "", "QUERY \"Alice Example\" phone=555"},
        {"\"say \\\"hi\\\" now\"", "", "QUERY \"say \\\"hi\\\" now\""},
        {"\"unclosed quote runs on", "", "QUERY \"unclosed quote runs on\""},
        {"O'Brien", "", "QUERY O'Brien"},
        {"\"\" smith", "", "QUERY smith"}, // an empty term is dropped
        {"\"\"", "", ""},
        {"smith\r\nQUIT", "", ""},
        {"smith", "name\nQUIT", ""},
        {"smith", "name;rm", ""},
        {"Zo\xC3\xAB", "", "QUERY Zo\xC3\xAB"},
        // No search term before "return": every record to a PH server, never sent from here.
        {"return", "", ""},
        {"RETURN all", "", ""},
        {" \"return\" name", "", ""},
        {"smith return email", "", "QUERY smith return email"},
        {"returned", "", "QUERY returned"},
    };
    for (const term_case &c : cases) {
        std::string command, error = "unset";
        bool ok = web_check_query(c.q, c.fields, command, error);
        // Acceptance is compared with whether the row has a command, so a row cannot ask for
        // success with an empty command.
        EXPECT_EQ(ok, !c.command.empty()) << c.q << ": " << error;
        if (ok)
            EXPECT_EQ(command, c.command) << c.q;
        else
            EXPECT_FALSE(error.empty());
    }
}

TEST(PhWeb, RepliesBecomeMatchesAndFields)
{
    // The number after the code groups the lines, so entries 1 and 2 give two matches. Neither the
    // 102 line nor the -508 line adds a field.
    std::vector<web_match> m = web_collect_matches(parse({
        "102:There were 2 matches to your request.",
        "-200:1:            name: Ann",
        "-200:1:         address: 1 Road",
        "-200:1:                : Springfield", // a line that only continues the field before
        "-508:1:           phone: Not present in entry.",
        "-200:1:         address: Annex",
        "-200:2:            name: Bo",
    }));
    // The sizes are asserted, not just expected, because the next lines index into the vectors.
    ASSERT_EQ(m.size(), 2u);
    ASSERT_EQ(m[0].fields.size(), 2u);
    // A repeated field name adds to the field already there instead of making a second one. The
    // continuation line and the later "Annex" both join with a newline, which is why entry 1 has
    // two fields and not three or four.
    EXPECT_EQ(m[0].fields[1].second, "1 Road\nSpringfield\nAnnex");
    // Lookup ignores case, as the next line shows, so the null here means that the phone field is
    // absent and not that the capitals failed to match.
    EXPECT_EQ(m[0].find("PHONE"), nullptr);
    EXPECT_EQ(*m[1].find("Name"), "Bo");

    // Lines with the same number describe one field. A text that starts with "max" gives the
    // length and then the flags, and another text is the description, so the order "max 40 public
    // lookup", "Familiar name" fills one web_field.
    std::vector<web_field> f = web_collect_fields(parse({
        "-200:1:name:max 40 public lookup",
        "-200:1:name:Familiar name",
        "-200:2:alias:Unique name", // a server that gives no "max" line
        "-200:3:phone:max 24",
    }));
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].max, 40);
    EXPECT_EQ(f[0].flags, (std::vector<std::string>{"public", "lookup"}));
    EXPECT_EQ(f[0].description, "Familiar name");
    // Zero stands for a field whose maximum the server did not state.
    EXPECT_EQ(f[1].max, 0);
    EXPECT_EQ(f[1].description, "Unique name");
    EXPECT_TRUE(f[2].flags.empty());

    EXPECT_EQ(web_site_name(parse({"-200:1:version:2", "-200:2:name:Example U"})), "Example U");
    // Without a "name" line the site name is empty, and no other line is used in its place.
    EXPECT_EQ(web_site_name(parse({"-200:1:version:0.9", "-200:4:mailbox:email"})), "");
}

TEST(PhWeb, TextsAreMadeSafeForEachPlace)
{
    struct utf8_case {
        std::string in, out;
    };
    // The UTF-8 form of U+FFFD, the replacement character. In the rows below each refused byte
    // turns into one of them, so the three bytes of the surrogate give three. Tab and newline
    // pass, while other control bytes and DEL do not.
    const std::string r = "\xEF\xBF\xBD";
    const utf8_case cases[] = {
        {"Zo\xC3\xAB \xF0\x9F\x93\x9E", "Zo\xC3\xAB \xF0\x9F\x93\x9E"},
        {"a\xC3", "a" + r},                  // cut short
        {"\xC0\xAF", r + r},                 // overlong '/'
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // past U+10FFFF
        {"tab\tand\nline", "tab\tand\nline"},
        {"bell\x07 del\x7F", "bell" + r + " del" + r},
    };
    for (const utf8_case &c : cases)
        EXPECT_EQ(web_clean_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(web_html_escape("<a href='x'>\"&\"</a>"),
              "&lt;a href=&#39;x&#39;&gt;&quot;&amp;&quot;&lt;/a&gt;");
    EXPECT_EQ(web_json_string("q\"b\\s\n\x01"), "\"q\\\"b\\\\s\\n\xEF\xBF\xBD\"");
    // A blank becomes %20 and a real plus sign %2B, so the two cannot be confused by a reader that
    // takes "+" as a blank. Bytes above ASCII are encoded one at a time.
    EXPECT_EQ(web_url_encode("a b+c@d/\xC3\xAB"), "a%20b%2Bc@d%2F%C3%AB");
    // Punctuation and the extension are dropped and the leading plus is kept. A text without
    // digits, or with as few as two, gives no number to dial.
    EXPECT_EQ(web_tel_target("+1 (555) 010-0101 ext. 7"), "+15550100101");
    EXPECT_EQ(web_tel_target("see desk"), "");
    EXPECT_EQ(web_tel_target("12"), "");
}

TEST(PhWeb, ServerAddresses)
{
    struct address_case {
        const char *text;
        bool ok;
        const char *host, *port;
    };
    // "105" is the default port handed to the parser. An address with several colons and no
    // brackets is taken whole as a host, so a port after an IPv6 address needs the bracket form,
    // and the brackets are not kept in the host. The rows with 0 and 65536 mark the two ends of
    // the port range.
    const address_case cases[] = {
        {"ph.example.org", true, "ph.example.org", "105"},
        {"10.0.0.1:1105", true, "10.0.0.1", "1105"},
        {"[::1]:8105", true, "::1", "8105"},
        {"[::1]", true, "::1", "105"},
        {"::1", true, "::1", "105"},
        {"host:", false, "", ""},
        {"host:0", false, "", ""},
        {"host:65536", false, "", ""},
        {"host:8x", false, "", ""},
        {"[::1]x", false, "", ""},
        {"", false, "", ""},
    };
    for (const address_case &c : cases) {
        web_server s;
        EXPECT_EQ(web_parse_address(c.text, "105", s), c.ok) << c.text;
        // A refused row checks the return value only; what is left in s then is not looked at.
        if (c.ok) {
            EXPECT_EQ(s.host, c.host) << c.text;
            EXPECT_EQ(s.port, c.port) << c.text;
        }
    }
}
