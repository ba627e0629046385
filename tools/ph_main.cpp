// ph: a command-line client for PH directory servers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <getopt.h>

#include "ph_net.h"
#include "ph_reply.h"

namespace {

const char usage_text[] = "Usage:\n"
                          "  ph [-s HOST] [-p PORT] [-t SECONDS] [-r FIELD,...] TERM...\n"
                          "  ph [-s HOST] [-p PORT] [-t SECONDS] --fields [FIELD...]\n"
                          "  ph [-s HOST] [-p PORT] [-t SECONDS] --status | --siteinfo\n"
                          "  ph [-s HOST] [-p PORT] [-t SECONDS] --raw 'LINE'\n"
                          "  ph --help | --version\n";

const char help_text[] =
    "\n"
    "Asks a PH directory server and prints the answer.\n"
    "\n"
    "  TERM...        search terms, all of which a match must satisfy: a word is\n"
    "                 looked for in the default fields (name, email, other on most\n"
    "                 servers), FIELD=TEXT only in that field. A term with blanks is\n"
    "                 sent quoted: ph 'name=Alice Example'\n"
    "  -r FIELD,...   return only these fields of each match; also --return\n"
    "  --fields       list the fields the server offers (or only those named)\n"
    "  --status       print the server's status and message of the day\n"
    "  --siteinfo     print the server's site information\n"
    "  --raw 'LINE'   send LINE as it is and print the reply lines as received\n"
    "                 (control bytes included; otherwise a terminal gets them as ?)\n"
    "  -s HOST        server name or address (default 127.0.0.1); also --server\n"
    "  -p PORT        server port (default 105); also --port\n"
    "  -t SECONDS     give up when the server is silent this long (default 10);\n"
    "                 also --timeout\n"
    "\n"
    "Each match is printed as a block of lines with the field names right-aligned,\n"
    "with a blank line between matches.\n"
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
    return isatty(fileno(stream)) ? ph_printable(text) : text;
}

int usage_error(const char *fmt, const char *arg)
{
    fprintf(stderr, "ph: ");
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\n%sTry 'ph --help' for more.\n", usage_text);
    return 2;
}

enum mode { MODE_QUERY, MODE_FIELDS, MODE_STATUS, MODE_SITEINFO, MODE_RAW };

struct options {
    std::string host = "127.0.0.1";
    std::string port = "105";
    int timeout_ms = 10000;
    std::string fields;
    mode m = MODE_QUERY;
    std::string raw;
    std::vector<std::string> args;
};

int parse_options(int argc, char **argv, options &o)
{
    enum { OPT_FIELDS = 1000, OPT_STATUS, OPT_SITEINFO, OPT_RAW, OPT_VERSION };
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
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0; // the messages are ph's own
    for (;;) {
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
        case 's':
            if (!*v)
                return usage_error("%s", "-s needs a host");
            o.host = v;
            break;
        case 'p': {
            char *end = nullptr;
            long p = strtol(v, &end, 10);
            if (!*v || *end || p < 1 || p > 65535)
                return usage_error("-p needs a port number from 1 to 65535%s", "");
            o.port = v;
            break;
        }
        case 't': {
            char *end = nullptr;
            double t = strtod(v, &end);
            if (!*v || *end || !(t > 0) || t > 86400)
                return usage_error("-t needs a number of seconds%s", "");
            o.timeout_ms = (int)(t * 1000);
            if (o.timeout_ms < 1)
                o.timeout_ms = 1;
            break;
        }
        case 'r':
            if (!*v)
                return usage_error("%s", "-r needs a list of fields");
            if (!o.fields.empty())
                o.fields += ",";
            o.fields += v;
            break;
        case OPT_FIELDS:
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
            std::string unknown = optopt ? std::string("-") + (char)optopt : argv[optind - 1];
            return usage_error("unknown option '%s'", unknown.c_str());
        }
        }
    }
    for (int i = optind; i < argc; i++)
        o.args.push_back(argv[i]);
    return 0;
}

