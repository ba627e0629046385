#include "config/settings.h"

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "config/address_rules.h"
#include "config/ini_reader.h"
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
// The trusted balancers (proxy_block), under the rules' lock.
item_list proxies = ITEM_LIST_INITIALIZER(sizeof(proxy_block), ITEM_COPY, 0);

// A fixed set, so no locale changes how a file parses and bytes above 0x7F are not white space.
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
    // True when both texts ended together: "PORT" against "PORTS" stops at the first one's
    // terminator and compares it with the "S".
    return fold(*a) == fold(*b);
}

// Indexed by settings_text_id; a change of that enum's order needs the same change here.
const alloc_tag text_tags[SETTING_TEXT_COUNT] = {
    AMA_TAG_ADDRESSBOOK, AMA_TAG_MOTD, AMA_TAG_ADMINISTRATOR, AMA_TAG_LOGFILE, AMA_TAG_INTERFACE};

// Control bytes of a text shown in a status line become "?": a CR would end the line early.
void printable(const char *text, char *out, size_t size)
{
    size_t n = 0;
    // The cast keeps bytes of 0x80 and up: where char is signed they would compare below 0x20 and
    // become "?".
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

// What one reading of the section makes, built aside from the values in force and then put in
// force in one step (commit_staged): a reader sees the old settings or the new, never a mixture
// or an empty one. Starts at the defaults; the texts are tagged copies, null when absent.
struct staged_settings {
    char *texts[SETTING_TEXT_COUNT];
    int32_t port;
    int32_t timeout;
    char transcripts[SETTINGS_VALUE_MAX + 1];
    int32_t logmode;
    int32_t index_memory;
    item_list rules;
    item_list proxies;
};

void staged_init(staged_settings *staged)
{
    memset(staged, 0, sizeof *staged);
    staged->port = SETTINGS_DEFAULT_PORT;
    staged->timeout = SETTINGS_DEFAULT_TIMEOUT;
    staged->index_memory = SETTINGS_DEFAULT_INDEX_MEMORY;
    item_list_init(&staged->rules, sizeof(access_rule), ITEM_COPY, 0);
    item_list_init(&staged->proxies, sizeof(proxy_block), ITEM_COPY, 0);
}

void staged_free(staged_settings *staged)
{
    for (char *&text : staged->texts) {
        ama_free(text);
        text = nullptr;
    }
    item_list_clear(&staged->rules);
    item_list_clear(&staged->proxies);
}

void staged_set_text(staged_settings *staged, int which, const char *value)
{
    char *copy = ama_strdup(value, text_tags[which]);
    if (!copy)
        return; // as a failed copy always did: the value stays as it was
    ama_free(staged->texts[which]);
    staged->texts[which] = copy;
}

void staged_rule(staged_settings *staged, int refuse, uint32_t address, alloc_tag tag)
{
    access_rule rule;
    rule.refuse = refuse ? 1 : 0;
    memcpy(rule.address, &address, 4);
    item_list_append_default(&staged->rules, &rule, tag);
}

void swap_lists(item_list *a, item_list *b)
{
    item_list held = *a;
    *a = *b;
    *b = held;
}

// Puts the staged values in force, all under the rules' lock and the texts' lock at once (in
// that order, as everywhere), and hands what was in force back to staged for freeing outside.
void commit_staged(staged_settings *staged)
{
    rules_lock.enter();
    text_lock.enter();
    for (int i = 0; i < SETTING_TEXT_COUNT; i++) {
        char *held = texts[i];
        texts[i] = staged->texts[i];
        staged->texts[i] = held;
    }
    swap_lists(&rules, &staged->rules);
    swap_lists(&proxies, &staged->proxies);
    settings_set_port(staged->port);
    net_default_timeout = staged->timeout;
    settings_set_index_memory(staged->index_memory);
    net_transcript_set(staged->transcripts, "CH", (int)staged->logmode);
    text_lock.leave();
    rules_lock.leave();
}

// An address the reader met in a form worth a word: what it is read as, or why it is not used.
// kind says what the value is for ("rule", "interface", "proxy"), which names the effect.
void warn_address(const char *name, const char *text, const address_reading &read,
                  const char *where, const char *kind)
{
    char shown[SETTINGS_VALUE_MAX + 1];
    printable(text, shown, sizeof shown);
    bool proxy = strcmp(kind, "proxy") == 0;
    const char *effect = proxy                       ? "it is ignored"
                         : strcmp(kind, "rule") == 0 ? "the rule matches no client"
                                                     : "the listener cannot bind it";
    unsigned char b[4];
    memcpy(b, &read.address, 4);
    switch (read.fault) {
    case ADDRESS_OK:
        break;
    case ADDRESS_NOT_ADDRESS:
        status_sink_print("Warning: %s '%s'%s is not an address%s; %s.\n", name, shown, where,
                          proxy                       ? " of four decimal parts"
                          : strcmp(kind, "rule") == 0 ? ""
                                                      : " to listen on",
                          effect);
        return;
    case ADDRESS_PREFIX:
        status_sink_print("Warning: %s '%s'%s has a prefix length %s; %s.\n", name, shown, where,
                          proxy ? "outside /8 to /32" : "other than /8, /16, /24 or /32", effect);
        return;
    case ADDRESS_HOST_BITS:
        status_sink_print("Warning: %s '%s'%s has bits set beyond its prefix length; %s.\n", name,
                          shown, where, effect);
        return;
    }
    // Files that served before keep their reading, but it may not be what was meant.
    if (read.unusual)
        status_sink_print("Warning: %s '%s'%s is read as %u.%u.%u.%u (not four decimal parts).\n",
                          name, shown, where, b[0], b[1], b[2], b[3]);
    if (read.trailing) {
        char used[32];
        if (proxy) {
            proxy_block block = {read.address, read.mask};
            proxy_block_text(&block, used, sizeof used);
        } else {
            snprintf(used, sizeof used, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        }
        status_sink_print("Warning: %s '%s'%s has trailing text; %s is used.\n", name, shown, where,
                          used);
    }
}

// A rule's value: the address as the listener matches it, after any warning.
uint32_t rule_address(const char *name, const char *value, const char *where)
{
    address_reading read = address_read_rule(value);
    warn_address(name, value, read, where, "rule");
    return read.address;
}

// The keys that hold one value; a second line of one of them is worth a word (ALLOW and REFUSE
// add a rule each and are not here).
const char *const single_keys[] = {
    "SESSION_LOGGING", "SESSION_LOGMODE", "ADDRESSBOOK", "MOTD",        "ADMINISTRATOR", "PORT",
    "TIMEOUT",         "LOGFILE",         "INTERFACE",   "INDEX_MEMORY"};
const size_t single_key_count = sizeof single_keys / sizeof single_keys[0];

// Acts on one key and value of the section; seen marks the single-value keys met so far, where
// says which line of CORVANE.INI it is (" in CORVANE.INI line 7").
void apply_setting(staged_settings *staged, const char *key, const char *value, bool *seen,
                   const char *where, const number_fallbacks &fallbacks)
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
        snprintf(staged->transcripts, sizeof staged->transcripts, "%s", value);
    } else if (equal_ignoring_case(key, "SESSION_LOGMODE")) {
        checked_number("Session_logmode", value, SETTINGS_LOGMODE_MIN, SETTINGS_LOGMODE_MAX,
                       fallbacks.logmode, fallbacks.in_use, where, &staged->logmode);
    } else if (equal_ignoring_case(key, "ADDRESSBOOK")) {
        staged_set_text(staged, SETTING_ADDRESSBOOK, value);
    } else if (equal_ignoring_case(key, "MOTD")) {
        staged_set_text(staged, SETTING_MOTD, value);
    } else if (equal_ignoring_case(key, "ADMINISTRATOR")) {
        staged_set_text(staged, SETTING_ADMINISTRATOR, value);
    } else if (equal_ignoring_case(key, "PORT")) {
        checked_number("Port", value, SETTINGS_PORT_MIN, SETTINGS_PORT_MAX, fallbacks.port,
                       fallbacks.in_use, where, &staged->port);
    } else if (equal_ignoring_case(key, "TIMEOUT")) {
        checked_number("Timeout", value, SETTINGS_TIMEOUT_MIN, SETTINGS_TIMEOUT_MAX,
                       fallbacks.timeout, fallbacks.in_use, where, &staged->timeout);
    } else if (equal_ignoring_case(key, "INDEX_MEMORY")) {
        checked_number("Index_memory", value, 0, SETTINGS_INDEX_MEMORY_MAX, fallbacks.index_memory,
                       fallbacks.in_use, where, &staged->index_memory);
    } else if (equal_ignoring_case(key, "LOGFILE")) {
        staged_set_text(staged, SETTING_LOGFILE, value);
    } else if (equal_ignoring_case(key, "REFUSE")) {
        staged_rule(staged, 1, rule_address("Refuse", value, where), AMA_TAG_RULE_REFUSE);
    } else if (equal_ignoring_case(key, "ALLOW")) {
        staged_rule(staged, 0, rule_address("Allow", value, where), AMA_TAG_RULE_ALLOW);
    } else if (equal_ignoring_case(key, "INTERFACE")) {
        staged_set_text(staged, SETTING_INTERFACE, value);
        // The listener binds what inet_addr makes of it; prefixes are not taken here.
        warn_address("Interface", value, address_read_interface(value), where, "interface");
    } else if (equal_ignoring_case(key, "PROXY")) {
        // A balancer that cannot be named trusts nobody: the line is left out, never widened.
        address_reading read = address_read_proxy(value);
        warn_address("Proxy", value, read, where, "proxy");
        if (read.fault == ADDRESS_OK) {
            proxy_block block = {read.address, read.mask};
            item_list_append_default(&staged->proxies, &block, AMA_TAG_PROXY_BALANCER);
        }
    } else {
        printable(key, shown, sizeof shown);
        status_sink_print("Warning: unknown keyword '%s'%s.\n", shown, where);
    }
}

