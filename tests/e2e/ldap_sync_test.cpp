// `abook sync` against a real OpenLDAP server that this test configures and starts on loopback
// (an mdb database, a size limit of 500, a referral, StartTLS and ldaps with a CA made here), then
// a host serving the synced book. One process, so that slapd starts once; without slapd it
// exits 77.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

const char SLAPD[] = "/usr/sbin/slapd";
const char SUFFIX[] = "dc=example,dc=org";
const char PEOPLE[] = "ou=people,dc=example,dc=org";
const char READER[] = "cn=reader,dc=example,dc=org";
const char LIMITED[] = "cn=limited,dc=example,dc=org"; // may see 1,000 entries, paged or not
const char READER_PASSWORD[] = "correct horse battery";
// Several expected numbers below are worked out from this count and written as literals: the
// filter (uid=p1*) matches p1, p10-p19, p100-p199 and p1000-p1999, which is 1 + 10 + 100 + 1000 =
// 1111 people, and 2500 - 1111 = 1389 are left out. A new count needs those literals worked out
// again.
const int PEOPLE_COUNT = 2500;

// What a finished command left behind. A status of -1 means that the shell did not exit normally
// or could not be started, so it can't be mistaken for an exit code.
struct run_result {
    int status = -1;
    std::string out, err;
};

// Makes one shell word of any text. A single quote can't be escaped inside single quotes, so the
// quoting is closed, an escaped quote is put in and the quoting is opened again: it's becomes
// 'it'\''s'.
std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command line inside dir and captures what it prints. The parentheses let the
// redirections cover a whole pipeline, while a redirection inside the command still wins for its
// own output. Standard input is /dev/null, so a program that asks for something reads end of file
// instead of hanging the test. The command is not quoted here; callers quote the parts that need
// it.
run_result run(const std::string &dir, const std::string &command)
{
    std::string line = "cd " + quote(dir) + " && ( " + command + " ) >.out 2>.err </dev/null";
    int st = system(line.c_str());
    run_result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // The two capture files are reused by the next run in the same directory, so their text is
    // copied into the result now. Their names start with a dot, which keeps them out of a plain ls
    // in the tests.
    r.out = test_util::read_file(dir + "/.out");
    r.err = test_util::read_file(dir + "/.err");
    return r;
}

