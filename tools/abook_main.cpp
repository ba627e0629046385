// abook: builds and inspects the address book files that the PH service reads.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <getopt.h>
#include <unistd.h>

#include "abook_file.h"
#include "abook_import.h"
#include "abook_sync.h"
#include "journal/journal_stream.h"
#include "text_blanks.h"

namespace {

// Printed by help and after a usage error. The options shown here are a hand-kept copy of what
// parse_options accepts, so a new option needs a change in both places.
const char usage_text[] =
    "Usage:\n"
    "  abook import FILE.abk [--from csv|ldif] [--map FIELD=COLUMN]... [--ignore-unknown]\n"
    "               [--encoding NAME] [--truncate] [--keep-control] SOURCE\n"
    "  abook list FILE.abk [--csv]\n"
    "  abook export FILE.abk [--ldif [--base DN] | --csv]\n"
    "  abook check FILE.abk\n"
    "  abook generate N FILE.abk [--seed S]\n"
    "  abook sync FILE.abk --uri URI --base DN [OPTION...] | --config FILE\n"
    "  abook --help | --version\n";

// Follows usage_text when help is asked for. It is written with fputs, not printf, so a percent
// sign stands for itself and must not be doubled.
const char help_text[] =
    "\n"
    "Builds and inspects address book files: a 128-byte header followed by 458-byte\n"
    "records, each holding the texts name, department, address, postal, phone, fax,\n"
    "other and email in places of 40, 52, 60, 60, 24, 24, 80 and 116 bytes.\n"
    "\n"
    "import   Builds FILE.abk from SOURCE (\"-\" reads standard input, with --from).\n"
    "         CSV: the first row names the columns, any of name, department, address,\n"
    "         postal, phone, fax, email, other (case ignored); fields may be quoted\n"
    "         as RFC 4180 says. Rows with fewer fields leave the rest empty.\n"
    "         --map FIELD=COLUMN takes FIELD from another column (FIELD= from\n"
    "         none; for LDIF, from another attribute); --ignore-unknown skips\n"
    "         columns that name no field instead of failing.\n"
    "         The source must be UTF-8; --encoding NAME converts it from another\n"
    "         encoding (any name iconv knows: ISO-8859-1, WINDOWS-1252, UTF-16...).\n"
    "         LDIF: entries of people (inetOrgPerson and its kin); cn, ou, street,\n"
    "         postalAddress, telephoneNumber, facsimileTelephoneNumber, mail and\n"
    "         description give name, department, address, postal, phone, fax, email\n"
    "         and other; the first value of each attribute is used.\n"
    "         Line breaks inside a value (and the \"$\" of postalAddress) become \", \".\n"
    "         The format follows the extension (.csv, .ldif or .ldi) unless --from\n"
    "         names it. A text longer than its place is an error naming the source\n"
    "         line and field; --truncate cuts such texts to fit instead, naming\n"
    "         each in a warning.\n"
    "         Control bytes in a text (below 0x20 but tab, and 0x7F: an ESC would\n"
    "         act on the terminal of whoever is shown the entry) are warned about\n"
    "         and replaced by blanks; --keep-control keeps them.\n"
    "         The file is written under a temporary name and renamed into place, so\n"
    "         a running server sees either the old file or the whole new one. The\n"
    "         source is read as a stream (memory stays small whatever its size);\n"
    "         on a terminal a progress line shows how far it is.\n"
    "list     Prints every record; --csv prints CSV with a header row instead, in\n"
    "         the form import reads.\n"
    "export   Writes the records to standard output as LDIF (the default):\n"
    "         inetOrgPerson entries under --base DN (default\n"
    "         ou=people,dc=example,dc=org), which import reads back; or as CSV.\n"
    "check    Reports the record count, a trailing partial record, texts that\n"
    "         fill their place without a terminating zero byte (these are read to\n"
    "         the end of the place) and texts holding control bytes (warnings).\n"
    "         Exit status 1 when the file has no complete\n"
    "         header or ends in a partial record.\n"
    "generate Writes N synthetic records (the same N and seed give the same file;\n"
    "         the seed defaults to 1). About 3% of the people have a family name\n"
    "         containing \"smith\".\n"
    "sync     Makes FILE.abk afresh from an LDAP directory, mapped as LDIF import\n"
    "         maps, and replaces it only when the whole search succeeded:\n"
    "           --uri ldap://HOST[:PORT] | ldaps://HOST[:PORT]   --base DN\n"
    "           --filter F (default (objectClass=person))   --scope sub|one\n"
    "           --map FIELD=ATTRIBUTE (FIELD= leaves it empty)   --truncate\n"
    "           --keep-control (control bytes are blanked and warned about\n"
    "           as by import unless this is given)\n"
    "           --bind-dn DN --password-file FILE (not open to others)\n"
    "           --starttls   --ca-file FILE\n"
    "           --insecure (no certificate check, and a simple bind allowed over\n"
    "           plain ldap://, sending the password unencrypted)\n"
    "           --max-shrink N% (default 20)   --force   --time-limit SECONDS\n"
    "           --dry-run (print what would be added, removed and changed;\n"
    "           nothing is written)\n"
    "           --quiet   --config FILE (key = value lines, the keys the\n"
    "           long options' names; BOOK may be given there as book = PATH)\n"
    "         An unchanged directory leaves the file as it is.\n"
    "\n"
    "Exit status: 0 on success, 1 on a failure, 2 on a usage error.\n"
    "\n"
    "See abook(1).\n";

// fmt must hold exactly one %s, which arg fills; a message without a variable part passes "%s" as
// fmt and itself as arg. Text from the command line belongs in arg, since a percent sign in fmt
// would be read as a conversion. The result is the exit status for usage errors, so callers can
// return it directly.
int usage_error(const char *fmt, const char *arg)
{
    fprintf(stderr, "abook: ");
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\n%sTry 'abook --help' for more.\n", usage_text);
    return 2;
}

// For failures of the work itself, as opposed to a wrong command line: status 1 and no usage text.
int fail(const std::string &message)
{
    fprintf(stderr, "abook: %s\n", message.c_str());
    return 1;
}

// Lowers the letters of s but not those of suffix, so suffix must be given in lower case.
// "People.CSV" matches ".csv": the comparison starts at offset 10 - 4 = 6 and turns C, S and V
// into c, s and v. Bytes outside A to Z are compared as they are.
bool ends_with_nocase(const std::string &s, const char *suffix)
{
    size_t n = strlen(suffix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++) {
        char a = s[s.size() - n + i], b = suffix[i];
        if (a >= 'A' && a <= 'Z')
            a = (char)(a + 32);
        if (a != b)
            return false;
    }
    return true;
}

// One set for the commands that parse_options serves: it takes an option whatever the command is,
// and the cmd_ functions pick out what they use. args holds what is left after the options, in
// order.
struct options {
    std::vector<std::string> args;
    std::string from, encoding;
    abook_mapping mapping;
    std::string seed;
    bool truncate = false;
    bool keep_control = false;
    bool csv = false, ldif = false;
    // Tells a seed that was given, even an empty one, from none, so that an empty value is refused
    // instead of becoming the default.
    bool seed_given = false;
    std::string base = "ou=people,dc=example,dc=org";
};

// Options may come anywhere after the command; "--" ends them.
int parse_options(int argc, char **argv, int start, options &o)
{
    enum {
        // Starts above the range of a char, so these values cannot collide with 'h' or with the
        // ':' and '?' that getopt_long returns.
        OPT_TRUNCATE = 1000,
        OPT_CSV,
        OPT_FROM,
        OPT_SEED,
        OPT_KEEP_CONTROL,
        OPT_MAP,
        OPT_IGNORE_UNKNOWN,
        OPT_ENCODING,
        OPT_LDIF,
        OPT_BASE
    };
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"truncate", no_argument, nullptr, OPT_TRUNCATE},
        {"keep-control", no_argument, nullptr, OPT_KEEP_CONTROL},
        {"csv", no_argument, nullptr, OPT_CSV},
        {"from", required_argument, nullptr, OPT_FROM},
        {"seed", required_argument, nullptr, OPT_SEED},
        {"map", required_argument, nullptr, OPT_MAP},
        {"ignore-unknown", no_argument, nullptr, OPT_IGNORE_UNKNOWN},
        {"encoding", required_argument, nullptr, OPT_ENCODING},
        {"ldif", no_argument, nullptr, OPT_LDIF},
        {"base", required_argument, nullptr, OPT_BASE},
        {nullptr, 0, nullptr, 0},
    };
    // getopt reads from the element after its first, which here is the command.
    int count = argc - (start - 1);
    // With start 2, the list begins at the command, which getopt skips as it would a program name.
    // For "abook import a.abk --from csv b", argc is 6, count is 5 and scanning starts at a.abk.
    char **list = argv + (start - 1);
    opterr = 0; // the messages are abook's own
    optind = 1;
    for (;;) {
        // The colon at the front of ":h" makes a missing value come back as ':' instead of '?',
        // which lets the two cases have their own messages.
        int c = getopt_long(count, list, ":h", long_options, nullptr);
        if (c == -1)
            break;
        switch (c) {
        // Ends the program during parsing, so --help after a command shows the help whatever
        // operands are there or lacking.
        case 'h':
            fputs(usage_text, stdout);
            fputs(help_text, stdout);
            exit(0);
        case OPT_TRUNCATE:
            o.truncate = true;
            break;
        case OPT_KEEP_CONTROL:
            o.keep_control = true;
            break;
        case OPT_CSV:
            o.csv = true;
            break;
        case OPT_FROM:
            o.from = optarg;
            break;
        case OPT_SEED:
            o.seed = optarg;
            o.seed_given = true;
            break;
        case OPT_MAP: {
            std::string v = optarg;
            // Splits at the first '=', so a column name may itself contain one: "name=a=b" takes
            // name from column "a=b". A missing '=' gives field -1 and the same message as an
            // unknown field.
            size_t eq = v.find('=');
            int field =
                eq == std::string::npos ? -1 : abook_field_by_name(trim_blanks(v.substr(0, eq)));
            if (field < 0)
                return usage_error("--map takes FIELD=COLUMN, FIELD one of name, department, "
                                   "address, postal, phone, fax, email, other; not '%s'",
                                   optarg);
            o.mapping.map[field] = trim_blanks(v.substr(eq + 1));
            // Set apart from the name because "fax=" maps the field to nothing, which is not the
            // same as leaving it unmapped. A later --map for the same field replaces the earlier
            // one.
            o.mapping.mapped[field] = true;
            break;
        }
        case OPT_IGNORE_UNKNOWN:
            o.mapping.ignore_unknown = true;
            break;
        case OPT_ENCODING:
            o.encoding = optarg;
            break;
        case OPT_LDIF:
            o.ldif = true;
            break;
        case OPT_BASE:
            o.base = optarg;
            break;
        case ':': {
            // optopt holds the value of the option that lacks its argument. --seed is the
            // remaining one of the five that take a value; a new option with a value needs its own
            // branch here, or it would be reported as --seed.
            const char *name = optopt == OPT_FROM       ? "--from"
                               : optopt == OPT_MAP      ? "--map"
                               : optopt == OPT_ENCODING ? "--encoding"
                               : optopt == OPT_BASE     ? "--base"
                                                        : "--seed";
            return usage_error("%s needs a value", name);
        }
        default: {
            // For an unknown short option optopt is its letter; for an unknown long one it is 0,
            // and the element getopt has just passed is quoted instead.
            std::string unknown = optopt ? std::string("-") + (char)optopt : list[optind - 1];
            return usage_error("unknown option '%s'", unknown.c_str());
        }
        }
    }
    // getopt_long has moved the operands behind the options, so those from optind on are the
    // operands in their given order. A lone "-" counts as an operand, which is how standard input
    // can be named as a source.
    for (int i = optind; i < count; i++)
        o.args.push_back(list[i]);
    return 0;
}

