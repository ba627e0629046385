/*
 * Rebuilds an address book file from an LDAP search. abook_sync_main lays the command line over
 * the config file by way of sync_set, and sync_check judges the combined settings before run
 * starts. run connects, pages through the search into found_entry values, sorts and packs them
 * into records, compares these with the book on disk and writes only when the bytes differ. The
 * book is not touched until the last page has arrived and the refusal checks have passed, so a
 * failure up to that point leaves it as it was. An alarm guards the network phase and is turned
 * off before anything is written.
 */
#include "abook_sync.h"
#include "abook_file.h"
#include "abook_source.h"
#include "text_blanks.h"
#include "tool_config.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <ldap.h>

namespace {

// Requested per page; servers clamp it to their own limit (often 500 or 1,000), and paging
// brings the rest.
const int PAGE_SIZE = 500;

// ASCII letters alike in either case (abook never sets a locale, so the C one compares).
bool equal_nocase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool starts_nocase(const std::string &s, const char *prefix)
{
    size_t n = strlen(prefix);
    return s.size() >= n && equal_nocase(s.substr(0, n), prefix);
}

// Returns whether the word was recognised; the setting itself goes to out, which stays unchanged
// for an unknown word. Both return expressions yield true, the second by negating the false it has
// just assigned.
bool parse_flag(const std::string &v, bool &out)
{
    for (const char *t : {"yes", "true", "on", "1"})
        if (equal_nocase(v, t))
            return out = true, true;
    for (const char *f : {"no", "false", "off", "0"})
        if (equal_nocase(v, f))
            return !(out = false);
    return false;
}

bool parse_int(std::string v, int low, int high, int &out)
{
    // strtol would accept leading blanks and a sign, so the first byte must be a digit: "+5" and "
    // 5" are refused.
    if (v.empty() || v[0] < '0' || v[0] > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    long n = strtol(v.c_str(), &end, 10);
    // errno catches a number too large for long, and *end catches text after the digits, such as
    // "30s". On failure out keeps its value.
    if (errno || *end || n < low || n > high)
        return false;
    out = (int)n;
    return true;
}

// An attribute description: a name or OID, with options after ";" (cn;lang-en).
bool attribute_ok(const std::string &a)
{
    if (a.empty() || !isalnum((unsigned char)a[0]))
        return false;
    for (char c : a)
        if (!isalnum((unsigned char)c) && c != '-' && c != ';' && c != '.')
            return false;
    return true;
}

// Server texts go into a one-line message.
std::string one_line(const char *s)
{
    std::string out;
    // Control bytes, line breaks among them, become spaces, so the text can neither start a new
    // line nor steer a terminal. Bytes above 0x7f pass, which keeps UTF-8 whole.
    for (; *s; s++)
        out += ((unsigned char)*s < 0x20 || *s == 0x7f) ? ' ' : *s;
    return trim_blanks(out);
}

// The monotonic clock does not jump when the wall clock is set. The nanosecond difference may be
// negative and still adds up: from 10.9 s to 12.1 s is 2 - 0.8 = 1.2.
double seconds_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9;
}

} // namespace

// Starts each field at the attribute LDIF import uses by default, so a map setting needs to name
// only the fields that differ.
sync_settings::sync_settings()
{
    for (int f = 0; f < ABOOK_TEXT_COUNT; f++)
        map[f] = abook_ldap_attribute(f);
}

// The single way in for both config keys and long options, which is why the two share their names.
// Values that depend on other settings are left to sync_check. A refused value leaves the setting
// it was meant for unchanged.
bool sync_set(sync_settings &s, const std::string &key, const std::string &value,
              std::string &error)
{
    bool flag = false;
    auto set_flag = [&](bool &target) {
        if (!parse_flag(value, flag)) {
            error = key + " takes yes or no, not '" + value + "'";
            return false;
        }
        target = flag;
        return true;
    };
    if (key == "book")
        s.book = value;
    else if (key == "uri")
        s.uri = value;
    else if (key == "base")
        s.base = value;
    else if (key == "filter")
        s.filter = value;
    else if (key == "bind-dn")
        s.bind_dn = value;
    else if (key == "password-file")
        s.password_file = value;
    else if (key == "ca-file")
        s.ca_file = value;
    else if (key == "starttls")
        return set_flag(s.starttls);
    else if (key == "insecure")
        return set_flag(s.insecure);
    else if (key == "truncate")
        return set_flag(s.truncate);
    else if (key == "keep-control")
        return set_flag(s.keep_control);
    else if (key == "scope") {
        if (value != "sub" && value != "one") {
            error = "scope is sub or one, not '" + value + "'";
            return false;
        }
        s.scope = value;
    } else if (key == "max-shrink") {
        // The percent sign is optional: "20%" and "20" both store 20.
        std::string v = value;
        if (!v.empty() && v.back() == '%')
            v.pop_back();
        if (!parse_int(v, 0, 100, s.max_shrink)) {
            error = "max-shrink is a percentage from 0 to 100, not '" + value + "'";
            return false;
        }
    } else if (key == "time-limit") {
        if (!parse_int(value, 1, 86400, s.time_limit)) {
            error = "time-limit is a number of seconds from 1 to 86400, not '" + value + "'";
            return false;
        }
    } else if (key == "map") {
        // Splits at the first "=" and trims both sides, so "phone = mobile" works like
        // "phone=mobile". Without an "=" the field number is -1, and the substr after the check is
        // never reached with npos.
        size_t eq = value.find('=');
        int field =
            eq == std::string::npos ? -1 : abook_field_by_name(trim_blanks(value.substr(0, eq)));
        if (field < 0) {
            error = "map takes FIELD=ATTRIBUTE, FIELD one of name, department, address, postal, "
                    "phone, fax, email, other; not '" +
                    value + "'";
            return false;
        }
        std::string attribute = trim_blanks(value.substr(eq + 1));
        if (!attribute.empty() && !attribute_ok(attribute)) {
            error = "map: '" + attribute + "' is not an attribute name";
            return false;
        }
        s.map[field] = attribute; // empty: the field stays empty
    } else {
        error = "unknown setting '" + key + "'";
        return false;
    }
    return true;
}

