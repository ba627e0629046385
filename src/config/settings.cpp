#include "config/settings.h"

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "config/settings_strings.h"
#include "net/net_conn.h"
#include "net/net_library.h"
#include "net/transcript.h"
#include "resources/module_resources.h"
#include "support/host_services.h"
#include "support/module_locks.h"
#include "support/settings_paths.h"
#include "support/status_sink.h"
#include "support/text.h"

namespace {

// The module's locks of the text settings and of the rules (module_locks.h).
struct settings_lock {
    module_lock_id id;
    void enter() const { EnterCriticalSection(module_lock(id)); }
    void leave() const { LeaveCriticalSection(module_lock(id)); }
};

const settings_lock text_lock{LOCK_SETTINGS_TEXT};
const settings_lock rules_lock{LOCK_SETTINGS_RULES};

char *texts[SETTING_TEXT_COUNT];
std::atomic<LONG> port{SETTINGS_DEFAULT_PORT};
std::atomic<LONG> index_memory{SETTINGS_DEFAULT_INDEX_MEMORY};
item_list rules = ITEM_LIST_INITIALIZER(sizeof(access_rule), ITEM_COPY, 0);
// The trusted balancers: 4-byte addresses in network order, under the rules' lock.
item_list proxies = ITEM_LIST_INITIALIZER(4, ITEM_COPY, 0);

bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c + ('a' - 'A')) : c;
}

bool equal_ignoring_case(const char *a, const char *b)
{
    while (*a && fold(*a) == fold(*b)) {
        a++;
        b++;
    }
    return fold(*a) == fold(*b);
}

// Trims the trailing line ends, blanks and tabs and the leading white space of [begin, end),
// then copies at most room-1 characters of it to out; true when the text had to be cut.
bool copy_trimmed(const char *begin, const char *end, char *out, size_t room, bool unquote)
{
    while (end > begin && (end[-1] == '\n' || end[-1] == '\r' || end[-1] == ' ' || end[-1] == '\t'))
        end--;
    while (begin < end && is_white(*begin))
        begin++;
    if (unquote && begin < end && *begin == '"') {
        begin++;
        if (begin < end && end[-1] == '"')
            end--;
    }
    size_t length = (size_t)(end - begin);
    bool cut = length > room - 1;
    if (cut)
        length = room - 1;
    memcpy(out, begin, length);
    out[length] = '\0';
    return cut;
}

const alloc_tag text_tags[SETTING_TEXT_COUNT] = {
    AMA_TAG_ADDRESSBOOK, AMA_TAG_MOTD, AMA_TAG_ADMINISTRATOR, AMA_TAG_LOGFILE, AMA_TAG_INTERFACE};

uint32_t address_of(const char *text)
{
    return net_address_of(text);
}

// The text of an Allow or Refuse value. The address is what inet_addr makes of the text (it
// stops at white space; anything it does not accept gives 255.255.255.255, which matches no
// client). A "/8", "/16", "/24" or "/32" after the address keeps that many bits and zeroes the
// rest, which is exactly the rule's 0-part form (10.0.0.0/8 is 10.0.0.0; a 0 in the part kept
// still matches any number, as in the dotted form). What the text gets wrong is told in fault.
enum rule_text_fault {
    RULE_TEXT_OK,
    RULE_TEXT_NOT_ADDRESS, // inet_addr does not take it: the rule matches no client
    RULE_TEXT_PREFIX,      // a prefix length other than 8, 16, 24 or 32: matches no client
    RULE_TEXT_TRAILING,    // more after the address, which is not used
};

struct rule_text {
    uint32_t address; // network order
    rule_text_fault fault;
};

