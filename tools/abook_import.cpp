/*
 * Turns a CSV or LDIF byte stream into a new address book while holding one piece of the source at
 * a time. line_source reads blocks, converts them with iconv when asked and hands out lines;
 * importer gathers lines until a CSV row or an LDIF entry is complete, parses that piece and
 * passes the entries to add, which checks, packs and writes them. Source, writer and counters
 * belong to one importer, made for a single run. The writer must be open before the first add and
 * is then ended by either commit or abandon, so a failure half way does not replace the target.
 */
#include "abook_import.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "abook_file.h"
#include "text_blanks.h"

namespace {

// The source as lines, converted to UTF-8 when an encoding is given. Holds one read's worth of
// bytes and the line being put together, never the whole source.
struct line_source {
    int fd = -1;
    // False for standard input, so that the destructor leaves descriptor 0 open.
    bool own_fd = false;
    iconv_t cd = (iconv_t)-1;
    std::string name, encoding;
    std::string raw;  // bytes read and not yet converted (a character cut by the read)
    std::string text; // converted text not yet handed out
    size_t pos = 0;
    bool eof = false;
    int line = 0; // lines handed out so far
    // Both count source bytes before conversion, so their ratio is the share read. size stays 0
    // for a pipe or terminal, and progress then shows no percentage.
    uint64_t bytes_read = 0, size = 0;

    ~line_source()
    {
        if (cd != (iconv_t)-1)
            iconv_close(cd);
        if (own_fd && fd >= 0)
            close(fd);
    }

    bool open_source(const std::string &path, const std::string &enc, std::string &error)
    {
        name = path == "-" ? "standard input" : path;
        encoding = enc;
        if (path == "-") {
            fd = 0;
        } else {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) {
                error = "cannot open " + path + ": " + strerror(errno);
                return false;
            }
            // Set before the encoding is looked up: if iconv_open fails below, the destructor
            // still closes the file.
            own_fd = true;
        }
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            size = (uint64_t)st.st_size;
        if (!enc.empty()) {
            cd = iconv_open("UTF-8", enc.c_str());
            if (cd == (iconv_t)-1) {
                error = "unknown encoding '" + enc + "' (iconv -l lists the names)";
                return false;
            }
        }
        return true;
    }

    // More text: false at the end or on an error (error set).
    bool refill(std::string &error)
    {
        if (eof)
            return false;
        char buf[65536];
        ssize_t n;
        // A signal can interrupt the read before it brings any bytes; that is neither an error nor
        // the end, so the read is repeated.
        do
            n = read(fd, buf, sizeof buf);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            error = "cannot read " + name + ": " + strerror(errno);
            return false;
        }
        // Drops the text already handed out, which keeps the buffer from growing with the source.
        // pos must go back to 0 with it, since it is an offset into text.
        if (pos > 0) {
            text.erase(0, pos);
            pos = 0;
        }
        if (n == 0) {
            eof = true;
            // Bytes left in raw at the end are the start of a character whose rest did not come.
            // Without a conversion raw is not used and stays empty.
            if (cd != (iconv_t)-1 && !raw.empty()) {
                error = name + ":" + std::to_string(line + 1) + ": the source ends inside a " +
                        encoding + " character";
                return false;
            }
            return !text.empty();
        }
        bytes_read += (uint64_t)n;
        if (cd == (iconv_t)-1) {
            text.append(buf, (size_t)n);
            return true;
        }
        // The new bytes go behind those kept from the last read, so a character split between two
        // reads is whole again when iconv sees it.
        raw.append(buf, (size_t)n);
        char *in = raw.data();
        size_t in_left = raw.size();
        while (in_left > 0) {
            char out[65536 * 4];
            char *o = out;
            size_t out_left = sizeof out;
            size_t rc = iconv(cd, &in, &in_left, &o, &out_left);
            text.append(out, (size_t)(o - out));
            if (rc != (size_t)-1)
                break;
            // The output buffer is full but the input is fine. iconv has moved in and in_left past
            // what it converted, so the next round goes on from there with an empty buffer.
            if (errno == E2BIG)
                continue;
            if (errno == EINVAL)
                break; // a character cut at the end of this read: the next read completes it
            int at = line + 1;
            for (size_t i = pos; i < text.size(); i++)
                at += text[i] == '\n';
            error = name + ":" + std::to_string(at) + ": bytes that are not " + encoding + " text";
            return false;
        }
        // Keeps just the in_left bytes iconv could not use yet, normally none or part of one
        // character.
        raw.erase(0, raw.size() - in_left);
        return true;
    }

    // The next line with its line end; false at the end (error empty) or on an error.
    bool next(std::string &out, std::string &error)
    {
        // Callers tell the end of the source from a failure by whether error is empty, so it must
        // be empty when this is called.
        out.clear();
        for (;;) {
            size_t nl = text.find('\n', pos);
            if (nl != std::string::npos) {
                out.append(text, pos, nl + 1 - pos);
                pos = nl + 1;
                line++;
                return true;
            }
            // No line end in the buffer: its rest moves to out and the search goes on in the next
            // block. A line may span several blocks this way.
            out.append(text, pos, std::string::npos);
            pos = text.size();
            // Checked before more is read, so a source without line ends cannot fill the memory.
            if (out.size() > ABOOK_IMPORT_ROW_MAX) {
                error = name + ":" + std::to_string(line + 1) + ": a line longer than 1 MiB";
                return false;
            }
            if (!refill(error)) {
                if (!error.empty())
                    return false;
                if (out.empty())
                    return false;
                line++;
                return true; // the last line, without a line end
            }
        }
    }
};

