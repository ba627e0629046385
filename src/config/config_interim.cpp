// Stand-ins for the dialog support and the file editor, until those land in this tree (then this
// file goes).
#include "config/config_interim.h"

#include <string.h>
#include <strings.h>

#include "resources/module_resources.h"
#include "support/host_services.h"

namespace {
std_dialog_callback current_callback = nullptr;

int notify(HWND dialog, int event, int value)
{
    // With no callback the reply is 0, which differs from STDDLG_KEEP_OPEN, so OK still closes the
    // dialog.
    return current_callback ? current_callback(dialog, event, value) : 0;
}

BOOL CALLBACK give_font(HWND child, LPARAM font)
{
    int id = GetDlgCtrlID(child);
    if (id < 7001 || id > 7050)
        SendMessageA(child, WM_SETFONT, (WPARAM)font, font != 0);
    return TRUE;
}
} // namespace

INT_PTR std_dialog_run(const char *template_name, std_dialog_callback callback)
{
    // Kept on the stack because stddlg_proc finds its callback only through the shared variable.
    // Without the restore, a dialog opened from inside a callback would leave the outer dialog's
    // later events going to the inner callback.
    std_dialog_callback outer = current_callback;
    current_callback = callback;
    INT_PTR result = DialogBoxParamA(module_instance, template_name,
                                     (HWND)host_value(HOST_VALUE_DIALOG_OWNER), stddlg_proc, 0);
    current_callback = outer;
    return result;
}

INT_PTR CALLBACK stddlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        set_dialog_font(dialog);
        center_window(dialog);
        // The callback runs once the window is placed but before it is explicitly shown. Its reply
        // 1 becomes FALSE, which stops Windows from moving the focus to the default control.
        int reply = notify(dialog, STDDLG_INIT, 0);
        ShowWindow(dialog, SW_SHOW);
        return reply == 1 ? FALSE : TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    HWND control = (HWND)lparam;
    int id = LOWORD(wparam), code = HIWORD(wparam);
    char name[80] = "";
    // A command from a menu or accelerator carries no control handle and is swallowed here.
    if (!control || !GetClassNameA(control, name, sizeof name))
        return TRUE;
    if (strcasecmp(name, "BUTTON") != 0 || code != 0)
        return TRUE;
    if (id == 9 || id == 25 || id == 32651)
        notify(dialog, STDDLG_HELP, 0);
    else if (id == IDOK) {
        // The same reply value works in opposite ways: after OK it keeps the dialog open, while in
        // the last branch it closes it with the button's id as the result.
        if (notify(dialog, STDDLG_OK, 0) != STDDLG_KEEP_OPEN)
            EndDialog(dialog, IDOK);
    } else if (id == IDCANCEL) {
        notify(dialog, STDDLG_CANCEL, 0);
        EndDialog(dialog, IDCANCEL);
    } else if (notify(dialog, STDDLG_BUTTON, id) == STDDLG_KEEP_OPEN) {
        EndDialog(dialog, id);
    }
    return TRUE;
}

void set_dialog_font(HWND dialog)
{
    HFONT font = (HFONT)host_value(HOST_VALUE_DIALOG_FONT);
    if (font)
        EnumChildWindows(dialog, give_font, (LPARAM)font);
}

void center_window(HWND window)
{
    if (!window)
        return;
    HWND parent = GetParent(window);
    RECT reference, own;
    GetClientRect(parent ? parent : GetDesktopWindow(), &reference);
    GetWindowRect(window, &own);
    int width = own.right - own.left, height = own.bottom - own.top;
    // A client rectangle starts at 0, so right is its width: 800 with a 300 wide window gives 400
    // - 150 = 250.
    int left = reference.right / 2 - width / 2;
    int top = reference.bottom / 2 - height / 2;
    if (parent && !(GetWindowLongA(window, GWL_STYLE) & WS_CHILD)) {
        RECT p;
        GetWindowRect(parent, &p);
        left += p.left;
        top += p.top;
    }
    MoveWindow(window, left < 5 ? 5 : left, top < 5 ? 5 : top, width, height, TRUE);
}

int edit_text_file(const char *path)
{
    if (!path || !*path)
        MessageBeep(0);
    return 0;
}
