// The host's services: the entries of the host_services table the module calls, and the host
// state behind them (settings directory, counters, help, the settings file).
//
// Kept apart from the program's main so that the unit tests can drive each service directly.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define HOST_SETTINGS_DIRECTORY_MAX 127 // characters the module accepts (host_value 8)
#define HOST_EXPANDED_PATH_SIZE 128     // bytes of host_expand_path's output buffer
#define HOST_SETTINGS_FILE "CORVANE.INI"
#define HOST_SETTINGS_BACKUP "CORVANE.BAK"

// The default settings directory: $XDG_CONFIG_HOME/corvane, else $HOME/.config/corvane.
// 1 on success, 0 when neither variable gives a directory or out is too small.
int host_default_settings_directory(char *out, size_t size);

// Makes dir (absolute or relative to the current directory) the settings directory. It must be
// an existing directory whose absolute path has at most 127 characters. 1 on success; 0 with a
// one-line reason in error otherwise.
int host_set_settings_directory(const char *dir, char *error, size_t error_size);
const char *host_settings_directory(void);

// ---- the entries of the host_services table (function types of support/host_services.h) ----
extern "C" {
// 8: the settings directory text; 4 and 7: font handles, 0 until the host has set them; 6: the
// window owning the module's dialogs, none without windows. Any other index: 0.
intptr_t host_entry_value(int index);
// Sets what host_value gives for 4 (list font), 6 (dialog owner) or 7 (dialog font).
void host_set_value(int index, intptr_t value);
// Replaces the body of section (its header line as given, "[CorvaneH]") of CORVANE.INI in the
// settings directory by the lines of the text file path. 1 on success, 0 on failure (the file
// is then as before).
int host_entry_update_section(const char *section, const char *path);
// Prints the help text of a topic (101 configuration, 12 logging) to the host's output.
int host_entry_help(int command, int topic, int reserved);
intptr_t host_entry_stats_register(const char *display_name);
int host_entry_counter_register(intptr_t stats, const char *name, int id, int a, int b, int c);
int host_entry_counter_add(intptr_t stats, int id, int amount);
// Writes path expanded ("~" and $NAME or ${NAME} replaced; a relative path taken from the
// settings directory) into out, always terminated within 128 bytes. 1 when it fitted, 0 when
// it was cut.
int host_entry_expand_path(char *out, const char *path);
}

// Fills a 934-byte host_services table with the entries above at their byte positions.
void host_fill_services(unsigned char *table);

// ---- the pieces behind them -----------------------------------------------------------------
// Replaces the body of section in the file ini_path by the lines of body_path. The new file is
// written beside ini_path, forced to the disk and renamed over it, so a reader sees the old or
// the new file, never a mixture; the old file is kept as backup_path (when there was one).
// The section header matches without regard to case or surrounding blanks; the body is every
// line up to the next section header, except blank lines before that header, which stay to
// separate the sections. A missing section is appended. The file's own line ends (CR LF or LF)
// are kept; a new file gets CR LF. 1 on success, 0 on failure.
int ini_replace_section(const char *ini_path, const char *backup_path, const char *section,
                        const char *body_path);

// The help text of a topic, or null.
const char *host_help_text(int topic);

// Writes every registered counter, group by group.
void host_print_counters(FILE *out);
// A copy of every registered counter, group by group, for readers that must not hold the
// counters' lock while they write (the metrics endpoint). At most max; returns how many.
struct host_counter_view {
    char group[64];
    char name[64];
    int id;
    long long value;
};
int host_copy_counters(host_counter_view *out, int max);
// Forgets all counters (for tests).
void host_reset_counters(void);
// The value of a counter, or -1 when there is none (for tests and the e2e checks).
long long host_counter_value(intptr_t stats, int id);

// The OutputDebugStringA sink: each text ends one status line (a missing final line feed is
// supplied); a line beginning with 0x01 is a separator and is printed as a rule.
void host_debug_sink(const char *text, void *context);
