/*
 * Packs address entries into fixed-size records, writes them behind a header, checks such files,
 * and renders single records as CSV or LDIF. abook_pack and abook_text_of are opposite directions
 * between texts and a record; both take offsets and sizes from abook_places. Writing runs through
 * one abook_writer: open, then zero or more adds, then commit, with the records gathering in its
 * buffer. A failed add leaves the cleanup to the caller through abook_writer_abandon, while a
 * failed commit does its own. File functions return false with a message in error.
 */
#include "abook_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text_blanks.h"

// Maps a column position to a field number, so CSV and LDIF list the texts in one order. Packing
// does not go by it, since each place carries its own offset.
const int abook_table_order[ABOOK_TEXT_COUNT] = {
    ABOOK_NAME,  ABOOK_DEPARTMENT, ABOOK_ADDRESS, ABOOK_POSTAL,
    ABOOK_PHONE, ABOOK_FAX,        ABOOK_EMAIL,   ABOOK_OTHER,
};

// cut is added to, not reset, so one counter can run over many entries; cut_fields starts afresh
// on each call. After a failure the record may be partly filled.
bool abook_pack(const abook_entry &e, bool truncate, unsigned char record[ABOOK_RECORD_SIZE],
                int &cut, std::string &error, unsigned *cut_fields)
{
    memset(record, 0, ABOOK_RECORD_SIZE);
    if (cut_fields)
        *cut_fields = 0;
    for (int f = 0; f < ABOOK_TEXT_COUNT; f++) {
        const abook_place &p = abook_places[f];
        const std::string &t = e.text[f];
        size_t len = t.size();
        // abook_text_of stops at the first zero byte, so the rest of such a text would be lost on
        // reading; it is refused even with truncate set.
        size_t nul = t.find('\0');
        if (nul != std::string::npos) {
            error = "line " + std::to_string(e.line[f] ? e.line[f] : e.first_line) + ": " +
                    p.field + " contains a zero byte";
            return false;
        }
        if (len > (size_t)p.size) {
            if (!truncate) {
                error = "line " + std::to_string(e.line[f] ? e.line[f] : e.first_line) + ": " +
                        p.field + " is " + std::to_string(len) + " bytes, longer than its " +
                        std::to_string(p.size) + "-byte place (--truncate cuts it to fit)";
                return false;
            }
            // t[len] is the first byte left out. For a 4-byte place and "abc" plus a two-byte
            // character, t[4] is a continuation byte, so len drops to 3, where the lead byte
            // stands, and "abc" is kept.
            len = (size_t)p.size;
            // Back off to the start of a UTF-8 character so that no half character remains.
            while (len > 0 && ((unsigned char)t[len] & 0xC0) == 0x80)
                len--;
            cut++;
            if (cut_fields)
                *cut_fields |= 1u << f;
        }
        // A text as long as its place gets no zero byte after it; a shorter one is ended by the
        // zeros of the memset.
        memcpy(record + p.offset, t.data(), len);
    }
    return true;
}

std::string abook_text_of(const unsigned char *record, int field)
{
    const abook_place &p = abook_places[field];
    const unsigned char *s = record + p.offset;
    // The search is bounded by the place, because a text that fills it has no zero byte of its own
    // and would run on into what follows.
    const void *z = memchr(s, 0, (size_t)p.size);
    size_t len = z ? (size_t)((const unsigned char *)z - s) : (size_t)p.size;
    return std::string((const char *)s, len);
}

void abook_header(unsigned char header[ABOOK_HEADER_SIZE], uint64_t records)
{
    // Even a 20-digit count makes only 100 bytes of text, so it fits and the rest stays zero. The
    // size does not depend on the count, which lets commit overwrite the header in place.
    memset(header, 0, ABOOK_HEADER_SIZE);
    snprintf((char *)header, ABOOK_HEADER_SIZE,
             "CorvaneH address book\r\n%d-byte records after this %d-byte header\r\n"
             "records: %llu\r\n\x1a",
             (int)ABOOK_RECORD_SIZE, (int)ABOOK_HEADER_SIZE, (unsigned long long)records);
}

