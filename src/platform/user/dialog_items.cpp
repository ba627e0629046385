// The dialog item helpers: a dialog's controls reached by id.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/user/button.h"
#include "platform/user/dialog_items.h"
#include "platform/user/message_queue.h"
#include "platform/user/user_internal.h"
#include "platform/user/window.h"
#include "platform/user/window_data.h"

// Reaches a dialog's controls by id: GetDlgItem turns dialog and id into a handle, and the other
// helpers send that control a message or read and write its text. It looks at direct children
// alone, and the first match in child order wins. The user lock is held just for the lookup and is
// released on return, so the messages that follow run without it. A missing control gives null, 0
// or FALSE.
HWND GetDlgItem(HWND dialog, int id)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(dialog);
    if (!w)
        return nullptr;
    for (user_window *c : w->children)
        if ((int)c->id == id)
            return c->handle;
    return nullptr;
}

int GetDlgCtrlID(HWND window)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(window);
    // A window without a parent reports 0, the same answer as for an unknown handle.
    return w && w->parent ? (int)w->id : 0;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam)
{
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessageA(c, message, wparam, lparam) : 0;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size)
{
    // Emptied before the lookup, so a missing control leaves an empty string and not the buffer's
    // old content.
    if (buffer && size > 0)
        buffer[0] = 0;
    HWND c = GetDlgItem(dialog, id);
    return c ? (UINT)GetWindowTextA(c, buffer, size) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text)
{
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextA(c, text) : FALSE;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    HWND c = GetDlgItem(dialog, id);
    if (!c)
        return FALSE;
    SendMessageA(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
    HWND c = GetDlgItem(dialog, id);
    return c ? (UINT)SendMessageA(c, BM_GETCHECK, 0, 0) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check)
{
    // Ids in the range that have no control are passed over, and a check outside the range leaves
    // the whole group unchecked.
    for (int id = first; id <= last; id++)
        CheckDlgButton(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}

// Controls tell their parent what happened with WM_COMMAND, their id and a code.
LRESULT notify_parent(HWND control, WORD code)
{
    HWND parent = GetParent(control);
    if (!parent)
        return 0;
    int id = GetDlgCtrlID(control);
    return SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, code), (LPARAM)control);
}
