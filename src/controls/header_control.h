// The column header control (class HEADCTRL_DH): up to 10 captions drawn as raised 3-D cells
// above a list. Dragging a boundary between two columns changes a width (a dotted line runs
// down the attached list meanwhile, and the list is repainted afterwards); a click on a column
// is sent to the parent as WM_COMMAND (low word the header's id, lParam the header).
//
//   header_state (window extra memory, tag 3600)
//     count | active | previous active | line position | list | columns[10] --+
//                                                                              v
//                                         header_column (tag 3601): flags | width | caption
#pragma once

#include <stdint.h>

#include "controls/control_drawing.h"
#include "platform/user/user.h"

#define HEADER_CLASS_NAME "HEADCTRL_DH"
#define HEADER_MAX_COLUMNS 10
#define HEADER_MAX_CAPTION 255

// wParam width (low word), lParam caption: 1 when appended, 0 when 10 columns exist.
#define HDR_ADDCOLUMN 5129
// wParam index, lParam int32_t[2] receiving the left edge and the width: 1, or 0.
#define HDR_GETCOLUMN 5130
// wParam index, lParam flags (low word): 1, or 0 for no such column.
#define HDR_SETFLAGS 5131
// wParam the list window the header belongs to.
#define HDR_SETLIST 5133

// Column flags.
#define HDRF_PRESSED 0x02 // drawn pressed (while the left button holds the column)
#define HDRF_CENTER 0x04  // caption centred
#define HDRF_RIGHT 0x08   // caption right-aligned (without HDRF_CENTER)
#define HDRF_NOCLICK 0x10 // no pressed look, never bold as the active column
#define HDRF_FIXED 0x20   // neither boundary of the column can be dragged

typedef struct {
    uint16_t flags;
    int16_t width;
    char caption[1]; // terminated; the block is the caption's length + 5 bytes
} header_column;

typedef struct {
    int16_t column_count;
    int16_t active_column;
    int16_t previous_active_column;
    int32_t line_position; // screen x of the resize line now drawn, 0 when none
    HWND list;
    header_column *columns[HEADER_MAX_COLUMNS];
} header_state;

// What a press of the left button started; one for all headers, since only the header
// holding the mouse capture changes it.
typedef struct {
    int captured;
    int button_down;
    int resizing;
    int click_pending;
    RECT column_rect;
    LPARAM press_position;
    int column;
    int edge_kind; // 1 the column's left boundary, 2 its right one
    int offset;    // from the pointer to the boundary being dragged
    int smallest_x;
    int largest_x;
    HCURSOR resize_cursor;
    HFONT font;
} header_tracking_state;

extern header_tracking_state header_tracking;

// Sets the one font with which every header draws its captions; returns the previous one.
HFONT header_set_font(HFONT font);

// Loads the "RSZ" cursor of the instance and registers HEADCTRL_DH; RegisterClassA's result.
ATOM header_register_class(HINSTANCE instance);

// The part of a row rectangle where a column's content goes: from the column's left edge + 1
// to its left edge + width - 5, no further right than the row itself.
RECT header_cell_rect(HWND header, int column, const RECT *row);

CONTROL_EXPORT LRESULT CALLBACK headctrl_proc(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam);