bool sync_read_config(const std::string &text, const std::string &name, sync_settings &s,
                      std::string &error)
{
    // Returns the problem as text, empty when the key was accepted. The four refused keys are not
    // known to sync_set, so without this test they would be reported as unknown settings. A force
    // kept in a file would also switch off the empty and shrink checks on every run.
    auto set = [&s](const std::string &key, const std::string &value) {
        std::string problem;
        if (key == "force" || key == "quiet" || key == "config" || key == "dry-run")
            problem = key + " is given on the command line (--" + key + "), not in the config file";
        else
            sync_set(s, key, value, problem);
        return problem;
    };
    return tool_config_read_text(text, name, set, error);
}

// Looks at the settings as a whole, after all sources are merged. The chain stops at the first
// problem, and later tests lean on earlier ones: the URI's scheme is known to be good before the
// encryption rules use it.
bool sync_check(const sync_settings &s, std::string &error)
{
    bool ldaps = starts_nocase(s.uri, "ldaps://");
    if (s.book.empty())
        error = "no BOOK given (the address book file to write)";
    else if (s.uri.empty())
        error = "no --uri given (ldap://host[:port] or ldaps://host[:port])";
    else if ((!starts_nocase(s.uri, "ldap://") && !ldaps) ||
             s.uri.find_first_of(" \t") != std::string::npos)
        error = "'" + s.uri + "' is not one ldap:// or ldaps:// URI";
    else if (s.base.empty())
        error = "no --base given (the DN the search starts from)";
    else if (s.starttls && ldaps)
        error = "--starttls is for ldap://; ldaps:// is encrypted from the start";
    else if (!s.bind_dn.empty() && s.password_file.empty())
        error = "--bind-dn needs --password-file";
    else if (s.bind_dn.empty() && !s.password_file.empty())
        error = "--password-file needs --bind-dn";
    else if (!s.bind_dn.empty() && !ldaps && !s.starttls && !s.insecure)
        error = "a simple bind over ldap:// would send the password unencrypted: use --starttls "
                "or ldaps:// (or --insecure)";
    else if (std::all_of(s.map, s.map + ABOOK_TEXT_COUNT,
                         [](const std::string &a) { return a.empty(); }))
        error = "every field is mapped to nothing";
    else
        return true;
    return false;
}

// Puts the first line of the file in password, without its line end, and returns true only when
// that line is neither empty nor too long. Every failure sets error and leaves password alone.
bool sync_read_password(const std::string &path, std::string &password, std::string &error)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot open the password file " + path + ": " + strerror(errno);
        return false;
    }
    // The checks use the open descriptor, not the path, so the file examined is the very one that
    // is read even if the path is replaced meanwhile.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = "the password file " + path + " is not a regular file";
        return false;
    }
    // Any permission bit for others is enough to refuse: 0644 and 0601 fail, while 0640 passes,
    // since the group may have access.
    if (st.st_mode & S_IRWXO) {
        close(fd);
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
        error = "the password file " + path + " is open to others (mode " + mode +
                "); refusing it (chmod o-rwx " + path + ")";
        return false;
    }
    // One byte more than the longest password allowed. A first line of 4096 bytes still leaves
    // room for its line break, and a buffer filled without one shows that the line is too long.
    char buf[4097];
    size_t have = 0;
    while (have < sizeof buf) {
        ssize_t n = read(fd, buf + have, sizeof buf - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0) {
                // The message is built before close, which could overwrite errno.
                error = "cannot read the password file " + path + ": " + strerror(errno);
                close(fd);
                explicit_bzero(buf, sizeof buf);
                return false;
            }
            break;
        }
        have += (size_t)n;
    }
    close(fd);
    size_t len = 0;
    while (len < have && buf[len] != '\n')
        len++;
    if (len > 0 && buf[len - 1] == '\r')
        len--;
    if (len == sizeof buf) {
        error = "the password file " + path + " holds more than 4096 bytes on its first line";
    } else if (len == 0) {
        // A simple bind with a DN and no password is an unauthenticated bind: it would succeed
        // with anonymous rights and hide the mistake.
        error = "the password file " + path + " is empty";
    } else {
        password.assign(buf, len);
    }
    // explicit_bzero is not optimised away, as a memset of a buffer that is never read again may
    // be.
    explicit_bzero(buf, sizeof buf);
    return len > 0 && len < sizeof buf;
}

namespace {

// The record pointer points into the caller's buffer, which must outlive the list.
struct keyed_record {
    std::string key; // name, a zero byte, email
    const unsigned char *record;
};

// The zero byte keeps the two parts apart: name "ab" with email "c" and name "a" with email "bc"
// give different keys. It also sorts below other bytes, so "Ann" comes before "Anna" whatever the
// emails are.
std::vector<keyed_record> keyed(const unsigned char *records, uint64_t count)
{
    std::vector<keyed_record> out;
    out.reserve(count);
    for (uint64_t i = 0; i < count; i++) {
        const unsigned char *r = records + i * ABOOK_RECORD_SIZE;
        out.push_back({abook_text_of(r, ABOOK_NAME) + '\0' + abook_text_of(r, ABOOK_EMAIL), r});
    }
    std::sort(out.begin(), out.end(), [](const keyed_record &a, const keyed_record &b) {
        // Records with the same key are ordered by their bytes, so duplicates are paired the same
        // way whatever order they had in the file.
        int c = a.key.compare(b.key);
        return c != 0 ? c < 0 : memcmp(a.record, b.record, ABOOK_RECORD_SIZE) < 0;
    });
    return out;
}

std::string who(const unsigned char *r)
{
    std::string name = abook_text_of(r, ABOOK_NAME), email = abook_text_of(r, ABOOK_EMAIL);
    std::string s = name.empty() ? "(no name)" : name;
    if (!email.empty())
        s += " <" + email + ">";
    return s;
}

} // namespace

