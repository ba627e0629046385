// The module's exported interface, its entry routine and the service thread.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "config/settings.h"
#include "controls/header_control.h"
#include "module/cpmi.h"
#include "module/module_setup.h"
#include "module/status_window.h"
#include "module/status_window_observer.h"
#include "module/window_classes.h"
#include "net/net_library.h"
#include "net/transcript.h"
#include "ph/listener.h"
#include "ph/query_engine.h"
#include "ph/service_state.h"
#include "ph/session.h"
#include "ph/session_list.h"
#include "ph/status_lines.h"
#include "platform/user/user.h"
#include "resources/module_resources.h"
#include "support/host_services.h"
#include "support/tagged_alloc.h"

#define CPMI_EXPORT extern "C" __attribute__((visibility("default")))

#define SERVICE_STACK_SIZE 40960
// How long shutdown waits for the service and session threads to end.
#define SHUTDOWN_WAIT_MS 10000

static HANDLE service_thread_handle = nullptr;

static void show_status_text(int running)
{
    char text[30];
    module_load_string(running ? MODULE_STRING_READY : MODULE_STRING_OFFLINE, text, sizeof text);
    HWND window = status_window_get();
    if (window)
        SetDlgItemTextA(window, STATUS_ID_STATUS_TEXT, text);
}

static DWORD service_thread(LPVOID)
{
    status_print("Corvane/32 Transport System, PH Server Module v4.80,\n");
    status_print("%s\n\n", MODULE_MAKER_NOTICE);
    status_set_first_print();

    // The text is written again for a window that has not had it yet: a window made while the
    // listener ran shows its template's text, which says nothing of a later stop.
    int shown = !listener_run_switch;
    HWND shown_in = nullptr;
    while (!listener_stopping) {
        service_rounds++;
        int running = listener_run_switch;
        HWND window = status_window_get();
        if (window && (running != shown || window != shown_in)) {
            shown = running;
            shown_in = window;
            show_status_text(running);
        }
        if (running) {
            uint32_t begun = service_run_begin();
            if (!listener_run()) {
                // The socket layer failed (the status lines say how): the service stops
                // listening, and says so, until it is started again.
                service_run_failed(begun);
            }
        } else {
            // A request ends the wait at once; the round stays the longest it takes.
            service_wait_request(250);
        }
    }
    return 0;
}

static void tell_transcript_failure(const char *file, const char *reason)
{
    status_print("Transcript %s cannot be written: %s\n", file, reason);
}

CPMI_EXPORT uint16_t _cpmi_init(const char *init_text, const void *host_table,
                                unsigned char *module_record)
{
    if (!host_services_adopt(host_table))
        return 0;
    net_library_set_init_text(init_text, init_text ? strnlen(init_text, HOST_INIT_TEXT_SIZE) : 0);
    net_transcript_set_reporter(tell_transcript_failure);
    if (!settings_read())
        return 0;
    if (module_record) {
        module_load_string(MODULE_STRING_DISPLAY_NAME,
                           (char *)module_record + CPMI_RECORD_DISPLAY_NAME,
                           CPMI_RECORD_DISPLAY_NAME_SIZE);
        module_load_string(MODULE_STRING_SHORT_NAME, (char *)module_record + CPMI_RECORD_SHORT_NAME,
                           CPMI_RECORD_SHORT_NAME_SIZE);
    }
    header_set_font((HFONT)host_value(HOST_VALUE_DIALOG_FONT));
    return 1;
}

CPMI_EXPORT int _cpmi_startup(unsigned char *module_record)
{
    intptr_t stats = host_stats_register(
        module_record ? (const char *)module_record + CPMI_RECORD_DISPLAY_NAME : "");
    service_set_counters(stats);
    static const int counters[] = {MODULE_COUNTER_CONNECTIONS, MODULE_COUNTER_QUERIES,
                                   MODULE_COUNTER_REFUSED, MODULE_COUNTER_BALANCER_CHECKS};
    for (int id : counters) {
        char name[256];
        module_load_string((UINT)id, name, sizeof name);
        host_counter_register(stats, name, id, 0, 4, 1);
    }
    if (!service_thread_handle) {
        listener_stopping = 0;
        // The scan workers exist while the service does; without them a query scans alone.
        query_pool_start(-1);
        service_thread_handle =
            CreateThread(nullptr, SERVICE_STACK_SIZE, service_thread, nullptr, 0, nullptr);
        if (!service_thread_handle) {
            // Nothing would ever listen: the host hears of it instead of a silent module.
            DWORD code = GetLastError();
            query_pool_stop(SHUTDOWN_WAIT_MS);
            status_print("The service cannot start: no thread for it (error %lu).\n",
                         (unsigned long)code);
            return 0;
        }
    }
    return 1;
}

CPMI_EXPORT uint32_t _cpmi_state(int apply, int bits)
{
    uint32_t state = listener_run_switch ? CPMI_STATE_RUNNING : CPMI_STATE_STOPPED;
    if (net_library_refcount() < 2)
        state |= CPMI_STATE_NO_SESSIONS;
    if (apply) {
        // Start, then stop, then invert: a stop wins over a start in the same call.
        service_run_change change = SERVICE_RUN_KEEP;
        if (bits & (CPMI_REQUEST_START | CPMI_REQUEST_START_TOO))
            change = SERVICE_RUN_SET;
        if (bits & (CPMI_REQUEST_STOP | CPMI_REQUEST_STOP_TOO))
            change = SERVICE_RUN_CLEAR;
        uint8_t before =
            service_run_request(change, bits & (CPMI_REQUEST_TOGGLE | CPMI_REQUEST_TOGGLE_TOO));
        // The word describes the switch the change was made from.
        state =
            (state & CPMI_STATE_NO_SESSIONS) | (before ? CPMI_STATE_RUNNING : CPMI_STATE_STOPPED);
        listener_wake();
    }
    return state;
}

