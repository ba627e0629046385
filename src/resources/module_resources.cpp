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

// The file editor: a multi-line field and its buttons; Save is not the default button, so that
// Enter breaks a line.
static const DIALOG_ITEM file_editor_items[] = {
    {"EDIT", "", 101, 7, 7, 344, 186,
     ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN | ES_NOHIDESEL | WS_BORDER |
         WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | WS_VISIBLE,
     0},
    {"BUTTON", "Cut", 102, 101, 200, 36, 14, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0},
    {"BUTTON", "Copy", 103, 140, 200, 36, 14, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0},
    {"BUTTON", "Paste", 104, 179, 200, 36, 14, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0},
    {"BUTTON", "Save", 1, 18, 200, 50, 14, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0},
    {"BUTTON", "Cancel", 2, 290, 200, 50, 14, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0},
};
static const DIALOG_TEMPLATE file_editor_dialog = {
    WS_POPUP | WS_CAPTION | WS_THICKFRAME | DS_SETFONT, 0, 31, 28, 357, 218, nullptr,
    "File Editor", 8, "MS Sans Serif", file_editor_items,
    (int)(sizeof file_editor_items / sizeof file_editor_items[0])};

#define STRING_RESOURCE(id, text) {RT_STRING, MAKEINTRESOURCEA(id), text, sizeof(text)}

// The resource directory the platform loader reads from the loaded module.
PLATFORM_EXPORT const PLATFORM_RESOURCE platform_resources[] = {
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
    {RT_DIALOG, "FEDIT", &file_editor_dialog, sizeof file_editor_dialog},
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