// Merges two lists sorted by key. A key on one side only is an addition or a removal, and equal
// keys are paired and compared field by field. As the email is part of the key, a new email
// address shows as one removal and one addition. Counts and lines are added to what out already
// holds, and max_lines bounds the lines but not the counts.
void sync_compare(const unsigned char *old_records, uint64_t old_count,
                  const unsigned char *new_records, uint64_t new_count, size_t max_lines,
                  sync_changes &out)
{
    std::vector<keyed_record> a = keyed(old_records, old_count), b = keyed(new_records, new_count);
    auto say = [&](const std::string &line) {
        if (out.lines.size() < max_lines)
            out.lines.push_back(line);
    };
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        // An exhausted list counts as the larger one, so the rest of the other runs out as pure
        // additions or removals. For old Ann, Bob and new Bob, Cy the steps are "- Ann", a pair,
        // then "+ Cy". Surplus duplicates of a key fall out the same way.
        int c = i == a.size() ? 1 : j == b.size() ? -1 : a[i].key.compare(b[j].key);
        if (c < 0) {
            out.removed++;
            say("- " + who(a[i++].record));
        } else if (c > 0) {
            out.added++;
            say("+ " + who(b[j++].record));
        } else {
            // Only texts are compared, so a pair whose texts all agree is not counted as changed
            // even if other bytes of the records differ.
            std::string fields;
            for (int k = 0; k < ABOOK_TEXT_COUNT; k++) {
                int f = abook_table_order[k];
                if (abook_text_of(a[i].record, f) != abook_text_of(b[j].record, f))
                    fields += std::string(fields.empty() ? "" : ", ") + abook_places[f].field;
            }
            if (!fields.empty()) {
                out.changed++;
                say("~ " + who(b[j].record) + " (" + fields + ")");
            }
            i++, j++;
        }
    }
}

bool sync_shrinks_too_much(uint64_t old_records, uint64_t new_records, int max_shrink)
{
    // This also keeps the unsigned subtraction below from wrapping, and means that an empty or
    // missing old book never blocks a sync.
    if (new_records >= old_records)
        return false;
    // Multiplying both sides avoids the rounding of a division. With 1000 old records and a bound
    // of 20, 800 new ones give 20000 > 20000, which is allowed, and 799 give 20100, which is
    // refused. A bound of 100 never refuses.
    return (old_records - new_records) * 100 > old_records * (uint64_t)max_shrink;
}

// On success the caller owns cookie.bv_val and must release it with ber_memfree. An empty cookie
// marks the last page.
bool sync_page_cookie(LDAP *ld, LDAPControl **returned, berval &cookie, std::string &error)
{
    LDAPControl *response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr);
    if (!response) {
        // The control was sent as critical: a server that pages must answer it, and one that
        // cannot must refuse the search. Taking its absence for the last page could write a
        // partial book.
        error = "a page of the reply came without its paged-results control";
        return false;
    }
    ber_int_t estimate = 0;
    int rc = ldap_parse_pageresponse_control(ld, response, &estimate, &cookie);
    if (rc != LDAP_SUCCESS) {
        // Cleared after the free, because search_all frees the cookie once more on its way out.
        ber_memfree(cookie.bv_val);
        cookie = {0, nullptr};
        error = std::string("the paged-results control of a page cannot be read (") +
                ldap_err2string(rc) + ")";
        return false;
    }
    return true;
}