rule_text rule_text_parse(const char *text)
{
    const uint32_t none = 0xFFFFFFFFu;
    size_t word = 0;
    while (text[word] && !is_white(text[word]))
        word++;
    const char *rest = text + word;
    while (is_white(*rest))
        rest++;
    const char *slash = (const char *)memchr(text, '/', word);
    if (!slash) {
        uint32_t address = address_of(text);
        if (address == none && !(word == 15 && strncmp(text, "255.255.255.255", 15) == 0))
            return {none, RULE_TEXT_NOT_ADDRESS};
        return {address, *rest ? RULE_TEXT_TRAILING : RULE_TEXT_OK};
    }
    char head[64];
    size_t head_length = (size_t)(slash - text);
    if (head_length >= sizeof head)
        return {none, RULE_TEXT_NOT_ADDRESS};
    memcpy(head, text, head_length);
    head[head_length] = '\0';
    uint32_t address = address_of(head);
    if (address == none)
        return {none, RULE_TEXT_NOT_ADDRESS};
    const char *bits_text = slash + 1;
    size_t bits_length = word - head_length - 1;
    int bits = -1;
    if (bits_length == 1 || bits_length == 2) {
        bits = 0;
        for (size_t i = 0; i < bits_length && bits >= 0; i++)
            bits =
                bits_text[i] >= '0' && bits_text[i] <= '9' ? bits * 10 + (bits_text[i] - '0') : -1;
    }
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return {none, RULE_TEXT_PREFIX};
    unsigned char bytes[4];
    memcpy(bytes, &address, 4);
    for (int i = bits / 8; i < 4; i++)
        bytes[i] = 0;
    memcpy(&address, bytes, 4);
    return {address, *rest ? RULE_TEXT_TRAILING : RULE_TEXT_OK};
}

// Control bytes of a text shown in a status line become "?": a CR would end the line early.
void printable(const char *text, char *out, size_t size)
{
    size_t n = 0;
    for (; text[n] && n + 1 < size; n++)
        out[n] = ((unsigned char)text[n] < 0x20 || text[n] == 0x7F) ? '?' : text[n];
    out[n] = '\0';
}

// What a numeric setting falls back to when its text cannot be used: the default at the first
// read; on a reload the value in use, so a mistyped line does not undo a working setting.
struct number_fallbacks {
    int32_t port = SETTINGS_DEFAULT_PORT;
    int32_t timeout = SETTINGS_DEFAULT_TIMEOUT;
    int32_t logmode = 0;
    int32_t index_memory = SETTINGS_DEFAULT_INDEX_MEMORY;
    bool in_use = false;
};

int checked_number(const char *name, const char *text, int64_t low, int64_t high, int32_t fallback,
                   bool in_use, const char *where, int32_t *out);

// An Allow, Refuse or Interface text that is not wholly an address is told: the value is kept as
// inet_addr makes it, but a rule meant to refuse a block must not silently refuse nobody.
void warn_address(const char *name, const char *text, const rule_text &parsed, const char *where,
                  bool rule)
{
    char shown[SETTINGS_VALUE_MAX + 1];
    printable(text, shown, sizeof shown);
    const char *effect = rule ? "the rule matches no client" : "the listener cannot bind it";
    unsigned char b[4];
    memcpy(b, &parsed.address, 4);
    switch (parsed.fault) {
    case RULE_TEXT_OK:
        break;
    case RULE_TEXT_NOT_ADDRESS:
        status_sink_print("Warning: %s '%s'%s is not an address%s; %s.\n", name, shown, where,
                          rule ? "" : " to listen on", effect);
        break;
    case RULE_TEXT_PREFIX:
        status_sink_print(
            "Warning: %s '%s'%s has a prefix length other than /8, /16, /24 or /32; %s.\n", name,
            shown, where, effect);
        break;
    case RULE_TEXT_TRAILING:
        status_sink_print("Warning: %s '%s'%s has trailing text; %u.%u.%u.%u is used.\n", name,
                          shown, where, b[0], b[1], b[2], b[3]);
        break;
    }
}

// A rule's value: the address as the listener matches it, after any warning.
uint32_t rule_address(const char *name, const char *value, const char *where)
{
    rule_text parsed = rule_text_parse(value);
    warn_address(name, value, parsed, where, true);
    return parsed.address;
}

