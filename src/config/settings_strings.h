// The string-table entries that the settings writer formats, one line of the section each.
//
// They are kept as string resources (type RT_STRING, the id as the name, a terminated text as
// the data) so that the entries can move unchanged into the module's own resource table; until
// then settings_load_string finds them here.
#pragma once

#include "platform/kernel/kernel.h"

enum {
    IDS_SETTINGS_ADDRESSBOOK = 201,
    IDS_SETTINGS_MOTD = 202,
    IDS_SETTINGS_LOGFILE = 203,
    IDS_SETTINGS_ADMINISTRATOR = 204,
    IDS_SETTINGS_TIMEOUT = 205,
    IDS_SETTINGS_PORT = 206,
    IDS_SETTINGS_REFUSE = 207,
    IDS_SETTINGS_ALLOW = 208,
    IDS_SETTINGS_INTERFACE = 209,
    IDS_SETTINGS_SESSION_LOGGING = 210,
    IDS_SETTINGS_SESSION_LOGMODE = 211,
};

// Entries 201 to 211, ended by an entry with data null.
extern const PLATFORM_RESOURCE settings_string_resources[];

// Copies at most size-1 characters of string id and a terminator, as LoadStringA does; returns
// the characters copied, 0 when there is no such string.
int settings_load_string(unsigned id, char *buffer, int size);