// Whether a CSV row is still open after these bytes: the quote state of RFC 4180 fields.
struct csv_state {
    // field_start matters because a quote opens a quoted field only as its first character: in 5"
    // pipe the quote is plain text. quote_seen means the last byte was a quote inside quotes,
    // which is either the end of the field or half of a doubled quote; the next byte decides.
    bool in_quotes = false, quote_seen = false, field_start = true;

    // The state carries over between calls, so a row can be fed line by line. For "a""b", the
    // second quote sets quote_seen, the third clears it and stays inside, and the fourth followed
    // by a comma closes the field.
    void feed(const std::string &s)
    {
        for (char c : s) {
            if (in_quotes) {
                if (quote_seen) {
                    quote_seen = false;
                    if (c == '"')
                        continue; // a doubled quote
                    in_quotes = false;
                } else {
                    quote_seen = c == '"';
                    continue;
                }
            }
            if (c == ',' || c == '\n' || c == '\r')
                field_start = true;
            else if (c == '"' && field_start)
                in_quotes = true, field_start = false;
            else
                field_start = false;
        }
    }
    // A quote as the very last byte counts as closing, which lets a last row without a line end be
    // complete.
    bool open() const { return in_quotes && !quote_seen; }
};

// The monotonic clock does not jump when the system time is set, so the intervals in progress stay
// right.
double now_s()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

struct importer {
    const import_options &o;
    import_result &r;
    line_source in;
    abook_writer w;
    abook_control_tally control;
    int cut_told = 0;
    std::string where_all;
    double last_progress = 0;
    bool progress_shown = false;

    importer(const import_options &opts, import_result &res) : o(opts), r(res)
    {
        control.keep = o.keep_control;
    }

    // "line N: ..." from the readers becomes "SOURCE:N: ...".
    std::string at_source(const std::string &e) const
    {
        if (e.rfind("line ", 0) == 0)
            return in.name + ":" + e.substr(5);
        return e;
    }

    // Called after each record written, but redraws at most four times a second. The leading \r
    // puts the new text over the old one on the same terminal line.
    void progress()
    {
        double now = now_s();
        if (!o.progress || now - last_progress < 0.25)
            return;
        last_progress = now;
        progress_shown = true;
        if (in.size)
            fprintf(stderr, "\rabook: %s: %llu records, %d%%  ", in.name.c_str(),
                    (unsigned long long)r.records, (int)(in.bytes_read * 100 / in.size));
        else
            fprintf(stderr, "\rabook: %s: %llu records  ", in.name.c_str(),
                    (unsigned long long)r.records);
    }

    void end_progress()
    {
        // Returns to the first column and erases the line. Does nothing when no progress line is
        // showing, so it may be called before any message.
        if (progress_shown)
            fprintf(stderr, "\r\033[K");
        progress_shown = false;
    }

    bool add(abook_entry &e, std::string &error)
    {
        // Names the line of the text itself when the reader recorded one, else the line where the
        // entry starts.
        auto where = [this](const abook_entry &x, int f) {
            return in.name + ":" + std::to_string(x.line[f] ? x.line[f] : x.first_line);
        };
        for (int f = 0; f < ABOOK_TEXT_COUNT; f++)
            if (!utf8_valid(e.text[f])) {
                error = where(e, f) + ": " + abook_places[f].field +
                        " is not UTF-8 (--encoding NAME converts the source, for example "
                        "--encoding ISO-8859-1)";
                return false;
            }
        // A warning goes on a line of its own, not after the progress line.
        for (int f = 0; f < ABOOK_TEXT_COUNT; f++)
            if (has_control_bytes(e.text[f]))
                end_progress();
        abook_control_blank(e, control, where);
        unsigned cut_fields = 0;
        unsigned char record[ABOOK_RECORD_SIZE];
        // Without truncate a text too long for its place fails here. With it the text is cut,
        // r.cut counts it and cut_fields tells which fields to warn about.
        if (!abook_pack(e, o.truncate, record, r.cut, error, &cut_fields)) {
            error = at_source(error);
            return false;
        }
        if (cut_fields)
            end_progress();
        abook_tell_cuts(e, cut_fields, cut_told, where);
        if (!abook_writer_add(w, record, error))
            return false;
        r.records++;
        progress();
        return true;
    }

