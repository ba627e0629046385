/*
 * Keeps the critical sections in one static array indexed by lock id, with a flag that pairs
 * creation with deletion.
 */
#include "support/module_locks.h"

namespace {

CRITICAL_SECTION locks[MODULE_LOCK_COUNT];
// Not atomic, so set-up and tear-down must not run concurrently.
bool made = false;

} // namespace

void module_locks_init(void)
{
    if (made)
        return;
    for (CRITICAL_SECTION &section : locks)
        InitializeCriticalSection(&section);
    made = true;
}

void module_locks_destroy(void)
{
    if (!made)
        return;
    for (CRITICAL_SECTION &section : locks)
        DeleteCriticalSection(&section);
    made = false;
}

CRITICAL_SECTION *module_lock(module_lock_id id)
{
    return &locks[id];
}