// Accepts a decimal number that fits 64 bits and leaves out untouched when it fails. A leading
// minus is refused first because strtoull would negate the number instead of failing: -1 would
// become 18446744073709551615.
bool parse_count(const std::string &s, uint64_t &out)
{
    if (s.empty() || s[0] == '-' || s[0] == '+')
        return false;
    char *end = nullptr;
    // strtoull reports overflow through errno but does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    unsigned long long v = strtoull(s.c_str(), &end, 10);
    // *end is the first character not used: for "12x" it is the x, and the text is refused.
    if (errno || *end)
        return false;
    out = v;
    return true;
}

// The command line is checked in full before abook_import is called, so a usage error leaves the
// files alone.
int cmd_import(const options &o)
{
    if (o.args.size() != 2)
        return usage_error("%s", "import needs FILE.abk and SOURCE");
    const std::string &target = o.args[0], &source = o.args[1];
    std::string format = o.from;
    // An explicit --from wins over the extension. Standard input, given as "-", has no extension
    // and so needs --from.
    if (format.empty()) {
        if (ends_with_nocase(source, ".csv"))
            format = "csv";
        else if (ends_with_nocase(source, ".ldif") || ends_with_nocase(source, ".ldi"))
            format = "ldif";
        else
            return usage_error("cannot tell the format of '%s'; give --from csv or --from ldif",
                               source.c_str());
    }
    // Catches a wrong --from value; importer::run treats whatever is not "csv" as LDIF, so the
    // name has to be settled here.
    if (format != "csv" && format != "ldif")
        return usage_error("unknown format '%s' (csv or ldif)", format.c_str());
    if (format == "ldif" && o.mapping.ignore_unknown)
        return usage_error("%s", "--ignore-unknown is for CSV columns (LDIF ignores other "
                                 "attributes anyway)");
    import_options io;
    io.format = format;
    io.encoding = o.encoding;
    io.mapping = o.mapping;
    io.truncate = o.truncate;
    io.keep_control = o.keep_control;
    // The progress line is redrawn in place with control sequences, which make sense on a terminal
    // but would clutter a log or a pipe.
    io.progress = isatty(STDERR_FILENO);
    import_result r;
    std::string error;
    if (!abook_import(target, source, io, r, error))
        return fail(error);
    // The summary is one line on standard output, built up from the parts whose count is not zero;
    // warnings and progress go to standard error.
    printf("%s: %s", target.c_str(), abook_count(r.records, "record", "records").c_str());
    if (r.cut)
        printf(", %s cut to fit", abook_count((uint64_t)r.cut, "text", "texts").c_str());
    if (r.skipped)
        printf(", %s that %s not people skipped",
               abook_count((uint64_t)r.skipped, "entry", "entries").c_str(),
               r.skipped == 1 ? "is" : "are");
    if (r.controlled)
        printf(", %s with control bytes %s",
               abook_count((uint64_t)r.controlled, "text", "texts").c_str(),
               o.keep_control ? "kept" : "blanked");
    if (!r.ignored.empty()) {
        printf(", %s ignored (", r.ignored.size() == 1 ? "column" : "columns");
        for (size_t i = 0; i < r.ignored.size(); i++)
            printf("%s%s", i ? ", " : "", r.ignored[i].c_str());
        printf(")");
    }
    printf("\n");
    return 0;
}

