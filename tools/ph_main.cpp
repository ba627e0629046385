// ph: a command-line client for PH directory servers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include <getopt.h>

#include "ph_net.h"
#include "ph_reply.h"
#include "ph_web_client.h"
#include "ph_web_core.h"
#include "text_blanks.h"
#include "tool_config.h"

namespace {

// Printed to stdout by --help and to stderr after the message of a usage error, so it holds just
// the forms of the command and leaves the details to help_text.
const char usage_text[] =
    "Usage:\n"
    "  ph [-s HOST[:PORT]] [-p PORT] [-t SECONDS] [-r FIELD,...] [--json|--csv] TERM...\n"
    "  ph [-s HOST[:PORT]] [-p PORT] [-t SECONDS] --fields [FIELD...]\n"
    "  ph [-s HOST[:PORT]] [-p PORT] [-t SECONDS] --status | --siteinfo\n"
    "  ph [-s HOST[:PORT]] [-p PORT] [-t SECONDS] --raw 'LINE'\n"
    "  ph --help | --version\n";

// Follows usage_text on --help. The defaults it names are set in struct options and the exit
// statuses in usage_error, main and show_reply, so a change there has to be made here too.
const char help_text[] =
    "\n"
    "Asks a PH directory server and prints the answer.\n"
    "\n"
    "  TERM...        search terms, all of which a match must satisfy: a word is\n"
    "                 looked for in the default fields (name, email, other on most\n"
    "                 servers), FIELD=TEXT only in that field. A term with blanks is\n"
    "                 sent quoted: ph 'name=Alice Example'\n"
    "  -r FIELD,...   return only these fields of each match; also --return\n"
    "  --json         one JSON object per match and line, the fields by name (a\n"
    "                 field of several lines has them joined with \"\\n\")\n"
    "  --csv          CSV with a header row naming the fields (RFC 4180 quoting)\n"
    "  --fields       list the fields the server offers (or only those named)\n"
    "  --status       print the server's status and message of the day\n"
    "  --siteinfo     print the server's site information\n"
    "  --raw 'LINE'   send LINE as it is and print the reply lines as received\n"
    "                 (control bytes included; otherwise a terminal gets them as ?)\n"
    "  -s HOST[:PORT] server name or address (default 127.0.0.1), with its port\n"
    "                 (default 105); [ADDRESS]:PORT for IPv6; also --server\n"
    "  -p PORT        server port, over the one -s gives; also --port\n"
    "  -t SECONDS     give up when the server is silent this long (default 10);\n"
    "                 also --timeout\n"
    "\n"
    "Each match is printed as a block of lines with the field names right-aligned,\n"
    "with a blank line between matches. A search term naming a field the server\n"
    "does not list is warned about (the server searches its default fields).\n"
    "\n"
    "The server and time-out come from the options, else from PH_SERVER\n"
    "(HOST[:PORT]), else from ~/.config/ph.conf, else from /etc/ph.conf: lines of\n"
    "\"server = HOST[:PORT]\" and \"timeout = SECONDS\", \"#\" starting a comment.\n"
    "\n"
    "Exit status: 0 with matches (or a successful answer), 1 with no matches (or,\n"
    "for --raw, a final reply code of 400 or more), 2 on a usage, connection or\n"
    "protocol error.\n"
    "\n"
    "See ph(1).\n";

// Server text for a terminal: control bytes from the server or its book shown as "?". A file or
// a pipe gets the text as it came.
std::string for_stream(FILE *stream, const std::string &text)
{
    // Each stream is tested on its own: with stdout sent to a file and stderr on a terminal, a
    // message is made printable while the file keeps the raw bytes.
    return isatty(fileno(stream)) ? ph_printable(text) : text;
}

// Prints one message and the usage, and returns 2 so that a caller can return the result directly.
// fmt must take exactly one string: a caller with nothing to quote passes "%s" with the message as
// arg, or ends its format with %s and passes "".
int usage_error(const char *fmt, const char *arg)
{
    fprintf(stderr, "ph: ");
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\n%sTry 'ph --help' for more.\n", usage_text);
    return 2;
}

// The mode picks the command in build_command and the form of the answer in show_reply. The output
// form matters for MODE_QUERY alone; build_command refuses JSON and CSV with the others.
enum mode { MODE_QUERY, MODE_FIELDS, MODE_STATUS, MODE_SITEINFO, MODE_RAW };
enum output { OUT_BLOCKS, OUT_JSON, OUT_CSV };

// Settings of one run. The initial values are the lowest layer; parse_options writes over them
// first, then apply_defaults fills in what the command line left open, guided by the *_given
// flags.
struct options {
    // Held without brackets even for an IPv6 address; main adds them when it builds the name shown
    // in messages.
    std::string host = "127.0.0.1";
    std::string port = "105";
    // Goes to ph_connect as one limit for the whole connection, but to sending and reading as a
    // limit on each wait, so a slow server that keeps sending is not cut off.
    int timeout_ms = 10000;
    // Comma-separated, as -r gives it; several -r options are joined into one list.
    std::string fields;
    mode m = MODE_QUERY;
    output out = OUT_BLOCKS;
    std::string raw;
    // What is left after the options: search terms for a query, field names for --fields. The
    // other modes accept none.
    std::vector<std::string> args;
    // given on the command line, so that no default overrides them
    bool server_given = false, port_given = false, timeout_given = false;
    bool tell_failures = true; // off for the questions ph asks on its own account
};

// A time-out in seconds as the options and ph.conf take it.
bool parse_timeout(const char *v, int &ms)
{
    // strtod leaves end at the first character it did not use, so "10s" fails on *end. An empty
    // text leaves *end at its terminator too, hence the separate test of *v.
    char *end = nullptr;
    double t = strtod(v, &end);
    // Written as !(t > 0) so that NaN is refused along with zero and negative numbers. The upper
    // bound of 86400 seconds gives 86400000 ms, which fits an int. On failure ms keeps its old
    // value.
    if (!*v || *end || !(t > 0) || t > 86400)
        return false;
    // "2.5" becomes 2500. "0.0004" would be cut to 0, and poll does not wait at all with 0, so the
    // smallest result is 1.
    ms = (int)(t * 1000);
    if (ms < 1)
        ms = 1;
    return true;
}

// One setting of a ph.conf; an empty text when it is good.
std::string apply_setting(options &o, const std::string &key, const std::string &value)
{
    if (key == "server") {
        web_server s;
        // The value is checked before the flags are looked at, so a malformed server line is an
        // error even when -s overrides it.
        if (!web_parse_address(value, "105", s))
            return "server needs HOST or HOST:PORT, not '" + value + "'";
        // Host and port are replaced together, or a server from one layer could end up with the
        // port of another. Only -p holds its port: with -p 200, "server = dir:1050" gives dir and
        // 200.
        if (!o.server_given)
            o.host = s.host, o.port = o.port_given ? o.port : s.port;
    } else if (key == "timeout") {
        int ms = 0;
        if (!parse_timeout(value.c_str(), ms))
            return "timeout needs a number of seconds, not '" + value + "'";
        if (!o.timeout_given)
            o.timeout_ms = ms;
    } else {
        return "unknown setting '" + key + "' (server and timeout are known)";
    }
    return std::string();
}

// The defaults below the command line, the lowest first: /etc/ph.conf, the user's ph.conf,
// PH_SERVER. 0, or the exit status of an error.
int apply_defaults(options &o)
{
    // Each source is applied over the one before, so the last to name a setting wins. This must
    // run after parse_options, whose flags keep the command line on top.
    std::vector<std::string> files = {"/etc/ph.conf"};
    const char *xdg = getenv("XDG_CONFIG_HOME"), *home = getenv("HOME");
    // A relative XDG_CONFIG_HOME is ignored, as if it were not set, and the file under HOME is
    // used. With neither variable usable, only /etc/ph.conf is looked for.
    if (xdg && *xdg == '/')
        files.push_back(std::string(xdg) + "/ph.conf");
    else if (home && *home)
        files.push_back(std::string(home) + "/.config/ph.conf");
    for (const std::string &f : files) {
        // A file that does not exist is no error. One that does exist but makes
        // tool_config_read_file fail ends the run with status 2.
        if (access(f.c_str(), F_OK) != 0)
            continue;
        std::string error;
        if (!tool_config_read_file(
                f,
                [&](const std::string &k, const std::string &v) { return apply_setting(o, k, v); },
                error)) {
            fprintf(stderr, "ph: %s\n", error.c_str());
            return 2;
        }
    }
    // Comes after the files and so overrides both. An empty PH_SERVER counts as unset.
    const char *env = getenv("PH_SERVER");
    if (env && *env) {
        std::string problem = apply_setting(o, "server", env);
        if (!problem.empty()) {
            fprintf(stderr, "ph: PH_SERVER: %s\n", problem.c_str());
            return 2;
        }
    }
    return 0;
}

// Fills o from the command line and returns 0, or the status of the first usage error. --help and
// --version end the process as soon as they are met, so options after them are not checked.
int parse_options(int argc, char **argv, options &o)
{
    // Options without a short letter start at 1000, above every character code, so that they
    // cannot collide with the letters getopt_long returns.
    enum { OPT_FIELDS = 1000, OPT_STATUS, OPT_SITEINFO, OPT_RAW, OPT_VERSION, OPT_JSON, OPT_CSV };
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"server", required_argument, nullptr, 's'},
        {"port", required_argument, nullptr, 'p'},
        {"timeout", required_argument, nullptr, 't'},
        {"return", required_argument, nullptr, 'r'},
        {"fields", no_argument, nullptr, OPT_FIELDS},
        {"status", no_argument, nullptr, OPT_STATUS},
        {"siteinfo", no_argument, nullptr, OPT_SITEINFO},
        {"raw", required_argument, nullptr, OPT_RAW},
        {"json", no_argument, nullptr, OPT_JSON},
        {"csv", no_argument, nullptr, OPT_CSV},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0; // the messages are ph's own
    for (;;) {
        // The leading colon makes getopt_long return ':' for a missing argument and '?' for an
        // unknown option, so the two can get different messages.
        int c = getopt_long(argc, argv, ":hs:p:t:r:", long_options, nullptr);
        if (c == -1)
            break;
        const char *v = optarg;
        switch (c) {
        case 'h':
            fputs(usage_text, stdout);
            fputs(help_text, stdout);
            exit(0);
        case OPT_VERSION:
            printf("ph %s\n", CORVANE_VERSION);
            exit(0);
        case 's': {
            web_server a;
            if (!*v)
                return usage_error("%s", "-s needs a host");
            if (!web_parse_address(v, "105", a))
                return usage_error("-s needs HOST or HOST:PORT, not '%s'", v);
            o.host = a.host;
            // Together with case 'p' this makes the order of the options irrelevant: "-p 200 -s
            // dir:300" and "-s dir:300 -p 200" both end with port 200.
            if (!o.port_given)
                o.port = a.port;
            o.server_given = true;
            break;
        }
        case 'p': {
            char *end = nullptr;
            long p = strtol(v, &end, 10);
            // A number too large for long comes back from strtol as LONG_MAX, which the range test
            // refuses as well. The port is kept as text because ph_connect takes it that way.
            if (!*v || *end || p < 1 || p > 65535)
                return usage_error("-p needs a port number from 1 to 65535%s", "");
            o.port = v;
            o.port_given = true;
            break;
        }
        case 't':
            if (!parse_timeout(v, o.timeout_ms))
                return usage_error("-t needs a number of seconds%s", "");
            o.timeout_given = true;
            break;
        case OPT_JSON:
            o.out = OUT_JSON;
            break;
        case OPT_CSV:
            o.out = OUT_CSV;
            break;
        case 'r':
            if (!*v)
                return usage_error("%s", "-r needs a list of fields");
            // A repeated -r adds to the list: "-r name -r email" gives "name,email".
            if (!o.fields.empty())
                o.fields += ",";
            o.fields += v;
            break;
        case OPT_FIELDS:
            // The mode options overwrite each other, so the last one on the command line counts;
            // --json and --csv behave alike.
            o.m = MODE_FIELDS;
            break;
        case OPT_STATUS:
            o.m = MODE_STATUS;
            break;
        case OPT_SITEINFO:
            o.m = MODE_SITEINFO;
            break;
        case OPT_RAW:
            o.m = MODE_RAW;
            o.raw = v;
            break;
        case ':':
            // Long options share the value of their short letter, so --port without an argument is
            // reported here as -p. The only option with a required argument and no letter is
            // --raw, which leaves it the default case.
            switch (optopt) {
            case 's':
                return usage_error("%s", "-s needs a host");
            case 'p':
                return usage_error("-p needs a port number from 1 to 65535%s", "");
            case 't':
                return usage_error("-t needs a number of seconds%s", "");
            case 'r':
                return usage_error("%s", "-r needs a list of fields");
            default:
                return usage_error("%s", "--raw needs a line to send");
            }
        default: {
            // For an unknown letter optopt holds that letter. For an unknown long option it is 0,
            // and the word is taken from argv, where optind has already moved past it.
            std::string unknown = optopt ? std::string("-") + (char)optopt : argv[optind - 1];
            return usage_error("unknown option '%s'", unknown.c_str());
        }
        }
    }
    // getopt_long moves the words that are not options to the end of argv, so terms may also stand
    // before options, as in "ph alice --json".
    for (int i = optind; i < argc; i++)
        o.args.push_back(argv[i]);
    return 0;
}

