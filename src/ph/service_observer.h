// What the service tells those who show it (the module's status window, a test): a status line
// added or completed, a session's entry changed, a session gone. The service knows nothing of
// how they show it.
//
// The service tells them from whichever of its threads made the change, and never while holding
// a lock of its own: a listener that sends to a window may wait for the window's thread, and that
// thread may be waiting for the very lock the caller has just left.
#pragma once

#include "support/item_list.h"

// Every member may be null.
struct service_observer {
    // The status lines changed. newest is their last node now (null when there is none); dropped
    // is true when lines older than the rest left the front of the list.
    void (*status_lines_changed)(item_node *newest, bool dropped);
    // A session's entry changed: a history line was added, or its history went to the status
    // lines. node is a node of session_list, read only under its lock.
    void (*session_changed)(item_node *node);
    // A session's node left session_list and was freed.
    void (*session_closed)(void);
    // The calling thread waits for other service threads that may be telling this observer
    // something only the waiter can take in (the window it runs): takes that in now, without
    // waiting. True when the waiter should come back to it soon, in short rounds, instead of
    // sleeping its whole wait.
    bool (*while_waiting)(void);
};

#define SERVICE_OBSERVERS_MAX 4

// Adds observer to those told (a short list: the module's window, a test's recorder); 0 when the
// list is full or it is there already. Removing it again stops the telling; neither may happen
// while a service thread may be telling it.
int service_observer_add(const service_observer *observer);
void service_observer_remove(const service_observer *observer);

// The service's side: each tells every observer, in the order they were added.
void service_tell_status_lines(item_node *newest, bool dropped);
void service_tell_session_changed(item_node *node);
void service_tell_session_closed(void);
// True when any observer asks for short rounds.
bool service_while_waiting(void);