bool have_program(const std::string &name)
{
    // The name goes into the shell line unquoted, so it has to be a plain program name, as the
    // fixed ones in main are.
    return system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The program's path already quoted for the shell, so that callers can paste it at the start of a
// command line.
std::string abook()
{
    return quote(bin_dir() + "/abook");
}

// The people: every mapped attribute, a multi-line description, a postal address with "$", two
// values of mail (the first is taken), and a surname that a query can find.
std::string people_ldif()
{
    std::string s;
    // ldapadd adds entries in file order and a parent must exist before its children, so the
    // suffix comes first, then the units, then what lies in them. The empty line that ends each
    // entry is the LDIF separator.
    s += std::string("dn: ") + SUFFIX +
         "\nobjectClass: dcObject\nobjectClass: organization\no: Example\ndc: example\n\n";
    s += std::string("dn: ") + PEOPLE + "\nobjectClass: organizationalUnit\nou: people\n\n";
    s += std::string("dn: ou=long,") + SUFFIX + "\nobjectClass: organizationalUnit\nou: long\n\n";
    s += std::string("dn: ") + READER +
         "\nobjectClass: person\ncn: reader\nsn: reader\nuserPassword: " + READER_PASSWORD + "\n\n";
    s += std::string("dn: ") + LIMITED +
         "\nobjectClass: person\ncn: limited\nsn: limited\nuserPassword: " + READER_PASSWORD +
         "\n\n";
    for (int i = 0; i < PEOPLE_COUNT; i++) {
        std::string n = std::to_string(i);
        // The numbers 7, 107, ... 2407 get the other surname: 25 of 2500, which the query to the
        // host counts.
        std::string family = i % 100 == 7 ? "Smithson" : "Person";
        // The number is not padded with zeros, so text order differs from number order: "Ada
        // Person 10" sorts before "Ada Person 2". The title is outside the default mapping and
        // serves the tests that use --map.
        s += "dn: uid=p" + n + "," + PEOPLE + "\nobjectClass: inetOrgPerson\nuid: p" + n +
             "\ncn: Ada " + family + " " + n + "\nsn: " + family + "\nou: Dept " +
             std::to_string(i % 7) + "\nstreet: " + n + " Main Street\npostalAddress: Room " + n +
             "$Springfield\ntelephoneNumber: +1 555 " + n + "\nfacsimileTelephoneNumber: +1 556 " +
             n + "\nmail: p" + n + "@example.org\nmail: other" + n + "@example.org\ntitle: Title " +
             n + "\n";
        // Person 0 alone has a description. A line break can't stand in a plain LDIF value, hence
        // the double colon and base64.
        if (i == 0)
            s += "description:: " + std::string("Rm9yIHRlc3RzCm9uIHR3byBsaW5lcw==") +
                 "\n"; // "For tests\non two lines"
        s += "\n";
    }
    // A name of 60 bytes, over the 40 that a record holds. It lies in a unit of its own, outside
    // ou=people, so that syncs of the people don't run into it.
    s += std::string("dn: uid=long,ou=long,") + SUFFIX +
         "\nobjectClass: inetOrgPerson\nuid: long\nsn: Long\ncn: " + std::string(60, 'L') + "\n\n";
    // ESC, BEL, backspace and DEL in three attributes (base64 in LDIF).
    s += std::string("dn: ou=odd,") + SUFFIX + "\nobjectClass: organizationalUnit\nou: odd\n\n";
    s += std::string("dn: uid=eve,ou=odd,") + SUFFIX +
         "\nobjectClass: inetOrgPerson\nuid: eve\nsn: Control\n"
         "cn:: RXZlIBtbMkpDb250cm9s\nmail:: ZXZlB0BleGFtcGxlLm9yZw==\ndescription:: "
         "YmFjawhzcGFjZSBhbmQgfw==\n\n";
    return s;
}

// slapd with its configuration, database, certificates and people under one directory.
struct directory_server {
    // Members are destroyed after the destructor body has run, so slapd has been stopped before
    // this directory object goes.
    temp_dir dir;
    int port = 0, tls_port = 0;
    // Stays -1 until start() forks, which tells the destructor that there is no process to stop.
    pid_t pid = -1;

    std::string uri() const { return "ldap://127.0.0.1:" + std::to_string(port); }
    std::string ldaps_uri() const { return "ldaps://127.0.0.1:" + std::to_string(tls_port); }
    std::string file(const std::string &name) const { return dir.file(name); }

    // Makes a CA, a second CA that signs nothing, and a server certificate signed by the first.
    // The commands run in order, as the last one needs the CA's key and certificate and the
    // server's request. At the first failure, why gets the command and its error text.
    bool make_certificates(std::string &why)
    {
        dir.write("server.ext",
                  "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
        // With -nodes the private keys are written without a passphrase, so slapd can load them
        // unattended.
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        for (const std::string &cmd : {
                 "openssl req -x509 " + key +
                     " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Sync Test CA'",
                 "openssl req -x509 " + key +
                     " -keyout other-ca.key -out other-ca.pem -days 2 -subj '/CN=Other CA'",
                 "openssl req " + key + " -keyout server.key -out server.csr -subj '/CN=localhost'",
                 std::string(
                     "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                     "-out server.pem -days 2 -extfile server.ext"),
             }) {
            run_result r = run(dir.path(), cmd);
            if (r.status != 0) {
                why = cmd + ": " + r.err;
                return false;
            }
        }
        return true;
    }

    // Brings the server up in a fixed order: certificates, database directory, configuration,
    // process, then entries loaded over LDAP. On false, why says what failed; slapd may already be
    // running then, and destroying the object stops it.
    bool start(std::string &why)
    {
        if (!make_certificates(why))
            return false;
        // slapd does not create its database directory, so it must exist before the start.
        mkdir(file("db").c_str(), 0700);
        // The size limit cuts a plain search at 500, as directories commonly do; a paged search
        // gets every entry.
        dir.write("slapd.conf",
                  "include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
                  "include /etc/ldap/schema/inetorgperson.schema\nmodulepath "
                  "/usr/lib/ldap\nmoduleload back_mdb\n"
                  "pidfile " +
                      file("slapd.pid") + "\nargsfile " + file("slapd.args") +
                      "\n"
                      "TLSCACertificateFile " +
                      file("ca.pem") + "\nTLSCertificateFile " + file("server.pem") +
                      "\nTLSCertificateKeyFile " + file("server.key") +
                      "\n"
                      "sizelimit size.soft=500 size.hard=500 size.prtotal=unlimited\n"
                      "database mdb\nsuffix \"" +
                      SUFFIX + "\"\nrootdn \"cn=admin," + SUFFIX +
                      "\"\nrootpw admin\n"
                      "directory " +
                      file("db") +
                      "\nmaxsize 104857600\n"
                      "limits dn.exact=\"" +
                      LIMITED +
                      "\" size.soft=500 size.hard=500 size.prtotal=1000\n"
                      "access to attrs=userPassword by anonymous auth by * none\naccess to * by * "
                      "read\n");
        port = free_port();
        tls_port = free_port();
        // Nothing binds the first port before the second is asked for, so both calls may give the
        // same number, and two listeners can't share it.
        while (tls_port == port)
            tls_port = free_port();
        // The -h option of slapd takes one argument with the listener URLs separated by blanks:
        // plain LDAP, which also serves StartTLS, and ldaps.
        std::string urls = uri() + "/ " + ldaps_uri() + "/";
        pid = fork();
        if (pid == 0) {
            // Both output streams go to a log file. It is quoted when slapd doesn't come up, and
            // one test searches it for the attributes that abook asked for.
            int log = open(file("slapd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, 1);
            dup2(log, 2);
            std::string conf = file("slapd.conf");
            // The -d option keeps slapd in the foreground, so pid stays the process to signal and
            // wait for, and its "stats" level logs each search with the attributes requested.
            execl(SLAPD, SLAPD, "-f", conf.c_str(), "-h", urls.c_str(), "-d", "stats",
                  (char *)nullptr);
            // Reached only when execl fails. _exit ends the child without running the parent's
            // exit handlers or flushing its copied output buffers; the parent notices because the
            // ports never open.
            _exit(127);
        }
        // Both listeners are awaited, since the tests use either one.
        bool up = wait_port(port, true, 20000) && wait_port(tls_port, true, 20000);
        if (!up) {
            why = "slapd did not listen: " + test_util::read_file(file("slapd.log"));
            return false;
        }
        // The people are loaded through the running server, with the root DN and password from the
        // configuration above.
        dir.write("people.ldif", people_ldif());
        run_result r = run(dir.path(), "ldapadd -x -H " + uri() + " -D cn=admin," + SUFFIX +
                                           " -w admin -f people.ldif");
        if (r.status != 0) {
            why = "ldapadd: " + r.err;
            return false;
        }
        // A part of the tree held by another server: a search over it is referred there.
        dir.write("referral.ldif",
                  std::string("dn: ou=elsewhere,") + SUFFIX +
                      "\nobjectClass: referral\nobjectClass: extensibleObject\nou: elsewhere\n"
                      "ref: ldap://ldap.invalid/ou=elsewhere," +
                      SUFFIX + "\n");
        // With -M the server treats the referral object as an ordinary entry to store instead of
        // acting on it. It lies directly under the suffix, so a search from the suffix meets it
        // and one from ou=people does not.
        r = run(dir.path(), "ldapadd -M -x -H " + uri() + " -D cn=admin," + SUFFIX +
                                " -w admin -f referral.ldif");
        if (r.status != 0) {
            why = "ldapadd of the referral: " + r.err;
            return false;
        }
        return true;
    }

    // Asks slapd to end, waits up to 200 times 50 ms, which is 10 seconds, and then kills it.
    ~directory_server()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st;
            for (int i = 0; i < 200 && waitpid(pid, &st, WNOHANG) == 0; i++)
                usleep(50000);
            // Zero means that the child is still running. If the loop has already reaped it, this
            // call returns -1, so no signal goes to a process number that may have been given to
            // another process.
            if (waitpid(pid, &st, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
            }
        }
    }
};

// Set in main before the tests run and deleted after them. All tests share it, and what a test
// adds stays in the directory, so entries are added outside ou=people, whose count the other tests
// rely on.
directory_server *server = nullptr;

// A final line break adds no empty last element: "a\nb\n" gives two lines. This lets the tests
// compare the size with the number of rows plus the header.
std::vector<std::string> split_lines(const std::string &s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// googletest builds a new fixture object for each test, so each one gets its own work directory
// and starts without a book, while the directory server is shared.
class LdapSync : public ::testing::Test {
  protected:
    temp_dir work;
    std::string book() const { return work.file("people.abk"); }
    // abook sync of the people with the given extra options.
    run_result sync(const std::string &options, const std::string &base = PEOPLE)
    {
        // The base is quoted but the options are pasted as they are, so a filter in them has to
        // bring its own quotes. Without --bind-dn no account is named.
        return run(work.path(), abook() + " sync people.abk --uri " + server->uri() + " --base " +
                                    quote(base) + " " + options);
    }
    // The book as CSV, with the column names in the first line; tests that look at records skip
    // that line. The exit status is dropped, so a failed listing shows up as missing rows.
    std::string csv() { return run(work.path(), abook() + " list people.abk --csv").out; }
    void password_file(const std::string &name, const std::string &text, mode_t mode)
    {
        work.write(name, text);
        // The mode is set after writing, so that the umask has no say in it.
        chmod(work.file(name).c_str(), mode);
    }
};

TEST_F(LdapSync, PagedSearchBringsEveryEntryPastTheSizeLimit)
{
    // The server's limit is real: a plain search stops at 500.
    run_result plain = run(work.path(), "ldapsearch -x -LLL -H " + server->uri() + " -b " + PEOPLE +
                                            " '(objectClass=person)' dn");
    // ldapsearch exits with the LDAP result code, and 4 is sizeLimitExceeded.
    EXPECT_EQ(plain.status, 4) << plain.err;
    // With -LLL and no attribute but the dn, an entry prints as two lines, the dn and an empty
    // one, so 1000 line breaks mean 500 entries.
    EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n') / 2, 500);

    run_result r = sync("");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("2500 entries read, 2500 records written"), std::string::npos) << r.out;
    struct stat st;
    ASSERT_EQ(stat(book().c_str(), &st), 0);
    // The size is exact: 128 + 458 * 2500 = 1,145,128 bytes, so a missing or doubled record would
    // show.
    EXPECT_EQ(st.st_size, 128 + 458 * PEOPLE_COUNT);
    // Only the mapped attributes were asked for (the server logs each search).
    EXPECT_NE(
        test_util::read_file(server->file("slapd.log"))
            .find(" SRCH attr=cn ou street postalAddress telephoneNumber facsimileTelephoneNumber "
                  "description mail\n"),
        std::string::npos);
    // The records come by name, so a PH reply lists people in order.
    std::vector<std::string> rows = split_lines(csv());
    ASSERT_EQ(rows.size(), (size_t)PEOPLE_COUNT + 1);
    // Whole rows are compared, which agrees with the order of names: where one name begins
    // another, the comma after the shorter one sorts before a digit, so "Ada Person 1," comes
    // before "Ada Person 10,".
    EXPECT_TRUE(std::is_sorted(rows.begin() + 1, rows.end()));
}

TEST_F(LdapSync, DefaultMappingIsTheLdifImports)
{
    ASSERT_EQ(sync("").status, 0);
    std::vector<std::string> synced = split_lines(csv());
    // The same people exported as LDIF and imported give the same records.
    run_result exported = run(
        work.path(), "ldapsearch -x -LLL -o ldif-wrap=no -E pr=500/noprompt -H " + server->uri() +
                         " -b " + PEOPLE + " '(objectClass=person)' > people.ldif");
    // The export has to page as well (pr=500), or it would stop at the size limit with status 4.
    // Line folding is off, so each value stays on one line of the file.
    ASSERT_EQ(exported.status, 0) << exported.err;
    run_result imported = run(work.path(), abook() + " import imported.abk people.ldif");
    ASSERT_EQ(imported.status, 0) << imported.err;
    std::vector<std::string> from_ldif =
        split_lines(run(work.path(), abook() + " list imported.abk --csv").out);
    // The synced rows already come by name, so just the imported ones are sorted; the header stays
    // in front.
    std::sort(from_ldif.begin() + 1, from_ldif.end());
    EXPECT_EQ(synced, from_ldif);
    // One person in full: first mail value, "$" and line breaks joined.
    EXPECT_NE(
        std::find(synced.begin(), synced.end(),
                  "Ada Person 0,Dept 0,0 Main Street,\"Room 0, Springfield\",+1 555 0,+1 556 0,"
                  "p0@example.org,\"For tests, on two lines\""),
        synced.end())
        << csv().substr(0, 2000);
}

TEST_F(LdapSync, MapOverridesFromTheCommandLineAndTheConfigFile)
{
    // The first "=" ends the key and the rest is the value, so "map = other = title" maps the
    // field other to title. An empty attribute, as for department, leaves the field blank.
    work.write("sync.conf", "# the people\nuri = " + server->uri() + "\nbase = " + PEOPLE +
                                "\nbook = people.abk\nmap = other = title\nmap = department =\n");
    run_result r = run(work.path(), abook() + " sync --config sync.conf --map email=uid --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ""); // --quiet
    std::vector<std::string> rows = split_lines(csv());
    // Both sources of mappings show in one row: department is empty and other holds the title,
    // from the file, while email holds the uid p1, from the command line. Unmentioned fields keep
    // their default attribute.
    EXPECT_NE(
        std::find(
            rows.begin(), rows.end(),
            "Ada Person 1,,1 Main Street,\"Room 1, Springfield\",+1 555 1,+1 556 1,p1,Title 1"),
        rows.end());
    // A bad line is named with its file and line.
    work.write("bad.conf", "uri = " + server->uri() + "\nscope = deep\n");
    r = run(work.path(), abook() + " sync people.abk --config bad.conf");
    // Status 2 is for a bad configuration, where a sync that fails at run time gives 1. This file
    // has no base either, so the message check below is what ties the failure to its second line.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("bad.conf:2: scope is sub or one"), std::string::npos) << r.err;
}

TEST_F(LdapSync, TlsIsVerifiedAgainstTheCaFile)
{
    // The file ends with a line break that is not part of the password, so a successful bind also
    // shows that it is stripped.
    password_file("pw", std::string(READER_PASSWORD) + "\n", 0600);
    std::string bind = " --bind-dn " + quote(READER) + " --password-file pw --ca-file " +
                       quote(server->file("ca.pem"));
    run_result r = sync("--starttls" + bind);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Without a book the next sync has to write one, instead of finding the old one unchanged.
    unlink(book().c_str());
    r = run(work.path(),
            abook() + " sync people.abk --uri " + server->ldaps_uri() + " --base " + PEOPLE + bind);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // --insecure takes a certificate no CA here signed, and says so.
    unlink(book().c_str());
    // The CA file given here did not sign the server's certificate. The same CA without --insecure
    // is among the failures of the next test, so it is the option that lets this one through.
    r = run(work.path(), abook() + " sync people.abk --insecure --uri " + server->ldaps_uri() +
                             " --base " + PEOPLE + " --ca-file " +
                             quote(server->file("other-ca.pem")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: --insecure: the server's certificate is not checked"),
              std::string::npos)
        << r.err;
}

// Every failure leaves the served book as it was, byte for byte, with no temporary file beside
// it, says what failed on one line, and never shows the password.
TEST_F(LdapSync, FailuresLeaveTheBookUntouched)
{
    ASSERT_EQ(sync("").status, 0);
    // All failures are compared with this copy, so the cases run against a full book of 2500
    // records.
    const std::string before = test_util::read_file(book());
    password_file("pw", std::string(READER_PASSWORD) + "\n", 0600);
    password_file("wrong", "not the password\n", 0600);
    // The password in this file is right; it is refused for its mode alone.
    password_file("open", std::string(READER_PASSWORD) + "\n", 0644);
    const std::string ca = " --ca-file " + quote(server->file("ca.pem"));
    const std::string other_ca = " --ca-file " + quote(server->file("other-ca.pem"));
    const std::string reader = " --bind-dn " + quote(READER);
    // A server that takes the connection and never answers.
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0 for the kernel to choose, and getsockname below reads back which one
    // it took.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    ASSERT_EQ(bind(silent, (sockaddr *)&a, sizeof a), 0);
    // The socket listens but nothing accepts. The kernel completes connections into the queue by
    // itself, so a client connects and then waits for an answer until its time limit.
    ASSERT_EQ(listen(silent, 8), 0);
    ASSERT_EQ(getsockname(silent, (sockaddr *)&a, &alen), 0);
    const std::string silent_at = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // One command that must fail: what labels it in the test output, the next three make up the
    // command line, and message is a piece of the expected error text.
    struct failure {
        const char *what;
        std::string uri, base, options, message;
    } cases[] = {
        {"wrong password", server->uri(), PEOPLE,
         "--starttls" + ca + reader + " --password-file wrong", "Invalid credentials"},
        {"size limit of the account", server->uri(), PEOPLE,
         "--starttls" + ca + " --bind-dn " + quote(LIMITED) + " --password-file pw",
         "Size limit exceeded; the server caps how many entries this account may page through "
         "(OpenLDAP: add \"limits dn.exact=\"cn=limited,dc=example,dc=org\" "
         "size.prtotal=unlimited\" to the database, see abook(1))"},
        {"password file open to others", server->uri(), PEOPLE,
         "--starttls" + ca + reader + " --password-file open", "open to others (mode 0644)"},
        {"unreachable server", "ldap://127.0.0.1:" + std::to_string(free_port()), PEOPLE, "",
         "cannot reach"},
        {"server that never answers", "ldap://" + silent_at, PEOPLE, "--time-limit 1", "Timed out"},
        {"ldaps server that never answers", "ldaps://" + silent_at, PEOPLE, "--time-limit 1",
         "no answer from ldaps://" + silent_at + " within the time limit of 1 s"},
        {"bad base DN", server->uri(), "ou=nobody," + std::string(SUFFIX), "", "No such object"},
        {"filter that matches nothing", server->uri(), PEOPLE, "--filter '(uid=nobody)'",
         "found no entries"},
        {"ldaps, certificate of another CA", server->ldaps_uri(), PEOPLE, other_ca, "cannot reach"},
        {"StartTLS, certificate of another CA", server->uri(), PEOPLE, "--starttls" + other_ca,
         "StartTLS"},
        {"referral met in the search", server->uri(), SUFFIX, "", "referrals are not followed"},
        {"base held by another server", server->uri(), "ou=elsewhere," + std::string(SUFFIX), "",
         "referred to ldap://ldap.invalid/"},
        {"overlong value", server->uri(), "ou=long," + std::string(SUFFIX), "",
         "entry uid=long,ou=long,dc=example,dc=org: name is 60 bytes"},
        {"shrinking by more than 20%", server->uri(), PEOPLE, "--filter '(uid=p1*)'",
         "1111 records, 55% fewer than the 2500"},
        {"shrinking by more than the bound given", server->uri(), PEOPLE,
         "--max-shrink 50% --filter '(uid=p1*)'", "--max-shrink 50%"},
    };
    // Two of the cases rest on arithmetic. The limited account may page through 1000 entries in
    // total, so its search for 2500 is cut off. The filter (uid=p1*) leaves 1111 of 2500 records,
    // 1389 or 55.56% fewer, which is printed as 55% and exceeds both 20% and the given 50%.
    for (const failure &c : cases) {
        SCOPED_TRACE(c.what);
        run_result r = run(work.path(), abook() + " sync people.abk --uri " + c.uri + " --base " +
                                            quote(c.base) + " " + c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // rfind with position 0 looks at the start of the text only, so this is a test for the
        // prefix.
        EXPECT_EQ(r.err.rfind("abook: sync: ", 0), 0u) << r.err;
        // One word of the right password is enough to catch a message that repeats just part of
        // it.
        EXPECT_EQ(r.err.find("horse"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not the password"), std::string::npos) << r.err;
        // Compared inside EXPECT_TRUE so that a mismatch does not print two binary books of over a
        // megabyte each.
        EXPECT_TRUE(test_util::read_file(book()) == before);
        // The -A option also lists hidden files, so run's own two have to be filtered out. grep -c
        // exits with 1 when it counts none, which is why the printed 0 is checked and not the
        // status.
        EXPECT_EQ(run(work.path(), "ls -A | grep -v '^\\.\\(out\\|err\\)$' | grep -c tmp").out,
                  "0\n");
    }
    // The socket stays open through the loop; closed earlier, connections to it would be refused
    // instead of timing out.
    close(silent);
}

TEST_F(LdapSync, ShrinkPastTheBoundNeedsForceOrALargerBound)
{
    ASSERT_EQ(sync("").status, 0);
    // The loss is 55.56%, within a bound of 60. The percent sign may be left out here.
    run_result r = sync("--max-shrink 60 --filter '(uid=p1*)'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1111 records written"), std::string::npos) << r.out;
    // Brings the book back to 2500 records, so that the next sync shrinks it again.
    ASSERT_EQ(sync("--force").status, 0); // growing is never refused
    r = sync("--force --filter '(uid=p1*)'");
    EXPECT_EQ(r.status, 0) << r.err;
    // 1111 records and the header.
    EXPECT_EQ(split_lines(csv()).size(), 1112u);
}

TEST_F(LdapSync, TruncateCutsAnOverlongValue)
{
    run_result r = sync("--truncate", "ou=long," + std::string(SUFFIX));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 entry read, 1 record written, 1 text cut to fit"), std::string::npos)
        << r.out;
    // The whole error output is compared, so a second warning would fail the test.
    EXPECT_EQ(r.err, "abook: sync: entry uid=long,ou=long,dc=example,dc=org: warning: name cut "
                     "to its 40-byte place (was 60 bytes)\n");
    // The name keeps its first 40 bytes, and seven commas stand for the seven other columns, all
    // empty. at() throws if the row is missing, which googletest reports as a failure.
    EXPECT_EQ(split_lines(csv()).at(1), std::string(40, 'L') + ",,,,,,,");
}

TEST_F(LdapSync, ControlBytesAreBlankedAndWarnedAboutAsImportDoes)
{
    const std::string base = "ou=odd," + std::string(SUFFIX);
    const std::string dn = "uid=eve," + base;
    run_result r = sync("", base);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *field : {"name", "email", "other"})
        EXPECT_NE(r.err.find("abook: sync: entry " + dn + ": warning: " + field +
                             " holds control bytes; replaced by blanks\n"),
                  std::string::npos)
            << r.err;
    EXPECT_NE(r.out.find("3 texts with control bytes blanked"), std::string::npos) << r.out;
    // Each control byte becomes one blank and the text keeps its length: the ESC after "Eve "
    // leaves two blanks, and the printable "[2J" behind it stays.
    EXPECT_EQ(split_lines(csv()).at(1),
              "Eve  [2JControl,,,,,,eve @example.org,\"back space and  \"");

    // This sync goes into the same book, whose blanked record is now replaced by one with the
    // original bytes.
    r = sync("--keep-control", base);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("name holds control bytes; kept (--keep-control)"), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("3 texts with control bytes kept"), std::string::npos) << r.out;
    EXPECT_NE(csv().find("Eve \x1b[2JControl"), std::string::npos);
}

TEST_F(LdapSync, DryRunSaysWhatWouldChangeAndWritesNothing)
{
    ASSERT_EQ(sync("").status, 0);
    struct stat before, after;
    ASSERT_EQ(stat(book().c_str(), &before), 0);
    run_result r = sync("--dry-run --filter '(uid=p1*)'");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = split_lines(r.out);
    // One line for each of the 1389 people that the filter leaves out, such as p2, and two closing
    // lines.
    ASSERT_EQ(lines.size(), 1389u + 2) << r.out.substr(0, 500);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "- Ada Person 2 <p2@example.org>"),
              lines.end());
    EXPECT_EQ(lines[1389], "people.abk: would add 0, remove 1389 and change 0, making 1111 "
                           "records of 2500; nothing written (--dry-run)");
    // A shrink past the bound is only announced here: the dry run still exits with 0, where a real
    // one fails.
    EXPECT_EQ(lines[1390].rfind("people.abk: a real run would refuse to shrink", 0), 0u);
    r = sync("--dry-run --map other=title --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    // --quiet drops the line per person but keeps the summary. All 2500 change: person 0 had a
    // description in other, the rest had nothing, and now each has a title.
    EXPECT_EQ(r.out, "people.abk: would add 0, remove 0 and change 2500, making 2500 records of "
                     "2500; nothing written (--dry-run)\n");
    r = sync("--dry-run --map other=title");
    EXPECT_NE(r.out.find("~ Ada Person 0 <p0@example.org> (other)\n"), std::string::npos);
    ASSERT_EQ(stat(book().c_str(), &after), 0);
    // A new file moved into place would have another inode, and writing into the old one would
    // change its time, so the two checks cover both ways of touching the book.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(run(work.path(), "ls").out, "people.abk\n"); // no temporary file
}

// A book exported as LDIF is taken by a real server, and synced back it is the same book.
TEST_F(LdapSync, ExportedLdifLoadsIntoTheServerAndSyncsBack)
{
    // Values that LDIF or DN syntax treats specially: non-ASCII letters, a comma inside a name, a
    // leading or trailing blank, and a leading "#", ":" or "<".
    work.write("odd.csv",
               "name,department,address,email,other\n"
               "\"Jos\xc3\xa9 M\xc3\xbcller, Jr.\",R&D,\" leading blank\",jm@example.org,"
               "\"a + b = c; <d>\"\n"
               "#hash,:colon,<angle,h@example.org,trailing \n");
    ASSERT_EQ(run(work.path(), abook() + " import odd.abk odd.csv").status, 0);
    ASSERT_EQ(run(work.path(), abook() + " generate 40 generated.abk").status, 0);
    const std::string base = "ou=exported," + std::string(SUFFIX);
    // The unit comes first in the file, since the exported people are added beneath it; both books
    // are then appended with >>.
    work.write("exported.ldif",
               "dn: " + base + "\nobjectClass: organizationalUnit\nou: exported\n\n");
    for (const char *b : {"odd.abk", "generated.abk"}) {
        run_result e = run(work.path(), abook() + " export " + b + " --ldif --base " + quote(base) +
                                            " >>exported.ldif");
        ASSERT_EQ(e.status, 0) << e.err;
    }
    run_result added = run(work.path(), "ldapadd -x -H " + server->uri() + " -D cn=admin," +
                                            SUFFIX + " -w admin -f exported.ldif");
    ASSERT_EQ(added.status, 0) << added.err;
    run_result r = sync("", base);
    ASSERT_EQ(r.status, 0) << r.err;
    // Two people from odd.csv and 40 generated ones.
    EXPECT_NE(r.out.find("42 entries read, 42 records written"), std::string::npos) << r.out;
    std::vector<std::string> synced = split_lines(csv()), original;
    for (const char *b : {"odd.abk", "generated.abk"}) {
        std::vector<std::string> rows =
            split_lines(run(work.path(), abook() + " list " + b + " --csv").out);
        // The header of each listing is left out, so original holds records alone and can be
        // sorted from its first element, unlike synced.
        original.insert(original.end(), rows.begin() + 1, rows.end());
    }
    std::sort(original.begin(), original.end());
    std::sort(synced.begin() + 1, synced.end());
    EXPECT_EQ(std::vector<std::string>(synced.begin() + 1, synced.end()), original);
    // import reads the export back as well.
    ASSERT_EQ(run(work.path(), abook() + " import back.abk exported.ldif").status, 0);
    // The order of the records may differ between the two books, so the lengths of the listings
    // are compared, not their text.
    EXPECT_EQ(run(work.path(), abook() + " list back.abk --csv").out.size(),
              run(work.path(), abook() + " list people.abk --csv").out.size());
}

TEST_F(LdapSync, AnUnchangedDirectoryLeavesTheFileAsItIs)
{
    ASSERT_EQ(sync("").status, 0);
    struct stat first, second;
    ASSERT_EQ(stat(book().c_str(), &first), 0);
    run_result r = sync("");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("no change"), std::string::npos) << r.out;
    ASSERT_EQ(stat(book().c_str(), &second), 0);
    // The same inode and the same time to the nanosecond show that the second sync neither
    // replaced nor rewrote the book.
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(first.st_mtim.tv_sec, second.st_mtim.tv_sec);
    EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
}

TEST_F(LdapSync, ARunningHostAnswersFromTheSyncedBook)
{
    ASSERT_EQ(sync("").status, 0);
    int port = free_port();
    // The configuration must be there before the host starts. It names the book without a
    // directory, and the host is given the work directory.
    work.write("CORVANE.INI", "[CorvaneH]\nInterface : 127.0.0.1\nPort : " + std::to_string(port) +
                                  "\nAddressbook : people.abk\n");
    host_process host(work.path());
    ASSERT_TRUE(host.start(port)) << host.output();
    ph_client client(port);
    ASSERT_TRUE(client.send_line("QUERY name=smithson return name email"));
    std::vector<std::string> reply = client.reply();
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.front(), "102:The following people match your query:");
    EXPECT_EQ(reply.back(), "200:OK.");
    // The opening line, the closing line, and a name and an email line for each of the 25
    // Smithsons: 2 + 2 * 25 = 52.
    EXPECT_EQ(reply.size(), 2u + 2 * (PEOPLE_COUNT / 100));
    // The size is checked first, so that a short reply is not indexed past its end. The first
    // match is 1007 and not 7, because the records are in text order and "1007" sorts before "107"
    // and "7".
    EXPECT_TRUE(reply.size() > 2 && reply[1].starts_with("-200:1:") &&
                reply[1].ends_with(" name: Ada Smithson 1007"))
        << ::testing::PrintToString(reply);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The tools are looked for before anything starts, so a machine without them reports a skip
    // and not a failure.
    for (const char *p : {"ldapadd", "ldapsearch", "openssl"})
        if (!have_program(p)) {
            printf("SKIP: %s is not installed (Debian packages ldap-utils and openssl)\n", p);
            return 77;
        }
    // slapd is tested by its full path, the one that execl uses, and not through PATH, which often
    // lacks /usr/sbin for ordinary users.
    if (access(SLAPD, X_OK) != 0) {
        printf(
            "SKIP: %s is not installed (Debian package slapd; scripts/install-deps installs it)\n",
            SLAPD);
        return 77;
    }
    server = new directory_server;
    std::string why;
    if (!server->start(why)) {
        fprintf(stderr, "cannot start the test's slapd: %s\n", why.c_str());
        // slapd may be running already, for instance when loading the people failed, and the
        // destructor stops it. The status is 1 and not 77, since the programs are there but the
        // setup failed.
        delete server;
        return 1;
    }
    // The result is kept so that slapd can be stopped before main returns it.
    int rc = RUN_ALL_TESTS();
    delete server;
    return rc;
}