// Only s is folded to upper case, so word must be given in capitals. Anything may follow the word:
// with "QUIT", both "quit" and "Quit now" match.
bool equal_nocase_prefix(const std::string &s, const char *word)
{
    size_t n = strlen(word);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        // Folds the ASCII letters by hand, so the result does not depend on the locale.
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 32);
        if (c != word[i])
            return false;
    }
    return true;
}

// The one command line the options ask for: 0 with command set, else the exit status of a
// usage error.
int build_command(const options &o, std::string &command)
{
    switch (o.m) {
    case MODE_QUERY:
        if (o.args.empty())
            return usage_error("%s", "no search terms given");
        // Quoting of terms and the place of the return fields are left to ph_build_query; the
        // terms go in as typed.
        command = ph_build_query(o.args, o.fields);
        break;
    case MODE_FIELDS:
        command = "FIELDS";
        for (const std::string &a : o.args)
            command += " " + a;
        break;
    case MODE_STATUS:
    case MODE_SITEINFO:
        if (!o.args.empty())
            return usage_error("unexpected argument '%s'", o.args[0].c_str());
        command = o.m == MODE_STATUS ? "STATUS" : "SITEINFO";
        break;
    case MODE_RAW:
        if (!o.args.empty())
            return usage_error("unexpected argument '%s' (quote the line for --raw)",
                               o.args[0].c_str());
        command = o.raw;
        break;
    }
    // These tests stand after the switch, so a missing term or a surplus argument is reported
    // first. Options that would have no effect are refused rather than dropped.
    if (o.m != MODE_QUERY && !o.fields.empty())
        return usage_error("%s", "-r goes only with search terms");
    if (o.m != MODE_QUERY && o.out != OUT_BLOCKS)
        return usage_error("%s", "--json and --csv go only with search terms");
    // main appends the one CR LF that ends the command. A line break inside a term or a --raw line
    // would make the server see a second command, whose reply would then be taken for the answer
    // to the next question.
    if (command.find_first_of("\r\n") != std::string::npos)
        return usage_error("%s", "the command must be a single line");
    return 0;
}