// Whether the text ends in a separator, so that join_path adds none.
bool ends_in_separator(const char *directory, size_t length)
{
    // An empty directory needs no separator, as the name then stands alone; leaving here also
    // keeps the index below from reaching before the text.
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
    // Unsigned arithmetic makes an overflow wrap in a defined way: "4294967295" gives -1, and "-5"
    // is 0 - 5 in 32 bits.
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
    int32_t number = fallback;
    ini_number_fault fault = ini_read_number(text, low, high, &number);
    char shown[64];
    printable(text, shown, sizeof shown);
    char kept[48];
    if (in_use)
        snprintf(kept, sizeof kept, "%d, the value in use, is kept", (int)fallback);
    else
        snprintf(kept, sizeof kept, "the default %d is used", (int)fallback);
    *out = fallback;
    switch (fault) {
    case INI_NUMBER_NONE:
        status_sink_print("Warning: %s '%s'%s is not a number; %s.\n", name, shown, where, kept);
        return 0;
    case INI_NUMBER_RANGE:
        status_sink_print("Warning: %s %s%s is out of range (%lld to %lld); %s.\n", name, shown,
                          where, (long long)low, (long long)high, kept);
        return 0;
    case INI_NUMBER_TRAILING:
        // The leading number is taken, as files that served before were read; the rest is told.
        status_sink_print("Warning: %s '%s'%s has trailing text; %d is used.\n", name, shown, where,
                          (int)number);
        break;
    case INI_NUMBER_OK:
        break;
    }
    *out = number;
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
    // Measured before joining, as settings_file_path is given no size. "C:\MAIL" with
    // "CORVANE.INI" makes 7 + 1 + 11 = 19.
    size_t total = length + (ends_in_separator(directory, length) ? 0 : 1) + strlen(name);
    if (total > SETTINGS_PATH_SIZE - 1)
        return 0;
    settings_file_path(out, name);
    return 1;
}

