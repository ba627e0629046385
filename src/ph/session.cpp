#include "ph/session.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include "config/settings.h"
#include "net/net_conn.h"
#include "net/net_library.h"
#include "net/net_sockets.h"
#include "net/transcript.h"
#include "ph/activity_log.h"
#include "ph/doorway.h"
#include "ph/field_table.h"
#include "ph/query_engine.h"
#include "ph/service_observer.h"
#include "ph/service_state.h"
#include "ph/session_list.h"
#include "resources/module_resources.h"
#include "support/module_locks.h"
#include "support/tagged_alloc.h"
#include "support/text.h"

std::atomic<uint8_t> session_paused{0};

// ---- the threads of the sessions -------------------------------------------------------------
// Every started session thread is remembered until it has ended, so that shutdown can wait for
// all of them. The table grows as needed; ended threads are reaped by the listener.
static HANDLE *thread_handles = nullptr;
static int thread_count = 0;
static int thread_room = 0;
static std::atomic<LONG> threads_running{0};
// Session threads that have not yet left session_worker_main, and the event (auto reset, made
// with the first thread, under threads_lock) each sets as it leaves: a stop of all sessions
// waits on it instead of looking again and again.
static std::atomic<LONG> workers_alive{0};
static HANDLE worker_left = nullptr;

static void threads_enter(void)
{
    EnterCriticalSection(module_lock(LOCK_SESSION_THREADS));
}

static void threads_leave(void)
{
    LeaveCriticalSection(module_lock(LOCK_SESSION_THREADS));
}

static int remember_thread(HANDLE thread)
{
    threads_enter();
    if (thread_count == thread_room) {
        int room = thread_room ? thread_room * 2 : 64;
        HANDLE *grown = (HANDLE *)ama_resize(thread_handles, (uint32_t)(room * sizeof(HANDLE)),
                                             AMA_TAG_SESSION_THREADS);
        if (!grown) {
            threads_leave();
            return 0;
        }
        thread_handles = grown;
        thread_room = room;
    }
    thread_handles[thread_count++] = thread;
    threads_leave();
    return 1;
}

void session_reap(void)
{
    threads_enter();
    int kept = 0;
    for (int i = 0; i < thread_count; ++i) {
        if (WaitForSingleObject(thread_handles[i], 0) == WAIT_OBJECT_0)
            CloseHandle(thread_handles[i]);
        else
            thread_handles[kept++] = thread_handles[i];
    }
    thread_count = kept;
    threads_leave();
}

void session_release_threads(void)
{
    session_reap();
    threads_enter();
    if (thread_count == 0) {
        ama_free(thread_handles);
        thread_handles = nullptr;
        thread_room = 0;
    }
    if (worker_left && workers_alive.load() == 0) {
        CloseHandle(worker_left);
        worker_left = nullptr;
    }
    threads_leave();
}

int session_running_count(void)
{
    return (int)threads_running.load();
}

// ---- session threads, kept for the next connection ----------------------------------------------
// A thread whose session has ended waits a while for the next connection instead of ending, so a
// client that reconnects costs a hand-over, not a thread creation. Idle threads are few (at most
// IDLE_THREADS_MAX); each still serves one connection at a time, from its greeting to its end.
// CORVANE_SESSION_IDLE_MS sets another keeping time (tests that count threads use a short one).
enum { IDLE_THREADS_MAX = 256, IDLE_KEEP_MS = 30000 };

static DWORD idle_keep_ms(void)
{
    static const DWORD keep = [] {
        char text[16];
        DWORD n = GetEnvironmentVariableA("CORVANE_SESSION_IDLE_MS", text, sizeof text);
        return n > 0 && n < sizeof text ? (DWORD)strtoul(text, nullptr, 10) : (DWORD)IDLE_KEEP_MS;
    }();
    return keep;
}

struct session_worker {
    HANDLE wake;     // auto reset: a node was handed over, or the service is ending
    item_node *node; // the session to serve next; under threads_lock
    session_worker *next_idle;
    bool listed; // on the idle list; under threads_lock
};

static session_worker *idle_workers = nullptr;
static int idle_count = 0;
static std::atomic<LONG> sessions_ending{0};

