// The host's table of entry points, as the module sees it.
//
// The host hands cpmi_init a 934-byte table; the module copies all of it into a tagged block
// (tag 7215) and from then on calls the host only through that copy. Each entry the module
// uses is the address of a host function, pointer-width, stored unaligned at a fixed byte
// position; the entries do not overlap:
//
//   byte  10  host_value             byte 322  host_stats_register
//   byte  54  host_update_section    byte 330  host_counter_register
//   byte 198  host_help              byte 342  host_counter_add
//                                    byte 602  host_expand_path
//
// Every entry is read with memcpy, never through a cast pointer, because its position is not
// aligned. The host program builds its table with host_services_put below.
//
// The function types (plain C calling convention) that the host's entries must have:
//   host_value(index)                                 -> intptr_t
//       4: font handle for list controls; 6: window owning the module's dialogs;
//       7: dialog font handle (0 for none); 8: address of the settings directory text
//       (at most 127 characters, terminated). Other indexes: 0.
//   host_update_section(section "[CorvaneH]", path)  -> int (unused)
//       replaces the body of that section of CORVANE.INI with the lines of the text file path.
//   host_help(command 512, topic, reserved 0)         -> int (unused)
//   host_stats_register(display name)                 -> intptr_t stats handle
//   host_counter_register(stats, name, id, 0, 4, 1)   -> int (unused)
//   host_counter_add(stats, id, amount 1)             -> int (unused)
//   host_expand_path(out, path)                       -> int (unused)
//       writes a terminated path the module can open into out (128 bytes).
#pragma once

#include <stdint.h>
#include <string.h>

#define HOST_SERVICES_SIZE 934

#define HOST_SERVICE_VALUE 10
#define HOST_SERVICE_UPDATE_SECTION 54
#define HOST_SERVICE_HELP 198
#define HOST_SERVICE_STATS_REGISTER 322
#define HOST_SERVICE_COUNTER_REGISTER 330
#define HOST_SERVICE_COUNTER_ADD 342
#define HOST_SERVICE_EXPAND_PATH 602

// host_value indexes the module uses.
#define HOST_VALUE_LIST_FONT 4
#define HOST_VALUE_DIALOG_OWNER 6
#define HOST_VALUE_DIALOG_FONT 7
#define HOST_VALUE_SETTINGS_DIRECTORY 8

extern "C" {
typedef intptr_t (*host_value_fn)(int index);
typedef int (*host_update_section_fn)(const char *section, const char *path);
typedef int (*host_help_fn)(int command, int topic, int reserved);
typedef intptr_t (*host_stats_register_fn)(const char *display_name);
typedef int (*host_counter_register_fn)(intptr_t stats, const char *name, int id, int a, int b,
                                        int c);
typedef int (*host_counter_add_fn)(intptr_t stats, int id, int amount);
typedef int (*host_expand_path_fn)(char *out, const char *path);
}

// Stores fn at byte position of a table (used by the host to build its table, and by tests).
inline void host_services_put(unsigned char *table, int position, void *fn)
{
    memcpy(table + position, &fn, sizeof fn);
}

// Reads the entry at byte position of the module's copy of the host's table (made by
// host_services_adopt in cpmi_init); null without a copy.
void *host_services_entry(int position);

// Copies the host's 934 bytes into a tagged block (tag 7215) and makes it the module's copy,
// freeing an earlier copy. 1 on success, 0 if the block cannot be allocated (the old copy stays).
int host_services_adopt(const void *table);
// Frees the module's copy (at unload); every entry reads null again.
void host_services_drop(void);

// Typed callers. Each is a no-op returning 0 when there is no copy or the entry is empty,
// except host_expand_path, which then copies path into out unchanged (cut to 127 characters).
intptr_t host_value(int index);
int host_update_section(const char *section, const char *path);
int host_help(int command, int topic, int reserved);
intptr_t host_stats_register(const char *display_name);
int host_counter_register(intptr_t stats, const char *name, int id, int a, int b, int c);
int host_counter_add(intptr_t stats, int id, int amount);
int host_expand_path(char *out, const char *path);