int find_ini_section(CRT_FILE *file, const char *name)
{
    unsigned lines;
    return ini_find_section(file, name, &lines);
}

int split_ini_line(const char *line, char *key_out, char *value_out, char separator)
{
    int value_too_long;
    return ini_split_line(line, key_out, value_out, separator, &value_too_long);
}

// The arguments must fit the format held in the string resource, which the compiler cannot check.
// The 0 for a string that cannot be loaded counts as a failure in settings_write, which wants more
// than 0.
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

// What a reading of the section carries from line to line.
struct section_reading {
    staged_settings *staged;
    const number_fallbacks *fallbacks;
    bool seen[single_key_count];
};

void read_line(const ini_line *line, void *context)
{
    section_reading *reading = (section_reading *)context;
    char where[40];
    snprintf(where, sizeof where, " in CORVANE.INI line %u", line->number);
    char shown[SETTINGS_KEY_MAX + 1];
    if (line->split && line->value_too_long) {
        printable(line->key, shown, sizeof shown);
        status_sink_print(
            "Warning: the value of '%s'%s is longer than %d characters; it is ignored.\n", shown,
            where, SETTINGS_VALUE_MAX);
        return;
    }
    // The line is read as its first characters, as it always was; only the rest is dropped.
    if (line->cut) {
        printable(line->split ? line->key : line->start, shown, sizeof shown);
        status_sink_print("Warning: the line of '%s'%s is longer than %d characters; what "
                          "follows character %d is ignored.\n",
                          shown, where, SETTINGS_LINE_MAX, SETTINGS_LINE_MAX);
    }
    if (!line->split)
        return;
    apply_setting(reading->staged, line->key, line->value, reading->seen, where,
                  *reading->fallbacks);
}

