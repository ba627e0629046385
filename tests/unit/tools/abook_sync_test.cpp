// abook sync's settings, password file, shrink bound and UTF-8 check, and its command line as a
// user meets it; the sync itself runs against a real slapd in tests/e2e.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include "abook_sync.h"
#include "tool_run.h"

namespace {

// One text carries the forms the reader has to accept together: a comment line, an empty line,
// CRLF and LF line ends, blanks around the equals sign or none, blanks at either end of a line, a
// remark after a value, and a last line without a line end.
TEST(SyncConfig, KeyValueLinesSetTheSettings)
{
    sync_settings s;
    std::string error;
    // A failed read stops the test here, because the field checks below would then only report
    // settings that were never filled in.
    ASSERT_TRUE(sync_read_config(
        "# a comment\n\nuri = ldaps://ldap.example.org\r\n"
        "base=ou=people,dc=example,dc=org\nfilter = (&(objectClass=person)(mail=*))\n"
        "  map = other = title  \nmap = fax =\nstarttls = no\ntruncate = yes\n"
        "max-shrink = 35%\ntime-limit = 30\nscope = one  # below the base only\n"
        "book = /var/lib/corvane/people.abk",
        "sync.conf", s, error))
        << error;
    EXPECT_EQ(s.uri, "ldaps://ldap.example.org");
    // The line is split at its first equals sign only. In "base=ou=people,dc=example,dc=org"
    // everything after "base=" belongs to the value, so a DN needs no quoting.
    EXPECT_EQ(s.base, "ou=people,dc=example,dc=org");
    EXPECT_EQ(s.filter, "(&(objectClass=person)(mail=*))");
    // A map line is split twice: first into the key "map" and "other = title", then into the field
    // and its attribute, with the blanks around each part dropped.
    EXPECT_EQ(s.map[ABOOK_OTHER], "title");
    // An empty attribute is a valid setting and is kept as an empty string, which sync_check later
    // counts as a field mapped to nothing.
    EXPECT_EQ(s.map[ABOOK_FAX], "");
    EXPECT_EQ(s.map[ABOOK_NAME], "cn"); // untouched fields keep the LDIF import's attribute
    EXPECT_FALSE(s.starttls);
    EXPECT_TRUE(s.truncate);
    // The percent sign is optional decoration: "35%" is stored as the number 35.
    EXPECT_EQ(s.max_shrink, 35);
    EXPECT_EQ(s.time_limit, 30);
    EXPECT_EQ(s.scope, "one");
    EXPECT_EQ(s.book, "/var/lib/corvane/people.abk");
}

TEST(SyncConfig, BadLinesAreNamed)
{
    const struct {
        const char *text, *error;
    } cases[] = {
        {"uri = ldap://x\njust words\n", "sync.conf:2: not a \"key = value\" line"},
        {"colour = blue\n", "sync.conf:1: unknown setting 'colour'"},
        {"force = yes\n", "sync.conf:1: force is given on the command line (--force)"},
        {"quiet = yes\n", "sync.conf:1: quiet is given on the command line"},
        {"scope = deep\n", "sync.conf:1: scope is sub or one, not 'deep'"},
        {"starttls = maybe\n", "sync.conf:1: starttls takes yes or no, not 'maybe'"},
        {"max-shrink = 101%\n", "sync.conf:1: max-shrink is a percentage from 0 to 100"},
        {"max-shrink = -5\n", "sync.conf:1: max-shrink is a percentage"},
        {"time-limit = 0\n", "sync.conf:1: time-limit is a number of seconds"},
        {"time-limit = 10s\n", "sync.conf:1: time-limit is a number of seconds"},
        {"map = surname = sn\n", "sync.conf:1: map takes FIELD=ATTRIBUTE"},
        {"map = cn\n", "sync.conf:1: map takes FIELD=ATTRIBUTE"},
        {"map = name = common name\n", "sync.conf:1: map: 'common name' is not an attribute name"},
        {"map = name = *\n", "sync.conf:1: map: '*' is not an attribute name"},
    };
    for (const auto &c : cases) {
        // Settings and error are fresh for each case, so nothing set by an earlier text can
        // influence the next one.
        sync_settings s;
        std::string error;
        EXPECT_FALSE(sync_read_config(c.text, "sync.conf", s, error)) << c.text;
        // rfind with position 0 matches only at the start, so this is a prefix test. The table may
        // therefore stop early, as "max-shrink is a percentage" does for the value -5.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave: " << error;
    }
}

TEST(SyncConfig, SettingsThatCannotWorkTogetherAreRefused)
{
    const struct {
        const char *config, *error; // error empty: accepted
    } cases[] = {
        {"uri = ldap://h\nbase = dc=x\n", "no BOOK given"},
        {"book = b\nbase = dc=x\n", "no --uri given"},
        {"book = b\nuri = http://h\nbase = dc=x\n",
         "'http://h' is not one ldap:// or ldaps:// URI"},
        {"book = b\nuri = ldap://a ldap://b\nbase = dc=x\n", "is not one ldap:// or ldaps:// URI"},
        {"book = b\nuri = ldap://h\n", "no --base given"},
        {"book = b\nuri = LDAPS://h\nbase = dc=x\nstarttls = yes\n", "--starttls is for ldap://"},
        {"book = b\nuri = ldaps://h\nbase = dc=x\nbind-dn = cn=r\n",
         "--bind-dn needs --password-file"},
        {"book = b\nuri = ldaps://h\nbase = dc=x\npassword-file = p\n",
         "--password-file needs --bind-dn"},
        {"book = b\nuri = ldap://h\nbase = dc=x\nbind-dn = cn=r\npassword-file = p\n",
         "a simple bind over ldap:// would send the password unencrypted"},
        {"book = b\nuri = ldap://h\nbase = dc=x\nbind-dn = cn=r\npassword-file = p\nstarttls = "
         "yes\n",
         ""},
        {"book = b\nuri = ldap://h\nbase = dc=x\nbind-dn = cn=r\npassword-file = p\ninsecure = "
         "yes\n",
         ""},
        {"book = b\nuri = ldaps://h:636\nbase = dc=x\nbind-dn = cn=r\npassword-file = p\n", ""},
        {"book = b\nuri = ldap://h\nbase = dc=x\n", ""},
        {"book = b\nuri = ldap://h\nbase = dc=x\nmap = name=\nmap = department=\nmap = address=\n"
         "map = postal=\nmap = phone=\nmap = fax=\nmap = email=\nmap = other=\n",
         "every field is mapped to nothing"},
    };
    for (const auto &c : cases) {
        sync_settings s;
        std::string error;
        // The text itself must be readable, otherwise a refusal below could come from a bad line
        // instead of the combination under test.
        ASSERT_TRUE(sync_read_config(c.config, "sync.conf", s, error)) << error;
        bool ok = sync_check(s, error);
        if (!*c.error)
            EXPECT_TRUE(ok) << c.config << " gave: " << error;
        else {
            EXPECT_FALSE(ok) << c.config;
            // The expected text is searched for anywhere in the message, since some messages begin
            // with the offending value, such as the quoted URI.
            EXPECT_NE(error.find(c.error), std::string::npos) << c.config << " gave: " << error;
        }
    }
}

// The cases cover both what is read and who may read it. Only the first line counts, without its
// LF or CRLF, and blanks inside it are part of the password. Any permission bit for others leads
// to refusal, be it read (0644), write (0602) or execute (0601), while group read (0640) is
// accepted.
TEST(SyncPassword, FirstLineOfAFileOthersCannotOpen)
{
    tool_dir dir;
    const struct {
        const char *content;
        mode_t mode;
        const char *password; // null: refused
        const char *error;
    } cases[] = {
        {"s3cret\n", 0600, "s3cret", ""},
        {"s3cret", 0400, "s3cret", ""},
        {"s3cret\r\nsecond line\n", 0640, "s3cret", ""}, // root:corvane 0640 is the service's way
        {" spaced out \n", 0600, " spaced out ", ""},
        {"s3cret\n", 0644, nullptr, "is open to others (mode 0644); refusing it"},
        {"s3cret\n", 0602, nullptr, "is open to others (mode 0602)"},
        {"s3cret\n", 0601, nullptr, "is open to others (mode 0601)"},
        {"", 0600, nullptr, "is empty"},
        {"\nsecond line\n", 0600, nullptr, "is empty"},
    };
    for (const auto &c : cases) {
        std::string path = dir.file("pw");
        // The file is removed first because an earlier case leaves it with mode 0400, and a user
        // other than root could not open that for writing again.
        unlink(path.c_str());
        test_util::write_file(path, c.content);
        // The mode is set after writing, so that a read-only case can still be filled and the
        // umask has no say in the final bits.
        chmod(path.c_str(), c.mode);
        std::string password, error;
        bool ok = sync_read_password(path, password, error);
        // std::oct makes a failure show the mode as it is written in the table, not as a decimal
        // number.
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << c.mode << ", " << c.content);
        if (c.password) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(password, c.password);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // A refusal must not repeat what the file holds, neither the password nor a later
            // line, because messages end up on terminals and in logs.
            EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
            EXPECT_EQ(error.find("second"), std::string::npos) << error;
        }
    }
    std::string password, error;
    // A directory can be opened for reading like a file, so it needs a refusal of its own.
    EXPECT_FALSE(sync_read_password(dir.path(), password, error));
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(sync_read_password(dir.file("missing"), password, error));
    EXPECT_NE(error.find("cannot open the password file"), std::string::npos) << error;
    test_util::write_file(dir.file("long"), std::string(5000, 'x'));
    // Mode 0600 rules out the permission check as the cause, so the refusal can only come from the
    // 5000 bytes exceeding the limit of 4096.
    chmod(dir.file("long").c_str(), 0600);
    EXPECT_FALSE(sync_read_password(dir.file("long"), password, error));
    EXPECT_NE(error.find("more than 4096 bytes"), std::string::npos) << error;
}

