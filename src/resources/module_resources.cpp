#include "resources/module_resources.h"

#include <string.h>

#include "platform/user/user.h"

HINSTANCE module_instance = nullptr;

// The column-resize cursor of the header control: a double-headed horizontal arrow through a
// vertical bar, hot spot at its centre.
static const char *const resize_cursor_rows[32] = {
    "",
    "",
    "",
    "",
    "",
    "",
    "             .....",
    "             .X.X.",
    "             .X.X.",
    "             .X.X.",
    "             .X.X.",
    "      ...    .X.X.    ...",
    "     ..X.    .X.X.    .X..",
    "    ..XX.    .X.X.    .XX..",
    "   ..XXX......X.X......XXX..",
    "   .XXXXXXXXXXX.XXXXXXXXXXX.",
    "   ..XXX......X.X......XXX..",
    "    ..XX.    .X.X.    .XX..",
    "     ..X.    .X.X.    .X..",
    "      ...    .X.X.    ...",
    "             .X.X.",
    "             .X.X.",
    "             .X.X.",
    "             .X.X.",
    "             .....",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
};
static const CURSOR_RESOURCE resize_cursor = {32, 32, 15, 15, resize_cursor_rows};

#define STRING_RESOURCE(id, text) {RT_STRING, MAKEINTRESOURCEA(id), text, sizeof(text)}

// MS1, the status window: a child dialog of its own class, which the host puts in its frame.
// The two white rectangles only mark where the lists go; they stay hidden.
static const DIALOG_ITEM status_window_items[] = {
    {"BUTTON", " Current connections and status ", 500, 2, 2, 211, 70, BS_GROUPBOX | WS_VISIBLE, 0},
    {"STATIC", "", 87, 1, 86, 212, 108, SS_WHITERECT | WS_BORDER, 0},
    {"STATIC", "", 88, 6, 23, 205, 48, SS_WHITERECT | WS_BORDER, 0},
    {"STATIC", " Connection history:", -1, 2, 76, 68, 8, SS_LEFT | WS_VISIBLE, 0},
    {"STATIC", "Current status:", 101, 6, 13, 49, 8, SS_RIGHT | WS_VISIBLE, 0},
    {"STATIC", "Ready", 102, 58, 13, 95, 8, SS_LEFT | WS_VISIBLE, 0},
    {"BUTTON", "Pause", 103, 170, 11, 34, 10, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 0},
};
static const DIALOG_TEMPLATE status_window_template = {
    WS_CHILD | DS_SETFONT, 0, 0, 0, 215, 193, "cdlg_chc", nullptr, 8, "MS Sans Serif",
    status_window_items, (int)(sizeof status_window_items / sizeof status_window_items[0])};

// The resource directory the platform loader reads from the loaded module.
PLATFORM_EXPORT const PLATFORM_RESOURCE platform_resources[] = {
    {RT_DIALOG, "MS1", &status_window_template, sizeof status_window_template},
    STRING_RESOURCE(1, "Corvane PH Server"),
    STRING_RESOURCE(2, "CorvaneH"),
    STRING_RESOURCE(100, "CorvaneH PH Server"),
    STRING_RESOURCE(201, "Addressbook : %s\n"),
    STRING_RESOURCE(202, "MOTD : %s\n"),
    STRING_RESOURCE(203, "Logfile : %s\n"),
    STRING_RESOURCE(204, "Administrator : %s\n"),
    STRING_RESOURCE(205, "Timeout : %u\n"),
    STRING_RESOURCE(206, "Port : %d\n"),
    STRING_RESOURCE(207, "Refuse : %d.%d.%d.%d\n"),
    STRING_RESOURCE(208, "Allow : %d.%d.%d.%d\n"),
    STRING_RESOURCE(209, "Interface : %s\n"),
    STRING_RESOURCE(210, "Session_logging : %s\n"),
    STRING_RESOURCE(211, "Session_logmode : %d\n"),
    STRING_RESOURCE(750, "Ready"),
    STRING_RESOURCE(751, "Offline"),
    STRING_RESOURCE(3000, "Total connections"),
    STRING_RESOURCE(3001, "Queries processed"),
    STRING_RESOURCE(3002, "Connections refused"),
    {RT_CURSOR, "RSZ", &resize_cursor, sizeof resize_cursor},
    {nullptr, nullptr, nullptr, 0},
};

int module_load_string(UINT id, char *out, int size)
{
    if (!out || size < 1)
        return 0;
    if (module_instance)
        return LoadStringA(module_instance, id, out, size);
    for (const PLATFORM_RESOURCE *r = platform_resources; r->data; ++r) {
        if (r->type == RT_STRING && r->name == MAKEINTRESOURCEA(id)) {
            size_t n = strlen((const char *)r->data);
            if (n > (size_t)(size - 1))
                n = (size_t)(size - 1);
            memcpy(out, r->data, n);
            out[n] = 0;
            return (int)n;
        }
    }
    out[0] = 0;
    return 0;
}