// Reads the section into staged. 0 when CORVANE.INI cannot be opened (nothing told: the caller
// says it as its moment needs).
int read_section(staged_settings *staged, const number_fallbacks &fallbacks)
{
    char path[SETTINGS_PATH_SIZE];
    if (!settings_path(path, SETTINGS_FILE_NAME)) {
        errno = ENAMETOOLONG;
        return 0;
    }
    section_reading reading = {staged, &fallbacks, {}};
    int found = ini_read_section(path, SETTINGS_SECTION_NAME, read_line, &reading);
    if (found < 0)
        return 0;
    if (found == 0)
        status_sink_print(
            "Warning: CORVANE.INI has no [CorvaneH] section; the defaults are used.\n");
    return 1;
}

} // namespace

int settings_read(void)
{
    staged_settings staged;
    staged_init(&staged);
    int read = read_section(&staged, number_fallbacks());
    if (read)
        commit_staged(&staged);
    else
        status_sink_print("%sunable to open CORVANE.INI\n", "\n\nFatal error: ");
    staged_free(&staged);
    return read;
}

int settings_reread(void)
{
    // A number the new file gets wrong keeps the value in use rather than the default.
    number_fallbacks fallbacks;
    fallbacks.port = settings_port();
    fallbacks.timeout = net_default_timeout;
    fallbacks.logmode = net_transcript_mode();
    fallbacks.index_memory = index_memory.load();
    fallbacks.in_use = true;
    // What the new file does not name goes back to its default, transcripts off among them.
    staged_settings staged;
    staged_init(&staged);
    errno = 0;
    int read = read_section(&staged, fallbacks);
    int error = errno ? errno : ENOENT;
    if (read) {
        commit_staged(&staged);
    } else {
        char path[SETTINGS_PATH_SIZE];
        bool fits = settings_path(path, SETTINGS_FILE_NAME) != 0;
        status_sink_print("Unable to open CORVANE.INI again (%s); the settings are as before.\n",
                          fits ? strerror(error) : "its path is longer than 127 characters");
    }
    staged_free(&staged);
    return read;
}

namespace {

// A value the reader would trim or unquote goes out in quotes, so that it reads back as it is.
const char *as_written(const char *text, char *quoted, size_t size)
{
    // Returns either text or quoted, so both must outlive the use of the result. Text that starts
    // with a quote gains another at each end, and copy_trimmed takes off just that outer pair.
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
        char block[32];
        proxy_block_text((const proxy_block *)node->data, block, sizeof block);
        ok &= write_string_line(file, IDS_SETTINGS_PROXY, block) > 0;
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
    // The pointer may be followed just while the lock is held; after leaving, it is merely
    // compared with null.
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
    // The copy is made outside the lock and before the swap, so a failed one changes nothing and
    // other threads wait just for two assignments.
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

int settings_rules_admit(uint32_t peer)
{
    int admit = 1;
    rules_lock.enter();
    for (item_node *node = rules.first; node; node = node->next) {
        const access_rule *rule = (const access_rule *)node->data;
        if (access_rule_matches(rule, peer)) {
            admit = rule->refuse ? 0 : 1;
            break;
        }
    }
    rules_lock.leave();
    return admit;
}

int settings_proxy_append(uint32_t address, uint32_t mask)
{
    proxy_block block = {address & mask, mask};
    rules_lock.enter();
    int appended = item_list_append_default(&proxies, &block, AMA_TAG_PROXY_BALANCER);
    rules_lock.leave();
    return appended;
}

int settings_proxy_trusted(uint32_t peer)
{
    int trusted = 0;
    rules_lock.enter();
    for (item_node *node = proxies.first; node && !trusted; node = node->next)
        trusted = proxy_block_matches((const proxy_block *)node->data, peer);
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