// The bound is the percentage of old records that may disappear. From 100 to 80 at 20 loses
// exactly the bound and passes, while 79 loses 21 and is refused. From 3 to 2 loses a third, which
// is over 20. An empty old book or a growing one has nothing to lose, so even a bound of 0 lets it
// through.
TEST(SyncShrink, BoundIsAShareOfTheOldBook)
{
    const struct {
        // The counts are 64 bits wide, and the last case loses exactly 10 percent of a million
        // million records, so arithmetic in 32 bits would give a wrong answer there.
        uint64_t old_records, new_records;
        int bound;
        bool refused;
    } cases[] = {
        {0, 0, 20, false},
        {0, 10, 20, false},
        {100, 80, 20, false},
        {100, 79, 20, true},
        {100, 0, 20, true},
        {100, 0, 100, false},
        {100, 150, 0, false},
        {100, 99, 0, true},
        {3, 2, 20, true},
        {1, 1, 0, false},
        {1000000000000ull, 900000000000ull, 10, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sync_shrinks_too_much(c.old_records, c.new_records, c.bound), c.refused)
            << c.old_records << " -> " << c.new_records << " at " << c.bound << "%";
}

// A page reply whose control is missing or malformed ends the sync with an error; only a
// well-formed control with an empty cookie is the last page.
TEST(SyncPaging, OnlyAWellFormedControlGivesTheNextPage)
{
    LDAP *ld = nullptr;
    // ldap_initialize only creates the handle and opens no connection; the handle is needed for
    // decoding the controls below.
    ASSERT_EQ(ldap_initialize(&ld, "ldap://127.0.0.1:1"), LDAP_SUCCESS); // not connected
    // realSearchControlValue: SEQUENCE { size INTEGER, cookie OCTET STRING }
    char next_page[] = "\x30\x0b\x02\x01\x00\x04\x06page-2",
         last_page[] = "\x30\x05\x02\x01\x00\x04\x00";
    // The lengths are given by hand because the values contain zero bytes, where strlen would
    // stop. Here 13 is the two-byte SEQUENCE header plus its 11 bytes of content.
    LDAPControl next_ctl = {(char *)LDAP_CONTROL_PAGEDRESULTS, {13, next_page}, 0};
    LDAPControl last_ctl = {(char *)LDAP_CONTROL_PAGEDRESULTS, {7, last_page}, 0};
    LDAPControl *next = &next_ctl, *last = &last_ctl;
    // The first value is a complete SEQUENCE that holds only the cookie. The second announces 16
    // bytes of content but ends after two.
    char missing_number[] = "\x30\x03\x04\x01x", cut_short[] = "\x30\x10\x02\x01";
    LDAPControl bad1 = {(char *)LDAP_CONTROL_PAGEDRESULTS, {5, missing_number}, 0};
    LDAPControl bad2 = {(char *)LDAP_CONTROL_PAGEDRESULTS, {4, cut_short}, 0};
    LDAPControl other = {(char *)"1.2.3.4", {0, nullptr}, 0};
    const struct {
        const char *what;
        LDAPControl *control; // nullptr: no controls at all
        bool ok;
        std::string cookie, error;
    } cases[] = {
        {"next page", next, true, "page-2", ""},
        {"last page", last, true, "", ""},
        {"no controls", nullptr, false, "", "without its paged-results control"},
        {"another control only", &other, false, "", "without its paged-results control"},
        {"number missing", &bad1, false, "", "paged-results control of a page cannot be read"},
        {"cut short", &bad2, false, "", "paged-results control of a page cannot be read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // libldap takes controls as an array of pointers ended by a null. The case without
        // controls passes a null list instead of an empty one.
        LDAPControl *list[] = {c.control, nullptr};
        berval cookie = {0, nullptr};
        std::string error;
        EXPECT_EQ(sync_page_cookie(ld, c.control ? list : nullptr, cookie, error), c.ok);
        // The cookie is counted bytes and not a C string, so it is compared by length. A failed
        // call must leave it empty as well.
        EXPECT_EQ(std::string(cookie.bv_val ? cookie.bv_val : "", cookie.bv_len), c.cookie);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // The cookie's memory comes from the LDAP library and belongs to the caller, so it goes
        // back through ber_memfree and not free.
        ber_memfree(cookie.bv_val);
    }
    ldap_unbind_ext_s(ld, nullptr, nullptr);
}

// The cases sit on the edges of the encoding. F4 8F BF BF is U+10FFFF, the last code point, and F4
// 90 80 80 would be the one after it. The byte E9 alone announces a three-byte sequence that never
// follows, which is how Latin-1 text usually gives itself away.
TEST(SyncUtf8, WellFormedOnly)
{
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"Jos\xC3\xA9 M\xC3\xBCller", true},
        {"\xE2\x82\xAC 20", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"Jos\xE9", false},          // Latin-1
        {"\xC3", false},             // cut short
        {"\xE2\x82", false},         // cut short
        {"\xC0\xAF", false},         // overlong "/"
        {"\xE0\x80\xAF", false},     // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\x80", false},             // lone continuation byte
        {"\xC3\x28", false},         // not a continuation byte
    };
    // PrintToString escapes the bytes, so a failure message stays readable even when the text is
    // not valid UTF-8.
    for (const auto &c : cases)
        EXPECT_EQ(utf8_valid(c.text), c.valid) << testing::PrintToString(std::string(c.text));
}

