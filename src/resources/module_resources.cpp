/*
 * Holds the module's dialogs, cursor and strings as constant tables and gathers them in one
 * directory, platform_resources, which ends with a null row. Each dialog is an item array followed
 * by a template that points to it and counts it, so the items have to be defined before the
 * template and the template before the directory. module_load_string is the one function here: it
 * asks the loader when module_instance is set and otherwise walks the directory itself. Control
 * ids repeat from one dialog to the next and need to be distinct only within the dialog whose code
 * looks them up.
 */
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
// The hot spot 15,15 is the arrow's own row and the gap between the two bars: in that row three
// blanks, a dot and eleven X fill columns 0 to 14, which leaves the middle dot at column 15.
// Redrawing the rows means checking this pair again.
static const CURSOR_RESOURCE resize_cursor = {32, 32, 15, 15, resize_cursor_rows};

// The file editor: a multi-line field and its buttons; Save is not the default button, so that
// Enter breaks a line.
static const DIALOG_ITEM file_editor_items[] = {
    {"EDIT", "", 101, 7, 7, 344, 186,
     ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN | ES_NOHIDESEL | WS_BORDER |
         WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | WS_VISIBLE,
     0},
    // In the order Tab takes them: as they stand, from the left.
    {"BUTTON", "&Save", 1, 18, 200, 50, 14, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0},
    {"BUTTON", "Cu&t", 102, 101, 200, 36, 14, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0},
    {"BUTTON", "&Copy", 103, 140, 200, 36, 14, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0},
    {"BUTTON", "&Paste", 104, 179, 200, 36, 14, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0},
    {"BUTTON", "Cancel", 2, 290, 200, 50, 14, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0},
};
// The item count comes from the array's size, so a button can be added above without touching the
// template. Save and Cancel carry ids 1 and 2, the values of IDOK and IDCANCEL. The style has no
// WS_VISIBLE, unlike the configuration templates, so the dialog is not shown just by being
// created.
static const DIALOG_TEMPLATE file_editor_dialog = {
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_SETFONT,
    0,
    31,
    28,
    357,
    218,
    nullptr,
    "File Editor",
    8,
    "MS Sans Serif",
    file_editor_items,
    (int)(sizeof file_editor_items / sizeof file_editor_items[0])};

// text must be a string literal or a char array: sizeof then counts the characters and the
// terminator, 6 for "Ready", while for a pointer it would give the pointer's size.
#define STRING_RESOURCE(id, text)                                                                  \
    {                                                                                              \
        RT_STRING, MAKEINTRESOURCEA(id), text, sizeof(text)                                        \
    }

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
// This template names its own window class, which has to be registered before the dialog can be
// created. WS_CHILD also means it needs a parent window, and it has no caption text because a
// child without WS_CAPTION shows none.
static const DIALOG_TEMPLATE status_window_template = {
    WS_CHILD | DS_SETFONT,
    0,
    0,
    0,
    215,
    193,
    "cdlg_chc",
    nullptr,
    8,
    "MS Sans Serif",
    status_window_items,
    (int)(sizeof status_window_items / sizeof status_window_items[0])};