// The keys that hold one value; a second line of one of them is worth a word (ALLOW and REFUSE
// add a rule each and are not here).
const char *const single_keys[] = {
    "SESSION_LOGGING", "SESSION_LOGMODE", "ADDRESSBOOK", "MOTD",        "ADMINISTRATOR", "PORT",
    "TIMEOUT",         "LOGFILE",         "INTERFACE",   "INDEX_MEMORY"};
const size_t single_key_count = sizeof single_keys / sizeof single_keys[0];

// Acts on one key and value of the section; seen marks the single-value keys met so far, where
// says which line of CORVANE.INI it is (" in CORVANE.INI line 7").
void apply_setting(const char *key, const char *value, bool *seen, const char *where,
                   const number_fallbacks &fallbacks)
{
    char shown[SETTINGS_KEY_MAX + 1];
    for (size_t i = 0; i < single_key_count; i++) {
        if (!equal_ignoring_case(key, single_keys[i]))
            continue;
        if (seen[i]) {
            printable(key, shown, sizeof shown);
            status_sink_print(
                "Warning: keyword '%s'%s appears more than once; the last one is used.\n", shown,
                where);
        }
        seen[i] = true;
    }
    if (equal_ignoring_case(key, "SESSION_LOGGING")) {
        net_transcript_set(value, "CH", -1);
    } else if (equal_ignoring_case(key, "SESSION_LOGMODE")) {
        int32_t mode = 0;
        checked_number("Session_logmode", value, SETTINGS_LOGMODE_MIN, SETTINGS_LOGMODE_MAX,
                       fallbacks.logmode, fallbacks.in_use, where, &mode);
        net_transcript_set(nullptr, "CH", (int)mode);
    } else if (equal_ignoring_case(key, "ADDRESSBOOK")) {
        settings_set_text(SETTING_ADDRESSBOOK, value, text_tags[SETTING_ADDRESSBOOK]);
    } else if (equal_ignoring_case(key, "MOTD")) {
        settings_set_text(SETTING_MOTD, value, text_tags[SETTING_MOTD]);
    } else if (equal_ignoring_case(key, "ADMINISTRATOR")) {
        settings_set_text(SETTING_ADMINISTRATOR, value, text_tags[SETTING_ADMINISTRATOR]);
    } else if (equal_ignoring_case(key, "PORT")) {
        int32_t number = SETTINGS_DEFAULT_PORT;
        checked_number("Port", value, SETTINGS_PORT_MIN, SETTINGS_PORT_MAX, fallbacks.port,
                       fallbacks.in_use, where, &number);
        settings_set_port(number);
    } else if (equal_ignoring_case(key, "TIMEOUT")) {
        int32_t number = SETTINGS_DEFAULT_TIMEOUT;
        checked_number("Timeout", value, SETTINGS_TIMEOUT_MIN, SETTINGS_TIMEOUT_MAX,
                       fallbacks.timeout, fallbacks.in_use, where, &number);
        net_default_timeout = number;
    } else if (equal_ignoring_case(key, "INDEX_MEMORY")) {
        int32_t mib = SETTINGS_DEFAULT_INDEX_MEMORY;
        checked_number("Index_memory", value, 0, SETTINGS_INDEX_MEMORY_MAX, fallbacks.index_memory,
                       fallbacks.in_use, where, &mib);
        settings_set_index_memory(mib);
    } else if (equal_ignoring_case(key, "LOGFILE")) {
        settings_set_text(SETTING_LOGFILE, value, text_tags[SETTING_LOGFILE]);
    } else if (equal_ignoring_case(key, "REFUSE")) {
        settings_rules_append(1, rule_address("Refuse", value, where), AMA_TAG_RULE_REFUSE);
    } else if (equal_ignoring_case(key, "ALLOW")) {
        settings_rules_append(0, rule_address("Allow", value, where), AMA_TAG_RULE_ALLOW);
    } else if (equal_ignoring_case(key, "INTERFACE")) {
        settings_set_text(SETTING_INTERFACE, value, text_tags[SETTING_INTERFACE]);
        // The listener binds what inet_addr makes of it; prefixes are not taken here.
        rule_text parsed = {address_of(value), RULE_TEXT_OK};
        if (parsed.address == 0xFFFFFFFFu)
            parsed.fault = RULE_TEXT_NOT_ADDRESS;
        else if (strpbrk(value, " \t"))
            parsed.fault = RULE_TEXT_TRAILING;
        warn_address("Interface", value, parsed, where, false);
    } else if (equal_ignoring_case(key, "PROXY")) {
        // A balancer that cannot be named trusts nobody: the line is left out, never widened.
        uint32_t address = address_of(value);
        char shown_value[SETTINGS_VALUE_MAX + 1];
        if (address == 0xFFFFFFFFu && strcmp(value, "255.255.255.255") != 0) {
            printable(value, shown_value, sizeof shown_value);
            status_sink_print("Warning: Proxy '%s'%s is not an address; it is ignored.\n",
                              shown_value, where);
        } else {
            settings_proxy_append(address);
        }
    } else {
        printable(key, shown, sizeof shown);
        status_sink_print("Warning: unknown keyword '%s'%s.\n", shown, where);
    }
}

