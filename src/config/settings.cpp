#include "config/settings.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "config/settings_paths.h"
#include "config/settings_strings.h"
#include "resources/module_resources.h"
#include "net/net_conn.h"
#include "net/transcript.h"
#include "ph/status_lines.h"
#include "platform/sockets/winsock.h"
#include "support/host_services.h"

namespace {

// A critical section ready before any code of the module runs.
struct module_lock {
    CRITICAL_SECTION section;
    module_lock() { InitializeCriticalSection(&section); }
    void enter() { EnterCriticalSection(&section); }
    void leave() { LeaveCriticalSection(&section); }
};

module_lock text_lock;
module_lock rules_lock;

char *texts[SETTING_TEXT_COUNT];
LONG volatile port = SETTINGS_DEFAULT_PORT;
item_list rules = ITEM_LIST_INITIALIZER(sizeof(access_rule), ITEM_COPY, 0);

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

void strip_line_end(char *text)
{
    size_t length = strlen(text);
    while (length && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = '\0';
}

// Trims the trailing line ends, blanks and tabs and the leading white space of [begin, end),
// then copies at most room-1 characters of it to out.
void copy_trimmed(const char *begin, const char *end, char *out, size_t room, bool unquote)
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
    if (length > room - 1)
        length = room - 1;
    memcpy(out, begin, length);
    out[length] = '\0';
}

const alloc_tag text_tags[SETTING_TEXT_COUNT] = {
    AMA_TAG_ADDRESSBOOK, AMA_TAG_MOTD, AMA_TAG_ADMINISTRATOR, AMA_TAG_LOGFILE, AMA_TAG_INTERFACE};

uint32_t address_of(const char *text)
{
    return platform_inet_addr(text);
}

// Acts on one key and value of the section.
void apply_setting(const char *key, const char *value)
{
    if (equal_ignoring_case(key, "SESSION_LOGGING")) {
        net_transcript_set(value, "CH", -1);
    } else if (equal_ignoring_case(key, "SESSION_LOGMODE")) {
        net_transcript_set(nullptr, "CH", (int)(int8_t)(uint8_t)(settings_parse_int(value) & 0xFF));
    } else if (equal_ignoring_case(key, "ADDRESSBOOK")) {
        settings_set_text(SETTING_ADDRESSBOOK, value, text_tags[SETTING_ADDRESSBOOK]);
    } else if (equal_ignoring_case(key, "MOTD")) {
        settings_set_text(SETTING_MOTD, value, text_tags[SETTING_MOTD]);
    } else if (equal_ignoring_case(key, "ADMINISTRATOR")) {
        settings_set_text(SETTING_ADMINISTRATOR, value, text_tags[SETTING_ADMINISTRATOR]);
    } else if (equal_ignoring_case(key, "PORT")) {
        settings_set_port(settings_parse_int(value));
    } else if (equal_ignoring_case(key, "TIMEOUT")) {
        net_default_timeout = settings_parse_int(value);
    } else if (equal_ignoring_case(key, "LOGFILE")) {
        settings_set_text(SETTING_LOGFILE, value, text_tags[SETTING_LOGFILE]);
    } else if (equal_ignoring_case(key, "REFUSE")) {
        settings_rules_append(1, address_of(value), AMA_TAG_RULE_REFUSE);
    } else if (equal_ignoring_case(key, "ALLOW")) {
        settings_rules_append(0, address_of(value), AMA_TAG_RULE_ALLOW);
    } else if (equal_ignoring_case(key, "INTERFACE")) {
        settings_set_text(SETTING_INTERFACE, value, text_tags[SETTING_INTERFACE]);
    } else {
        status_print("Warning: unknown keyword '%s' in CORVANE.INI.\n", key);
    }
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

int find_ini_section(CRT_FILE *file, const char *name)
{
    char line[SETTINGS_LINE_MAX + 1];
    crt_fseek(file, 0, CRT_SEEK_SET);
    while (crt_fgets(line, sizeof line, file)) {
        if (line[0] != '[')
            continue;
        strip_line_end(line);
        size_t length = strlen(line);
        line[length - 1] = '\0'; // the closing bracket, whatever it is
        if (length >= 2 && equal_ignoring_case(line + 1, name))
            return 1;
    }
    return 0;
}

int split_ini_line(const char *line, char *key_out, char *value_out, char separator)
{
    size_t length = strnlen(line, SETTINGS_LINE_MAX);
    const char *comment = (const char *)memchr(line, '#', length);
    if (comment)
        length = (size_t)(comment - line);
    const char *split = (const char *)memchr(line, separator, length);
    if (!split)
        return 0;
    copy_trimmed(line, split, key_out, SETTINGS_KEY_MAX + 1, false);
    copy_trimmed(split + 1, line + length, value_out, SETTINGS_VALUE_MAX + 1, true);
    return 1;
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

int settings_read(void)
{
    char path[SETTINGS_PATH_SIZE];
    CRT_FILE *file = settings_path(path, SETTINGS_FILE_NAME) ? crt_fopen(path, "rt") : nullptr;
    if (!file) {
        status_print("%sunable to open CORVANE.INI\n", "\n\nFatal error: ");
        return 0;
    }
    if (!find_ini_section(file, SETTINGS_SECTION_NAME)) {
        crt_fclose(file);
        return 1;
    }
    char line[SETTINGS_LINE_MAX + 1];
    char key[SETTINGS_KEY_MAX + 1];
    char value[SETTINGS_VALUE_MAX + 1];
    while (crt_fgets(line, sizeof line, file) && line[0] != '[') {
        if (split_ini_line(line, key, value, ':'))
            apply_setting(key, value);
    }
    crt_fclose(file);
    return 1;
}

int settings_reread(void)
{
    char path[SETTINGS_PATH_SIZE];
    CRT_FILE *probe = settings_path(path, SETTINGS_FILE_NAME) ? crt_fopen(path, "rt") : nullptr;
    if (!probe) {
        status_print("Unable to open CORVANE.INI again; the settings are as before.\n");
        return 0;
    }
    crt_fclose(probe);
    rules_lock.enter();
    settings_reset();
    net_transcript_set("", "CH", 0); // no transcripts unless the file asks again
    int read = settings_read();
    rules_lock.leave();
    return read;
}

void settings_write(void)
{
    char path[SETTINGS_PATH_SIZE];
    if (!settings_path(path, SETTINGS_TEMP_NAME))
        return;
    CRT_FILE *file = crt_fopen(path, "wt");
    if (!file)
        return;

    // Texts are copied out one at a time, so the lock is never held across file output.
    static const struct {
        int which;
        unsigned id;
    } text_lines[] = {
        {SETTING_ADDRESSBOOK, IDS_SETTINGS_ADDRESSBOOK},
        {SETTING_MOTD, IDS_SETTINGS_MOTD},
        {SETTING_LOGFILE, IDS_SETTINGS_LOGFILE},
        {SETTING_ADMINISTRATOR, IDS_SETTINGS_ADMINISTRATOR},
    };
    // Room for the longest text the dialog can set (255 characters).
    char text[256];
    for (const auto &line : text_lines) {
        if (settings_get_text(line.which, text, sizeof text) && text[0])
            write_string_line(file, line.id, text);
    }
    if (settings_get_text(SETTING_INTERFACE, text, sizeof text))
        write_string_line(file, IDS_SETTINGS_INTERFACE, text);
    write_string_line(file, IDS_SETTINGS_TIMEOUT, (unsigned)net_default_timeout);
    int32_t current_port = settings_port();
    if (current_port != SETTINGS_DEFAULT_PORT)
        write_string_line(file, IDS_SETTINGS_PORT, (int)current_port);
    char directory[SETTINGS_PATH_SIZE];
    int mode = net_transcript_get(directory);
    if (directory[0]) {
        write_string_line(file, IDS_SETTINGS_SESSION_LOGGING, directory);
        write_string_line(file, IDS_SETTINGS_SESSION_LOGMODE, mode);
    }
    item_list *list = settings_rules_enter();
    for (item_node *node = list->first; node; node = node->next) {
        const access_rule *rule = (const access_rule *)node->data;
        write_string_line(file, rule->refuse ? IDS_SETTINGS_REFUSE : IDS_SETTINGS_ALLOW,
                          rule->address[0], rule->address[1], rule->address[2], rule->address[3]);
    }
    settings_rules_leave();
    crt_fclose(file);

    host_update_section(SETTINGS_SECTION_HEADER, path);
    crt_remove(path);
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
    return InterlockedCompareExchange(&port, 0, 0);
}

void settings_set_port(int32_t value)
{
    InterlockedExchange(&port, value);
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
    return &rules_lock.section;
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
    uint8_t bytes[4];
    memcpy(bytes, &peer, 4);
    int admit = 1;
    rules_lock.enter();
    for (item_node *node = rules.first; node; node = node->next) {
        const access_rule *rule = (const access_rule *)node->data;
        bool match = true;
        for (int i = 0; i < 4 && match; i++)
            match = rule->address[i] == 0 || rule->address[i] == bytes[i];
        if (match) {
            admit = rule->refuse ? 0 : 1;
            break;
        }
    }
    rules_lock.leave();
    return admit;
}

void settings_reset(void)
{
    for (int i = 0; i < SETTING_TEXT_COUNT; i++)
        settings_set_text(i, nullptr, 0);
    rules_lock.enter();
    item_list_clear(&rules);
    rules_lock.leave();
    settings_set_port(SETTINGS_DEFAULT_PORT);
    net_default_timeout = 30;
}