bool equal_nocase_prefix(const std::string &s, const char *word)
{
    size_t n = strlen(word);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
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
    if (o.m != MODE_QUERY && !o.fields.empty())
        return usage_error("%s", "-r goes only with search terms");
    if (command.find_first_of("\r\n") != std::string::npos)
        return usage_error("%s", "the command must be a single line");
    return 0;
}

// Reads the reply up to its final line (lines before it into lines); false after a message
// when the connection fails or a line is not a PH reply. sent says whether the command went out.
bool read_reply(const options &o, ph_reader &r, const std::string &where, bool sent,
                const std::string &send_error, std::vector<ph_line> &lines, ph_line &final_line)
{
    for (;;) {
        std::string text, error;
        int got = ph_read_line(r, text, error);
        if (got <= 0) {
            if (!sent)
                fprintf(stderr, "ph: %s: %s\n", where.c_str(), send_error.c_str());
            else if (got == 0)
                fprintf(stderr, "ph: %s closed the connection before the reply was complete\n",
                        where.c_str());
            else
                fprintf(stderr, "ph: %s: %s\n", where.c_str(), error.c_str());
            return false;
        }
        if (o.m == MODE_RAW)
            printf("%s\n", text.c_str());
        ph_line l;
        if (!ph_parse_line(text, l)) {
            fprintf(stderr, "ph: %s sent a line that is not a PH reply: %.80s\n", where.c_str(),
                    for_stream(stderr, text).c_str());
            return false;
        }
        if (ph_is_final(l)) {
            final_line = l;
            return true;
        }
        lines.push_back(l);
    }
}

// Prints what the reply says, in the mode's form; the exit status.
int show_reply(const options &o, const std::string &where, const std::vector<ph_line> &lines,
               const ph_line &final_line)
{
    int code = final_line.code;
    if (o.m == MODE_RAW) {
        fflush(stdout);
        return code < 400 ? 0 : 1;
    }
    if (o.m == MODE_QUERY && code == 508) {
        fprintf(stderr, "ph: %s\n", for_stream(stderr, final_line.text).c_str());
        return 1;
    }
    if (code >= 300) {
        fprintf(stderr, "ph: %s answered %d: %s\n", where.c_str(), code,
                for_stream(stderr, final_line.text).c_str());
        return 2;
    }
    switch (o.m) {
    case MODE_QUERY:
        fputs(for_stream(stdout, ph_format_blocks(lines, true)).c_str(), stdout);
        break;
    case MODE_FIELDS:
    case MODE_SITEINFO:
        fputs(for_stream(stdout, ph_format_blocks(lines, false)).c_str(), stdout);
        break;
    case MODE_STATUS:
        for (const ph_line &l : lines)
            printf("%s\n", for_stream(stdout, l.text).c_str());
        break;
    case MODE_RAW:
        break;
    }
    return fflush(stdout) == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    int rc = parse_options(argc, argv, o);
    if (rc)
        return rc;
    std::string command;
    rc = build_command(o, command);
    if (rc)
        return rc;

    std::string where = o.host + ":" + o.port;
    std::string error;
    int fd = ph_connect(o.host, o.port, o.timeout_ms, error);
    if (fd < 0) {
        fprintf(stderr, "ph: %s\n", error.c_str());
        return 2;
    }
    ph_reader r;
    r.reset(fd, o.timeout_ms);
    // A server that turns a peer away answers before reading anything, so a failed send is
    // reported only when no reply can be read either.
    std::string send_error;
    bool sent = ph_send_all(fd, command + "\r\n", o.timeout_ms, send_error);

    std::vector<ph_line> lines;
    ph_line final_line;
    if (!read_reply(o, r, where, sent, send_error, lines, final_line)) {
        close(fd);
        return 2;
    }
    if (!(o.m == MODE_RAW && equal_nocase_prefix(command, "QUIT")) && final_line.code != 510)
        ph_say_goodbye(fd, r);
    close(fd);
    return show_reply(o, where, lines, final_line);
}