namespace {

struct sync_result {
    // read counts the entries received, and skipped those of them that gave no text for any mapped
    // field.
    uint64_t read = 0, skipped = 0;
    int cut = 0;
};

struct found_entry {
    std::string dn;
    abook_entry entry;
};

// The connection, freed on every way out.
struct ldap_handle {
    // Null until ldap_initialize fills it. run keeps the handle in an inner block, so the
    // connection is closed before the book is read or written.
    LDAP *ld = nullptr;
    ~ldap_handle()
    {
        if (ld)
            ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
};

// The password is wiped from memory on every way out.
struct wiped_string {
    // The bind credentials point straight at this text, so it must stay in place and unchanged
    // until the bind has returned.
    std::string text;
    ~wiped_string() { explicit_bzero(text.data(), text.size()); }
};

std::string ldap_problem(LDAP *ld, int rc)
{
    std::string s = ldap_err2string(rc);
    char *diag = nullptr;
    // The diagnostic is a copy allocated by libldap, so it has to be freed here. Being the
    // server's words, it goes through one_line first.
    if (ld && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diag) == LDAP_OPT_SUCCESS && diag) {
        std::string d = one_line(diag);
        // libldap's text when TLS fails tells nothing more.
        if (!d.empty() && d != "(unknown error code)")
            s += " (" + d + ")";
        ldap_memfree(diag);
    }
    return s;
}

// The text in what completes the phrase "cannot set ...", which is why the TLS context text built
// by connect_and_bind begins with "up TLS with".
bool set_option(LDAP *ld, int option, const void *value, const char *what, std::string &error)
{
    int rc = ldap_set_option(ld, option, value);
    if (rc != LDAP_OPT_SUCCESS) {
        error = std::string("cannot set ") + what + ": " + ldap_err2string(rc);
        return false;
    }
    return true;
}

// ldap_initialize only prepares the handle; the first traffic comes with StartTLS or the bind. The
// options are therefore set in between, and the certificate check is in force before a byte is
// sent. On failure the handle may already be set, and its destructor releases it.
bool connect_and_bind(const sync_settings &s, ldap_handle &h, std::string &error)
{
    bool ldaps = starts_nocase(s.uri, "ldaps://");
    // Read before connecting, so that a file open to others is refused whatever the server.
    wiped_string password;
    if (!s.password_file.empty() && !sync_read_password(s.password_file, password.text, error))
        return false;
    int rc = ldap_initialize(&h.ld, s.uri.c_str());
    if (rc != LDAP_SUCCESS) {
        error = "'" + s.uri + "': " + ldap_err2string(rc);
        return false;
    }
    int version = LDAP_VERSION3;
    timeval limit = {s.time_limit, 0};
    // DEMAND ends the connection when the server's certificate is missing or does not verify,
    // while NEVER does not ask for one at all.
    int check = s.insecure ? LDAP_OPT_X_TLS_NEVER : LDAP_OPT_X_TLS_DEMAND;
    // The system's CA bundle unless --ca-file names another; no ldap.conf is read (LDAPNOINIT).
    std::string cas = s.ca_file;
    // Tested here so that a mistyped path is reported by name instead of surfacing later as a
    // failed handshake.
    if (!cas.empty() && access(cas.c_str(), R_OK) != 0) {
        error = "cannot read the CA file " + cas + ": " + strerror(errno);
        return false;
    }
    // If neither file is available, no CA file option is set and the TLS library's defaults apply.
    if (cas.empty() && access("/etc/ssl/certs/ca-certificates.crt", R_OK) == 0)
        cas = "/etc/ssl/certs/ca-certificates.crt";
    std::string context =
        "up TLS with the CAs of " + (cas.empty() ? std::string("the system") : cas);
    int new_context = 0;
    // The order matters at the end: NEWCTX builds the TLS context from the options set so far, so
    // it must come after the certificate check and the CA file. Referrals are off because libldap
    // would otherwise follow them to other servers by itself.
    if (!set_option(h.ld, LDAP_OPT_PROTOCOL_VERSION, &version, "LDAPv3", error) ||
        !set_option(h.ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF, "referrals off", error) ||
        !set_option(h.ld, LDAP_OPT_NETWORK_TIMEOUT, &limit, "the connect time-out", error) ||
        !set_option(h.ld, LDAP_OPT_TIMEOUT, &limit, "the time-out", error) ||
        !set_option(h.ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &check, "the certificate check", error) ||
        (!cas.empty() &&
         !set_option(h.ld, LDAP_OPT_X_TLS_CACERTFILE, cas.c_str(), "the CA file", error)) ||
        !set_option(h.ld, LDAP_OPT_X_TLS_NEWCTX, &new_context, context.c_str(), error))
        return false;
    const char *tls_hint = s.insecure ? ""
                                      : " (if the server is up: is its certificate signed by a "
                                        "CA of the CA file, for the host name in the URI?)";
    // Must come before the bind, so that the password travels only once the connection is
    // encrypted.
    if (s.starttls) {
        rc = ldap_start_tls_s(h.ld, nullptr, nullptr);
        if (rc != LDAP_SUCCESS) {
            error = "StartTLS with " + s.uri + " failed: " + ldap_problem(h.ld, rc) +
                    (rc == LDAP_CONNECT_ERROR ? tls_hint : "");
            return false;
        }
    }
    // With no password the credentials are empty and the DN is null, which makes the same simple
    // bind an anonymous one.
    berval cred;
    cred.bv_val = password.text.empty() ? nullptr : password.text.data();
    cred.bv_len = password.text.size();
    rc = ldap_sasl_bind_s(h.ld, s.bind_dn.empty() ? nullptr : s.bind_dn.c_str(), LDAP_SASL_SIMPLE,
                          &cred, nullptr, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) {
        // Without StartTLS the bind is the first contact, so an unreachable server shows up here.
        // These codes are kept apart from a refusal by the server, and the certificate hint is
        // added only where TLS is part of connecting.
        if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT)
            error =
                "cannot reach " + s.uri + ": " + ldap_problem(h.ld, rc) + (ldaps ? tls_hint : "");
        else if (s.bind_dn.empty())
            error = "anonymous bind to " + s.uri + " refused: " + ldap_problem(h.ld, rc);
        else
            error = "bind as " + s.bind_dn + " to " + s.uri + " failed: " + ldap_problem(h.ld, rc);
        return false;
    }
    return true;
}

// One entry of the search: the first value of each mapped attribute, as LDIF import takes it.
bool take_entry(const sync_settings &s, LDAP *ld, LDAPMessage *msg, std::vector<found_entry> &out,
                sync_result &r, std::string &error)
{
    // Walks the attributes the server sent and offers each to every field. An attribute may serve
    // several fields, but a field takes one value only.
    found_entry f;
    char *dn = ldap_get_dn(ld, msg);
    if (dn) {
        f.dn = dn;
        ldap_memfree(dn);
    }
    r.read++;
    // Marks fields that have their value. It is set even when the text comes out empty, so a blank
    // first value is not replaced by one from a later attribute.
    bool taken[ABOOK_TEXT_COUNT] = {};
    bool any = false;
    BerElement *ber = nullptr;
    for (char *a = ldap_first_attribute(ld, msg, &ber); a; a = ldap_next_attribute(ld, msg, ber)) {
        std::string description = a;
        ldap_memfree(a);
        // Matching by the full description or by the bare name lets a map of "cn" accept
        // "cn;lang-en", while a map of "cn;lang-en" accepts only that variant.
        std::string name = description.substr(0, description.find(';'));
        berval **values = nullptr;
        for (int field = 0; field < ABOOK_TEXT_COUNT; field++) {
            const std::string &m = s.map[field];
            if (taken[field] || m.empty() ||
                (!equal_nocase(m, description) && !equal_nocase(m, name)))
                continue;
            // Fetched on the first match and kept for further fields, so an attribute that no
            // field wants costs nothing.
            if (!values)
                values = ldap_get_values_len(ld, msg, description.c_str());
            // An attribute without values leaves the field open for another one that matches.
            if (!values || !values[0])
                continue;
            std::string value(values[0]->bv_val, values[0]->bv_len);
            // One bad value ends the whole sync. Dropping the entry instead would look like the
            // person's removal from the book.
            if (!utf8_valid(value)) {
                error = "entry " + f.dn + ": " + description + " (for " +
                        abook_places[field].field + ") is not valid UTF-8";
                ldap_value_free_len(values);
                if (ber)
                    ber_free(ber, 0);
                return false;
            }
            f.entry.text[field] = abook_ldap_value(field, value);
            taken[field] = true;
            any = any || !f.entry.text[field].empty();
        }
        if (values)
            ldap_value_free_len(values);
    }
    // The 0 keeps ber_free from releasing the buffer, which belongs to the message and is freed
    // with it by search_all.
    if (ber)
        ber_free(ber, 0);
    if (any)
        out.push_back(std::move(f));
    else
        r.skipped++;
    return true;
}

