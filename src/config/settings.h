// The module's settings: the section "CorvaneH" of the host's CORVANE.INI.
//
// The section is read once, by settings_read at initialisation, and written back whole by
// settings_write after the configuration dialog saves. The values are shared by all threads:
//   - text settings (addressbook, motd, administrator, logfile, interface) are absent or a
//     tagged copy; readers take a copy under the settings lock (settings_get_text), writers
//     replace the copy under that lock and free the old one after leaving it, so no reader ever
//     sees freed memory;
//   - the access rules are an item_list guarded by their own lock: every walk, append or removal
//     happens between settings_rules_enter and settings_rules_leave (the list control of the
//     configuration dialog gets that lock with LDU_SETLOCK, kind 0: a critical section);
//   - port is read and written atomically; the time-out is the network layer's
//     net_default_timeout.
//
// Limits: a line is read in pieces of at most 179 characters; a key longer than 59 characters or
// a value longer than 119 is cut to fit and the line is still used. A settings directory, or a
// path built from it, longer than 127 characters makes that file unopenable: a shorter,
// different path is never used instead.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/kernel/kernel.h"
#include "support/item_list.h"
#include "support/tagged_alloc.h"

#define SETTINGS_SECTION_NAME "CorvaneH"
#define SETTINGS_SECTION_HEADER "[CorvaneH]"
#define SETTINGS_FILE_NAME "CORVANE.INI"
#define SETTINGS_TEMP_NAME "CHCONFIG.$$$"

#define SETTINGS_LINE_MAX 179
#define SETTINGS_KEY_MAX 59
#define SETTINGS_VALUE_MAX 119
#define SETTINGS_DEFAULT_PORT 105

// One access rule: a refuse flag, then an IPv4 address in network order (address[0] is the first
// number of the dotted form). A 0 byte of the address matches any value.
struct access_rule {
    uint8_t refuse;
    uint8_t address[4];
};
static_assert(sizeof(access_rule) == 5, "an access rule is 5 bytes");

enum settings_text_id {
    SETTING_ADDRESSBOOK,
    SETTING_MOTD,
    SETTING_ADMINISTRATOR,
    SETTING_LOGFILE,
    SETTING_INTERFACE,
    SETTING_TEXT_COUNT
};

// Reads the section; 1 on success (also when the section is missing), 0 when CORVANE.INI cannot
// be opened (after the fatal status line).
int settings_read(void);
// Reads the section again in place of the values held: what the new file does not name goes
// back to its default. The rules lock is held throughout, so no peer is judged by half a list.
// 0 when CORVANE.INI cannot be opened (the values are then as before, after the status line).
int settings_reread(void);
// Writes the section through "CHCONFIG.$$$" and host_update_section; silent when the temporary
// file cannot be created.
void settings_write(void);

// 1 when a header "[name]" (case ignored) was found, the file positioned after it; 0 at the end.
int find_ini_section(CRT_FILE *file, const char *name);
// Splits one settings line at the first separator, after cutting a "#" comment. key_out holds
// SETTINGS_KEY_MAX + 1 bytes and value_out SETTINGS_VALUE_MAX + 1; longer texts are cut to fit.
// 1 with both filled, 0 when the line holds no separator.
int split_ini_line(const char *line, char *key_out, char *value_out, char separator);
// Loads string id (at most 255 characters) and formats it to file; returns the formatted length.
int write_string_line(CRT_FILE *file, unsigned string_id, ...);

// Decimal integer as the settings read them: white space, optional sign, digits; no digits give
// 0; no overflow check (the value wraps).
int32_t settings_parse_int(const char *text);
// The full path of a file in the host's settings directory into out (128 bytes); 0 (out empty)
// when the directory or the joined path is longer than 127 characters.
int settings_path(char *out, const char *name);

// Text settings. settings_get_text copies the value (cut to size) and returns 1 when present;
// when absent it returns 0 with out empty. settings_set_text replaces the value with a copy made
// under tag (null text: absent); 1 on success, 0 when the copy cannot be made (value unchanged).
int settings_get_text(int which, char *out, size_t size);
int settings_text_present(int which);
int settings_set_text(int which, const char *text, alloc_tag tag);

int32_t settings_port(void);
void settings_set_port(int32_t port);

// The access rules under their lock (re-entrant). The list is the one the dialog shows.
item_list *settings_rules_enter(void);
void settings_rules_leave(void);
CRITICAL_SECTION *settings_rules_lock(void);
// Appends {refuse, address} (network order) under the lock; 1 on success.
int settings_rules_append(int refuse, uint32_t address, alloc_tag tag);
// First matching rule decides: 1 admit, 0 refuse; no match admits. peer in network order.
int settings_rules_admit(uint32_t peer);

// Back to the defaults (texts absent and freed, no rules, port 105, time-out 30); for unloading
// and tests.
void settings_reset(void);
