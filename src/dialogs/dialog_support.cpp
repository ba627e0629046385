/*
 * Runs modal dialogs whose messages become a few events for a callback, and holds font, centring
 * and resizing helpers that other dialog procedures can call too. std_dialog_run stores the
 * callback in current_callback, and stddlg_proc, called by the system while DialogBoxParamA runs,
 * reaches it through notify. Resizing has its own state: dialog_layout_start records a dialog in
 * the followed table and dialog_layout_message looks it up there by window handle, so a dialog
 * that was never recorded just gets 0 back.
 */
#include "dialogs/dialog_support.h"

#include <strings.h>

#include "resources/module_resources.h"
#include "support/host_services.h"

#define HELP_BUTTON_A 9
#define HELP_BUTTON_B 25
#define HELP_BUTTON_C 32651
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define CBN_SELCHANGE 1

// The callback of the standard dialog now running; dialogs run on the host's window thread
// only, one inside the other at most.
static std_dialog_callback current_callback = nullptr;

// DialogBoxParamA returns after the dialog has ended, so the outer callback is kept on the stack
// and put back only then. A callback that opens a further standard dialog thereby gets its own
// events again once the inner one has closed.
INT_PTR std_dialog_run(const char *template_name, std_dialog_callback callback, HWND owner)
{
    std_dialog_callback outer = current_callback;
    current_callback = callback;
    if (!owner)
        owner = (HWND)host_value(HOST_VALUE_DIALOG_OWNER);
    INT_PTR result = DialogBoxParamA(module_instance, template_name, owner, stddlg_proc, 0);
    current_callback = outer;
    return result;
}

// Both ends of the id range keep their font: 7001 and 7050 are skipped, 7000 is not. Returning 1
// makes the enumeration go on to the next child.
extern "C" BOOL CALLBACK enum_children(HWND window, LPARAM font)
{
    int id = GetDlgCtrlID(window);
    if (id < DIALOG_OWN_FONT_FIRST || id > DIALOG_OWN_FONT_LAST)
        SendMessageA(window, WM_SETFONT, (WPARAM)font, font != 0);
    return 1;
}

void set_dialog_font(HWND dialog)
{
    HFONT font = (HFONT)host_value(HOST_VALUE_DIALOG_FONT);
    if (font)
        EnumChildWindows(dialog, enum_children, (LPARAM)font);
}

// The position starts from sizes alone: a 300 wide dialog over an 800 wide client area gets left =
// 400 - 150 = 250. GetParent yields the owner of an owned dialog; if that begins at screen x 100,
// left becomes 350. A child window keeps 250, because MoveWindow takes its position relative to
// the parent.
void center_window(HWND window)
{
    if (!window)
        return;
    HWND parent = GetParent(window);
    RECT reference;
    GetClientRect(parent ? parent : GetDesktopWindow(), &reference);
    RECT own;
    GetWindowRect(window, &own);
    int width = own.right - own.left, height = own.bottom - own.top;
    int left = (reference.right - reference.left) / 2 - width / 2;
    int top = (reference.bottom - reference.top) / 2 - height / 2;
    if (!(GetWindowLongA(window, GWL_STYLE) & WS_CHILD) && parent) {
        // A top-level window is placed on the screen, so the parent's position counts.
        RECT parent_rect;
        GetWindowRect(parent, &parent_rect);
        left += parent_rect.left;
        top += parent_rect.top;
    }
    if (left < 5)
        left = 5;
    if (top < 5)
        top = 5;
    MoveWindow(window, left, top, width, height, TRUE);
}

// The sizable dialogs now open: where their controls go when their size changes.
struct followed_dialog {
    HWND dialog;
    const dialog_anchor *anchors;
    int count;
    SIZE smallest; // window size
    SIZE client;   // the client size the controls are placed for
};
static followed_dialog followed[4];

// A null handle gives null, since it would otherwise match an empty slot.
static followed_dialog *follower_of(HWND dialog)
{
    for (followed_dialog &f : followed)
        if (f.dialog == dialog && dialog)
            return &f;
    return nullptr;
}

void dialog_layout_start(HWND dialog, const dialog_anchor *anchors, int count)
{
    // A dialog already followed has its own slot refreshed; otherwise the first slot that is
    // empty, or whose window no longer exists, is taken.
    followed_dialog *f = follower_of(dialog);
    for (followed_dialog &free_slot : followed)
        if (!f && (!free_slot.dialog || !IsWindow(free_slot.dialog)))
            f = &free_slot;
    if (!f)
        return; // more open at once than ever happens: that one keeps its layout
    RECT window, client;
    GetWindowRect(dialog, &window);
    GetClientRect(dialog, &client);
    *f = {dialog,
          anchors,
          count,
          {window.right - window.left, window.bottom - window.top},
          {client.right, client.bottom}};
}