// The OpenLDAP limits line that lets this sync's account page through every entry.
std::string prtotal_line(const sync_settings &s)
{
    return s.bind_dn.empty() ? "limits anonymous size.prtotal=unlimited"
                             : "limits dn.exact=\"" + s.bind_dn + "\" size.prtotal=unlimited";
}

// Asks for one page after another, handing the cookie of each reply to the next request. One time
// limit spans all pages. Any failure ends the search with ok false, and although out may then hold
// entries, run discards them rather than build a partial book.
bool search_all(const sync_settings &s, LDAP *ld, std::vector<found_entry> &out, sync_result &r,
                std::string &error)
{
    // An attribute mapped to several fields is requested once.
    std::vector<std::string> names;
    for (const std::string &m : s.map)
        if (!m.empty() && std::none_of(names.begin(), names.end(),
                                       [&](const std::string &n) { return equal_nocase(n, m); }))
            names.push_back(m);
    // These pointers lead into the strings of names, so names must not change from here on. The
    // list ends with a null pointer, as libldap expects.
    std::vector<char *> attrs;
    for (std::string &n : names)
        attrs.push_back(n.data());
    attrs.push_back(nullptr);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::string where = "the search of " + s.base + " on " + s.uri;
    berval cookie = {0, nullptr};
    bool ok = true;
    do {
        double left = s.time_limit - seconds_since(start);
        if (left <= 0) {
            error = where + " took longer than its time limit of " + std::to_string(s.time_limit) +
                    " s";
            ok = false;
            break;
        }
        LDAPControl *page = nullptr;
        int rc =
            ldap_create_page_control(ld, PAGE_SIZE, cookie.bv_val ? &cookie : nullptr, 1, &page);
        // The control already holds its own encoded copy of the cookie, so it can be freed.
        // Resetting it keeps the free after the loop from releasing the same memory twice.
        ber_memfree(cookie.bv_val);
        cookie = {0, nullptr};
        if (rc != LDAP_SUCCESS) {
            error = "cannot make the paged-results control: " + ldap_problem(ld, rc);
            ok = false;
            break;
        }
        LDAPControl *controls[] = {page, nullptr};
        // The cast drops the fraction, so 0.4 s left would become 0, which means "no limit" in the
        // LDAP protocol. Adding one keeps the limit at 1 s or more.
        timeval limit = {(time_t)left + 1, 0};
        int msgid = 0;
        rc = ldap_search_ext(
            ld, s.base.c_str(), s.scope == "one" ? LDAP_SCOPE_ONELEVEL : LDAP_SCOPE_SUBTREE,
            s.filter.c_str(), attrs.data(), 0, controls, nullptr, &limit, 0, &msgid);
        ldap_control_free(page);
        if (rc != LDAP_SUCCESS) {
            error = where + " failed: " + ldap_problem(ld, rc);
            ok = false;
            break;
        }
        bool page_done = false;
        while (ok && !page_done) {
            // Worked out again for each message, so a server that sends entries slowly cannot
            // stretch the total. With 2.75 s left the wait is 2 s and 750000 microseconds.
            left = s.time_limit - seconds_since(start);
            timeval wait = {(time_t)(left > 0 ? left : 0),
                            (long)((left > 0 ? left - (long)left : 0) * 1e6)};
            LDAPMessage *msg = nullptr;
            // When no time is left, the type is set to 0 without asking, which joins the path of a
            // wait that ran out. LDAP_MSG_ONE hands over entries singly as they arrive, so a page
            // is not collected in memory first.
            int type = left > 0 ? ldap_result(ld, msgid, LDAP_MSG_ONE, &wait, &msg) : 0;
            if (type == 0) {
                error = where + " took longer than its time limit of " +
                        std::to_string(s.time_limit) + " s";
                ldap_abandon_ext(ld, msgid, nullptr, nullptr);
                ok = false;
            } else if (type < 0) {
                // A negative type comes without a message, so the reason has to be read from the
                // handle.
                int code = LDAP_OTHER;
                ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
                error = where + " failed: " + ldap_problem(ld, code);
                ok = false;
            } else if (type == LDAP_RES_SEARCH_ENTRY) {
                ok = take_entry(s, ld, msg, out, r, error);
            } else if (type == LDAP_RES_SEARCH_REFERENCE) {
                // A reference means that part of the tree lives on another server. Going on
                // without it would give a book with people missing, so it counts as a failure.
                char **urls = nullptr;
                std::string to;
                if (ldap_parse_reference(ld, msg, &urls, nullptr, 0) == LDAP_SUCCESS && urls &&
                    urls[0])
                    to = std::string(" to ") + one_line(urls[0]);
                ldap_memvfree((void **)urls);
                error = "the server referred part of " + where + to +
                        "; referrals are not followed (choose a base the server holds itself)";
                ldap_abandon_ext(ld, msgid, nullptr, nullptr);
                ok = false;
            } else if (type == LDAP_RES_SEARCH_RESULT) {
                int code = LDAP_OTHER;
                char *text = nullptr;
                char **referrals = nullptr;
                LDAPControl **returned = nullptr;
                // The last argument leaves the message alone, as it is freed below for every type.
                // If the result itself cannot be parsed, that error stands in for the server's
                // code.
                rc = ldap_parse_result(ld, msg, &code, nullptr, &text, &referrals, &returned, 0);
                if (rc != LDAP_SUCCESS)
                    code = rc;
                if (code != LDAP_SUCCESS) {
                    error = where + " failed: " + ldap_err2string(code);
                    if (text && *text)
                        error += " (" + one_line(text) + ")";
                    // Here the server referred the whole search elsewhere, unlike the references
                    // above, which concern a part of it.
                    if (code == LDAP_REFERRAL && referrals && referrals[0])
                        error += ": referred to " + one_line(referrals[0]) + ", not followed";
                    if (code == LDAP_SIZELIMIT_EXCEEDED)
                        error += "; the server caps how many entries this account may page "
                                 "through (OpenLDAP: add \"" +
                                 prtotal_line(s) + "\" to the database, see abook(1))";
                    ok = false;
                } else if (!sync_page_cookie(ld, returned, cookie, error)) {
                    error = where + " failed: " + error;
                    ok = false;
                }
                // Released on both outcomes, since a failed result can carry text, referrals and
                // controls as well.
                ldap_memfree(text);
                ldap_memvfree((void **)referrals);
                ldap_controls_free(returned);
                page_done = true;
            }
            if (msg)
                ldap_msgfree(msg);
        }
    } while (ok && cookie.bv_val && cookie.bv_len > 0);
    ber_memfree(cookie.bv_val);
    return ok;
}