// ---- the configuration dialogs: CONFIG, CONFIG2E, CFGLOG ------------------------------------
// Positions and sizes in dialog units of the 8-point dialog font; the group boxes of CONFIG have
// ids so that they follow the dialog's size. Labels start a group, as a
// dialog editor writes them, so a label's mnemonic moves to the field after it and the arrow
// keys stay inside the radio group of CONFIG2E.
namespace {
const DWORD CFG_VISIBLE = WS_VISIBLE;
// Right-aligned, so that the label's text ends next to the field it names.
const DWORD CFG_LABEL = SS_RIGHT | WS_GROUP | WS_VISIBLE;
// For notes that follow a field, such as "seconds". WS_GROUP here also closes the group of
// whatever control comes before it.
const DWORD CFG_TEXT = SS_LEFT | WS_GROUP | WS_VISIBLE;
// ES_AUTOHSCROLL lets a path or address longer than the field be typed; without it input stops at
// the field's edge.
const DWORD CFG_FIELD = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | WS_VISIBLE;
const DWORD CFG_BUTTON = BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE;
// Give this to one button in a dialog, the one that Enter presses.
const DWORD CFG_DEFAULT = BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE;
// A frame takes no input, so it has no WS_TABSTOP and Tab passes it by.
const DWORD CFG_GROUP_BOX = BS_GROUPBOX | CFG_VISIBLE;

// Array order is Tab order, and it also ties labels to fields: Alt+B on "Address&book file:" lands
// on edit 101 because that is the next control that can take the focus. Keep each label directly
// before its field. The mnemonics are all different (B, M, E, D, T, L, I, A, C, R, S, G, H), so a
// new control needs a letter not yet used.
const DIALOG_ITEM config_items[] = {
    {"BUTTON", " General ", 210, 4, 5, 191, 99, CFG_GROUP_BOX, 0},
    {"STATIC", "Address&book file:", -1, 13, 18, 60, 8, CFG_LABEL, 0},
    {"EDIT", "", 101, 76, 16, 113, 12, CFG_FIELD, 0},
    {"STATIC", "&MOTD file:", -1, 28, 32, 45, 8, CFG_LABEL, 0},
    {"EDIT", "", 102, 76, 30, 87, 12, CFG_FIELD, 0},
    {"BUTTON", "&Edit", 190, 166, 30, 23, 12, CFG_BUTTON, 0},
    {"STATIC", "Admin a&ddress:", -1, 15, 46, 58, 8, CFG_LABEL, 0},
    {"EDIT", "", 104, 76, 44, 113, 12, CFG_FIELD, 0},
    {"STATIC", "&TCP/IP timeout:", -1, 13, 60, 60, 8, CFG_LABEL, 0},
    {"EDIT", "", 105, 76, 58, 23, 12, CFG_FIELD, 0},
    {"STATIC", "seconds", -1, 103, 60, 35, 8, CFG_TEXT, 0},
    {"STATIC", "&Listen on TCP/IP port:", -1, 5, 74, 68, 8, CFG_LABEL, 0},
    {"EDIT", "", 106, 76, 72, 23, 12, CFG_FIELD, 0},
    {"STATIC", "&IP Interface to use:", -1, 9, 88, 64, 8, CFG_LABEL, 0},
    {"EDIT", "", 108, 76, 86, 72, 12, CFG_FIELD, 0},
    {"STATIC", "(see Help)", -1, 152, 88, 36, 8, CFG_TEXT, 0},
    {"BUTTON", " Connection control ", 211, 4, 110, 191, 77, CFG_GROUP_BOX, 0},
    // The restriction list's column layout; the list, its header and its frame are
    // made over this hidden placeholder when the dialog opens.
    {"STATIC", "IP Address,145,17;Allow,50,21;Refuse,50,21", 87, 11, 119, 179, 50,
     SS_LEFT | WS_GROUP | WS_DISABLED | WS_BORDER, 0},
    {"BUTTON", "&Add restriction", 120, 11, 170, 53, 13, CFG_BUTTON | BS_CENTER, 0},
    {"BUTTON", "&Change", 121, 73, 170, 53, 13, CFG_BUTTON | BS_CENTER, 0},
    {"BUTTON", "&Remove", 122, 135, 170, 53, 13, CFG_BUTTON | BS_CENTER, 0},
    {"BUTTON", "&Save", IDOK, 201, 9, 50, 14, CFG_DEFAULT, 0},
    {"BUTTON", "Lo&gging...", 109, 201, 35, 50, 14, CFG_BUTTON, 0},
    {"BUTTON", "&Help", 25, 201, 51, 50, 14, CFG_BUTTON, 0},
    {"BUTTON", "Cancel", IDCANCEL, 201, 78, 50, 14, CFG_BUTTON, 0},
};

// The radio group runs from a control with WS_GROUP up to the next one that has it. Button 102
// opens it, 103 goes without the bit and so belongs to it, and OK opens the next group. Without
// WS_GROUP on OK the arrow keys would walk from the radio buttons into the push buttons.
const DIALOG_ITEM config_rule_items[] = {
    {"STATIC", "&IP Address:", -1, 22, 21, 42, 8, CFG_LABEL, 0},
    {"EDIT", "", 101, 73, 19, 62, 12, CFG_FIELD, 0},
    {"BUTTON", "&Allow connections from this address group", 102, 15, 36, 145, 10,
     BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | CFG_VISIBLE, 0},
    {"BUTTON", "&Refuse connections from this address group", 103, 15, 48, 150, 10,
     BS_AUTORADIOBUTTON | CFG_VISIBLE, 0},
    {"BUTTON", "OK", IDOK, 180, 14, 50, 14, CFG_DEFAULT | BS_CENTER | WS_GROUP, 0},
    {"BUTTON", "&Help", 9, 180, 31, 50, 14, CFG_BUTTON | BS_CENTER, 0},
    {"BUTTON", "Cancel", IDCANCEL, 180, 48, 50, 14, CFG_BUTTON | BS_CENTER, 0},
};

// The two notes in brackets stand last although they are drawn beside the fields. They are static
// text without WS_TABSTOP, so their place in the array does not disturb Tab, and each label is
// still followed directly by its field.
const DIALOG_ITEM config_logging_items[] = {
    {"STATIC", "&General logging:", -1, 9, 13, 60, 8, CFG_LABEL, 0},
    {"EDIT", "", 101, 72, 10, 108, 12, CFG_FIELD, 0},
    {"STATIC", "&Session logging:", -1, 9, 32, 60, 8, CFG_LABEL, 0},
    {"EDIT", "", 102, 72, 30, 108, 12, CFG_FIELD, 0},
    {"BUTTON", "&Enable session logging", 103, 72, 44, 88, 10,
     BS_AUTOCHECKBOX | WS_TABSTOP | CFG_VISIBLE, 0},
    {"BUTTON", "OK", IDOK, 40, 74, 50, 14, CFG_DEFAULT | WS_GROUP, 0},
    {"BUTTON", "&Help", 25, 93, 74, 50, 14, CFG_BUTTON, 0},
    {"BUTTON", "Cancel", IDCANCEL, 146, 74, 50, 14, CFG_BUTTON, 0},
    {"STATIC", "(Filename)", -1, 184, 12, 36, 8, CFG_TEXT, 0},
    {"STATIC", "(Directory)", -1, 184, 32, 36, 8, CFG_TEXT, 0},
};

// Works on a real array only; a pointer would give a wrong count without an error. For
// config_rule_items it yields 7.
#define CFG_COUNT(items) (int)(sizeof items / sizeof items[0])

// WS_THICKFRAME lets the user resize this dialog, which the other two configuration dialogs do not
// allow. There is no WS_SYSMENU, so the caption has no close box. The right-hand buttons end at
// 201 + 50 = 251 of the 258 units of width.
const DIALOG_TEMPLATE config_template = {WS_POPUP | WS_CAPTION | WS_THICKFRAME | DS_SETFONT |
                                             CFG_VISIBLE,
                                         0,
                                         54,
                                         33,
                                         258,
                                         191,
                                         nullptr,
                                         "Corvane PH Query Server Configuration",
                                         8,
                                         "MS Sans Serif",
                                         config_items,
                                         CFG_COUNT(config_items)};
// DS_MODALFRAME without WS_THICKFRAME fixes the size, so the item positions hold as written: the
// buttons end at 180 + 50 = 230 of 240 units.
const DIALOG_TEMPLATE config_rule_template = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME |
                                                  DS_3DLOOK | DS_SETFONT | CFG_VISIBLE,
                                              0,
                                              0,
                                              0,
                                              240,
                                              81,
                                              nullptr,
                                              "Edit connection restriction",
                                              8,
                                              "MS Sans Serif",
                                              config_rule_items,
                                              CFG_COUNT(config_rule_items)};