// Status 2 stands for a command line or config that is wrong in itself, and status 1 for a file
// that cannot be opened, read or accepted. The order of checks matters: all of these must be
// settled before the tool tries to reach the server.
TEST(SyncCommandLine, UsageErrorsAndRefusalsBeforeAnyConnection)
{
    tool_dir dir;
    test_util::write_file(dir.file("open.pw"), "s3cret\n");
    chmod(dir.file("open.pw").c_str(), 0644);
    test_util::write_file(dir.file("force.conf"), "force = yes\n");
    const std::string abook = ABOOK_BIN;
    // Port 9 of loopback: nothing is contacted in any of these.
    const std::string to = " --uri ldaps://127.0.0.1:9 --base dc=x";
    const struct {
        std::string args;
        int status;
        const char *error;
    } cases[] = {
        {"sync b.abk", 2, "abook: sync: no --uri given"},
        {"sync" + to, 2, "abook: sync: no BOOK given"},
        {"sync a.abk b.abk" + to, 2, "abook: sync: sync takes one BOOK, not 2 arguments"},
        {"sync b.abk --password s3cret" + to, 2, "abook: sync: unknown option '--password'"},
        {"sync b.abk --password=s3cret" + to, 2, "abook: sync: unknown option '--password'"},
        {"sync b.abk --pass=s3cret" + to, 2, "abook: sync: unknown option '--pass'"},
        {"sync b.abk" + to + " --map", 2, "abook: sync: --map needs a value"},
        {"sync b.abk --map name" + to, 2, "abook: sync: --map takes FIELD=ATTRIBUTE"},
        {"sync b.abk --max-shrink lots" + to, 2, "abook: sync: --max-shrink is a percentage"},
        {"sync b.abk --config force.conf" + to, 2,
         "abook: sync: force.conf:1: force is given on the command line"},
        {"sync b.abk --config missing.conf" + to, 1, "abook: sync: cannot open missing.conf"},
        {"sync b.abk --ca-file missing.pem" + to, 1,
         "abook: sync: cannot read the CA file missing.pem"},
        {"sync b.abk --bind-dn cn=r --password-file open.pw" + to, 1,
         "abook: sync: the password file open.pw is open to others (mode 0644)"},
    };
    for (const auto &c : cases) {
        // The tool runs in the temporary directory, so relative names such as force.conf and b.abk
        // refer to files there.
        tool_result r = run_tool(dir, "'" + abook + "' " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << c.args << " gave: " << r.err;
        // Several cases put the password on the command line or in a file. An unknown option is
        // therefore reported by its name only, with "=s3cret" left off.
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
        // A refused run must not leave a book behind, not even an empty one.
        EXPECT_FALSE(access(dir.file("b.abk").c_str(), F_OK) == 0) << c.args;
    }
}

} // namespace