static DWORD session_worker_main(LPVOID arg)
{
    session_worker *self = (session_worker *)arg;
    for (;;) {
        threads_enter();
        item_node *node = self->node;
        self->node = nullptr;
        threads_leave();
        if (node)
            session_thread(node);
        threads_enter();
        bool keep = !sessions_ending.load() && idle_count < IDLE_THREADS_MAX;
        if (keep) {
            self->next_idle = idle_workers;
            idle_workers = self;
            idle_count++;
            self->listed = true;
        }
        threads_leave();
        if (!keep)
            break;
        DWORD waited = WaitForSingleObject(self->wake, idle_keep_ms());
        threads_enter();
        // Still on the idle list: nobody handed it a session, and it may end. (Only then is the
        // list walked: a hand-over, the common case, costs no step per idle thread.)
        bool listed = false;
        for (session_worker **at = &idle_workers; self->listed && *at; at = &(*at)->next_idle) {
            if (*at == self) {
                *at = self->next_idle;
                idle_count--;
                self->listed = false;
                listed = true;
                break;
            }
        }
        threads_leave();
        if (listed)
            break;
        if (waited != WAIT_OBJECT_0)
            WaitForSingleObject(self->wake, INFINITE); // handed over just as the wait ended
    }
    CloseHandle(self->wake);
    ama_free(self);
    threads_enter();
    --workers_alive;
    SetEvent(worker_left);
    threads_leave();
    return 0;
}

int session_start(item_node *node)
{
    ++threads_running;
    threads_enter();
    session_worker *idle = idle_workers;
    if (idle) {
        idle_workers = idle->next_idle;
        idle_count--;
        idle->listed = false;
        idle->node = node;
    }
    threads_leave();
    if (idle) {
        SetEvent(idle->wake);
        return 1;
    }
    sessions_ending.store(0);
    threads_enter();
    if (!worker_left)
        worker_left = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    bool can_wait = worker_left != nullptr;
    threads_leave();
    session_worker *worker =
        can_wait
            ? (session_worker *)ama_alloc((uint32_t)sizeof(session_worker), AMA_TAG_SESSION_WORKER)
            : nullptr;
    HANDLE wake = worker ? CreateEventA(nullptr, FALSE, FALSE, nullptr) : nullptr;
    if (wake) {
        worker->wake = wake;
        worker->node = node;
        worker->next_idle = nullptr;
        worker->listed = false;
    }
    if (wake)
        ++workers_alive;
    HANDLE thread =
        wake ? CreateThread(nullptr, SESSION_STACK_SIZE, session_worker_main, worker, 0, nullptr)
             : nullptr;
    if (!thread) {
        if (wake) {
            CloseHandle(wake);
            --workers_alive;
        }
        ama_free(worker);
        --threads_running;
        return 0;
    }
    if (!remember_thread(thread)) {
        // Out of memory for the table: the thread still runs, it is only not waited for.
        CloseHandle(thread);
    }
    return 1;
}

// Ends the idle threads (at a stop of the service): each is woken with nothing to serve.
static void end_idle_workers(void)
{
    threads_enter();
    sessions_ending.store(1);
    session_worker *idle = idle_workers;
    idle_workers = nullptr;
    idle_count = 0;
    for (; idle; idle = idle->next_idle) {
        idle->listed = false;
        SetEvent(idle->wake);
    }
    threads_leave();
}

int session_stop_all(DWORD timeout_ms)
{
    // Wake every session: shutting its socket down ends a read or a send at once, and the
    // session then tears itself down as if the client had gone.
    session_list_enter();
    for (item_node *node = session_list.first; node; node = node->next) {
        session_entry *entry = session_of(node);
        if (entry->socket && net_sockets.shutdown)
            net_sockets.shutdown((SOCKET)entry->socket, SD_BOTH);
    }
    session_list_leave();
    end_idle_workers();

    DWORD start = GetTickCount();
    for (;;) {
        threads_enter();
        HANDLE left = worker_left;
        threads_leave();
        if (workers_alive.load() == 0 && session_running_count() == 0)
            break;
        DWORD spent = GetTickCount() - start;
        if (spent >= timeout_ms)
            return 0;
        // Sessions may be telling an observer something this thread must take in (the status
        // window it runs) while they end: then the wait is cut into rounds that take it in.
        DWORD round = service_while_waiting() ? 5 : timeout_ms - spent;
        if (left)
            WaitForSingleObject(left, round);
        else
            Sleep(round < 5 ? round : 5);
    }
    // Every thread has left its routine; what remains of each is its end.
    bool ended = true;
    threads_enter();
    for (int i = 0; i < thread_count; ++i) {
        DWORD spent = GetTickCount() - start;
        ended = WaitForSingleObject(thread_handles[i],
                                    spent < timeout_ms ? timeout_ms - spent : 0) == WAIT_OBJECT_0 &&
                ended;
    }
    threads_leave();
    session_reap();
    return ended ? 1 : 0;
}

