// The PH command session: one thread per admitted connection, from the greeting to QUIT.
#pragma once

#include <stdint.h>

#include <atomic>

#include "platform/kernel/kernel.h"
#include "support/item_list.h"

#define SESSION_STACK_SIZE 20480
// A line of the message of the day; a command line is read into SESSION_READ_LIMIT bytes.
#define SESSION_LINE_SIZE 4096
#define SESSION_READ_LIMIT 1000
// The longest command line served; one character more is taken for an attack.
#define SESSION_LINE_MAX 384

// The Pause switch: while 1, new sessions are turned away (the status window's Pause box). A
// single byte, written by the window's thread and read by each session once, without a lock.
extern std::atomic<uint8_t> session_paused;

// The session thread's routine; arg is the session's node in session_list.
DWORD session_thread(LPVOID arg);

// Hands node to a session thread: an idle one kept from an earlier session, or a new one. The
// thread is remembered, so that shutdown can wake and wait for it (idle ones included). 1 when
// a thread serves it.
int session_start(item_node *node);
// Number of session threads that have not ended yet.
int session_running_count(void);
// Wakes every session (its socket is shut down, so its read ends at once) and waits for their
// threads to end, for at most timeout_ms, handling messages sent to the calling thread meanwhile.
// 1 when all have ended.
int session_stop_all(DWORD timeout_ms);
// Closes the handles of threads that have ended.
void session_reap(void);
// Frees the table of session threads (at unload, once every session has ended).
void session_release_threads(void);
