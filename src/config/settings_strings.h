// The string-table entries that the settings writer formats, one line of the section each.
//
// The texts are the module's string resources (src/resources/module_resources.cpp).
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
    IDS_SETTINGS_PROXY = 212,
    IDS_SETTINGS_INDEX_MEMORY = 213,
};