// Reads the records of a file in large pieces and hands each to fn.
template <typename F> bool each_record(const std::string &path, std::string &error, F fn)
{
    // fn gets the record number, counted from 1, and a pointer into a buffer that the next read
    // overwrites, so it must copy what it wants to keep. Records before a read error have already
    // been handed over when the error is returned.
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    unsigned char header[ABOOK_HEADER_SIZE];
    // The header is read just to move past it. A file shorter than the header gives no records and
    // is not an error here; check is the command that reports it.
    if (fread(header, 1, ABOOK_HEADER_SIZE, f) == ABOOK_HEADER_SIZE) {
        std::vector<unsigned char> buf((size_t)ABOOK_RECORD_SIZE * 2048);
        uint64_t n = 0;
        size_t got;
        // fread counts whole records, so a partial record at the end of the file is left out and
        // fn is not called for it. The buffer takes 2048 records, a little under 1 MB at 458 bytes
        // each.
        while ((got = fread(buf.data(), ABOOK_RECORD_SIZE, 2048, f)) > 0)
            for (size_t i = 0; i < got; i++)
                fn(++n, buf.data() + i * ABOOK_RECORD_SIZE);
    }
    // Has to be asked while the stream is still open. The loop ends the same way at the end of the
    // file and on an error, and this tells them apart.
    bool bad = ferror(f);
    fclose(f);
    if (bad) {
        error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

// Two forms from the same records: CSV with a header row, or blocks of labelled lines in which
// empty texts are left out.
int cmd_list(const options &o)
{
    if (o.args.size() != 1)
        return usage_error("%s", "list needs FILE.abk");
    std::string error;
    if (o.csv)
        fputs(abook_csv_header().c_str(), stdout);
    bool ok = each_record(o.args[0], error, [&](uint64_t n, const unsigned char *rec) {
        if (o.csv) {
            fputs(abook_csv_row(rec).c_str(), stdout);
            return;
        }
        // Puts the blank line between records, with none before the first or after the last.
        if (n > 1)
            fputc('\n', stdout);
        printf("record %llu\n", (unsigned long long)n);
        for (int i = 0; i < ABOOK_TEXT_COUNT; i++) {
            // The fields are shown in the order of abook_table_order, which need not be the order
            // of their places in the record.
            int f = abook_table_order[i];
            std::string t = abook_text_of(rec, f);
            if (!t.empty())
                printf("%12s: %s\n", abook_places[f].field, t.c_str());
        }
    });
    // Output is buffered, so a full disk may not show before this flush. EPIPE means that the
    // reader has gone, as with "abook list FILE | head", and is not treated as a failure.
    if (fflush(stdout) != 0 && errno != EPIPE)
        return fail(std::string("cannot write the listing: ") + strerror(errno));
    return ok ? 0 : fail(error);
}

// LDIF is the default, so --ldif changes nothing by itself; it is looked at just to refuse it
// together with --csv.
int cmd_export(const options &o)
{
    if (o.args.size() != 1)
        return usage_error("%s", "export needs FILE.abk");
    if (o.csv && o.ldif)
        return usage_error("%s", "export writes --ldif or --csv, not both");
    // LDIF is made of lines, and a line break in the base would split the name of an entry over
    // two of them.
    if (o.base.find_first_of("\r\n") != std::string::npos)
        return usage_error("%s", "--base must be one line");
    std::string error;
    if (o.csv)
        fputs(abook_csv_header().c_str(), stdout);
    bool ok = each_record(o.args[0], error, [&](uint64_t n, const unsigned char *rec) {
        // The strings made here live until the whole fputs call is done, so the pointers from
        // c_str are valid for it.
        fputs(o.csv ? abook_csv_row(rec).c_str() : abook_ldif_entry(rec, n, o.base).c_str(),
              stdout);
    });
    if (fflush(stdout) != 0 && errno != EPIPE)
        return fail(std::string("cannot write the export: ") + strerror(errno));
    return ok ? 0 : fail(error);
}

// The exit status is 1 for a file without a complete header or with a partial record at the end.
// Full places and control bytes are reported but leave the status at 0.
int cmd_check(const options &o)
{
    if (o.args.size() != 1)
        return usage_error("%s", "check needs FILE.abk");
    const std::string &path = o.args[0];
    abook_check_result r;
    std::string error;
    if (!abook_check(path, r, error))
        return fail(error);
    // In this case tail_bytes is the length of the whole file, and there are no records to report
    // on.
    if (r.header_short) {
        printf("%s: %llu bytes, shorter than the %d-byte header: no records\n", path.c_str(),
               (unsigned long long)r.tail_bytes, (int)ABOOK_HEADER_SIZE);
        return 1;
    }
    printf("%s: %llu records\n", path.c_str(), (unsigned long long)r.records);
    for (const auto &u : r.full)
        printf("%s: record %llu: %s fills its %d-byte place without a terminating zero byte\n",
               path.c_str(), (unsigned long long)u.record, abook_places[u.field].field,
               abook_places[u.field].size);
    // r.full can list fewer texts than were found, while full_total counts them all: 25 found and
    // 20 listed gives "5 more". The control byte report below works the same way.
    if (r.full_total > r.full.size())
        printf("%s: %llu more texts fill their place\n", path.c_str(),
               (unsigned long long)(r.full_total - r.full.size()));
    for (const auto &u : r.control)
        printf("%s: record %llu: warning: %s holds control bytes (ph shows them as ?)\n",
               path.c_str(), (unsigned long long)u.record, abook_places[u.field].field);
    if (r.control_total > r.control.size())
        printf("%s: %llu more texts hold control bytes\n", path.c_str(),
               (unsigned long long)(r.control_total - r.control.size()));
    // Comes last, so the findings about the complete records are printed before the status is
    // decided.
    if (r.tail_bytes) {
        printf("%s: trailing partial record of %llu bytes (not a record; readers ignore it)\n",
               path.c_str(), (unsigned long long)r.tail_bytes);
        return 1;
    }
    return 0;
}

// N comes before the file here, unlike in the other commands, where the file is the first operand.
int cmd_generate(const options &o)
{
    if (o.args.size() != 2)
        return usage_error("%s", "generate needs N and FILE.abk");
    // seed keeps its 1 unless --seed was given. n has no value until parse_count succeeds, and a
    // failure returns before it is used.
    uint64_t n, seed = 1;
    if (!parse_count(o.args[0], n))
        return usage_error("'%s' is not a record count", o.args[0].c_str());
    if (o.seed_given && !parse_count(o.seed, seed))
        return usage_error("'%s' is not a seed (a number)", o.seed.c_str());
    std::string error;
    if (!abook_generate(o.args[1], n, seed, error))
        return fail(error);
    return 0;
}

} // namespace

// The command must be the first argument, and the options follow it. The status returned by the
// chosen command is the exit status of the program.
int main(int argc, char **argv)
{
    // Under its timer the sync's failures reach the journal as errors, its summary as info.
    journal_streams();
    if (argc < 2)
        return usage_error("%s", "no command given");
    std::string cmd = argv[1];
    // These forms stand where a command would, a place that parse_options skips, so they have to
    // be recognised here.
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        fputs(usage_text, stdout);
        fputs(help_text, stdout);
        return 0;
    }
    if (cmd == "--version") {
        printf("abook %s\n", CORVANE_VERSION);
        return 0;
    }
    // sync has options of its own.
    if (cmd == "sync")
        return abook_sync_main(argc - 1, argv + 1);
    options o;
    // Runs before the command is compared with the known names, so a wrong option is reported
    // ahead of an unknown command.
    int rc = parse_options(argc, argv, 2, o);
    if (rc)
        return rc;
    if (cmd == "import")
        return cmd_import(o);
    if (cmd == "list")
        return cmd_list(o);
    if (cmd == "export")
        return cmd_export(o);
    if (cmd == "check")
        return cmd_check(o);
    if (cmd == "generate")
        return cmd_generate(o);
    return usage_error("unknown command '%s'", cmd.c_str());
}