    // A quoted field may contain line ends, so lines are joined until csv_state says the quotes
    // are closed; the row is then split as a whole.
    bool csv(std::string &error)
    {
        std::string line, row_text;
        csv_state state;
        int row_line = 0;
        bool have_header = false;
        std::vector<int> columns;
        std::vector<std::vector<std::string>> rows;
        std::vector<int> lines;
        for (;;) {
            bool got = in.next(line, error);
            if (!got && !error.empty())
                return false;
            if (got) {
                // Remembers where the row began, so that messages about a row of several lines
                // point to its start.
                if (row_text.empty())
                    row_line = in.line;
                row_text += line;
                state.feed(line);
                if (row_text.size() > ABOOK_IMPORT_ROW_MAX) {
                    error = in.name + ":" + std::to_string(row_line) +
                            ": a row longer than 1 MiB (is a quote left open?)";
                    return false;
                }
                if (state.open())
                    continue;
            }
            // Also reached at the end of the source, where a row whose quote is still open goes to
            // csv_split as it stands.
            if (!row_text.empty()) {
                rows.clear();
                lines.clear();
                if (!csv_split(row_text, rows, lines, error, row_line)) {
                    error = at_source(error);
                    return false;
                }
                row_text.clear();
                state = csv_state();
                for (size_t i = 0; i < rows.size(); i++) {
                    // The first row sets the columns for the rows after it and gives no entry.
                    if (!have_header) {
                        if (!csv_columns(rows[i], lines[i], o.mapping, columns, r.ignored, error)) {
                            error = at_source(error);
                            return false;
                        }
                        have_header = true;
                        continue;
                    }
                    abook_entry e;
                    // False with an empty error means that the row gives no entry and is passed
                    // over.
                    if (csv_entry(rows[i], lines[i], columns, e, error)) {
                        if (!add(e, error))
                            return false;
                    } else if (!error.empty()) {
                        error = at_source(error);
                        return false;
                    }
                }
            }
            if (!got)
                break;
        }
        if (!have_header) {
            error = in.name + ": no header row (the first row names the columns: name, "
                              "department, address, postal, phone, fax, email, other)";
            return false;
        }
        return true;
    }

    // Entries are separated by blank lines, and the end of the source closes the last one. Several
    // blank lines in a row do no harm, since an empty entry_text is not parsed. Unlike CSV, a
    // source without entries is no error.
    bool ldif(std::string &error)
    {
        std::string line, entry_text;
        int entry_line = 0;
        std::vector<abook_entry> entries;
        for (;;) {
            bool got = in.next(line, error);
            if (!got && !error.empty())
                return false;
            bool blank = got && (line == "\n" || line == "\r\n");
            if (got && !blank) {
                if (entry_text.empty())
                    entry_line = in.line;
                entry_text += line;
                if (entry_text.size() > ABOOK_IMPORT_ROW_MAX) {
                    error =
                        in.name + ":" + std::to_string(entry_line) + ": an entry longer than 1 MiB";
                    return false;
                }
                continue;
            }
            if (!entry_text.empty()) {
                entries.clear();
                int skipped = 0;
                if (!ldif_read_entries(entry_text, entries, skipped, error, entry_line,
                                       &o.mapping)) {
                    error = at_source(error);
                    return false;
                }
                r.skipped += skipped;
                for (abook_entry &e : entries)
                    if (!add(e, error))
                        return false;
                entry_text.clear();
            }
            if (!got)
                break;
        }
        return true;
    }

    bool run(const std::string &target, const std::string &source, std::string &error)
    {
        // The source is opened first, so a wrong path or encoding fails before the writer is
        // started.
        if (!in.open_source(source, o.encoding, error))
            return false;
        // Shown from the first second on: a short import needs none.
        last_progress = now_s() + 0.75;
        if (!abook_writer_open(w, target, error))
            return false;
        bool ok = o.format == "csv" ? csv(error) : ldif(error);
        end_progress();
        // The closing warnings are given for a failed import too, before the writer is ended.
        abook_control_finish(control, in.name);
        if (cut_told > ABOOK_CONTROL_TOLD)
            fprintf(stderr, "abook: %s: warning: %d more texts cut to fit\n", in.name.c_str(),
                    cut_told - ABOOK_CONTROL_TOLD);
        r.controlled = control.texts;
        if (!ok) {
            abook_writer_abandon(w);
            return false;
        }
        return abook_writer_commit(w, error);
    }
};

} // namespace

bool abook_import(const std::string &target, const std::string &source, const import_options &o,
                  import_result &r, std::string &error)
{
    importer im(o, r);
    return im.run(target, source, error);
}
