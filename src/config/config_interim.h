// Declarations the configuration dialog takes from the dialog support and the file editor, kept
// here until those land in this tree (then this file goes).
#pragma once

#include "platform/user/user.h"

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
