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
// Limits: the reader keeps the first 179 characters of a line and drops the rest, which is never
// a line of its own nor the end of the section; a status line naming the key says so, unless
// the rest is only blanks or a comment (or a "#" in the part kept makes it one). A value longer
// than 119 characters is ignored with a status line, never cut; a key longer than 59 characters
// is cut (no key is that long, so it is reported as unknown). The writer never writes a value
// the reader would not keep, and the dialog takes no longer one. Numbers out of
// their range, or not numbers, get a status line naming the setting and the default is used
// (on a reload: the value in use); a number followed by other text is taken with a status
// line. Every status line of the reader names the line of CORVANE.INI it is about. Allow,
// Refuse, Interface and Proxy values that are not wholly an address are told the same way, and
// so is an address read in a form people do not mean ("127.0.0.010 is read as 127.0.0.8").
// A settings directory, or a path built from it, longer than 127 characters makes that file
// unopenable: a shorter, different path is never used instead.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "config/address_rules.h"
#include "config/ini_reader.h"
#include "platform/kernel/kernel.h"
#include "support/item_list.h"
#include "support/tagged_alloc.h"

#define SETTINGS_SECTION_NAME "CorvaneH"
#define SETTINGS_SECTION_HEADER "[CorvaneH]"
#define SETTINGS_FILE_NAME "CORVANE.INI"
#define SETTINGS_TEMP_NAME "CHCONFIG.$$$"

#define SETTINGS_LINE_MAX INI_LINE_MAX
#define SETTINGS_KEY_MAX INI_KEY_MAX
#define SETTINGS_VALUE_MAX INI_VALUE_MAX
#define SETTINGS_DEFAULT_PORT 105
#define SETTINGS_DEFAULT_TIMEOUT 30
// Seconds, signed; the writer puts a negative time-out as its unsigned 32 bits, which read back.
#define SETTINGS_TIMEOUT_MIN INT32_MIN
#define SETTINGS_TIMEOUT_MAX ((int64_t)UINT32_MAX)
#define SETTINGS_PORT_MIN 1
#define SETTINGS_PORT_MAX 65535
// The mode is kept in 8 bits, signed.
#define SETTINGS_LOGMODE_MIN (-128)
#define SETTINGS_LOGMODE_MAX 127
// Memory for the address book's index, in MiB (Index_memory); 0 turns the index off.
#define SETTINGS_DEFAULT_INDEX_MEMORY 512
#define SETTINGS_INDEX_MEMORY_MAX 1048576

enum settings_text_id {
    SETTING_ADDRESSBOOK,
    SETTING_MOTD,
    SETTING_ADMINISTRATOR,
    SETTING_LOGFILE,
    SETTING_INTERFACE,
    SETTING_TEXT_COUNT
};

// Reads the section; 1 on success (also when the section is missing, after a status line), 0 when
// CORVANE.INI cannot be opened (after the fatal status line).
int settings_read(void);
// Reads the section again in place of the values held: what the new file does not name goes
// back to its default. The new values are built aside and put in force in one step, under the
// rules' and the texts' locks together: every reader sees the old settings or the new ones,
// never a text absent for an instant or half a list of rules.
// 0 when CORVANE.INI cannot be opened (the values are then as before, after the status line).
int settings_reread(void);
// Writes the section through "CHCONFIG.$$$" and host_update_section. 1 when the host took it;
// 0 when nothing was handed to the host (a value too long to read back, the temporary file not
// made or not written whole) or the host failed, after a status line; reason (may be null) then
// holds a sentence for a message box.
int settings_write(char *reason = nullptr, size_t reason_size = 0);

// 1 when a header "[name]" (case ignored) was found, the file positioned after it; 0 at the end.
int find_ini_section(CRT_FILE *file, const char *name);
// Splits one settings line at the first separator, after cutting a "#" comment. key_out holds
// SETTINGS_KEY_MAX + 1 bytes and value_out SETTINGS_VALUE_MAX + 1; longer texts are cut to fit
// (settings_read refuses a value that had to be cut).
// 1 with both filled, 0 when the line holds no separator.
int split_ini_line(const char *line, char *key_out, char *value_out, char separator);
// Loads string id (at most 255 characters) and formats it to file; returns the formatted length.
int write_string_line(CRT_FILE *file, unsigned string_id, ...);

// Decimal integer as the settings read them: white space, optional sign, digits; no digits give
// 0; no overflow check (the value wraps).
int32_t settings_parse_int(const char *text);
// A numeric setting: white space, optional sign, digits, within [low, high]. 1 with the number
// in *out (after a status line when other text follows the digits); otherwise 0 with fallback
// in *out after a status line naming the setting (name), the text and where it came from
// (where, e.g. " in CORVANE.INI line 7").
// A number above INT32_MAX (high allowing) wraps to the negative one of the same 32 bits.
int settings_checked_int(const char *name, const char *text, int64_t low, int64_t high,
                         int32_t fallback, const char *where, int32_t *out);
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
// The bytes the index of the book may take (0: none is built).
uint64_t settings_index_memory(void);
void settings_set_index_memory(int32_t mib);

// The access rules under their lock (re-entrant). The list is the one the dialog shows.
item_list *settings_rules_enter(void);
void settings_rules_leave(void);
CRITICAL_SECTION *settings_rules_lock(void);
// Appends {refuse, address} (network order) under the lock; 1 on success.
int settings_rules_append(int refuse, uint32_t address, alloc_tag tag);
// First matching rule decides: 1 admit, 0 refuse; no match admits. peer in network order.
int settings_rules_admit(uint32_t peer);

// The load balancers trusted to name the client in a PROXY header (Proxy lines): one address
// exactly, or a block ADDRESS/N (address_rules.h); a 0 part is a 0. Kept under the rules' lock;
// none by default, and then no connection is ever read as a header. Network order.
int settings_proxy_append(uint32_t address, uint32_t mask = 0xFFFFFFFFu);
// 1 when a Proxy line matches peer (network order).
int settings_proxy_trusted(uint32_t peer);

// Back to the defaults (texts absent and freed, no rules or Proxy lines, port 105, time-out 30,
// 512 MiB for the index);
// for unloading and tests.
void settings_reset(void);