// Flushing a file does not flush the directory entry that names it, so after a crash the name
// could still lead to the old contents or to nothing.
bool fsync_directory_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    // "book" gives ".", "/book" gives "/", and "/var/lib/book" gives "/var/lib".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// The last resort against a server that accepts the connection and then says nothing: libldap
// bounds most waits by its time-outs, but not every one (an ldaps handshake, for one).
char watchdog_message[1024];
size_t watchdog_length = 0;

// May interrupt the program anywhere, even inside libldap, so it uses only write and _exit, which
// are allowed in a signal handler. That is why the message is prepared beforehand.
void watchdog_fired(int)
{
    ssize_t n = write(2, watchdog_message, watchdog_length);
    (void)n;
    _exit(1);
}

void watchdog_start(const sync_settings &s)
{
    // Message and length are complete before the handler is installed, so it can never see half of
    // them.
    int n = snprintf(
        watchdog_message, sizeof watchdog_message,
        "abook: sync: no answer from %s within the time limit of %d s; %s is left as it was\n",
        s.uri.c_str(), s.time_limit, s.book.c_str());
    // snprintf returns the length the full text would have had. For 1300 it is cut to 1023, the
    // bytes actually stored before the final zero, and the next step puts back the lost line
    // break.
    watchdog_length = n < 0 ? 0 : std::min((size_t)n, sizeof watchdog_message - 1);
    if (watchdog_length && watchdog_message[watchdog_length - 1] != '\n')
        watchdog_message[watchdog_length - 1] = '\n';
    signal(SIGALRM, watchdog_fired);
    // The two extra seconds let the ordinary time checks report first with their more exact
    // messages.
    alarm((unsigned)s.time_limit + 2);
}

// Returns the exit status, 1 for a sync that failed, so callers can report and leave in one
// statement. usage does the same with 2 for wrong arguments or settings.
int fail(const std::string &message)
{
    fprintf(stderr, "abook: sync: %s\n", message.c_str());
    return 1;
}

int usage(const std::string &message)
{
    fprintf(stderr, "abook: sync: %s\nTry 'abook --help' for more.\n", message.c_str());
    return 2;
}

// --dry-run: what the run would change, and whether it would refuse; nothing is written.
int dry_run(const sync_settings &s, const std::string &old, uint64_t old_count,
            const std::vector<unsigned char> &records, uint64_t count)
{
    sync_changes c;
    // A missing book, or one shorter than its header, has no records to point at; old_count is 0
    // in that case, so the null pointer is not read.
    const unsigned char *old_records = old.size() >= ABOOK_HEADER_SIZE
                                           ? (const unsigned char *)old.data() + ABOOK_HEADER_SIZE
                                           : nullptr;
    // Quiet keeps the counts but no lines, while (size_t)-1, the largest size, means no bound.
    sync_compare(old_records, old_count, records.data(), count, s.quiet ? 0 : (size_t)-1, c);
    for (const std::string &l : c.lines)
        printf("%s\n", one_line(l.c_str()).c_str());
    printf("%s: would add %llu, remove %llu and change %llu, making %s of %llu; nothing "
           "written (--dry-run)\n",
           s.book.c_str(), (unsigned long long)c.added, (unsigned long long)c.removed,
           (unsigned long long)c.changed, abook_count(count, "record", "records").c_str(),
           (unsigned long long)old_count);
    // These tests mirror those in run, in the same order, and have to be changed together with
    // them. A refusal is only printed here, and the status stays 0.
    if (count == 0 && !s.force)
        printf("%s: a real run would refuse an empty result (--force writes it)\n", s.book.c_str());
    else if (!s.force && sync_shrinks_too_much(old_count, count, s.max_shrink))
        printf("%s: a real run would refuse to shrink the book by more than --max-shrink %d%% "
               "(--force replaces it)\n",
               s.book.c_str(), s.max_shrink);
    return 0;
}

