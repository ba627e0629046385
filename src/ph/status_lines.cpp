#include "ph/status_lines.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "ph/service_observer.h"
#include "support/module_locks.h"
#include "support/tagged_alloc.h"

item_list status_lines = ITEM_LIST_INITIALIZER(sizeof(char *), ITEM_REF, 0);

namespace {

bool first_print = false;
bool partial = false;

// Debug copies of the lines completed by one print, written after the lock is left. The work
// text is at most 255 characters, so its lines with their line feeds fit; only a text made mostly
// of 0x01 lines could need more room for their rules, and the copies that do not fit are left
// out.
struct debug_text {
    char text[STATUS_WORK_SIZE * 4];
    size_t length = 0;

    void add(const char *line, size_t size)
    {
        static const char rule[] = "----------------------------------------";
        if (size && line[0] == STATUS_SEPARATOR) {
            line = rule;
            size = sizeof rule - 1;
        }
        if (length + size + 2 > sizeof text)
            return;
        memcpy(text + length, line, size);
        length += size;
        text[length++] = '\n';
        text[length] = '\0';
    }
};

// Makes [line, line + size) a status line: it replaces the unfinished last line, or is appended.
void add_line(const char *line, size_t size, bool completed)
{
    char *copy = (char *)ama_alloc((uint32_t)size + 1, completed ? AMA_TAG_STATUS_LINE_TEXT
                                                                 : AMA_TAG_STATUS_PARTIAL_TEXT);
    if (!copy)
        return;
    memcpy(copy, line, size);
    copy[size] = '\0';
    if (partial && status_lines.last) {
        ama_free(status_lines.last->data);
        status_lines.last->data = copy;
    } else if (!item_list_append(&status_lines, copy, sizeof(char *),
                                 completed ? AMA_TAG_STATUS_LINE_NODE
                                           : AMA_TAG_STATUS_PARTIAL_NODE)) {
        ama_free(copy);
    }
}

} // namespace

void status_lines_enter(void)
{
    EnterCriticalSection(module_lock(LOCK_STATUS_LINES));
}

void status_lines_leave(void)
{
    LeaveCriticalSection(module_lock(LOCK_STATUS_LINES));
}

CRITICAL_SECTION *status_lines_lock(void)
{
    return module_lock(LOCK_STATUS_LINES);
}

void status_set_first_print(void)
{
    // Another thread's unfinished line is completed as it stands: continued after the
    // separator, it would take the separator's place and never end.
    debug_text debug;
    status_lines_enter();
    if (partial && status_lines.last) {
        const char *last = (const char *)status_lines.last->data;
        debug.add(last, strnlen(last, STATUS_WORK_SIZE - 1));
    }
    partial = false;
    first_print = true;
    status_lines_leave();
    if (debug.length)
        OutputDebugStringA(debug.text);
}

int status_print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int produced = status_vprint(format, args);
    va_end(args);
    return produced;
}

namespace {

// Under the lock: the separator line that a print after the service banner begins with.
void add_first_separator(debug_text &debug)
{
    if (!first_print)
        return;
    char *separator = ama_strdup("\x01", AMA_TAG_STATUS_SEPARATOR_TEXT);
    if (separator &&
        !item_list_append(&status_lines, separator, sizeof(char *), AMA_TAG_STATUS_SEPARATOR_NODE))
        ama_free(separator);
    else if (separator)
        debug.add(separator, 1);
    first_print = false;
}

// Under the lock: the unfinished last line followed by the formatted text, in work; the text's
// length in *length, the formatting result returned.
int compose_work(char (&work)[STATUS_WORK_SIZE], size_t *length, const char *format, va_list args)
{
    size_t used = 0;
    if (partial && status_lines.last) {
        const char *last = (const char *)status_lines.last->data;
        used = strnlen(last, sizeof work - 1);
        memcpy(work, last, used);
    }
    work[used] = '\0';
    int produced = vsnprintf(work + used, sizeof work - used, format, args);
    *length = used + strnlen(work + used, sizeof work - used);
    return produced;
}

// Under the lock: walks the text. A line feed completes a line, a carriage return holds what
// was collected and starts collecting anew, so only a CR LF pair keeps the text before the CR.
void add_lines(const char *work, size_t length, debug_text &debug)
{
    char held[STATUS_WORK_SIZE];
    size_t held_length = 0;
    size_t start = 0; // collected text is work[start, i)
    bool after_cr = false;
    for (size_t i = 0; i < length; i++) {
        char c = work[i];
        if (c == '\r') {
            held_length = i - start;
            memcpy(held, work + start, held_length);
            start = i + 1;
            after_cr = true;
        } else if (c == '\n') {
            const char *line = after_cr ? held : work + start;
            size_t size = after_cr ? held_length : i - start;
            add_line(line, size, true);
            debug.add(line, size);
            partial = false;
            start = i + 1;
            after_cr = false;
        } else {
            after_cr = false;
        }
    }
    if (start < length) {
        add_line(work + start, length - start, false);
        partial = true;
    }
}

// Under the lock: drops the oldest lines beyond the limit; true if any went.
bool drop_oldest_lines()
{
    bool removed = false;
    while (status_lines.count > STATUS_LINES_MAX) {
        ama_free(status_lines.first->data);
        item_list_remove(&status_lines, status_lines.first);
        removed = true;
    }
    return removed;
}

// After the lock is left: the debug copies, and the observers told what changed.
void publish(const debug_text &debug, bool removed, item_node *newest)
{
    if (debug.length)
        OutputDebugStringA(debug.text);
    service_tell_status_lines(newest, removed);
}

} // namespace

int status_vprint(const char *format, va_list args)
{
    char work[STATUS_WORK_SIZE];
    size_t length = 0;
    debug_text debug;

    status_lines_enter();
    add_first_separator(debug);
    int produced = compose_work(work, &length, format, args);
    // A name or path from a client or the book never reaches a terminal or the journal as a
    // command: control bytes other than the line structure's show as "?".
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)work[i];
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\x01') || c == 0x7F)
            work[i] = '?';
    }
    add_lines(work, length, debug);
    bool removed = drop_oldest_lines();
    item_node *newest = status_lines.last;
    status_lines_leave();

    publish(debug, removed, newest);
    return produced;
}

void status_lines_reset(void)
{
    status_lines_enter();
    for (item_node *node = status_lines.first; node; node = node->next)
        ama_free(node->data);
    item_list_clear(&status_lines);
    first_print = false;
    partial = false;
    status_lines_leave();
}