// Reads one line: its first SETTINGS_LINE_MAX characters (line end included when it fits) into
// line, the rest read and dropped. 0 at the end of the file; *whole says whether nothing of
// weight was dropped (only blanks, or blanks and then a "#" comment), *length how many bytes
// line holds (a NUL byte may be among them).
int read_ini_line(CRT_FILE *file, char *line, size_t *length, bool *whole)
{
    size_t n = 0;
    bool any = false;
    bool comment = false;
    *whole = true;
    for (int c; (c = crt_fgetc(file)) != EOF;) {
        any = true;
        if (n < SETTINGS_LINE_MAX)
            line[n++] = (char)c;
        else if (c == '#' && *whole)
            comment = true;
        else if (!comment && c != '\n' && c != ' ' && c != '\t' && c != '\r')
            *whole = false;
        if (c == '\n')
            break;
    }
    line[n] = '\0';
    *length = n;
    return any;
}

// split_ini_line, saying also whether the value was longer than the reader keeps.
int split_checked(const char *line, char *key_out, char *value_out, char separator,
                  bool *value_too_long)
{
    size_t length = strnlen(line, SETTINGS_LINE_MAX);
    const char *comment = (const char *)memchr(line, '#', length);
    if (comment)
        length = (size_t)(comment - line);
    const char *split = (const char *)memchr(line, separator, length);
    if (!split)
        return 0;
    copy_trimmed(line, split, key_out, SETTINGS_KEY_MAX + 1, false);
    *value_too_long =
        copy_trimmed(split + 1, line + length, value_out, SETTINGS_VALUE_MAX + 1, true);
    return 1;
}

// Whether the text ends in a separator, so that join_path adds none.
bool ends_in_separator(const char *directory, size_t length)
{
    if (!length)
        return true;
    char last = directory[length - 1];
    return last == '\\' || last == '/' || last == ':';
}

} // namespace

int32_t settings_parse_int(const char *text)
{
    while (is_white(*text))
        text++;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10u + (uint32_t)(*text++ - '0');
    return (int32_t)(negative ? 0u - value : value);
}

int settings_checked_int(const char *name, const char *text, int64_t low, int64_t high,
                         int32_t fallback, const char *where, int32_t *out)
{
    return checked_number(name, text, low, high, fallback, false, where, out);
}

