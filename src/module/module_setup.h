// What the module sets up before any of its code runs and takes down at unload: its locks, the
// sink of the lower layers' status lines, and the status window as the service's observer. The
// library's entry routine calls it; so do the test programs, which run the module's code
// without loading the library.
#pragma once

// Safe to call again before module_teardown (a library image the system kept).
void module_setup(void);
// No thread of the module may still be running its code.
void module_teardown(void);