// ---- replies ---------------------------------------------------------------------------------
static int reply_siteinfo(net_conn *conn)
{
    if (net_printf(conn, "-200:1:version:0.9\r\n") < 1)
        return 0;
    if (net_printf(conn, "-200:4:mailbox:email\r\n") < 1)
        return 0;
    char administrator[SETTINGS_VALUE_MAX + 1];
    if (settings_get_text(SETTING_ADMINISTRATOR, administrator, sizeof administrator)) {
        if (net_printf(conn, "-200:5:administrator:%s\r\n", administrator) < 1)
            return 0;
        if (net_printf(conn, "-200:6:passwords:%s\r\n", administrator) < 1)
            return 0;
    }
    return net_printf(conn, "200:Ready\r\n") >= 1;
}

static int reply_status(net_conn *conn)
{
    if (net_printf(conn, "100:Corvane Simple PH Server v0.9\r\n") < 1)
        return 0;
    char motd[SETTINGS_VALUE_MAX + 1];
    if (settings_get_text(SETTING_MOTD, motd, sizeof motd)) {
        // Only a regular file, opened without waiting: opening a FIFO that nobody writes would
        // hold the session (and a shutdown) for ever; anything else is skipped like an
        // unreadable file.
        CRT_FILE *file = crt_fopen_regular(motd, "rt");
        // Its lines are longer than a command line may be: a buffer of their own, for the reply.
        char *line = file ? (char *)ama_alloc(SESSION_LINE_SIZE, AMA_TAG_SESSION_LINE) : nullptr;
        if (file && !line) {
            crt_fclose(file);
            file = nullptr;
        }
        if (file) {
            // A failed write only stops the message of the day; the final line is still tried.
            while (crt_fgets(line, SESSION_LINE_SIZE - 1, file)) { // at most 4,094 characters
                text_strip_line_end(line);
                if (net_printf(conn, "100:%s\r\n", line) < 1)
                    break;
            }
            crt_fclose(file);
            ama_free(line);
        }
    }
    return net_printf(conn, "200:Ready\r\n") >= 1;
}

static int reply_fields(net_conn *conn, const char *arguments)
{
    static const char *const flag_words[] = {"public", "lookup", "unique", "indexed", "default"};
    uint32_t mask = parse_field_list(arguments);
    if (mask == 0)
        mask = 0xFF;
    for (int row = 0; row < FIELD_COUNT; ++row) {
        if (!(mask & (1u << row)))
            continue;
        const field_def *field = &field_table[row];
        char flags[64] = "";
        size_t used = 0;
        for (int bit = 0; bit < 5; ++bit) {
            if (field->flags & (1u << bit)) {
                int n = snprintf(flags + used, sizeof flags - used, "%s%s", used ? " " : "",
                                 flag_words[bit]);
                if (n > 0)
                    used += (size_t)n < sizeof flags - used ? (size_t)n : sizeof flags - used - 1;
            }
        }
        if (net_printf(conn, "-200:%d:%s:max %d %s\r\n", row + 1, field->name,
                       (int)field->max_length, flags) < 1)
            break;
        if (net_printf(conn, "-200:%d:%s:%s\r\n", row + 1, field->name, field->description) < 1)
            break;
    }
    return net_printf(conn, "200:OK\r\n") >= 1;
}

static int reply_help(net_conn *conn)
{
    static const char *const lines[] = {
        "-200:1: Corvane Simple PH Server v4.80\r\n",
        "-200:1: " MODULE_MAKER_NOTICE "\r\n",
        "-200:1: \r\n",
        "-200:1: This PH server supports the following commands\r\n",
        "-200:1: FIELDS  HELP  QUERY  QUIT  SITEINFO  STATUS\r\n",
        "-200:1: \r\n",
        "-200:1: \"[fieldname]=\" queries are supported\r\n",
        "-200:1: \"return\" clauses are supported in queries\r\n",
        "-200:1: wildcard searches are not supported\r\n",
        "200:OK.\r\n",
    };
    for (const char *line : lines)
        if (net_write(conn, line) < 1)
            return 0;
    return 1;
}

static int reply_unknown(net_conn *conn, char *line)
{
    // Only a blank cuts the echoed word; a tab stays part of it.
    char *blank = strchr(line, ' ');
    if (blank)
        *blank = 0;
    // Control bytes echoed as they came would let a client shape the reply (a bare CR, a line
    // feed of its own); they go out as '?'. A tab is part of the word and goes out as it came.
    for (int i = 0; i < 30 && line[i]; ++i) {
        unsigned char c = (unsigned char)line[i];
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            line[i] = '?';
    }
    return net_printf(conn, "598:%.30s:Command not recognized.\r\n", line) >= 1;
}

static int starts_with_word(const char *line, const char *word, size_t count)
{
    return strncasecmp(line, word, count) == 0;
}