namespace {

// Reads errno, so it must run before a cleanup call such as close or unlink can change it.
std::string sys_error(const std::string &what, const std::string &path)
{
    return what + " " + path + ": " + strerror(errno);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped, and a call
// interrupted by a signal is tried again. On failure some bytes may already be written.
bool write_all(int fd, const unsigned char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

} // namespace

// Expects a fresh writer, as the header is appended to whatever the buffer holds. When this fails
// the caller has no file to abandon.
bool abook_writer_open(abook_writer &w, const std::string &path, std::string &error)
{
    w.path = path;
    // The temporary file stays in the directory of path because rename cannot move a file to
    // another file system.
    w.temp = path + ".tmpXXXXXX";
    // mkstemp overwrites the X's in place, so it needs a writable copy that ends in a zero byte.
    std::vector<char> name(w.temp.begin(), w.temp.end());
    name.push_back('\0');
    w.fd = mkstemp(name.data());
    if (w.fd < 0) {
        error = sys_error("cannot create a temporary file beside", path);
        return false;
    }
    w.temp = name.data();
    // mkstemp makes the file private; give it the usual permissions of a new file.
    mode_t mask = umask(0);
    // The mask can be read only by setting another, so the old one is put back at once. A mask of
    // 022 gives mode 0644.
    umask(mask);
    fchmod(w.fd, 0666 & ~mask);
    w.buffer.reserve(4 << 20);
    unsigned char header[ABOOK_HEADER_SIZE];
    // The count of 0 only holds the place, so that the records start at their final offset.
    abook_header(header, 0);
    w.buffer.insert(w.buffer.end(), header, header + ABOOK_HEADER_SIZE);
    w.count = 0;
    return true;
}

bool abook_writer_add(abook_writer &w, const unsigned char record[ABOOK_RECORD_SIZE],
                      std::string &error)
{
    w.buffer.insert(w.buffer.end(), record, record + ABOOK_RECORD_SIZE);
    w.count++;
    // Flushing in large pieces saves system calls. The first flush comes with record 9158: 128 +
    // 9158 * 458 = 4,194,492 bytes, just past the limit of 4,194,304.
    if (w.buffer.size() >= (4u << 20)) {
        if (!write_all(w.fd, w.buffer.data(), w.buffer.size())) {
            error = sys_error("cannot write", w.temp);
            return false;
        }
        w.buffer.clear();
    }
    return true;
}

// Writes what is left in the buffer, then the real header, and renames last, so path is untouched
// until the content is complete. Each error text is made before abandon, whose calls may change
// errno.
bool abook_writer_commit(abook_writer &w, std::string &error)
{
    if (!write_all(w.fd, w.buffer.data(), w.buffer.size())) {
        error = sys_error("cannot write", w.temp);
        abook_writer_abandon(w);
        return false;
    }
    w.buffer.clear();
    // The header names the record count, known only now.
    unsigned char header[ABOOK_HEADER_SIZE];
    abook_header(header, w.count);
    if (pwrite(w.fd, header, ABOOK_HEADER_SIZE, 0) != ABOOK_HEADER_SIZE) {
        error = sys_error("cannot write", w.temp);
        abook_writer_abandon(w);
        return false;
    }
    // The data is forced to disk before the rename, so that the final name is not given to content
    // still waiting to be written.
    if (fsync(w.fd) != 0 || close(w.fd) != 0) {
        w.fd = -1;
        error = sys_error("cannot write", w.temp);
        abook_writer_abandon(w);
        return false;
    }
    w.fd = -1;
    if (rename(w.temp.c_str(), w.path.c_str()) != 0) {
        error = sys_error("cannot rename the new file to", w.path);
        abook_writer_abandon(w);
        return false;
    }
    return true;
}

// Closes and removes the temporary file; path itself is not touched. The result of unlink is
// ignored, so a name already gone does no harm.
void abook_writer_abandon(abook_writer &w)
{
    if (w.fd >= 0)
        close(w.fd);
    w.fd = -1;
    if (!w.temp.empty())
        unlink(w.temp.c_str());
}

bool abook_write_file(const std::string &path, const std::vector<unsigned char> &records,
                      std::string &error)
{
    abook_writer w;
    if (!abook_writer_open(w, path, error))
        return false;
    // Only whole records are taken: 1000 bytes give two records and the last 84 are left out.
    for (size_t off = 0; off + ABOOK_RECORD_SIZE <= records.size(); off += ABOOK_RECORD_SIZE)
        if (!abook_writer_add(w, records.data() + off, error)) {
            abook_writer_abandon(w);
            return false;
        }
    return abook_writer_commit(w, error);
}

namespace {

// RFC 2849: a SAFE-STRING is printable ASCII without a leading blank, colon or "<" and without
// a trailing blank (which many readers drop).
bool ldif_safe(const std::string &v)
{
    // The tests below read the first and last byte, so an empty value must be settled first; it is
    // written plainly.
    if (v.empty())
        return true;
    if (v[0] == ' ' || v[0] == ':' || v[0] == '<' || v.back() == ' ')
        return false;
    for (unsigned char c : v)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// Three bytes become four characters of 6 bits each; one or two bytes left over are padded with
// "=". "Jo" gives "Sm8=" and "J" gives "Sg==". The casts to unsigned char keep bytes above 0x7F
// from going negative and spoiling the table index.
std::string base64_encode(const std::string &in)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = ((unsigned char)in[i] << 16) | ((unsigned char)in[i + 1] << 8) |
                     (unsigned char)in[i + 2];
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i < in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        if (i + 1 < in.size())
            v |= (unsigned char)in[i + 1] << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The double colon tells an LDIF reader that the value is base64. A line break in a value goes
// that way too, so it cannot start a line of its own.
void ldif_attribute(std::string &out, const char *name, const std::string &value)
{
    out += name;
    if (ldif_safe(value)) {
        out += ": ";
        out += value;
    } else {
        out += ":: ";
        out += base64_encode(value);
    }
    out += '\n';
}

// An attribute value in a DN, escaped as RFC 4514 says.
std::string dn_value(const std::string &v)
{
    std::string out;
    for (size_t i = 0; i < v.size(); i++) {
        char c = v[i];
        // "Smith, J." becomes "Smith\, J.". A blank matters only at either end and "#" only at the
        // start; a value of one blank still gets a single backslash.
        if (c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' ||
            c == '=' || (i == 0 && (c == ' ' || c == '#')) || (i + 1 == v.size() && c == ' '))
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

std::string abook_ldif_entry(const unsigned char *record, uint64_t number, const std::string &base)
{
    std::string name = abook_text_of(record, ABOOK_NAME),
                email = abook_text_of(record, ABOOK_EMAIL);
    // A nameless record 7 gets the cn "record 7" and, by the last-word rule below, the sn "7".
    std::string cn = name.empty() ? "record " + std::to_string(number) : name;
    std::string dn = "cn=" + dn_value(cn);
    // The mail address keeps the DNs of people with the same name apart. base is appended
    // unescaped, so it must already be a valid DN.
    if (!email.empty())
        dn += "+mail=" + dn_value(email);
    if (!base.empty())
        dn += "," + base;
    std::string out;
    ldif_attribute(out, "dn", dn);
    out += "objectClass: top\nobjectClass: person\nobjectClass: organizationalPerson\n"
           "objectClass: inetOrgPerson\n";
    ldif_attribute(out, "cn", cn);
    // person needs a surname; the name's last word is the usual one.
    std::string sn = trim_blanks(cn);
    size_t blank = sn.find_last_of(' ');
    if (blank != std::string::npos)
        sn = sn.substr(blank + 1);
    // A cn that trims to nothing is used whole, so sn is not left empty.
    ldif_attribute(out, "sn", sn.empty() ? cn : sn);
    for (int i = 0; i < ABOOK_TEXT_COUNT; i++) {
        int f = abook_table_order[i];
        std::string t = abook_text_of(record, f);
        // The name is already written as cn, and empty texts get no line. The blank line after the
        // loop ends the entry.
        if (f != ABOOK_NAME && !t.empty())
            ldif_attribute(out, abook_ldap_attribute(f), t);
    }
    out += '\n';
    return out;
}

// Returns true with keep set as well, so the caller warns either way. Each control byte becomes
// one blank, so the length stays the same.
bool abook_control_text(std::string &text, bool keep)
{
    if (!has_control_bytes(text))
        return false;
    if (!keep)
        for (char &c : text)
            if (is_control_byte(c))
                c = ' ';
    return true;
}

std::string abook_control_warning(const std::string &where, int field, bool keep)
{
    return where + ": warning: " + abook_places[field].field + " holds control bytes; " +
           (keep ? "kept (--keep-control)" : "replaced by blanks");
}

void abook_control_finish(const abook_control_tally &t, const std::string &where_all)
{
    // With 13 such texts, 10 were told one by one and this reports 3 more.
    if (t.texts > ABOOK_CONTROL_TOLD)
        fprintf(stderr, "abook: %s: warning: %d more texts hold control bytes\n", where_all.c_str(),
                t.texts - ABOOK_CONTROL_TOLD);
}

bool read_whole_file(const std::string &path, std::string &out, std::string &error)
{
    FILE *f = path == "-" ? stdin : fopen(path.c_str(), "rb");
    if (!f) {
        error = sys_error("cannot open", path);
        return false;
    }
    out.clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    // fread returns 0 at the end and on an error alike; ferror tells them apart and must be asked
    // before fclose.
    bool bad = ferror(f);
    if (f != stdin)
        fclose(f);
    if (bad) {
        error = sys_error("cannot read", path);
        return false;
    }
    return true;
}

std::string abook_csv_header()
{
    std::string s;
    for (int i = 0; i < ABOOK_TEXT_COUNT; i++) {
        if (i)
            s += ',';
        s += abook_places[abook_table_order[i]].field;
    }
    s += '\n';
    return s;
}

// Walks the same order as abook_csv_header, so the columns line up.
std::string abook_csv_row(const unsigned char *record)
{
    std::string s;
    for (int i = 0; i < ABOOK_TEXT_COUNT; i++) {
        if (i)
            s += ',';
        csv_append_field(s, abook_text_of(record, abook_table_order[i]));
    }
    s += '\n';
    return s;
}

// Findings are not failures: false means only that the file could not be opened or read.
bool abook_check(const std::string &path, abook_check_result &r, std::string &error)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        error = sys_error("cannot open", path);
        return false;
    }
    r = abook_check_result();
    std::vector<unsigned char> buf((size_t)ABOOK_RECORD_SIZE * 4096);
    uint64_t total = 0;
    size_t have = 0;
    bool header_done = false;
    unsigned char header[ABOOK_HEADER_SIZE];
    for (;;) {
        ssize_t n = read(fd, buf.data() + have, buf.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = sys_error("cannot read", path);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        total += (uint64_t)n;
        have += (size_t)n;
        size_t pos = 0;
        if (!header_done) {
            // A read may bring less than the header, so the bytes stay in the buffer and the next
            // read adds to them.
            if (have < ABOOK_HEADER_SIZE)
                continue;
            memcpy(header, buf.data(), ABOOK_HEADER_SIZE);
            header_done = true;
            pos = ABOOK_HEADER_SIZE;
        }
        for (; pos + ABOOK_RECORD_SIZE <= have; pos += ABOOK_RECORD_SIZE) {
            const unsigned char *rec = buf.data() + pos;
            r.records++;
            for (int f = 0; f < ABOOK_TEXT_COUNT; f++) {
                const abook_place &p = abook_places[f];
                if (!memchr(rec + p.offset, 0, (size_t)p.size)) {
                    // Only the first 20 are kept, which bounds the memory for a bad file; the
                    // total counts on.
                    if (r.full.size() < 20)
                        r.full.push_back({r.records, f});
                    r.full_total++;
                }
                if (has_control_bytes(abook_text_of(rec, f))) {
                    if (r.control.size() < 20)
                        r.control.push_back({r.records, f});
                    r.control_total++;
                }
            }
        }
        // The partial record moves to the front for the next read to complete. It is shorter than
        // a record, so there is room to read. The two ranges may overlap, hence memmove.
        memmove(buf.data(), buf.data() + pos, have - pos);
        have -= pos;
    }
    close(fd);
    // A 50-byte file ends here with tail_bytes 50. One of 686 bytes has 1 record and a tail of
    // 100.
    if (!header_done) {
        r.header_short = true;
        r.tail_bytes = total;
        return true;
    }
    r.tail_bytes = have;
    return true;
}
