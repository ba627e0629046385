// The module's locks. Every piece of shared state the module keeps for its whole life is guarded
// by one critical section of the kernel layer, made here by module_locks_init (called by the
// library's entry routine, and by the test programs' main before any test) and deleted by
// module_locks_destroy at unload. None is made by a static constructor, so the order in which
// libraries are loaded never matters; a new lock joins by taking the next id below.
#pragma once

#include "platform/kernel/kernel.h"

enum module_lock_id {
    LOCK_ALLOCATOR,       // the tagged allocator's one-time set-up
    LOCK_NET_LIBRARY,     // the sockets library's path, count and start-ups
    LOCK_TRANSCRIPT,      // the transcripts' directory and extension
    LOCK_STATUS_LINES,    // the status lines and their print flags (re-entrant)
    LOCK_ACTIVITY_LOG,    // one append at a time to the activity log
    LOCK_SETTINGS_TEXT,   // the text settings
    LOCK_SETTINGS_RULES,  // the access rules
    LOCK_SESSION_LIST,    // the session list and every session's history (re-entrant)
    LOCK_SESSION_THREADS, // the session threads' table and the idle threads
    LOCK_QUERY_ENGINE,    // the query engine's spare working blocks, mapped books and scans
    LOCK_RUN_SWITCH,      // changes of the run switch, its count of stops, the service's wake
    LOCK_DOORWAY,         // the doorway's inbox, whether it takes arrivals, and its wake
    MODULE_LOCK_COUNT
};

// Makes every lock; a second call before module_locks_destroy does nothing.
void module_locks_init(void);
// Deletes every lock; no thread of the module may be running its code.
void module_locks_destroy(void);
// The lock of that id; valid between module_locks_init and module_locks_destroy.
CRITICAL_SECTION *module_lock(module_lock_id id);