// Applies the change since the last layout. From a 400 x 300 client area to 450 x 320, dx is 50
// and dy is 20, so ANCHOR_GROW_X widens a control by 50 and ANCHOR_MOVE_Y lowers one by 20. The
// new client size must be stored at the end, or the next WM_SIZE would apply the same change
// again.
static void follow_size(followed_dialog *f, int width, int height)
{
    int dx = width - f->client.cx, dy = height - f->client.cy;
    if (dx == 0 && dy == 0)
        return;
    for (int i = 0; i < f->count; i++) {
        HWND control = GetDlgItem(f->dialog, f->anchors[i].id);
        if (!control)
            continue;
        unsigned flags = f->anchors[i].flags;
        RECT r;
        // GetWindowRect answers in screen coordinates, but SetWindowPos places a child in its
        // parent's client coordinates, hence the conversion.
        GetWindowRect(control, &r);
        POINT at = {r.left, r.top};
        ScreenToClient(f->dialog, &at);
        int w = r.right - r.left + ((flags & ANCHOR_GROW_X) ? dx : 0);
        int h = r.bottom - r.top + ((flags & ANCHOR_GROW_Y) ? dy : 0);
        at.x += (flags & ANCHOR_MOVE_X) ? dx : 0;
        at.y += (flags & ANCHOR_MOVE_Y) ? dy : 0;
        SetWindowPos(control, nullptr, at.x, at.y, w < 0 ? 0 : w, h < 0 ? 0 : h,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    f->client = {width, height};
    InvalidateRect(f->dialog, nullptr, TRUE);
}

int dialog_layout_message(HWND dialog, UINT message, LPARAM lparam)
{
    followed_dialog *f = follower_of(dialog);
    if (!f)
        return 0;
    switch (message) {
    case WM_GETMINMAXINFO: {
        MINMAXINFO *info = (MINMAXINFO *)lparam;
        if (info)
            info->ptMinTrackSize = {f->smallest.cx, f->smallest.cy};
        return 1;
    }
    case WM_SIZE:
        follow_size(f, LOWORD(lparam), HIWORD(lparam));
        return 1;
    // The slot is freed, yet the reply is 0 so that the message still gets its default handling.
    case WM_DESTROY:
        *f = {};
        return 0;
    }
    return 0;
}

static int notify(HWND dialog, int event, int value)
{
    return current_callback ? current_callback(dialog, event, value) : 0;
}

// Font and position are set before the callback runs and the window is shown after it, so the user
// sees the dialog as the callback filled it. A reply of 1 becomes 0 here, which tells the system
// not to set the default focus.
static INT_PTR on_init_dialog(HWND dialog)
{
    set_dialog_font(dialog);
    center_window(dialog);
    int reply = notify(dialog, STDDLG_INIT, 0);
    ShowWindow(dialog, SW_SHOW);
    return reply == 1 ? 0 : 1;
}

// notify gives 0 without a callback, so OK and Cancel still close the dialog then, while other
// buttons do nothing.
static void on_button(HWND dialog, int id)
{
    if (id == HELP_BUTTON_A || id == HELP_BUTTON_B || id == HELP_BUTTON_C) {
        notify(dialog, STDDLG_HELP, 0);
    } else if (id == IDOK) {
        if (notify(dialog, STDDLG_OK, 0) != STDDLG_SPECIAL)
            EndDialog(dialog, IDOK);
    } else if (id == IDCANCEL) {
        if (notify(dialog, STDDLG_CANCEL, 0) != STDDLG_SPECIAL)
            EndDialog(dialog, IDCANCEL);
    } else if (current_callback && notify(dialog, STDDLG_BUTTON, id) == STDDLG_SPECIAL) {
        EndDialog(dialog, id);
    }
}

// A notification code has a meaning only within its control class, so the class name is looked up
// before the code is read. Menu and accelerator commands carry no control handle and are ignored.
static void on_command(HWND dialog, WPARAM wparam, LPARAM lparam)
{
    HWND control = (HWND)lparam;
    if (!control)
        return;
    char class_name[80];
    if (GetClassNameA(control, class_name, sizeof class_name) <= 0)
        return;
    int id = LOWORD(wparam), code = HIWORD(wparam);
    if (!strcasecmp(class_name, "BUTTON")) {
        if (code == BN_CLICKED)
            on_button(dialog, id);
    } else if (!current_callback) {
        // Without a callback only OK and Cancel act.
    } else if (!strcasecmp(class_name, "EDIT")) {
        if (code == EN_CHANGE)
            notify(dialog, STDDLG_EDIT_CHANGE, id);
    } else if (!strcasecmp(class_name, "COMBOBOX")) {
        if (code == CBN_SELCHANGE)
            notify(dialog, STDDLG_SELECT, id);
    } else if (!strcasecmp(class_name, "LISTBOX")) {
        if (code == LBN_SELCHANGE)
            notify(dialog, STDDLG_SELECT, id);
        else if (code == LBN_DBLCLK && notify(dialog, STDDLG_LIST_DBLCLK, id) == STDDLG_SPECIAL)
            EndDialog(dialog, id);
    }
}

extern "C" INT_PTR CALLBACK stddlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        return on_init_dialog(dialog);
    case WM_COMMAND:
        on_command(dialog, wparam, lparam);
        return 1;
    case WM_SIZE:
    case WM_GETMINMAXINFO:
    case WM_DESTROY:
        return dialog_layout_message(dialog, message, lparam);
    }
    return 0;
}
