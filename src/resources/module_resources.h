// The module's resources: its string table (and, as the windows arrive, its dialog templates
// and cursor), offered to the platform loader as the library's resource directory.
#pragma once

#include "platform/kernel/kernel.h"

// The maker's notice of the service banner and of the HELP reply.
#define MODULE_MAKER_NOTICE "Copyright (c) 2026 the CorvaneH developers."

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