// Reads the reply up to its final line (lines before it into lines); false after a message
// when the connection fails or a line is not a PH reply. sent says whether the command went out.
bool read_reply(const options &o, ph_reader &r, const std::string &where, bool sent,
                const std::string &send_error, ph_reply_lines &lines, ph_line &final_line)
{
    std::string text, error; // kept across lines, so their buffers are reused
    ph_line_view l;
    for (;;) {
        // Reading goes ahead even after a failed send, since the server may have answered before
        // it closed. Only when nothing can be read does the send error get reported, as the
        // likelier cause than the closed connection.
        int got = ph_read_line(r, text, error);
        if (got <= 0) {
            if (!o.tell_failures)
                return false;
            if (!sent)
                fprintf(stderr, "ph: %s: %s\n", where.c_str(), send_error.c_str());
            else if (got == 0)
                fprintf(stderr, "ph: %s closed the connection before the reply was complete\n",
                        where.c_str());
            else
                fprintf(stderr, "ph: %s: %s\n", where.c_str(), error.c_str());
            return false;
        }
        // Printed before parsing, so that --raw also shows a line that then turns out not to be a
        // reply line.
        if (o.m == MODE_RAW)
            printf("%s\n", text.c_str());
        if (!ph_parse_view(text, l)) {
            if (!o.tell_failures)
                return false;
            // At most 80 bytes of the line are quoted, to keep the message short whatever the
            // server sent.
            fprintf(stderr, "ph: %s sent a line that is not a PH reply: %.80s\n", where.c_str(),
                    for_stream(stderr, text).c_str());
            return false;
        }
        // Both conditions are needed: a continuation line may carry code 200 and still be data,
        // and a line below 200 announces more to come. Returning here leaves later bytes in r for
        // the next reply.
        if (!l.continuation && l.code >= 200) { // final, as ph_is_final says
            ph_parse_line(text, final_line);
            return true;
        }
        // Everything before the final line is kept, and add refuses a line once the reply has
        // grown too large, so a server that never ends its reply cannot fill the memory.
        if (!lines.add(text, l)) {
            if (!o.tell_failures)
                return false;
            fprintf(stderr, "ph: %s sent a reply larger than ph keeps\n", where.c_str());
            return false;
        }
    }
}