CPMI_EXPORT int _cpmi_can_process(void)
{
    return 0;
}

CPMI_EXPORT int _cpmi_reload(void)
{
    return settings_reread();
}

CPMI_EXPORT void _cpmi_health(cpmi_health *out)
{
    if (!out)
        return;
    out->rounds = service_rounds;
    out->listening = service_listening;
    session_list_enter();
    out->sessions = (uint32_t)session_list.count;
    session_list_leave();
    out->paused = session_paused ? 1 : 0;
}

CPMI_EXPORT void _cpmi_figures(cpmi_figures *out)
{
    if (!out || out->size < sizeof(uint32_t))
        return;
    static_assert(CPMI_QUERY_BUCKETS == SERVICE_QUERY_BUCKETS, "one set of buckets");
    service_figures figures;
    service_read_figures(&figures);
    cpmi_figures all;
    memset(&all, 0, sizeof all);
    all.size = out->size;
    all.buckets = SERVICE_QUERY_BUCKETS;
    memcpy(all.bucket_bound_us, service_query_bucket_us, sizeof all.bucket_bound_us);
    memcpy(all.bucket_count, figures.bucket_count, sizeof all.bucket_count);
    all.queries = figures.queries;
    all.query_us_sum = figures.query_us_sum;
    all.refused_rule = figures.refused[SERVICE_REFUSED_RULE];
    all.refused_pause = figures.refused[SERVICE_REFUSED_PAUSE];
    all.refused_header = figures.refused[SERVICE_REFUSED_HEADER];
    memcpy(out, &all, out->size < sizeof all ? out->size : sizeof all);
}

// Stops the listener and every session and waits for their threads, so that no thread of the
// module runs its code once the host goes on to unload it; then gives the sockets library back.
// 1 when every thread has ended.
static int stop_module_threads(void)
{
    listener_stopping = 1;
    listener_wake();
    service_wake();
    if (service_thread_handle) {
        DWORD start = GetTickCount();
        while (WaitForSingleObject(service_thread_handle, 10) == WAIT_TIMEOUT) {
            if (GetTickCount() - start >= SHUTDOWN_WAIT_MS)
                break;
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        }
        DWORD ended = WaitForSingleObject(service_thread_handle, 0);
        CloseHandle(service_thread_handle);
        service_thread_handle = nullptr;
        if (ended != WAIT_OBJECT_0) {
            session_stop_all(SHUTDOWN_WAIT_MS);
            query_pool_stop(SHUTDOWN_WAIT_MS);
            return 0;
        }
    }
    int sessions_ended = session_stop_all(SHUTDOWN_WAIT_MS);
    int workers_ended = query_pool_stop(SHUTDOWN_WAIT_MS);
    return sessions_ended && workers_ended;
}

// At unload the module gives back what it kept for its whole life, so that a host that loads it
// again starts clean. With CORVANE_LEAK_REPORT naming a file (and AMAENABLE=Yes), whatever is
// still allocated afterwards is listed there by allocation site.
static void release_module_state(void)
{
    session_release_threads();
    service_state_release();
    query_engine_release();
    status_lines_reset();
    settings_reset();
    host_services_drop();
    net_library_unload();
    char report[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("CORVANE_LEAK_REPORT", report, sizeof report);
    if (n > 0 && n < sizeof report)
        ama_leak_report(report, "Blocks of the module left at unload", nullptr, 0);
    ama_release_counters();
}

CPMI_EXPORT uint16_t _cpmi_shutdown(void)
{
    if (!stop_module_threads()) {
        // A thread that did not end in time may still be inside the sockets library: unloading
        // it under that thread would crash the host, so the library stays loaded.
        // The host must not unload the module either: 0 says so.
        status_print(
            "Shutdown: a session did not end in time; the sockets library stays loaded.\n");
        return 0;
    }
    net_library_release(1);
    // The forced release counts one holder more than there were; with every thread ended the
    // count starts again from 0, so that a startup after this shutdown reports sessions right.
    net_library_reset();
    // The book's mapping is not kept for a service that may never start again.
    query_engine_release();
    return 1;
}

PLATFORM_EXPORT BOOL DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        module_setup();
        module_instance = self;
        // As at load, also when the system kept the library's image from an earlier load.
        listener_run_switch = 1;
        listener_stopping = 0;
        module_unloading = 0;
        session_paused = 0;
        if (register_module_classes(self))
            return TRUE;
        // The load fails; what was registered goes with it.
        unregister_module_classes(self);
        module_teardown();
        return FALSE;
    }
    if (reason == DLL_PROCESS_DETACH) {
        // The loader's lock is held now: the threads must not give back the library's last
        // reference themselves (see module_unloading).
        module_unloading = 1;
        if (!stop_module_threads()) {
            // A thread still runs module code: the code stays mapped, and its state, the
            // sockets library and the locks are left as they are rather than freed under it.
            platform_pin_module(self);
            status_print("Unload: a thread of the module did not end in time.\n");
            unregister_module_classes(self);
            return TRUE;
        }
        release_module_state();
        module_teardown();
        unregister_module_classes(self);
    }
    return TRUE;
}
