// The list control (class LDUwin): shows an item_list that belongs to its parent as rows of
// equal height, one row per node in chain order. The parent paints each row through its own
// draw routine; the control decides which rows are visible, selected and focused, keeps those
// marks in the nodes' flags, scrolls with a vertical scroll bar child and reports input back.
//
//   +--------------------------------------+---+
//   | row top row      (position top row)  | ^ |   row area: client less the border and the
//   | row top row + 1                      |   |   scroll bar column; visible rows whole rows
//   | ...                                  |   |   of row height fit in it
//   | row top row + visible rows - 1       | v |
//   +--------------------------------------+---+
//
// The parent configures the control once, answering LDU_SETUP during creation, and later
// sends LDU_REFRESH, LDU_RESET and LDU_SHOWITEM. A parent whose list other threads change hands
// the control its lock with LDU_SETLOCK; the control holds it while it handles each message.
#pragma once

#include "platform/user/user.h"
#include "support/item_list.h"

#define LIST_CLASS_NAME "LDUwin"

// Bits of item_node.flags that the control owns.
#define LDUF_SELECTED 0x0001u
#define LDUF_FOCUS 0x0004u

// Style bits of the setup record.
#define LDUS_BORDER 0x0001u
#define LDUS_MULTISEL 0x0002u
#define LDUS_PRESSSELECT 0x0004u
#define LDUS_FIXEDFONT 0x0020u
#define LDUS_3D 0x0100u

// Messages the control accepts (those marked internal it sends to itself).
enum {
    LDU_FOCUSMARK = 1608, // internal; wParam 1 places the mark on the caret row, else clears all
    LDU_MARKCARET = 1609, // internal; as LDU_FOCUSMARK with 1
    LDU_ROWHEIGHT = 1610, // internal; row height from the font
    LDU_SCROLLBAR = 1612, // internal; brings the scroll bar up to date
    LDU_REFRESH = 1613,   // wParam non-zero: the focused caret row becomes the only selection
    LDU_RESET = 1614,     // lParam: a new list, or 0 to keep the list; start again at row 1
    LDU_SHOWITEM = 1618,  // wParam 0x1 exclusive, 0x2 always refresh; lParam node, 0 the last
    LDU_SETFONT = 1621,   // wParam font, lParam non-zero refreshes
    LDU_SETLOCK = 1627,   // wParam 0 CRITICAL_SECTION, else watched_section; lParam the lock
    // wParam 1: the list follows its end, as a log viewer does: LDU_SHOWITEM scrolls to a new
    // row only while the view was at the end and no row is selected, and selects nothing;
    // LDU_RESET keeps the view on the rows it showed. The selection made so far is cleared.
    LDU_FOLLOWEND = 1628,
};

// Notifications sent to the parent.
enum {
    LDU_SETUP = 1611,    // wParam the control's id, lParam the zero-filled list_setup to fill
    LDUN_KEY = 1615,     // wParam a character, a virtual key * 256, or a system character * 256
    LDUN_FOCUS = 1616,   // wParam WM_SETFOCUS or WM_KILLFOCUS, lParam the list window
    LDUN_SELECT = 1617,  // wParam the row's position, 0 when none
    LDUN_DBLCLK = 1622,  // wParam the mouse key state, lParam the node
    LDUN_PAINT = 1623,   // wParam the list window, lParam the item_list; reply 256 stops painting
    LDUN_RBUTTON = 1626, // wParam the mouse key state, lParam the pointer as in WM_RBUTTONDOWN
};

// The reply to LDUN_PAINT with which a parent paints the list itself.
#define LDUN_PAINT_HANDLED 256

// Paints one row: the whole rectangle, background included, and a focus rectangle when the
// node carries LDUF_FOCUS. selected is the look to paint (1 or 0), which during some changes
// differs from the node's LDUF_SELECTED bit. The result is not used.
typedef int (*list_row_draw)(item_node *node, HDC dc, const RECT *rect, int selected,
                             LONG_PTR user_data);

// What the parent fills in when it answers LDU_SETUP.
struct list_setup {
    item_list *list;    // the rows; null leaves the control inert
    int32_t row_height; // pixels; 0 takes it from the font
    list_row_draw draw; // null: default_row_draw
    uint32_t style;     // LDUS_* bits
    HFONT font;         // selected for every drawing; null keeps the context's own
    LONG_PTR user_data; // passed to every call of draw
};

// The control's own record, in its window extra memory at offset 0.
struct list_state {
    item_list *list;
    int32_t top_row;      // position of the first visible row, from 1
    int32_t visible_rows; // whole rows that fit in the row area
    list_row_draw draw;
    int32_t row_height;
    HWND scroll_bar;
    uint32_t style;
    HFONT font;
    uint8_t focused;      // 1 while the control has the keyboard focus
    int32_t caret;        // position of the caret row; 0 when no row is the caret
    int32_t anchor;       // where a Shift-click range starts
    int32_t border_width; // 0, 1 or 2
    LONG_PTR user_data;
    void *lock;          // held around message handling; null when none
    int32_t lock_kind;   // 0 CRITICAL_SECTION, 1 watched_section
    int32_t drawn_count; // rows the list had when they were last all drawn or shown
    uint8_t follow_end;  // LDU_FOLLOWEND is on
    uint8_t at_end;      // following: the last row was in view when the view last changed
    item_node *top_node; // following: the node the view starts at, compared, never read
};

// Mouse state between a left-button press and its release, and the keyboard range anchor:
// one for all list controls, which live on one thread; the control holding the capture owns
// the mouse fields.
struct list_tracking {
    uint8_t tracking;       // the button went down on a row and has not come up
    uint8_t in_press_row;   // the pointer has not left the press row's rectangle yet
    uint8_t newly_selected; // the press selected a row that was not selected before
    uint8_t moved;          // the selection was changed as a range during this press
    int32_t press_row;
    int32_t last_row;        // the row most recently pressed or dragged over
    RECT press_rect;         // the press row's rectangle, its bottom one pixel higher
    DWORD last_press_tick;   // for the control's own double clicks
    int32_t keyboard_anchor; // where a Shift-arrow range starts; -1 when there is none
};

// The thread reference with which the control enters a watched_section lock.
#define LIST_LOCK_THREAD_REFERENCE 2048

// The class's window procedure, exported under its plain name.
PLATFORM_EXPORT LRESULT CALLBACK listselect_proc(HWND window, UINT message, WPARAM wparam,
                                                 LPARAM lparam);

// Registers LDUwin for the module instance; 1 on success, 0 on failure.
int list_register_class(HINSTANCE instance);
// What the module's load registers for the list: LDUwin and then the frame class Frame3DH,
// which is not attempted when LDUwin fails. Non-zero only when both succeed.
int list_register_classes(HINSTANCE instance);

// Puts a list exactly where a hidden placeholder control of a dialog lies, with the new id.
// keep_background 0 gives the LDUwin class the stock white brush (for every later list too).
// Returns the list, or null for a missing dialog or placeholder, an empty placeholder, or a
// failed creation.
HWND create_list_over_placeholder(HWND dialog, int placeholder_id, int list_id,
                                  int keep_background);

// The draw routine of a setup record that names none: the node's data as a terminated text.
int default_row_draw(item_node *node, HDC dc, const RECT *rect, int selected, LONG_PTR user_data);

// For tests: the module-wide tracking record and a control's state (null when it has none).
list_tracking *list_tracking_state(void);
list_state *list_state_of(HWND window);