// The matches as JSON lines or CSV; the fields in the order they first came.
std::string format_records(const options &o, const ph_reply_lines &lines)
{
    std::vector<web_match> matches = web_collect_matches(lines.to_lines());
    std::string out;
    if (o.out == OUT_JSON) {
        // An object holds only the fields its match has; one that is missing is left out, not
        // written as null.
        for (const web_match &m : matches) {
            out += '{';
            for (size_t i = 0; i < m.fields.size(); i++) {
                if (i)
                    out += ',';
                out += web_json_string(m.fields[i].first);
                out += ':';
                out += web_json_string(m.fields[i].second);
            }
            out += "}\n";
        }
        return out;
    }
    // A field that a later match brings goes after the field it follows there, so the columns
    // keep the server's order even when the first match lacks some.
    std::vector<std::string> columns;
    for (const web_match &m : matches) {
        // With columns name,email and a match of name,phone,email: name is found at 0, so after is
        // 1; phone is new and goes in at 1; email is then found at 2. The result is
        // name,phone,email.
        size_t after = 0; // where the next new field goes
        for (const auto &f : m.fields) {
            auto at = std::find(columns.begin(), columns.end(), f.first);
            // insert invalidates iterators into columns, so at must take the new one it returns
            // before the position is worked out.
            if (at == columns.end())
                at = columns.insert(columns.begin() + (long)after, f.first);
            after = (size_t)(at - columns.begin()) + 1;
        }
    }
    // Without matches not even a header row is written.
    if (matches.empty())
        return out;
    for (size_t i = 0; i < columns.size(); i++) {
        if (i)
            out += ',';
        csv_append_field(out, columns[i]);
    }
    out += '\n';
    for (const web_match &m : matches) {
        for (size_t i = 0; i < columns.size(); i++) {
            if (i)
                out += ',';
            // A field the match lacks gives an empty cell, but its comma stays, so every row has
            // as many cells as the header.
            const std::string *v = m.find(columns[i]);
            if (v)
                csv_append_field(out, *v);
        }
        out += '\n';
    }
    return out;
}

