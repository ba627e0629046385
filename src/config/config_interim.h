// Declarations the configuration dialog takes from the dialog support, the file editor and the
// custom controls, kept here until those land in this tree (then this file goes).
#pragma once

#include "platform/user/user.h"
#include "support/item_list.h"

// ---- dialog support ----
enum {
    STDDLG_INIT = 1,
    STDDLG_CANCEL = 2,
    STDDLG_OK = 3,
    STDDLG_HELP = 4,
    STDDLG_BUTTON = 5,
    STDDLG_LIST_DBLCLK = 6,
    STDDLG_EDIT_CHANGE = 8,
    STDDLG_SELECT = 9,
};
#define STDDLG_KEEP_OPEN 65535
typedef int (*std_dialog_callback)(HWND dialog, int event, int value);
INT_PTR std_dialog_run(const char *template_name, std_dialog_callback callback);
extern "C" INT_PTR CALLBACK stddlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
void set_dialog_font(HWND dialog);
void center_window(HWND window);

// ---- file editor ----
int edit_text_file(const char *path);

// ---- list control ----
#define LDU_SETLOCK 1627
#define LDU_SETUP 1611
#define LDU_REFRESH 1613
#define LDUF_SELECTED 0x0001
#define LDUF_FOCUS 0x0004
#define LDUS_PRESSSELECT 0x0004u
#define LDUS_FIXEDFONT 0x0020u
typedef void (*list_row_draw)(item_node *node, HDC dc, RECT *row, int selected, LONG_PTR user_data);
struct list_setup {
    item_list *list;
    int32_t row_height;
    list_row_draw draw;
    uint32_t style;
    HFONT font;
    LONG_PTR user_data;
};

// ---- header control ----
#define HDR_ADDCOLUMN 5129
#define HDR_GETCOLUMN 5130
#define HDR_SETFLAGS 5131
#define HDR_SETLIST 5133
RECT header_cell_rect(HWND header, int column, const RECT *row);

// ---- frame control ----
#define FRAME_SETFLAGS 1231
#define FRAMEF_NOERASE 0x01
void fill_row_background(HDC dc, const RECT *rect, int selected);
