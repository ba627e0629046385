/*
 * Checks the way address data takes into a book and out again. CSV or LDIF text is split into
 * entries that remember their source lines, and entries are packed into fixed-size records. The
 * tests up to the packing one call these functions directly; the later ones run the built program
 * in a temporary directory and compare its status, output, messages and files. A book is a
 * 128-byte header followed by records of 458 bytes without separators, which is why many checks
 * are simple sums. Each test that runs the program makes its own directory, and within a test
 * later commands depend on the files that earlier ones wrote.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "abook_file.h"
#include "abook_source.h"
#include "tool_run.h"

namespace {

const std::string abook = ABOOK_BIN;

// One input and the rows it must give. The label appears only in failure messages, where the raw
// input would be hard to read.
struct csv_case {
    const char *label;
    const char *input;
    std::vector<std::vector<std::string>> rows;
};

// An empty line gives no row at all, whereas a line of two commas gives one row with three empty
// fields. A quote has a special meaning only at the start of a field, so the one in O"Neil is
// ordinary text.
TEST(AbookCsv, SplitsFieldsAsRfc4180Says)
{
    const csv_case cases[] = {
        {"plain", "a,b,c\n", {{"a", "b", "c"}}},
        {"crlf rows and empty lines skipped", "a,b\r\n\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"no final line end", "a,b", {{"a", "b"}}},
        {"embedded comma", "\"Smith, John\",x\n", {{"Smith, John", "x"}}},
        {"doubled quote", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}},
        {"embedded line break", "\"line1\nline2\",x\ny,z\n", {{"line1\nline2", "x"}, {"y", "z"}}},
        {"empty fields", ",,\n", {{"", "", ""}}},
        {"quote inside unquoted field kept", "O\"Neil,x\n", {{"O\"Neil", "x"}}},
        {"byte order mark dropped", "\xEF\xBB\xBFname\n", {{"name"}}},
    };
    for (const csv_case &c : cases) {
        std::vector<std::vector<std::string>> rows;
        std::vector<int> lines;
        std::string error;
        ASSERT_TRUE(csv_split(c.input, rows, lines, error)) << c.label << ": " << error;
        EXPECT_EQ(rows, c.rows) << c.label;
    }
}

TEST(AbookCsv, RowLinesCountLineBreaksInsideQuotes)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<int> lines;
    std::string error;
    ASSERT_TRUE(csv_split("h\n\"a\nb\nc\"\n\nlast\n", rows, lines, error));
    EXPECT_EQ(lines, (std::vector<int>{1, 2, 6}));
    EXPECT_FALSE(csv_split("h\nx\n\"open\nnever closed\n", rows, lines, error));
    EXPECT_EQ(error, "line 3: quoted field has no closing quote");
}

TEST(AbookCsv, HeaderNamesColumnsInAnyOrderAndCase)
{
    std::vector<abook_entry> out;
    std::string error;
    ASSERT_TRUE(
        csv_read_entries(" EMAIL ,Name\na@example.org,Alice\nb@example.org\n,\n", out, error))
        << error;
    ASSERT_EQ(out.size(), 2u); // the row of empty fields holds no one
    EXPECT_EQ(out[0].text[ABOOK_NAME], "Alice");
    EXPECT_EQ(out[0].text[ABOOK_EMAIL], "a@example.org");
    EXPECT_EQ(out[1].text[ABOOK_NAME], ""); // a missing column is empty
    EXPECT_EQ(out[1].first_line, 3);
}

// The whole message is compared, since users act on its wording. A row with more fields than the
// header is an error, unlike a shorter one, because the extra text would have no field to go to.
// Duplicate columns are found regardless of case but quoted as written.
TEST(AbookCsv, BadHeadersAndRowsAreErrors)
{
    const struct {
        const char *input;
        const char *error;
    } cases[] = {
        {"name,title\n", "line 1: unknown column 'title' (the columns are name, department, "
                         "address, postal, phone, fax, email, other; --map FIELD=COLUMN takes "
                         "another, --ignore-unknown skips it)"},
        {"name,,email\n", "line 1: column 2 of the header row has no name"},
        {"name,NAME\n", "line 1: column 'NAME' appears twice"},
        {"name\nAlice,extra\n", "line 2: 2 fields, but the header row names 1 columns"},
        {"", "no header row (the first row names the columns: name, department, address, "
             "postal, phone, fax, email, other)"},
    };
    for (const auto &c : cases) {
        std::vector<abook_entry> out;
        std::string error;
        EXPECT_FALSE(csv_read_entries(c.input, out, error)) << c.input;
        EXPECT_EQ(error, c.error);
    }
}

// An entry's text is a single line, so a line break inside a value becomes a comma and a blank.
// Blanks around the break are dropped, and a break at the very end adds nothing.
TEST(AbookCsv, LineBreaksInValuesAreJoined)
{
    std::vector<abook_entry> out;
    std::string error;
    ASSERT_TRUE(
        csv_read_entries("name,address\nA,\"1 Main St  \r\n  Springfield\n\"\n", out, error));
    EXPECT_EQ(out[0].text[ABOOK_ADDRESS], "1 Main St, Springfield");
}

// The input holds one entry that is no person, one full person and one with only a cn. Between
// them they cover repeated attributes, a folded line, a base64 value, an attribute option and an
// attribute without a field (sn).
TEST(AbookLdif, MapsPeopleAndSkipsOtherEntries)
{
    const char *ldif = "version: 1\n"
                       "\n"
                       "# the unit itself is no person\n"
                       "dn: ou=Research,dc=example,dc=org\n"
                       "objectClass: organizationalUnit\n"
                       "ou: Research\n"
                       "\n"
                       "dn: cn=Alice Smith,ou=Research,dc=example,dc=org\n"
                       "objectClass: top\n"
                       "objectClass: inetOrgPerson\n"
                       "cn: Alice Smith\n"
                       "cn: Alice\n"
                       "ou: Research\n"
                       "street: North Hall, Room 214\n"
                       "postalAddress: 12 College Avenue $ Springfield 40101\n"
                       "telephoneNumber: +1 555 0100 2140\n"
                       "facsimileTelephoneNumber: +1 555 0199\n"
                       "mail: alice.smith@exa\n"
                       " mple.org\n"
                       "description:: R3LDvMOfZSBhdXMgQmVybGlu\n"
                       "sn: Smith\n"
                       "\n"
                       "dn: cn=Bob,dc=example,dc=org\n"
                       "cn;lang-en: Bob Jones\n";
    std::vector<abook_entry> out;
    // Starting at -1 shows that the reader sets the count itself; an initial 0 could not be told
    // from a count that was never written.
    int skipped = -1;
    std::string error;
    ASSERT_TRUE(ldif_read_entries(ldif, out, skipped, error)) << error;
    EXPECT_EQ(skipped, 1);
    ASSERT_EQ(out.size(), 2u);
    const abook_entry &a = out[0];
    EXPECT_EQ(a.text[ABOOK_NAME], "Alice Smith"); // the first value of cn
    EXPECT_EQ(a.text[ABOOK_DEPARTMENT], "Research");
    EXPECT_EQ(a.text[ABOOK_ADDRESS], "North Hall, Room 214");
    // The dollar sign separates the lines of a postalAddress in LDAP. It is turned into a comma,
    // with the blanks around it removed.
    EXPECT_EQ(a.text[ABOOK_POSTAL], "12 College Avenue, Springfield 40101");
    EXPECT_EQ(a.text[ABOOK_PHONE], "+1 555 0100 2140");
    EXPECT_EQ(a.text[ABOOK_FAX], "+1 555 0199");
    EXPECT_EQ(a.text[ABOOK_EMAIL], "alice.smith@example.org"); // folded line joined
    EXPECT_EQ(a.text[ABOOK_OTHER], "Gr\xC3\xBC\xC3\x9F"
                                   "e aus Berlin"); // base64 value
    EXPECT_EQ(a.line[ABOOK_EMAIL], 18);
    EXPECT_EQ(out[1].text[ABOOK_NAME], "Bob Jones"); // no objectClass, but a cn; option dropped
}

TEST(AbookLdif, MalformedInputIsAnErrorNamingTheLine)
{
    const struct {
        const char *input;
        const char *error;
    } cases[] = {
        {"dn: cn=x\ncn:: ***\n", "line 2: cn is not valid base64"},
        {"dn: cn=x\njpegPhoto:< file:///tmp/x.jpg\n",
         "line 2: jpegPhoto refers to a URL; only inline values are supported"},
        {"dn: cn=x\njust text\n", "line 2: not an attribute line (\"name: value\")"},
    };
    for (const auto &c : cases) {
        std::vector<abook_entry> out;
        int skipped;
        std::string error;
        EXPECT_FALSE(ldif_read_entries(c.input, out, skipped, error)) << c.input;
        EXPECT_EQ(error, c.error);
    }
}

// A place has no length byte, so a text may fill it to the last byte but not go beyond. Without
// truncation the first text that is too long fails the whole record; with it, each text is
// shortened and counted.
TEST(AbookPack, TextsLongerThanTheirPlaceFailUnlessTruncated)
{
    abook_entry e;
    e.text[ABOOK_NAME] = std::string(40, 'n'); // fills its place exactly: allowed
    e.text[ABOOK_PHONE] = std::string(25, '5');
    e.line[ABOOK_PHONE] = 7;
    unsigned char rec[ABOOK_RECORD_SIZE];
    int cut = 0;
    std::string error;
    EXPECT_FALSE(abook_pack(e, false, rec, cut, error));
    EXPECT_EQ(
        error,
        "line 7: phone is 25 bytes, longer than its 24-byte place (--truncate cuts it to fit)");

    // A two-byte character across the end of the place is left out whole.
    e.text[ABOOK_FAX] = std::string(23, 'f') + "\xC3\xA9";
    ASSERT_TRUE(abook_pack(e, true, rec, cut, error));
    // Phone and fax were each shortened by the packing. The name has exactly 40 bytes and does not
    // count.
    EXPECT_EQ(cut, 2);
    EXPECT_EQ(abook_text_of(rec, ABOOK_NAME), std::string(40, 'n'));
    EXPECT_EQ(rec[abook_places[ABOOK_DEPARTMENT].offset], 0); // the name does not run on
    EXPECT_EQ(abook_text_of(rec, ABOOK_PHONE), std::string(24, '5'));
    // The fax has 23 letters and a two-byte character, 25 bytes for 24 places. Cutting at 24 would
    // leave half a character, which is invalid UTF-8, so only 23 bytes remain.
    EXPECT_EQ(abook_text_of(rec, ABOOK_FAX), std::string(23, 'f'));
}

// The listing can equal the input byte for byte only because the input is already in the form the
// tool writes: all columns in their fixed order, and quotes only around values with commas, quotes
// or blanks at the edges. A change to the quoting rules shows up here.
TEST(AbookTool, ImportThenListCsvRoundTrips)
{
    tool_dir d;
    const std::string csv = "name,department,address,postal,phone,fax,email,other\n"
                            "Alice Smith,Research,\"North Hall, Room 214\",,+1 555 "
                            "0100,,alice@example.org,\"says \"\"hi\"\"\"\n"
                            "Bob Jones,,,,,,bob@example.org,\n"
                            "\" padded \",,,,,,,\n";
    test_util::write_file(d.file("people.csv"), csv);
    tool_result r = run_tool(d, abook + " import book.abk people.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "book.abk: 3 records\n");
    // Three records make 128 + 3 * 458 = 1502 bytes, so nothing is written between or after them.
    EXPECT_EQ(test_util::read_file(d.file("book.abk")).size(), 128u + 3 * 458u);
    r = run_tool(d, abook + " list book.abk --csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, csv);
    // No temporary file is left beside the book.
    r = run_tool(d, "ls");
    EXPECT_EQ(r.out, "book.abk\npeople.csv\n");
}

// Both over-long texts exceed their place by a single byte, 41 for 40 and 81 for 80. Faults in a
// source give status 1, while a command the tool cannot make sense of gives 2.
TEST(AbookTool, ImportErrorsNameSourceLineAndField)
{
    tool_dir d;
    test_util::write_file(d.file("p.csv"),
                          "name,email\nAlice,a@example.org\n\"" + std::string(41, 'x') + "\",b\n");
    test_util::write_file(d.file("p.ldif"),
                          "dn: cn=x\ncn: x\ndescription: " + std::string(81, 'd') + "\n");
    test_util::write_file(d.file("p.txt"), "name\nx\n");
    const struct {
        const char *args;
        int status;
        const char *err;
    } cases[] = {
        {"import b.abk p.csv", 1,
         "abook: p.csv:3: name is 41 bytes, longer than its 40-byte place (--truncate cuts it to "
         "fit)\n"},
        {"import b.abk p.ldif", 1,
         "abook: p.ldif:3: other is 81 bytes, longer than its 80-byte place (--truncate cuts it to "
         "fit)\n"},
        {"import b.abk missing.csv", 1,
         "abook: cannot open missing.csv: No such file or directory\n"},
        {"import b.abk p.txt", 2,
         "abook: cannot tell the format of 'p.txt'; give --from csv or --from ldif\n"},
        {"frobnicate", 2, "abook: unknown command 'frobnicate'\n"},
    };
    for (const auto &c : cases) {
        tool_result r = run_tool(d, abook + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        // Only the first line is compared, as more help may follow it. If there is no line end at
        // all, npos + 1 wraps to 0 and the empty result fails the comparison.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err) << c.args;
        EXPECT_FALSE(access(d.file("b.abk").c_str(), F_OK) == 0) << c.args;
    }
    // The same two sources succeed once cutting is allowed. Standard input has no file name to
    // tell the format from, so it needs --from.
    tool_result r = run_tool(d, abook + " import b.abk --truncate p.csv && " + abook +
                                    " import l.abk --from ldif --truncate - <p.ldif");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "b.abk: 2 records, 1 text cut to fit\nl.abk: 1 record, 1 text cut to fit\n");
}

// The --map cases build on each other. A mapping names the column a field is read from, ignoring
// case. An empty mapping frees the field's usual column, which then counts as unknown: with "--map
// email=" both title and email are ignored. A mapped column that does not exist stays an error
// even with --ignore-unknown, as otherwise a typing mistake would lose data silently.
TEST(AbookTool, ImportMapsColumnsConvertsEncodingsAndNamesWhatItCuts)
{
    tool_dir d;
    d.write("people.csv", "Full Name,title,E-Mail\nAlice,Dean,a@example.org\n");
    d.write("extra.csv", "name,title,email\nBob,Clerk,b@example.org\n");
    d.write("latin1.csv", "name,email\nAda,a@example.org\nJos\xe9,j@example.org\n");
    // The length is given because every second byte is zero and would end a C string. It is the
    // two-byte order mark plus seven characters of two bytes, 16 in all.
    d.write("utf16.csv", std::string("\xff\xfe"
                                     "n\0a\0m\0e\0\n\0\xe9\0\n\0",
                                     16));
    d.write("long.csv", "name\n" + std::string(45, 'n') + "\n" + std::string(41, 'm') + "\n");
    d.write("p.ldif", "dn: cn=x\ncn: x\ntitle: Dean\nmail: x@example.org\n");
    const struct {
        const char *args;
        int status;
        const char *out, *err, *csv; // csv: the book listed, when it was written
    } cases[] = {
        {"import b.abk --map name='Full Name' --map other=title --map email=e-mail people.csv", 0,
         "b.abk: 1 record\n", "", "Alice,,,,,,a@example.org,Dean\n"},
        {"import b.abk extra.csv", 1, "",
         "abook: extra.csv:1: unknown column 'title' (the columns are name, department, address, "
         "postal, phone, fax, email, other; --map FIELD=COLUMN takes another, --ignore-unknown "
         "skips it)\n",
         nullptr},
        {"import b.abk --ignore-unknown extra.csv", 0, "b.abk: 1 record, column ignored (title)\n",
         "", "Bob,,,,,,b@example.org,\n"},
        {"import b.abk --map email= --ignore-unknown extra.csv", 0,
         "b.abk: 1 record, columns ignored (title, email)\n", "", "Bob,,,,,,,\n"},
        {"import b.abk --map phone=fon extra.csv", 1, "",
         "abook: extra.csv:1: unknown column 'title'", nullptr},
        {"import b.abk --ignore-unknown --map phone=fon extra.csv", 1, "",
         "abook: extra.csv:1: no column 'fon' for --map phone=fon\n", nullptr},
        {"import b.abk latin1.csv", 1, "",
         "abook: latin1.csv:3: name is not UTF-8 (--encoding NAME converts the source, for "
         "example --encoding ISO-8859-1)\n",
         nullptr},
        {"import b.abk --encoding ISO-8859-1 latin1.csv", 0, "b.abk: 2 records\n", "",
         "Ada,,,,,,a@example.org,\nJos\xc3\xa9,,,,,,j@example.org,\n"},
        {"import b.abk --encoding UTF-16 utf16.csv", 0, "b.abk: 1 record\n", "",
         "\xc3\xa9,,,,,,,\n"},
        {"import b.abk --encoding NO-SUCH-CODE latin1.csv", 1, "",
         "abook: unknown encoding 'NO-SUCH-CODE' (iconv -l lists the names)\n", nullptr},
        {"import b.abk --truncate long.csv", 0, "b.abk: 2 records, 2 texts cut to fit\n",
         "abook: long.csv:2: warning: name cut to its 40-byte place (was 45 bytes)\n"
         "abook: long.csv:3: warning: name cut to its 40-byte place (was 41 bytes)\n",
         nullptr},
        {"import b.abk --map other=title p.ldif", 0, "b.abk: 1 record\n", "",
         "x,,,,,,x@example.org,Dean\n"},
        {"import b.abk --map surname=sn p.ldif", 2, "", "abook: --map takes FIELD=COLUMN", nullptr},
    };
    for (const auto &c : cases) {
        // The book of the previous case is removed, so that its presence or absence below is the
        // result of this run alone.
        unlink(d.file("b.abk").c_str());
        tool_result r = run_tool(d, abook + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
        // The message is compared only as far as the table gives it. An empty entry therefore
        // checks nothing about the messages.
        EXPECT_EQ(r.err.substr(0, strlen(c.err)), c.err) << c.args;
        if (c.status != 0) {
            EXPECT_NE(access(d.file("b.abk").c_str(), F_OK), 0) << c.args;
        }
        if (c.csv) {
            // Listing the book shows what was really stored, including the conversion to UTF-8,
            // and not just what the import reported.
            EXPECT_EQ(run_tool(d, abook + " list b.abk --csv").out, abook_csv_header() + c.csv)
                << c.args;
        }
    }
}

// What export --ldif writes, import reads back as the same records, whatever the texts hold.
TEST(AbookTool, ExportedLdifImportsBackAsTheSameBook)
{
    tool_dir d;
    // The texts are chosen for what LDIF treats specially. After the colon of an attribute line, a
    // second colon would announce base64 and an angle bracket a URL, and leading or trailing
    // blanks are easily lost, so such values must be encoded to survive. The last row has an
    // address but no name.
    d.write("p.csv", "name,department,postal,phone,email,other\n"
                     "\"M\xc3\xbcller, Jos\xc3\xa9\",R&D,\"Room 1, Hall\",+1 555,m@example.org,x\n"
                     "\" lead\",:colon,<angle,,,\"trail \"\n"
                     ",,,,only@example.org,\n");
    ASSERT_EQ(run_tool(d, abook + " import a.abk p.csv").status, 0);
    tool_result e = run_tool(d, abook + " export a.abk --ldif --base ou=x,dc=example,dc=org");
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_NE(e.out.find("dn:: "), std::string::npos); // the non-ASCII DN in base64
    // An entry needs a cn in its DN, so the third record, having no name, is given one from its
    // position in the book. The mail address is added to the same name component.
    EXPECT_NE(e.out.find("dn: cn=record 3+mail=only@example.org,ou=x,dc=example,dc=org\n"),
              std::string::npos)
        << e.out;
    EXPECT_NE(e.out.find("objectClass: inetOrgPerson\n"), std::string::npos);
    d.write("a.ldif", e.out);
    ASSERT_EQ(run_tool(d, abook + " import b.abk a.ldif").status, 0);
    std::string listed = run_tool(d, abook + " list a.abk --csv").out;
    EXPECT_EQ(run_tool(d, abook + " export a.abk --csv").out, listed);
    // A person must have a cn: a record without a name comes back named by its number.
    size_t nameless = listed.find("\n,,,,,,only@example.org");
    // Without this stop, a search that finds nothing would make the insert position npos + 1,
    // which wraps to 0, and the text would be put before the header.
    ASSERT_NE(nameless, std::string::npos);
    listed.insert(nameless + 1, "record 3");
    EXPECT_EQ(run_tool(d, abook + " list b.abk --csv").out, listed);
    // Only one output format can be chosen, so asking for both is a usage error.
    tool_result both = run_tool(d, abook + " export a.abk --csv --ldif");
    EXPECT_EQ(both.status, 2);
}

// Peak memory of an import, in KiB.
long import_peak_kib(const tool_dir &d, const std::string &source)
{
    // The process is started by hand and not through run_tool, because wait4 reports the resource
    // use of exactly the child it waits for, without a shell in between.
    pid_t pid = fork();
    if (pid == 0) {
        // The summary line of the import is discarded, so it does not mix with the output of the
        // test program.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::string book = d.file("m.abk");
        execl(ABOOK_BIN, ABOOK_BIN, "import", book.c_str(), source.c_str(), (char *)nullptr);
        // execl returns only when it fails. _exit then ends the child without flushing buffers
        // copied from the parent or running the rest of the tests a second time; the status 127
        // makes the check below fail.
        _exit(127);
    }
    int status = 0;
    struct rusage ru = {};
    wait4(pid, &status, 0, &ru);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << source;
    // Linux gives ru_maxrss in KiB, the unit the caller's limit is written in.
    return ru.ru_maxrss;
}

// The source is read as a stream: a hundred thousand rows need hardly more memory than ten.
TEST(AbookTool, ImportMemoryDoesNotGrowWithTheSource)
{
    tool_dir d;
    std::string small = "name,email,other\n", large = small;
    // Both sources have the same shape and share their first ten rows, so the two runs differ only
    // in the number of rows.
    for (int i = 0; i < 100000; i++) {
        std::string row = "Ada Person " + std::to_string(i) + ",p" + std::to_string(i) +
                          "@example.org,\"a note, quoted\"\n";
        if (i < 10)
            small += row;
        large += row;
    }
    d.write("small.csv", small);
    d.write("large.csv", large);
    // With a sanitizer the comparison is compiled out and these values go unused, hence the
    // attribute. The imports still run, since the size check at the end needs the large book.
    [[maybe_unused]] long base = import_peak_kib(d, d.file("small.csv"));
    [[maybe_unused]] long peak = import_peak_kib(d, d.file("large.csv"));
    // The whole source held in memory, as rows and records, would take well over 60 MiB. The
    // address checker keeps freed memory in quarantine and the thread checker its shadow of it:
    // under them the peak says nothing.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(peak - base, 16 * 1024) << base << " KiB for 10 rows, " << peak << " for 100,000";
#endif
    // Both imports write m.abk, and the second replaces the first. The size proves that all
    // 100,000 rows arrived, as an import that stopped early would also use little memory.
    EXPECT_EQ(test_util::read_file(d.file("m.abk")).size(), 128u + 100000u * 458u);
}

// A name that retitles and clears the terminal of whoever looks it up, an address made to read
// as another by backspaces: import warns and blanks them (or keeps them when asked), check
// warns about a book that holds them.
TEST(AbookTool, ControlBytesAreWarnedAboutAndBlanked)
{
    tool_dir d;
    test_util::write_file(
        d.file("p.csv"),
        "name,email\nAlice,a@example.org\n\"Eve\x1b]0;x\x07\",eve@evil.example\b\b\x7f\n");
    tool_result r = run_tool(d, abook + " import b.abk p.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    // The count is of texts, not bytes: one name and one address, although five control bytes were
    // replaced.
    EXPECT_EQ(r.out, "b.abk: 2 records, 2 texts with control bytes blanked\n");
    EXPECT_EQ(r.err, "abook: p.csv:3: warning: name holds control bytes; replaced by blanks\n"
                     "abook: p.csv:3: warning: email holds control bytes; replaced by blanks\n");
    r = run_tool(d, abook + " list --csv b.abk");
    // Each control byte becomes exactly one blank and the printable rest of the sequence stays.
    // The address ends in three blanks for two backspaces and a delete, and is quoted because of
    // them.
    EXPECT_EQ(r.out, "name,department,address,postal,phone,fax,email,other\n"
                     "Alice,,,,,,a@example.org,\n"
                     "\"Eve ]0;x \",,,,,,\"eve@evil.example   \",\n");
    r = run_tool(d, abook + " check b.abk");
    // Blanked texts are ordinary texts, so the check has nothing to say about this book.
    EXPECT_EQ(r.out, "b.abk: 2 records\n");

    r = run_tool(d, abook + " import k.abk --keep-control p.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "k.abk: 2 records, 2 texts with control bytes kept\n");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "abook: p.csv:3: warning: name holds control bytes; kept (--keep-control)\n");
    r = run_tool(d, abook + " check k.abk");
    // Control bytes are reported as warnings only: the book is well formed and the status stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "k.abk: 2 records\n"
                     "k.abk: record 2: warning: name holds control bytes (ph shows them as ?)\n"
                     "k.abk: record 2: warning: email holds control bytes (ph shows them as ?)\n");
}

TEST(AbookTool, CheckReportsPartialRecordsAndFullPlaces)
{
    tool_dir d;
    test_util::write_file(d.file("p.csv"), "name,other\n" + std::string(40, 'N') + ",x\nBob,y\n");
    ASSERT_EQ(run_tool(d, abook + " import b.abk p.csv").status, 0);
    tool_result r = run_tool(d, abook + " check b.abk");
    // A name of exactly 40 bytes is valid but has no zero byte after it, so a reader must stop at
    // the end of the place. The check mentions it without failing.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "b.abk: 2 records\n"
              "b.abk: record 1: name fills its 40-byte place without a terminating zero byte\n");

    std::string data = test_util::read_file(d.file("b.abk"));
    // With one byte missing, the second record has 457 of its 458 bytes. The first is untouched
    // and must still be counted and listed.
    test_util::write_file(d.file("cut.abk"), data.substr(0, data.size() - 1));
    r = run_tool(d, abook + " check cut.abk");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "cut.abk: 1 records\n"
              "cut.abk: record 1: name fills its 40-byte place without a terminating zero byte\n"
              "cut.abk: trailing partial record of 457 bytes (not a record; readers ignore it)\n");
    r = run_tool(d, abook + " list --csv cut.abk");
    EXPECT_EQ(r.out, "name,department,address,postal,phone,fax,email,other\n" +
                         std::string(40, 'N') + ",,,,,,,x\n");

    // A file that ends inside the header cannot hold a record, which is reported separately from a
    // partial record.
    test_util::write_file(d.file("short.abk"), data.substr(0, 100));
    r = run_tool(d, abook + " check short.abk");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "short.abk: 100 bytes, shorter than the 128-byte header: no records\n");
}

// The same seed must give the same bytes and another seed different ones, so a generated book can
// be recreated from its count and seed.
TEST(AbookTool, GenerateIsDeterministicAndAboutThreePercentSmith)
{
    tool_dir d;
    ASSERT_EQ(run_tool(d, abook + " generate 5000 a.abk --seed 42").status, 0);
    ASSERT_EQ(run_tool(d, abook + " generate 5000 b.abk --seed 42").status, 0);
    ASSERT_EQ(run_tool(d, abook + " generate 5000 c.abk --seed 43").status, 0);
    std::string a = test_util::read_file(d.file("a.abk"));
    ASSERT_EQ(a.size(), 128u + 5000u * 458u);
    EXPECT_EQ(a, test_util::read_file(d.file("b.abk")));
    EXPECT_NE(a, test_util::read_file(d.file("c.abk")));

    // The records a query for smith finds (name, email or other, case ignored), and that no
    // other field contains it, so that department=smith finds nothing.
    auto has_smith = [](std::string t) {
        // The text is passed by value and can be changed in place. The cast matters because
        // tolower is undefined for negative values, which bytes above 127 have where char is
        // signed.
        for (char &c : t)
            c = (char)tolower((unsigned char)c);
        return t.find("smith") != std::string::npos;
    };
    int matches = 0, elsewhere = 0;
    for (int i = 0; i < 5000; i++) {
        // Record i starts after the 128-byte header at i times 458; record 2, for example, is at
        // byte 1044.
        const unsigned char *rec = (const unsigned char *)a.data() + 128 + i * 458;
        // A record counts once even if the word is in several of these fields, just as a query
        // would return it once.
        if (has_smith(abook_text_of(rec, ABOOK_NAME)) ||
            has_smith(abook_text_of(rec, ABOOK_EMAIL)) ||
            has_smith(abook_text_of(rec, ABOOK_OTHER)))
            matches++;
        for (int f : {ABOOK_DEPARTMENT, ABOOK_ADDRESS, ABOOK_POSTAL, ABOOK_PHONE, ABOOK_FAX})
            elsewhere += has_smith(abook_text_of(rec, f));
        EXPECT_FALSE(abook_text_of(rec, ABOOK_NAME).empty());
    }
    // Three percent of 5000 is 150. The limits accept 101 to 199 matches, so a change in the
    // random choice may move the number a little without failing the test.
    EXPECT_GT(matches, 100);
    EXPECT_LT(matches, 200);
    EXPECT_EQ(elsewhere, 0);
}

} // namespace