// The steps run in a fixed order: fetch, sort, blank control bytes, pack, check against the old
// book, then write. Everything that can refuse the result comes before the write.
int run(const sync_settings &s)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (s.insecure)
        fprintf(stderr,
                "abook: sync: warning: --insecure: the server's certificate is not "
                "checked%s\n",
                s.bind_dn.empty() ? "" : ", and the password may go unencrypted");
    std::string error;
    std::vector<found_entry> found;
    sync_result r;
    // Started before the connection, as connecting may itself hang.
    watchdog_start(s);
    {
        ldap_handle h;
        if (!connect_and_bind(s, h, error) || !search_all(s, h.ld, found, r, error))
            return fail(error + "; " + s.book + " is left as it was");
    }
    // From here on nothing waits on the server, and a temporary file may be open.
    alarm(0);
    // A fixed order, so that an unchanged directory gives the same bytes whatever order the
    // server sends: by name, then by DN.
    std::sort(found.begin(), found.end(), [](const found_entry &a, const found_entry &b) {
        if (a.entry.text[ABOOK_NAME] != b.entry.text[ABOOK_NAME])
            return a.entry.text[ABOOK_NAME] < b.entry.text[ABOOK_NAME];
        return a.dn < b.dn;
    });
    // Runs before packing, because the records are made from the texts as this step leaves them.
    // The tally also feeds the closing summary.
    abook_control_tally control;
    control.keep = s.keep_control;
    for (found_entry &f : found)
        abook_control_blank(f.entry, control,
                            [&f](const abook_entry &, int) { return "sync: entry " + f.dn; });
    abook_control_finish(control, "sync: " + s.base);
    // One block with a fixed-size slot for each entry, in the layout the file has after its
    // header, so it can be compared and written in one piece.
    std::vector<unsigned char> records(found.size() * ABOOK_RECORD_SIZE);
    int cut_told = 0;
    for (size_t i = 0; i < found.size(); i++) {
        unsigned cut_fields = 0;
        // One entry that cannot be packed stops the sync while the book is still untouched.
        if (!abook_pack(found[i].entry, s.truncate, records.data() + i * ABOOK_RECORD_SIZE, r.cut,
                        error, &cut_fields)) {
            // The packer names a source line; here the entry's DN says where.
            size_t colon = error.find(": ");
            if (error.rfind("line ", 0) == 0 && colon != std::string::npos)
                error = error.substr(colon + 2);
            return fail("entry " + found[i].dn + ": " + error + "; " + s.book +
                        " is left as it was");
        }
        abook_tell_cuts(found[i].entry, cut_fields, cut_told,
                        [&](const abook_entry &, int) { return "sync: entry " + found[i].dn; });
    }
    if (cut_told > ABOOK_CONTROL_TOLD)
        fprintf(stderr, "abook: sync: %s: warning: %d more texts cut to fit\n", s.base.c_str(),
                cut_told - ABOOK_CONTROL_TOLD);
    uint64_t count = found.size();
    std::string old;
    uint64_t old_count = 0;
    struct stat st;
    // A book that does not exist yet counts as empty. Any other error stops the run, since
    // treating an unreadable book as empty would switch off the shrink check.
    if (stat(s.book.c_str(), &st) == 0) {
        if (!read_whole_file(s.book, old, error))
            return fail(error);
        if (old.size() >= ABOOK_HEADER_SIZE)
            old_count = (old.size() - ABOOK_HEADER_SIZE) / ABOOK_RECORD_SIZE;
    } else if (errno != ENOENT) {
        return fail("cannot read " + s.book + ": " + strerror(errno));
    }
    if (s.dry_run)
        return dry_run(s, old, old_count, records, count);
    // Needs its own test, because the shrink check passes an empty result when the old book is
    // missing or empty, or when the bound is 100.
    if (count == 0 && !s.force)
        return fail("the search of " + s.base +
                    " found no entries with a mapped attribute (check "
                    "--base and --filter); " +
                    s.book + " is left as it was (--force writes an empty book)");
    if (!s.force && sync_shrinks_too_much(old_count, count, s.max_shrink)) {
        uint64_t lost = old_count - count;
        // old_count cannot be 0 here, since the check above refuses only when records were lost.
        // The percentage is rounded down: 2 lost of 3 reads as 66%.
        return fail("the new book would have " + std::to_string(count) + " records, " +
                    std::to_string(lost * 100 / old_count) + "% fewer than the " +
                    std::to_string(old_count) + " of " + s.book + " (the bound is --max-shrink " +
                    std::to_string(s.max_shrink) +
                    "%); it is left as it was (--force replaces it)");
    }
    unsigned char header[ABOOK_HEADER_SIZE];
    abook_header(header, count);
    // Comparing bytes works because the header is built from the count and the records were
    // sorted. The sizes are tested first, so memcmp stays within both buffers.
    bool same = old.size() == ABOOK_HEADER_SIZE + records.size() &&
                memcmp(old.data(), header, ABOOK_HEADER_SIZE) == 0 &&
                (records.empty() ||
                 memcmp(old.data() + ABOOK_HEADER_SIZE, records.data(), records.size()) == 0);
    // An unchanged book is not opened for writing, so its modification time stays as it was.
    if (!same) {
        if (!abook_write_file(s.book, records, error))
            return fail(error + "; " + s.book + " is left as it was");
        // By now the new book has been written, so this message, unlike those before it, does not
        // say the old one was kept.
        if (!fsync_directory_of(s.book))
            return fail("cannot flush the directory of " + s.book + ": " + strerror(errno));
    }
    if (!s.quiet) {
        printf("%s: %s read, ", s.book.c_str(), abook_count(r.read, "entry", "entries").c_str());
        if (same)
            printf("no change (the file is not rewritten)");
        else
            printf("%s written", abook_count(count, "record", "records").c_str());
        if (r.skipped)
            printf(", %llu skipped (no value for any mapped attribute)",
                   (unsigned long long)r.skipped);
        if (r.cut)
            printf(", %s cut to fit", abook_count((uint64_t)r.cut, "text", "texts").c_str());
        if (control.texts)
            printf(", %s with control bytes %s",
                   abook_count((uint64_t)control.texts, "text", "texts").c_str(),
                   s.keep_control ? "kept" : "blanked");
        printf(", %.1f s\n", seconds_since(start));
    }
    return 0;
}

} // namespace

