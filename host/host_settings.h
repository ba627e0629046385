// CORVANE.INI as the host reads it, through the configuration layer's reader (the one the module
// reads its own section with, so that both see the same lines), and what --check makes of it.
#pragma once

#include <netinet/in.h>
#include <stdio.h>

#include <string>

// The host's own section of CORVANE.INI, which the module never reads, and its keys.
#define HOST_METRICS_SECTION "[corvane-host]"
#define HOST_METRICS_KEY "Metrics"

// The value of key in section (its header as "[name]", or the bare name) of the settings file
// ini_path, as the module's reader takes lines: 1 with the last one in *value, 0 when the file,
// the section or the key is not there (a line too long to be used does not count).
int host_ini_value(const char *ini_path, const char *section, const char *key, std::string *value);

// The problems of the settings directory the host can see without the module: address book and
// MOTD readable, log file and transcript directory writable, rules that admit someone; and what
// each Proxy line trusts, as a note. Each problem is printed as one line to out; returns their
// number.
int host_check_files(const char *settings_directory, FILE *out);

// The port and interface the listener would bind, tried at once and closed again: 0 when the
// bind would work (or the Interface is not an address, which the module's warning names), or
// when the port is held by a host serving from this very settings directory (said on out); else
// 1 after a line "bind to ADDR:PORT failed: ..." on out.
int host_check_bind(const char *settings_directory, FILE *out);
// The words the host uses for what a bind meets most (the module's own for the same errors,
// "address is already in use"), strerror's for the rest.
const char *host_bind_error_text(int code);

// The [corvane-host] section: a key the host does not know, a line or value too long to be
// used. Returns the number of problems, each printed as one line to out.
int host_check_host_section(const char *settings_directory, FILE *out);
// where bound as the listener binds and closed again, for --check: 0 when it would work, or when
// it is held by the host serving from settings_directory (said on out); else 1 after a line
// "WHAT bind to ADDR:PORT failed: ..." on out.
int host_check_bind_address(const char *what, const sockaddr_in &where,
                            const char *settings_directory, FILE *out);

// A serving host holds its settings directory (a shared lock on it, for the life of the
// process), so that --check can tell its port taken by this very service from one taken by
// something else. 1 when held.
int host_hold_settings_directory(const char *settings_directory);
// 1 when some other process holds the settings directory so.
int host_settings_directory_served(const char *settings_directory);
