// `abook sync`: the address book made afresh from an LDAP directory, replaced only when the
// whole search succeeded and the result looks sound.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <ldap.h>

#include "abook_source.h"
#include "ph/abook_record.h"

struct sync_settings {
    std::string book, uri, base, filter = "(objectClass=person)", scope = "sub";
    std::string bind_dn, password_file, ca_file;
    std::string map[ABOOK_TEXT_COUNT]; // attribute each field is taken from; empty: none
    bool starttls = false, insecure = false, truncate = false, keep_control = false;
    bool force = false, quiet = false, dry_run = false;
    int max_shrink = 20;  // percent of the records the book may lose in one run
    int time_limit = 120; // seconds for connecting, binding and the whole search
    sync_settings();      // the default mapping, the one LDIF import uses
};

// One setting by the name of its long option (also the config file's key), its value as text;
// flags take yes/no, true/false, on/off or 1/0. False with a message naming the problem.
bool sync_set(sync_settings &s, const std::string &key, const std::string &value,
              std::string &error);

// A config file's text, read as the file name: "key = value" lines, "#" comments and blank
// lines (tool_config.h). Errors name the file and line ("NAME:N: ...").
bool sync_read_config(const std::string &text, const std::string &name, sync_settings &s,
                      std::string &error);

// The settings taken together: what is missing or contradicts (a URI scheme that is not LDAP,
// --starttls with ldaps://, a bind DN without its password file...).
bool sync_check(const sync_settings &s, std::string &error);

// The password: the first line of a regular file that others cannot read or write.
bool sync_read_password(const std::string &path, std::string &password, std::string &error);

// What a run would do to a book: records whose name and email are new, gone, or kept with other
// texts, matched by name and email (the book keeps no DN). Each a line "+ NAME <EMAIL>",
// "- ..." or "~ ... (FIELD, FIELD)" in lines, at most max_lines of them.
struct sync_changes {
    uint64_t added = 0, removed = 0, changed = 0;
    std::vector<std::string> lines;
};
void sync_compare(const unsigned char *old_records, uint64_t old_count,
                  const unsigned char *new_records, uint64_t new_count, size_t max_lines,
                  sync_changes &out);

// Whether going from old_records to new_records loses more than max_shrink percent.
bool sync_shrinks_too_much(uint64_t old_records, uint64_t new_records, int max_shrink);

// The cookie of the next page from a search result's controls (empty on the last page). A
// missing or unreadable paged-results control is an error: never an early end of paging.
bool sync_page_cookie(LDAP *ld, LDAPControl **returned, berval &cookie, std::string &error);

// The whole command: `abook sync BOOK [options]`; argv[0] is "sync". Returns the exit status.
int abook_sync_main(int argc, char **argv);