// Works in three passes: the option names are checked, getopt_long gathers the values, and then
// the settings are built and checked. Returns the exit status: 0 on success, 1 for a failure and 2
// for a usage error.
int abook_sync_main(int argc, char **argv)
{
    enum {
        // Starting at 1000 keeps these apart from the character codes of short options. Their
        // order must match long_options, because the error path below computes a table index from
        // them.
        OPT_URI = 1000,
        OPT_BASE,
        OPT_FILTER,
        OPT_SCOPE,
        OPT_MAP,
        OPT_BIND_DN,
        OPT_PASSWORD_FILE,
        OPT_STARTTLS,
        OPT_CA_FILE,
        OPT_INSECURE,
        OPT_TRUNCATE,
        OPT_KEEP_CONTROL,
        OPT_MAX_SHRINK,
        OPT_TIME_LIMIT,
        OPT_FORCE,
        OPT_QUIET,
        OPT_CONFIG,
        OPT_DRY_RUN
    };
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"uri", required_argument, nullptr, OPT_URI},
        {"base", required_argument, nullptr, OPT_BASE},
        {"filter", required_argument, nullptr, OPT_FILTER},
        {"scope", required_argument, nullptr, OPT_SCOPE},
        {"map", required_argument, nullptr, OPT_MAP},
        {"bind-dn", required_argument, nullptr, OPT_BIND_DN},
        {"password-file", required_argument, nullptr, OPT_PASSWORD_FILE},
        {"starttls", no_argument, nullptr, OPT_STARTTLS},
        {"ca-file", required_argument, nullptr, OPT_CA_FILE},
        {"insecure", no_argument, nullptr, OPT_INSECURE},
        {"truncate", no_argument, nullptr, OPT_TRUNCATE},
        {"keep-control", no_argument, nullptr, OPT_KEEP_CONTROL},
        {"max-shrink", required_argument, nullptr, OPT_MAX_SHRINK},
        {"time-limit", required_argument, nullptr, OPT_TIME_LIMIT},
        {"force", no_argument, nullptr, OPT_FORCE},
        {"quiet", no_argument, nullptr, OPT_QUIET},
        {"config", required_argument, nullptr, OPT_CONFIG},
        {"dry-run", no_argument, nullptr, OPT_DRY_RUN},
        {nullptr, 0, nullptr, 0},
    };
    // Long options only by their whole names: getopt would take "--password SECRET" for
    // --password-file and then name the secret in its error.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--")
            break;
        if (a.rfind("--", 0) != 0)
            continue;
        std::string name =
            a.substr(2, a.find('=') == std::string::npos ? std::string::npos : a.find('=') - 2);
        const option *o = long_options;
        while (o->name && name != o->name)
            o++;
        if (!o->name)
            return usage("unknown option '--" + name + "'");
        // Steps over the value in the next argument, so that a value beginning with "--" is not
        // checked as an option.
        if (o->has_arg == required_argument && a.find('=') == std::string::npos)
            i++;
    }
    // The command line is gathered first and laid over the config file's settings.
    std::vector<std::pair<std::string, std::string>> given;
    std::string config;
    bool force = false, quiet = false, dry_run = false;
    // Silences getopt's own messages; the leading ":" in the option string makes a missing value
    // return ':' instead of '?', so the two cases can be worded apart.
    opterr = 0;
    optind = 1;
    for (;;) {
        int index = -1;
        int c = getopt_long(argc, argv, ":hq", long_options, &index);
        if (c == -1)
            break;
        if (c == 'h') {
            printf("Usage: abook sync BOOK --uri URI --base DN [--dry-run] [OPTION...]\n"
                   "       abook sync [BOOK] --config FILE [OPTION...]\n"
                   "See 'abook --help' and abook(1).\n");
            exit(0);
        }
        if (c == ':' || c == '?') {
            // The 1 accounts for "help", which comes first in the table: OPT_BASE is 1001, so the
            // index is 2, "base". If optopt is 0 there is no code to go by, and the argument
            // itself is shown.
            std::string name = optopt >= OPT_URI
                                   ? std::string("--") + long_options[optopt - OPT_URI + 1].name
                               : optopt ? std::string("-") + (char)optopt
                                        : std::string(argv[optind - 1]);
            return usage(c == ':' ? name + " needs a value" : "unknown option '" + name + "'");
        }
        if (c == 'q' || c == OPT_QUIET)
            quiet = true;
        else if (c == OPT_FORCE)
            force = true;
        else if (c == OPT_DRY_RUN)
            dry_run = true;
        else if (c == OPT_CONFIG)
            config = optarg;
        else if (long_options[index].has_arg == no_argument)
            given.emplace_back(long_options[index].name, "yes");
        else
            given.emplace_back(long_options[index].name, optarg);
    }
    if (argc - optind > 1)
        return usage("sync takes one BOOK, not " + std::to_string(argc - optind) + " arguments");
    sync_settings s;
    std::string error;
    // The config file goes first, so that each setting given on the command line replaces its
    // value. Repeated options apply in order, and map settings add up field by field.
    if (!config.empty()) {
        std::string text;
        if (!read_whole_file(config, text, error))
            return fail(error);
        if (!sync_read_config(text, config, s, error))
            return usage(error);
    }
    for (const auto &[key, value] : given)
        if (!sync_set(s, key, value, error))
            return usage("--" + error);
    // The BOOK argument comes last and wins over a book named in the config file.
    if (optind < argc)
        s.book = argv[optind];
    s.force = force;
    s.quiet = quiet;
    s.dry_run = dry_run;
    // Checked only now, as a bind DN may come from the file and its password file from the command
    // line.
    if (!sync_check(s, error))
        return usage(error);
    // libldap would otherwise read ldap.conf, ~/.ldaprc and LDAP* variables, any of which could
    // turn the certificate check off behind our back.
    setenv("LDAPNOINIT", "1", 1);
    return run(s);
}
