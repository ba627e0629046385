#include "ph/activity_log.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "config/settings.h"
#include "ph/session_list.h"
#include "ph/status_lines.h"
#include "ph/window_send.h"
#include "support/host_services.h"
#include "support/module_locks.h"
#include "support/tagged_alloc.h"

namespace {

// Whether the last append failed: a log that cannot be written is told once, and again only
// after it has been written in between. Guarded by the activity log's lock.
bool log_failing = false;

} // namespace

void activity_log_append(const char *text)
{
    char setting[256];
    if (!settings_get_text(SETTING_LOGFILE, setting, sizeof setting))
        return;
    char path[128];
    path[0] = '\0';
    int fitted = host_expand_path(path, setting);
    path[sizeof path - 1] = '\0';
    // A path that the host had to cut names some other file: it is never opened. Only a result
    // that fills the buffer can have been cut, so a shorter one is used whatever the host says.
    if (!fitted && strlen(path) == sizeof path - 1)
        return;

    char filtered[ACTIVITY_TEXT_SIZE];
    size_t length = 0;
    for (const char *p = text; *p && length < sizeof filtered; p++) {
        if (*p != '\r' && *p != '\x01')
            filtered[length++] = *p;
    }

    // One append at a time, so lines of different threads never mix in the file.
    EnterCriticalSection(module_lock(LOCK_ACTIVITY_LOG));
    CRT_FILE *file = crt_fopen(path, "at");
    int reason = file ? 0 : errno;
    bool tell = !file && !log_failing;
    log_failing = !file;
    if (file) {
        crt_fwrite(filtered, 1, length, file);
        crt_fclose(file);
    }
    LeaveCriticalSection(module_lock(LOCK_ACTIVITY_LOG));
    // Printed outside the lock: the status lines take their own.
    if (tell)
        status_print("Activity log %s cannot be written: %s\n", path, strerror(reason));
}

void log_activity(item_node *node, const char *format, ...)
{
    char text[ACTIVITY_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);

    if (node) {
        char *line = ama_strdup(text, AMA_TAG_HISTORY_LINE);
        if (line) {
            size_t length = strlen(line);
            while (length && (line[length - 1] == '\n' || line[length - 1] == '\r'))
                line[--length] = '\0';
            session_list_enter();
            if (!item_list_append(&session_of(node)->history, line, sizeof(char *),
                                  AMA_TAG_HISTORY_NODE))
                ama_free(line);
            session_list_leave();
        }
        ph_send_to_control(PH_CONTROL_CONNECTIONS, PH_LDU_REFRESH, 0, 0);
    } else {
        status_print("%.80s\n", text);
    }
    activity_log_append(text);
}

void flush_session_history(item_node *node)
{
    // The history is taken out of the entry under the lock and printed after leaving it:
    // status_print sends to the status window, which may be waiting for this very lock.
    session_list_enter();
    item_list lines = session_of(node)->history;
    item_list_init(&session_of(node)->history, sizeof(char *), ITEM_REF, 0);
    item_list_remove(&session_list, node);
    session_list_leave();

    for (item_node *line = lines.first; line; line = line->next) {
        status_print("%.80s\n", (const char *)line->data);
        ama_free(line->data);
        line->data = nullptr;
    }
    item_list_clear(&lines);
    ph_send_to_control(PH_CONTROL_CONNECTIONS, PH_LDU_REFRESH, 0, 0);
}

void move_session_history(item_node *node)
{
    session_list_enter();
    item_list lines = session_of(node)->history;
    item_list_init(&session_of(node)->history, sizeof(char *), ITEM_REF, 0);
    session_list_leave();

    for (item_node *line = lines.first; line; line = line->next) {
        status_print("%.80s\n", (const char *)line->data);
        ama_free(line->data);
        line->data = nullptr;
    }
    item_list_clear(&lines);
    ph_send_to_control(PH_CONTROL_CONNECTIONS, PH_LDU_REFRESH, 0, 0);
}
