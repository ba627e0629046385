#include "ph/activity_log.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "config/settings.h"
#include "ph/service_observer.h"
#include "ph/session_list.h"
#include "ph/status_lines.h"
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

    // Other control bytes (an ESC from a client or the book) would act on whoever reads the log
    // on a terminal: they are shown as "?".
    char filtered[ACTIVITY_TEXT_SIZE];
    size_t length = 0;
    for (const char *p = text; *p && length < sizeof filtered; p++) {
        unsigned char c = (unsigned char)*p;
        if (c == '\r' || c == '\x01')
            continue;
        filtered[length++] = (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F ? '?' : *p;
    }

    // One append at a time, so lines of different threads never mix in the file. A regular file
    // only, opened without waiting: a FIFO nobody reads would hold every session here. Every
    // write, the flush and the close are checked, so a full disk is told as an unopenable log is.
    EnterCriticalSection(module_lock(LOCK_ACTIVITY_LOG));
    CRT_FILE *file = crt_fopen_regular_append(path, "at");
    int reason = file ? 0 : errno;
    if (file) {
        errno = 0;
        bool written = crt_fwrite(filtered, 1, length, file) == length;
        if (crt_fflush(file) != 0 || !written || crt_ferror(file))
            reason = errno ? errno : EIO;
        if (crt_fclose(file) != 0 && !reason)
            reason = errno ? errno : EIO;
    }
    bool tell = reason && !log_failing;
    log_failing = reason != 0;
    LeaveCriticalSection(module_lock(LOCK_ACTIVITY_LOG));
    // Printed outside the lock: the status lines take their own.
    if (tell)
        status_print("Activity log %s cannot be written: %s\n", path,
                     reason == EINVAL ? "not a regular file" : strerror(reason));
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
        service_tell_session_changed(node);
    } else {
        status_print("%.80s\n", text);
    }
    activity_log_append(text);
}

void flush_session_history(item_node *node)
{
    // The history is taken out of the entry under the lock and printed after leaving it:
    // status_print tells the observers, and a window among them may be waiting for this very lock.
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
    service_tell_session_closed();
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
    service_tell_session_changed(node);
}
