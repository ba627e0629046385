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

INT_PTR std_dialog_run(const char *template_name, std_dialog_callback callback)
{
    std_dialog_callback outer = current_callback;
    current_callback = callback;
    INT_PTR result = DialogBoxParamA(module_instance, template_name,
                                     (HWND)host_value(HOST_VALUE_DIALOG_OWNER), stddlg_proc, 0);
    current_callback = outer;
    return result;
}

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

static int notify(HWND dialog, int event, int value)
{
    return current_callback ? current_callback(dialog, event, value) : 0;
}

static INT_PTR on_init_dialog(HWND dialog)
{
    set_dialog_font(dialog);
    center_window(dialog);
    int reply = notify(dialog, STDDLG_INIT, 0);
    ShowWindow(dialog, SW_SHOW);
    return reply == 1 ? 0 : 1;
}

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
    }
    return 0;
}
