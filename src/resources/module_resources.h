// The module's resources: its string table (and, as the windows arrive, its dialog templates
// and cursor), offered to the platform loader as the library's resource directory.
#pragma once

#include "platform/kernel/kernel.h"

// The maker's notice of the service banner and of the HELP reply.
#define MODULE_MAKER_NOTICE "Copyright (c) 2026 the CorvaneH developers."

// Numbers of the module's strings.
enum module_string_id {
    MODULE_STRING_TITLE = 1,          // the status window's title
    MODULE_STRING_SHORT_NAME = 2,     // the module record's short name
    MODULE_STRING_DISPLAY_NAME = 100, // the module record's display name
    MODULE_STRING_READY = 750,        // the service state while it listens
    MODULE_STRING_OFFLINE = 751,      // the service state while it does not
};

// The host's statistics counters of the service. Each counter's number is also the number of
// the string that names it.
enum module_counter_id {
    MODULE_COUNTER_CONNECTIONS = 3000, // connections accepted
    MODULE_COUNTER_QUERIES = 3001,     // queries answered
    MODULE_COUNTER_REFUSED = 3002,     // connections refused by the rules
    // A load balancer's own connections (PROXY v2 LOCAL, its health checks), kept out of the
    // three above.
    MODULE_COUNTER_BALANCER_CHECKS = 3003,
};

// The module's own instance, kept by the library's entry routine; null when the module's code
// runs inside a test program rather than a loaded library.
extern HINSTANCE module_instance;

// Loads string id of the module's table into out (at most size-1 characters and a terminator),
// through the loader when the module is loaded, from the table itself otherwise. Returns the
// characters copied, 0 for an unknown id.
int module_load_string(UINT id, char *out, int size);

// The resource directory itself (the string table, dialog templates and the cursor). Tests
// hand it to the loader as the program's resources, to find templates and the cursor by name.
PLATFORM_EXPORT const PLATFORM_RESOURCE platform_resources[];