namespace {

int checked_number(const char *name, const char *text, int64_t low, int64_t high, int32_t fallback,
                   bool in_use, const char *where, int32_t *out)
{
    *out = fallback;
    const char *p = text;
    while (is_white(*p))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    const char *digits = p;
    int64_t value = 0;
    bool too_big = false;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > (int64_t)UINT32_MAX + 1) {
            too_big = true;
            value = (int64_t)UINT32_MAX + 1;
        }
    }
    const char *end = p;
    while (is_white(*p))
        p++;
    char shown[64];
    printable(text, shown, sizeof shown);
    char kept[48];
    if (in_use)
        snprintf(kept, sizeof kept, "%d, the value in use, is kept", (int)fallback);
    else
        snprintf(kept, sizeof kept, "the default %d is used", (int)fallback);
    if (end == digits) {
        status_sink_print("Warning: %s '%s'%s is not a number; %s.\n", name, shown, where, kept);
        return 0;
    }
    if (negative)
        value = -value;
    if (too_big || value < low || value > high) {
        status_sink_print("Warning: %s %s%s is out of range (%lld to %lld); %s.\n", name, shown,
                          where, (long long)low, (long long)high, kept);
        return 0;
    }
    // Above the signed range (a time-out written as unsigned) the value wraps as it always did.
    *out = (int32_t)(uint32_t)value;
    // The leading number is taken, as files that served before were read; the rest is told.
    if (*p)
        status_sink_print("Warning: %s '%s'%s has trailing text; %d is used.\n", name, shown, where,
                          (int)*out);
    return 1;
}

} // namespace

int settings_path(char *out, const char *name)
{
    out[0] = '\0';
    const char *directory = (const char *)host_value(HOST_VALUE_SETTINGS_DIRECTORY);
    if (!directory)
        directory = "";
    size_t length = strnlen(directory, SETTINGS_PATH_SIZE);
    if (length > SETTINGS_PATH_SIZE - 1)
        return 0;
    size_t total = length + (ends_in_separator(directory, length) ? 0 : 1) + strlen(name);
    if (total > SETTINGS_PATH_SIZE - 1)
        return 0;
    settings_file_path(out, name);
    return 1;
}

namespace {

// find_ini_section, counting the lines read in *lines (the header's own included).
int find_section_counting(CRT_FILE *file, const char *name, unsigned *lines)
{
    char line[SETTINGS_LINE_MAX + 1];
    size_t length;
    bool whole;
    crt_fseek(file, 0, CRT_SEEK_SET);
    *lines = 0;
    // Whole lines: the rest of a long line is never taken for a header.
    while (read_ini_line(file, line, &length, &whole)) {
        ++*lines;
        if (line[0] != '[')
            continue;
        text_strip_line_end(line);
        length = strlen(line);
        if (length < 2)
            continue;
        line[length - 1] = '\0'; // the closing bracket, whatever it is
        if (equal_ignoring_case(line + 1, name))
            return 1;
    }
    return 0;
}

} // namespace

int find_ini_section(CRT_FILE *file, const char *name)
{
    unsigned lines;
    return find_section_counting(file, name, &lines);
}

int split_ini_line(const char *line, char *key_out, char *value_out, char separator)
{
    bool value_too_long;
    return split_checked(line, key_out, value_out, separator, &value_too_long);
}

int write_string_line(CRT_FILE *file, unsigned string_id, ...)
{
    char format[256];
    if (!module_load_string(string_id, format, sizeof format))
        return 0;
    va_list args;
    va_start(args, string_id);
    int written = crt_vfprintf(file, format, args);
    va_end(args);
    return written;
}