// Also of fixed size. The widest row ends with the notes at 184 + 36 = 220 of 237 units, which is
// the room left for a longer text.
const DIALOG_TEMPLATE config_logging_template = {WS_POPUP | WS_CAPTION | WS_SYSMENU |
                                                     DS_MODALFRAME | DS_SETFONT | CFG_VISIBLE,
                                                 0,
                                                 100,
                                                 61,
                                                 237,
                                                 94,
                                                 nullptr,
                                                 "Logging options",
                                                 8,
                                                 "MS Sans Serif",
                                                 config_logging_items,
                                                 CFG_COUNT(config_logging_items)};
} // namespace
// ---- end of the configuration dialogs --------------------------------------------------------

// The resource directory the platform loader reads from the loaded module.
PLATFORM_EXPORT const PLATFORM_RESOURCE platform_resources[] = {
    {RT_DIALOG, "MS1", &status_window_template, sizeof status_window_template},
    STRING_RESOURCE(MODULE_STRING_TITLE, "Corvane PH Server"),
    STRING_RESOURCE(MODULE_STRING_SHORT_NAME, "CorvaneH"),
    STRING_RESOURCE(MODULE_STRING_DISPLAY_NAME, "CorvaneH PH Server"),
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
    STRING_RESOURCE(212, "Proxy : %s\n"),
    STRING_RESOURCE(213, "Index_memory : %d\n"),
    STRING_RESOURCE(MODULE_STRING_READY, "Ready"),
    STRING_RESOURCE(MODULE_STRING_OFFLINE, "Offline"),
    STRING_RESOURCE(MODULE_COUNTER_CONNECTIONS, "Total connections"),
    STRING_RESOURCE(MODULE_COUNTER_QUERIES, "Queries processed"),
    STRING_RESOURCE(MODULE_COUNTER_REFUSED, "Connections refused"),
    STRING_RESOURCE(MODULE_COUNTER_BALANCER_CHECKS, "Balancer health checks"),
    {RT_CURSOR, "RSZ", &resize_cursor, sizeof resize_cursor},
    {RT_DIALOG, "FEDIT", &file_editor_dialog, sizeof file_editor_dialog},
    // The configuration dialogs.
    {RT_DIALOG, "CONFIG", &config_template, sizeof config_template},
    {RT_DIALOG, "CONFIG2E", &config_rule_template, sizeof config_rule_template},
    {RT_DIALOG, "CFGLOG", &config_logging_template, sizeof config_logging_template},
    {nullptr, nullptr, nullptr, 0},
};

int module_load_string(UINT id, char *out, int size)
{
    // With no room even for a terminator, out is left untouched; every later path of the table
    // search ends it with a zero.
    if (!out || size < 1)
        return 0;
    if (module_instance)
        return LoadStringA(module_instance, id, out, size);
    // The null data pointer of the last row stops the walk, so a real entry must never have null
    // data and that row must stay last.
    for (const PLATFORM_RESOURCE *r = platform_resources; r->data; ++r) {
        // A string's name is its number cast to a pointer by MAKEINTRESOURCEA, so comparing
        // pointers compares numbers. The type is tested first because dialogs and the cursor are
        // named by text.
        if (r->type == RT_STRING && r->name == MAKEINTRESOURCEA(id)) {
            size_t n = strlen((const char *)r->data);
            // Cuts the text to leave room for the terminator: "Ready" into a buffer of 4 gives n =
            // 3, stores "Rea" and returns 3. With size 1 the result is an empty string and 0.
            if (n > (size_t)(size - 1))
                n = (size_t)(size - 1);
            memcpy(out, r->data, n);
            out[n] = 0;
            return (int)n;
        }
    }
    // An unknown id still leaves a valid empty string, so the caller can print out without
    // checking the result.
    out[0] = 0;
    return 0;
}