// Serves one command line; 0 ends the session. keep holds what the session's queries reuse;
// a balancer's health check (client 0) counts no query.
static int serve_line(net_conn *conn, char *line, query_keep *keep, bool client)
{
    if (starts_with_word(line, "QUIT", 4)) {
        net_printf(conn, "200:Closing connection.\r\n");
        return 0;
    }
    if (starts_with_word(line, "QUERY", 5)) {
        if (client)
            service_count(MODULE_COUNTER_QUERIES);
        uint64_t began = service_clock_us();
        int go_on = run_query_kept(conn, text_skip_white(line + 5), keep);
        service_observe_query(service_clock_us() - began);
        return go_on;
    }
    if (starts_with_word(line, "SITEINFO", 8))
        return reply_siteinfo(conn);
    // Eight characters with the terminator: STATUS alone, nothing after it.
    if (starts_with_word(line, "STATUS", 7))
        return reply_status(conn);
    if (starts_with_word(line, "FIELDS", 6))
        return reply_fields(conn, text_skip_white(line + 6));
    if (starts_with_word(line, "HELP", 4))
        return reply_help(conn);
    return reply_unknown(conn, line);
}

// ---- the thread --------------------------------------------------------------------------------
// The history lines go to the status lines first: a client that reconnects as soon as it sees
// the close would otherwise have its next session's lines printed among them. What is buffered
// goes out while the entry is still listed, so that a stop of all sessions can cut a client that
// does not read; the socket is closed only after the entry has left the list. After a final
// reply (QUIT, 501, 510) the connection lingers so that the reply is delivered, on the doorway's
// thread: this thread is free for the next connection at once.
static void teardown(item_node *node, net_conn *conn, bool final_reply)
{
    move_session_history(node);
    if (conn)
        net_flush(conn);
    flush_session_history(node);
    if (conn && final_reply)
        doorway_linger(conn, NET_CLOSE_LINGER_MS);
    else if (conn)
        net_conn_close(conn);
    service_release_library();
}

DWORD session_thread(LPVOID arg)
{
    item_node *node = (item_node *)arg;
    session_entry *entry = session_of(node);
    // The listener has taken this session's reference to the sockets library already.

    // Replies collect in the connection's write buffer and go out whole, before the next read
    // and at the end: one send per reply instead of one per line.
    net_conn *conn = net_conn_create(NC_FREE_ON_CLOSE | NC_BUFFERED | NC_TRY_FIRST, 0, 0);
    if (!conn) {
        // Closed only once the entry has left the list: a stop of all sessions walking the list
        // meanwhile would otherwise shut down a descriptor another connection may have reused.
        net_socket socket = entry->socket;
        flush_session_history(node);
        if (net_sockets.closesocket)
            net_sockets.closesocket((SOCKET)socket);
        service_release_library();
        --threads_running;
        return 0;
    }
    conn->owner = node;
    net_conn_set_socket(conn, entry->socket);
    // A balancer checks every few seconds: a transcript of each check would bury the clients'.
    if (entry->balancer_check)
        conn->transcript_on = 0;

    char when[TIME_TEXT_SIZE];
    // Formatted only for a transcript: the formatting's deep frames would add a stack page to
    // every idle session.
    if (conn->transcript_on) {
        format_time_text(entry->connected, when);
        net_transcript_line(conn, "Connection from %s, %s", entry->peer, when);
    }

    if (session_paused) {
        service_count_refusal(SERVICE_REFUSED_PAUSE);
        net_printf(conn, "510:Service temporarily unavailable.\r\n");
        if (!entry->balancer_check) {
            format_time_text(session_time_now(), when);
            log_activity(node, "service unavailable, connection closed %s\x01\n", when);
        }
        teardown(node, conn, true);
        --threads_running;
        return 0;
    }

    // The line lives with the connection, not on the thread's stack: an idle session then
    // touches only the few stack pages its read needs.
    char *line = (char *)ama_alloc(SESSION_READ_LIMIT, AMA_TAG_SESSION_LINE);
    query_keep keep = {nullptr, nullptr};
    bool final_reply = false;
    for (; line;) {
        if (net_read_line(conn, line, SESSION_READ_LIMIT) < 1)
            break;
        text_strip_line_end(line);
        if (strlen(line) > SESSION_LINE_MAX) {
            net_printf(conn, "501:Lamer break-in attempt detected - your IP has been "
                             "reported.\r\n");
            final_reply = true;
            break;
        }
        final_reply = starts_with_word(line, "QUIT", 4);
        if (!serve_line(conn, line, &keep, !entry->balancer_check))
            break;
    }
    query_keep_release(&keep);
    ama_free(line);
    teardown(node, conn, final_reply);
    --threads_running;
    return 0;
}
