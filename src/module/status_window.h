// The status window: the module's face inside the host's frame (class cdlg_chc, template MS1).
//
//   +- Current connections and status (500) ---------------------------+
//   |  Current status: (101) Ready (102)                   [ ] Pause (103)|
//   |  +- connections list 99, over placeholder 88 -------------------+ |
//   |  | peer         latest history line                             | |
//   |  +---------------------------------------------------------------+ |
//   +--------------------------------------------------------------------+
//    Connection history:
//   +- history list 100, over placeholder 87 ----------------------------+
//   | status lines, newest at the bottom                                   |
//   +--------------------------------------------------------------------+
#pragma once

#include "platform/user/user.h"
#include "support/item_list.h"

#define STATUS_WINDOW_CLASS "cdlg_chc"
#define STATUS_WINDOW_TEMPLATE "MS1"

// Message the host sends when its frame changes size; lParam points to its resize_info.
#define HOST_RESIZE 2371
// Command the host sends to copy the selected history lines to the clipboard.
#define STATUS_COMMAND_COPY 133

// resize_info: the fields the window reads (32-bit each, at these byte offsets).
#define RESIZE_WIDTH_CHANGE 0
#define RESIZE_HEIGHT_CHANGE 4
#define RESIZE_NEW_WIDTH 32
#define RESIZE_STATE_A 40 // 1: leave the layout alone
#define RESIZE_STATE_B 44 // 2: leave the layout alone
#define RESIZE_INFO_SIZE 48

// Controls of the window.
enum {
    STATUS_ID_HISTORY_PLACE = 87,
    STATUS_ID_CONNECTIONS_PLACE = 88,
    STATUS_ID_CONNECTIONS = 99,
    STATUS_ID_HISTORY = 100,
    STATUS_ID_STATUS_LABEL = 101,
    STATUS_ID_STATUS_TEXT = 102,
    STATUS_ID_PAUSE = 103,
    STATUS_ID_GROUP = 500,
};

// Smallest size the host's frame may be dragged to; the window asks for its own size as made
// from its template when that is more.
#define STATUS_MIN_TRACK_WIDTH 323
#define STATUS_MIN_TRACK_HEIGHT 240

extern "C" LRESULT CALLBACK hcore_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Registers cdlg_chc for instance; 1 on success.
int status_window_register(HINSTANCE instance);
// Makes the status window from MS1 as a child of frame, or null. The lists are not made yet.
HWND status_window_create(HWND frame);
// Makes the connections and history lists over their placeholders; 1 when both exist.
int status_window_create_lists(HWND window);

// Row draw routines of the two lists.
int draw_status_row(item_node *node, HDC dc, const RECT *rect, int selected, LONG_PTR user_data);
int draw_session_row(item_node *node, HDC dc, const RECT *rect, int selected, LONG_PTR user_data);

// Puts the texts of the selected nodes of list (a separator as a line of dashes), each followed
// by CR LF, on the clipboard as CF_TEXT with owner as its owner. 1 when the clipboard was set;
// 0, leaving it alone, when nothing is selected or memory or the clipboard is not to be had.
int copy_selected_lines(item_list *list, HWND owner);

// window's rectangle relative to the top-left corner of its parent's window rectangle.
void child_rect_in_parent(HWND window, RECT *out);
