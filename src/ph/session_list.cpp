/*
 * Keeps the global list of sessions and the lock that guards it. A caller sets up an entry, fills
 * in its own fields and appends it; the list stores a copy, so later changes must go to the
 * returned node's entry, under the lock.
 */
#include "ph/session_list.h"

#include <string.h>
#include <time.h>

#include "support/module_locks.h"
#include "support/tagged_alloc.h"

item_list session_list = ITEM_LIST_INITIALIZER(sizeof(session_entry), ITEM_COPY, 0);

void session_list_enter(void)
{
    EnterCriticalSection(module_lock(LOCK_SESSION_LIST));
}

void session_list_leave(void)
{
    LeaveCriticalSection(module_lock(LOCK_SESSION_LIST));
}

CRITICAL_SECTION *session_list_lock(void)
{
    return module_lock(LOCK_SESSION_LIST);
}

uint32_t session_time_now(void)
{
    return (uint32_t)time(nullptr);
}

void session_entry_init(session_entry *entry)
{
    memset(entry, 0, sizeof *entry);
    item_list_init(&entry->history, sizeof(char *), ITEM_REF, 0);
    entry->connected = session_time_now();
}

item_node *session_list_append(const session_entry *entry)
{
    session_list_enter();
    // The last pointer is read before the lock is left, because another thread's append could move
    // it afterwards.
    item_node *node = item_list_append_default(&session_list, entry, AMA_TAG_SESSION_ENTRY)
                          ? session_list.last
                          : nullptr;
    session_list_leave();
    return node;
}