namespace {

int read_section(const number_fallbacks &fallbacks)
{
    char path[SETTINGS_PATH_SIZE];
    CRT_FILE *file = settings_path(path, SETTINGS_FILE_NAME) ? crt_fopen(path, "rt") : nullptr;
    if (!file) {
        status_sink_print("%sunable to open CORVANE.INI\n", "\n\nFatal error: ");
        return 0;
    }
    unsigned line_number = 0;
    if (!find_section_counting(file, SETTINGS_SECTION_NAME, &line_number)) {
        crt_fclose(file);
        status_sink_print(
            "Warning: CORVANE.INI has no [CorvaneH] section; the defaults are used.\n");
        return 1;
    }
    char line[SETTINGS_LINE_MAX + 1];
    char key[SETTINGS_KEY_MAX + 1];
    char value[SETTINGS_VALUE_MAX + 1];
    char shown[SETTINGS_KEY_MAX + 1];
    bool seen[single_key_count] = {};
    size_t length;
    bool whole;
    char where[40];
    while (read_ini_line(file, line, &length, &whole) && line[0] != '[') {
        snprintf(where, sizeof where, " in CORVANE.INI line %u", ++line_number);
        bool value_too_long = false;
        bool split = split_checked(line, key, value, ':', &value_too_long) != 0;
        // A comment in the part kept leaves nothing of weight in the part dropped.
        if (!whole && !memchr(line, '#', strnlen(line, length))) {
            if (!split)
                copy_trimmed(line, line + strnlen(line, length), key, 21, false);
            printable(key, shown, sizeof shown);
            status_sink_print(
                "Warning: the line of '%s'%s is longer than %d characters; it is ignored.\n", shown,
                where, SETTINGS_LINE_MAX);
            continue;
        }
        if (!split)
            continue;
        if (value_too_long) {
            printable(key, shown, sizeof shown);
            status_sink_print(
                "Warning: the value of '%s'%s is longer than %d characters; it is ignored.\n",
                shown, where, SETTINGS_VALUE_MAX);
            continue;
        }
        apply_setting(key, value, seen, where, fallbacks);
    }
    crt_fclose(file);
    return 1;
}

} // namespace

int settings_read(void)
{
    return read_section(number_fallbacks());
}

int settings_reread(void)
{
    char path[SETTINGS_PATH_SIZE];
    bool fits = settings_path(path, SETTINGS_FILE_NAME) != 0;
    CRT_FILE *probe = fits ? crt_fopen(path, "rt") : nullptr;
    if (!probe) {
        status_sink_print("Unable to open CORVANE.INI again (%s); the settings are as before.\n",
                          fits ? strerror(errno) : "its path is longer than 127 characters");
        return 0;
    }
    crt_fclose(probe);
    // A number the new file gets wrong keeps the value in use rather than the default.
    number_fallbacks fallbacks;
    fallbacks.port = settings_port();
    fallbacks.timeout = net_default_timeout;
    fallbacks.logmode = net_transcript_mode();
    fallbacks.index_memory = index_memory.load();
    fallbacks.in_use = true;
    rules_lock.enter();
    settings_reset();
    net_transcript_set("", "CH", 0); // no transcripts unless the file asks again
    int read = read_section(fallbacks);
    rules_lock.leave();
    return read;
}

