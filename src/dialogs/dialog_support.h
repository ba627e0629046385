// The standard dialog procedure behind the module's smaller dialogs, and the helpers every
// dialog of the module uses (the host's dialog font, centring).
//
// A standard dialog hands its traffic to a callback as a few events; the dialog procedure does
// the common work (font, centring, showing, the OK and Cancel buttons).
#pragma once

#include "platform/user/user.h"

// Events of a standard dialog's callback, with the value that comes with them.
#define STDDLG_INIT 1        // 0; reply 1 when the callback has placed the focus itself
#define STDDLG_CANCEL 2      // 0; reply STDDLG_SPECIAL keeps the dialog open, else it ends with 2
#define STDDLG_OK 3          // 0; reply STDDLG_SPECIAL keeps the dialog open, else it ends with 1
#define STDDLG_HELP 4        // 0 (buttons 9, 25 and 32651)
#define STDDLG_BUTTON 5      // the button's id; reply STDDLG_SPECIAL ends with that id
#define STDDLG_LIST_DBLCLK 6 // the list box's id; reply STDDLG_SPECIAL ends with that id
#define STDDLG_EDIT_CHANGE 8 // the edit control's id
#define STDDLG_SELECT 9      // the list or combo box's id

// The one reply value with a meaning of its own: it keeps the dialog open after OK or Cancel
// (the callback may have ended it itself), and ends it after another button or a list double
// click.
#define STDDLG_SPECIAL 65535

// Controls with ids in this range keep their own font.
#define DIALOG_OWN_FONT_FIRST 7001
#define DIALOG_OWN_FONT_LAST 7050

typedef int (*std_dialog_callback)(HWND dialog, int event, int value);

// Runs the module's dialog template of that name as a modal dialog owned by owner (the dialog
// that opens it), or by the host's owner window without one, with callback receiving its
// events; returns the dialog's end code. The callback that was current before is current
// again afterwards, so standard dialogs may nest.
INT_PTR std_dialog_run(const char *template_name, std_dialog_callback callback,
                       HWND owner = nullptr);

// Gives every control of the dialog the host's dialog font (none when the host has none).
void set_dialog_font(HWND dialog);

// Centres a window over its parent (for a dialog, its owner), or the screen when it has none,
// never nearer than 5 pixels to the top or left edge.
void center_window(HWND window);

extern "C" __attribute__((visibility("default"))) INT_PTR CALLBACK stddlg_proc(HWND dialog,
                                                                               UINT message,
                                                                               WPARAM wparam,
                                                                               LPARAM lparam);
// The child-window enumeration callback of set_dialog_font; lparam is the font. Returns 1.
extern "C" __attribute__((visibility("default"))) BOOL CALLBACK enum_children(HWND window,
                                                                              LPARAM font);

// How a control follows a dialog whose size the user changes: each flag takes the change of
// the dialog's width or height (grow: the control's size, move: its position).
enum {
    ANCHOR_GROW_X = 0x1,
    ANCHOR_GROW_Y = 0x2,
    ANCHOR_MOVE_X = 0x4,
    ANCHOR_MOVE_Y = 0x8,
};
struct dialog_anchor {
    int id;
    unsigned flags;
};

// Makes the controls of a sizable dialog follow its size as the anchors say; the size it has
// now (its template's) becomes the smallest it can be dragged to. A dialog procedure calls it
// once at WM_INITDIALOG and passes WM_SIZE, WM_GETMINMAXINFO and WM_DESTROY to
// dialog_layout_message. The anchors must outlive the dialog; a few dialogs at a time, one
// inside the other, are followed.
void dialog_layout_start(HWND dialog, const dialog_anchor *anchors, int count);
// 1 when the message was a layout one of a followed dialog (the dialog procedure then returns
// TRUE), else 0.
int dialog_layout_message(HWND dialog, UINT message, LPARAM lparam);