// Writes text whole: to a terminal with its control bytes shown as "?".
bool write_out(std::string &text)
{
    // Changes the caller's text in place, which spares a copy of a large answer; show_reply does
    // not use it afterwards.
    if (isatty(STDOUT_FILENO))
        ph_make_printable(text);
    return fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// Prints what the reply says, in the mode's form; the exit status.
int show_reply(const options &o, const std::string &where, const ph_reply_lines &lines,
               const ph_line &final_line)
{
    int code = final_line.code;
    // read_reply has already printed the lines, so only the status is left to decide.
    if (o.m == MODE_RAW) {
        fflush(stdout);
        return code < 400 ? 0 : 1;
    }
    // Must come before the general test for errors, which would turn 508 into status 2. Status 1
    // is the one the help text gives to a query without matches.
    if (o.m == MODE_QUERY && code == 508) {
        fprintf(stderr, "ph: %s\n", for_stream(stderr, final_line.text).c_str());
        return 1;
    }
    // read_reply accepts only codes from 200 as final, so what passes here is 200 to 299.
    if (code >= 300) {
        fprintf(stderr, "ph: %s answered %d: %s\n", where.c_str(), code,
                for_stream(stderr, final_line.text).c_str());
        return 2;
    }
    std::string text;
    switch (o.m) {
    case MODE_QUERY:
        text = o.out == OUT_BLOCKS ? ph_format_blocks(lines, true) : format_records(o, lines);
        break;
    case MODE_FIELDS:
    case MODE_SITEINFO:
        text = ph_format_blocks(lines, false);
        break;
    case MODE_STATUS:
        for (size_t i = 0; i < lines.size(); i++) {
            text += lines.at(i).text;
            text += '\n';
        }
        break;
    case MODE_RAW:
        break;
    }
    bool ok = write_out(text);
    // fwrite may only have filled stdio's buffer, so a full disk can show up first in fflush. The
    // condition groups as (flushed && ok) ? 0 : 2.
    return fflush(stdout) == 0 && ok ? 0 : 2;
}

// The field names the terms give before "=", as the server reads them (trailing blanks off).
std::vector<std::string> named_fields(const std::vector<std::string> &terms)
{
    std::vector<std::string> out;
    for (const std::string &t : terms) {
        // "name=Alice" gives name. A plain word has no "=", and "=Alice" has nothing before it, so
        // neither names a field.
        size_t eq = t.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        std::string name = trim_blanks(t.substr(0, eq));
        // Blanks at the end are gone by now, so "name =Alice" still gives name, while "full
        // name=Alice" has a blank inside and is not taken for a field.
        if (!name.empty() && name.find_first_of(" \t") == std::string::npos)
            out.push_back(name);
    }
    return out;
}

bool same_name(const std::string &a, const std::string &b)
{
    // The sizes are compared first; without that, strncasecmp would let a name match a longer one
    // that begins with it.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Asks FIELDS when a term names a field, and warns about each name the server does not
// list: the server then searches its default fields, which is seldom what was meant. False when
// the connection failed (after a message).
bool warn_unknown_fields(const options &o, int fd, ph_reader &r, const std::string &where)
{
    std::vector<std::string> names = named_fields(o.args);
    if (names.empty())
        return true;
    std::string send_error;
    // Uses the connection of the query, whose reply must have been read to its end; otherwise its
    // remaining lines would be taken for the answer to FIELDS.
    bool sent = ph_send_all(fd, "FIELDS\r\n", o.timeout_ms, send_error);
    ph_reply_lines lines;
    ph_line final_line;
    // A copy with the messages turned off: the user did not ask this question, and the query's
    // answer is already in hand. On failure main merely skips the goodbye.
    options quiet = o;
    quiet.m = MODE_FIELDS;
    quiet.tell_failures = false;
    if (!sent || !read_reply(quiet, r, where, sent, send_error, lines, final_line))
        return false;
    if (final_line.code >= 300)
        return true; // a server that keeps its fields to itself
    std::vector<web_field> known = web_collect_fields(lines.to_lines());
    for (const std::string &n : names) {
        bool found = std::any_of(known.begin(), known.end(),
                                 [&](const web_field &f) { return same_name(f.name, n); });
        // An empty list says nothing about which names are valid, so it causes no warnings.
        if (!found && !known.empty())
            fprintf(stderr, "ph: unknown field '%s'; searched in name, email and other\n",
                    for_stream(stderr, n).c_str());
    }
    return true;
}

} // namespace

// Settles everything that can fail locally before connecting, so a usage or configuration error
// never reaches the server. The exit status is that of the first step to fail, or else of
// show_reply.
int main(int argc, char **argv)
{
    options o;
    int rc = parse_options(argc, argv, o);
    if (rc)
        return rc;
    rc = apply_defaults(o);
    if (rc)
        return rc;
    std::string command;
    rc = build_command(o, command);
    if (rc)
        return rc;

    // A colon in the host means an IPv6 address, which needs brackets to set it off from the port:
    // "::1" is shown as [::1]:105.
    std::string where = o.host.find(':') != std::string::npos ? "[" + o.host + "]:" + o.port
                                                              : o.host + ":" + o.port;
    std::string error;
    int fd = ph_connect(o.host, o.port, o.timeout_ms, error);
    if (fd < 0) {
        fprintf(stderr, "ph: %s\n", error.c_str());
        return 2;
    }
    ph_reader r;
    // The reader only borrows the socket; main closes it on each path after the connection is
    // made.
    r.reset(fd, o.timeout_ms);
    // A server that turns a peer away answers before reading anything, so a failed send is
    // reported only when no reply can be read either.
    std::string send_error;
    bool sent = ph_send_all(fd, command + "\r\n", o.timeout_ms, send_error);

    ph_reply_lines lines;
    ph_line final_line;
    if (!read_reply(o, r, where, sent, send_error, lines, final_line)) {
        close(fd);
        return 2;
    }
    // Asked after the query, so that a server that turns the client away still shows its reply.
    bool usable =
        final_line.code != 510 && !(o.m == MODE_RAW && equal_nocase_prefix(command, "QUIT"));
    // After code 510 or a QUIT sent with --raw the conversation is over, so neither FIELDS nor
    // another QUIT is sent.
    if (usable && o.m == MODE_QUERY)
        usable = warn_unknown_fields(o, fd, r, where);
    if (usable)
        ph_say_goodbye(fd, r);
    // The reply is already in memory, so the connection is not held open while a slow pipe or
    // pager takes the output.
    close(fd);
    return show_reply(o, where, lines, final_line);
}