namespace {

// A value the reader would trim or unquote goes out in quotes, so that it reads back as it is.
const char *as_written(const char *text, char *quoted, size_t size)
{
    size_t n = strlen(text);
    if (!n || !(is_white(text[0]) || is_white(text[n - 1]) || text[0] == '"'))
        return text;
    snprintf(quoted, size, "\"%s\"", text);
    return quoted;
}

// Says why a Save wrote nothing: a status line, and the same text for the dialog's message box.
int write_failed(char *reason, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int write_failed(char *reason, size_t size, const char *format, ...)
{
    char text[200];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    status_sink_print("Error: the settings were not saved: %s.\n", text);
    if (reason && size)
        snprintf(reason, size, "The settings were not saved: %s.", text);
    return 0;
}

} // namespace

int settings_write(char *reason, size_t reason_size)
{
    if (reason && reason_size)
        reason[0] = '\0';
    // Texts are copied out one at a time, so the lock is never held across file output.
    static const struct {
        int which;
        unsigned id;
        const char *name;
    } text_lines[] = {
        {SETTING_ADDRESSBOOK, IDS_SETTINGS_ADDRESSBOOK, "Addressbook"},
        {SETTING_MOTD, IDS_SETTINGS_MOTD, "MOTD"},
        {SETTING_LOGFILE, IDS_SETTINGS_LOGFILE, "Logfile"},
        {SETTING_ADMINISTRATOR, IDS_SETTINGS_ADMINISTRATOR, "Administrator"},
        {SETTING_INTERFACE, IDS_SETTINGS_INTERFACE, "Interface"},
    };
    // Room for one more character than the reader keeps, so a longer text is seen as such.
    char texts_out[5][SETTINGS_VALUE_MAX + 2];
    bool present[5];
    for (size_t i = 0; i < 5; i++) {
        present[i] = settings_get_text(text_lines[i].which, texts_out[i], sizeof texts_out[i]) != 0;
        // What the reader would cut is never written: the file would not read back.
        if (present[i] && strlen(texts_out[i]) > SETTINGS_VALUE_MAX)
            return write_failed(reason, reason_size, "%s is longer than %d characters",
                                text_lines[i].name, SETTINGS_VALUE_MAX);
    }
    char directory[SETTINGS_PATH_SIZE];
    int mode = net_transcript_get(directory);
    if (strlen(directory) > SETTINGS_VALUE_MAX)
        return write_failed(reason, reason_size, "Session_logging is longer than %d characters",
                            SETTINGS_VALUE_MAX);

    char path[SETTINGS_PATH_SIZE];
    if (!settings_path(path, SETTINGS_TEMP_NAME))
        return write_failed(reason, reason_size, "the path of %s is too long", SETTINGS_TEMP_NAME);
    CRT_FILE *file = crt_fopen(path, "wt");
    if (!file) {
        // Where and why, as the system says it.
        const char *error = strerror(errno);
        const char *where = (const char *)host_value(HOST_VALUE_SETTINGS_DIRECTORY);
        return write_failed(reason, reason_size, "%s cannot be created in %s: %s",
                            SETTINGS_TEMP_NAME, where && *where ? where : ".", error);
    }

    bool ok = true;
    char quoted[SETTINGS_PATH_SIZE + 2];
    for (size_t i = 0; i < 5; i++) {
        // An empty interface is written (it reads back as present); other empty texts are not.
        if (present[i] && (texts_out[i][0] || text_lines[i].which == SETTING_INTERFACE))
            ok &= write_string_line(file, text_lines[i].id,
                                    as_written(texts_out[i], quoted, sizeof quoted)) > 0;
    }
    ok &= write_string_line(file, IDS_SETTINGS_TIMEOUT, (unsigned)net_default_timeout) > 0;
    int32_t current_port = settings_port();
    if (current_port != SETTINGS_DEFAULT_PORT)
        ok &= write_string_line(file, IDS_SETTINGS_PORT, (int)current_port) > 0;
    if (index_memory.load() != SETTINGS_DEFAULT_INDEX_MEMORY)
        ok &= write_string_line(file, IDS_SETTINGS_INDEX_MEMORY, (int)index_memory.load()) > 0;
    if (directory[0]) {
        ok &= write_string_line(file, IDS_SETTINGS_SESSION_LOGGING,
                                as_written(directory, quoted, sizeof quoted)) > 0;
        ok &= write_string_line(file, IDS_SETTINGS_SESSION_LOGMODE, mode) > 0;
    }
    item_list *list = settings_rules_enter();
    for (item_node *node = list->first; node; node = node->next) {
        const access_rule *rule = (const access_rule *)node->data;
        ok &= write_string_line(file, rule->refuse ? IDS_SETTINGS_REFUSE : IDS_SETTINGS_ALLOW,
                                rule->address[0], rule->address[1], rule->address[2],
                                rule->address[3]) > 0;
    }
    for (item_node *node = proxies.first; node; node = node->next) {
        const uint8_t *address = (const uint8_t *)node->data;
        ok &= write_string_line(file, IDS_SETTINGS_PROXY, address[0], address[1], address[2],
                                address[3]) > 0;
    }
    settings_rules_leave();
    // A full disk shows only at the flush: the file is checked whole before the host takes it.
    ok &= crt_fflush(file) == 0 && !crt_ferror(file);
    ok &= crt_fclose(file) == 0;
    if (!ok) {
        crt_remove(path);
        return write_failed(reason, reason_size, "%s could not be written (is the disk full?)",
                            SETTINGS_TEMP_NAME);
    }
    int updated = host_update_section(SETTINGS_SECTION_HEADER, path);
    crt_remove(path);
    if (updated < 1)
        return write_failed(reason, reason_size, "CORVANE.INI could not be updated");
    return 1;
}

int settings_get_text(int which, char *out, size_t size)
{
    if (size)
        out[0] = '\0';
    if (which < 0 || which >= SETTING_TEXT_COUNT)
        return 0;
    text_lock.enter();
    const char *text = texts[which];
    if (text && size)
        snprintf(out, size, "%s", text);
    text_lock.leave();
    return text != nullptr;
}

int settings_text_present(int which)
{
    if (which < 0 || which >= SETTING_TEXT_COUNT)
        return 0;
    text_lock.enter();
    bool present = texts[which] != nullptr;
    text_lock.leave();
    return present;
}

int settings_set_text(int which, const char *text, alloc_tag tag)
{
    if (which < 0 || which >= SETTING_TEXT_COUNT)
        return 0;
    char *copy = nullptr;
    if (text && !(copy = ama_strdup(text, tag)))
        return 0;
    text_lock.enter();
    char *old = texts[which];
    texts[which] = copy;
    text_lock.leave();
    ama_free(old);
    return 1;
}

int32_t settings_port(void)
{
    return port.load();
}

void settings_set_port(int32_t value)
{
    port.store(value);
}

uint64_t settings_index_memory(void)
{
    return (uint64_t)index_memory.load() << 20;
}

void settings_set_index_memory(int32_t mib)
{
    index_memory.store(mib);
}

item_list *settings_rules_enter(void)
{
    rules_lock.enter();
    return &rules;
}

void settings_rules_leave(void)
{
    rules_lock.leave();
}

CRITICAL_SECTION *settings_rules_lock(void)
{
    return module_lock(LOCK_SETTINGS_RULES);
}

int settings_rules_append(int refuse, uint32_t address, alloc_tag tag)
{
    access_rule rule;
    rule.refuse = refuse ? 1 : 0;
    memcpy(rule.address, &address, 4);
    rules_lock.enter();
    int appended = item_list_append_default(&rules, &rule, tag);
    rules_lock.leave();
    return appended;
}

// A rule's (or a balancer's) address names the peer: each part equal, or 0 for any number.
static bool address_matches(const uint8_t address[4], const uint8_t peer[4])
{
    for (int i = 0; i < 4; i++)
        if (address[i] != 0 && address[i] != peer[i])
            return false;
    return true;
}

int settings_rules_admit(uint32_t peer)
{
    uint8_t bytes[4];
    memcpy(bytes, &peer, 4);
    int admit = 1;
    rules_lock.enter();
    for (item_node *node = rules.first; node; node = node->next) {
        const access_rule *rule = (const access_rule *)node->data;
        if (address_matches(rule->address, bytes)) {
            admit = rule->refuse ? 0 : 1;
            break;
        }
    }
    rules_lock.leave();
    return admit;
}

int settings_proxy_append(uint32_t address)
{
    rules_lock.enter();
    int appended = item_list_append_default(&proxies, &address, AMA_TAG_PROXY_BALANCER);
    rules_lock.leave();
    return appended;
}

int settings_proxy_trusted(uint32_t peer)
{
    uint8_t bytes[4];
    memcpy(bytes, &peer, 4);
    int trusted = 0;
    rules_lock.enter();
    for (item_node *node = proxies.first; node && !trusted; node = node->next) {
        trusted = address_matches((const uint8_t *)node->data, bytes) ? 1 : 0;
    }
    rules_lock.leave();
    return trusted;
}

void settings_reset(void)
{
    for (int i = 0; i < SETTING_TEXT_COUNT; i++)
        settings_set_text(i, nullptr, 0);
    rules_lock.enter();
    item_list_clear(&rules);
    item_list_clear(&proxies);
    rules_lock.leave();
    settings_set_port(SETTINGS_DEFAULT_PORT);
    settings_set_index_memory(SETTINGS_DEFAULT_INDEX_MEMORY);
    net_default_timeout = SETTINGS_DEFAULT_TIMEOUT;
}
