// The dialog keyboard interface: Tab and Shift+Tab over the tab stops, the arrows within a
// group, Enter for the default button, Esc for Cancel, and Alt with a mnemonic.
#include <ctype.h>
#include <vector>

#include "platform/user/button.h"
#include "platform/user/dialog.h"
#include "platform/user/dialog_internal.h"
#include "platform/user/dialog_items.h"
#include "platform/user/input.h"
#include "platform/user/message_queue.h"
#include "platform/user/static_control.h"
#include "platform/user/user_internal.h"
#include "platform/user/window.h"
#include "platform/user/window_data.h"
#include "platform/user/window_placement.h"

using namespace dialog_parts;

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    std::vector<HWND> list = dialog_controls(dialog);
    if (list.empty())
        return nullptr;
    int n = (int)list.size();
    int start = -1;
    for (int i = 0; i < n; i++)
        if (list[(size_t)i] == control)
            start = i;
    for (int step = 1; step <= n; step++) {
        int i;
        if (start < 0)
            i = previous ? n - step : step - 1;
        else
            i = ((start + (previous ? -step : step)) % n + n) % n;
        HWND c = list[(size_t)i];
        if ((style_of(c) & WS_TABSTOP) && usable(c))
            return c;
    }
    return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous)
{
    std::vector<HWND> list = dialog_controls(dialog);
    int n = (int)list.size(), at = -1;
    for (int i = 0; i < n; i++)
        if (list[(size_t)i] == control)
            at = i;
    if (at < 0)
        return n ? list[0] : nullptr;
    int first = at;
    while (first > 0 && !(style_of(list[(size_t)first]) & WS_GROUP))
        first--;
    int last = at + 1;
    while (last < n && !(style_of(list[(size_t)last]) & WS_GROUP))
        last++;
    int size = last - first;
    for (int step = 1; step <= size; step++) {
        int i = first + (((at - first) + (previous ? -step : step)) % size + size) % size;
        if (usable(list[(size_t)i]))
            return list[(size_t)i];
    }
    return control;
}

static HWND control_with_mnemonic(HWND dialog, char key, HWND from)
{
    std::vector<HWND> list = dialog_controls(dialog);
    int n = (int)list.size(), start = -1;
    for (int i = 0; i < n; i++)
        if (list[(size_t)i] == from)
            start = i;
    for (int step = 1; step <= n; step++) {
        HWND c = list[(size_t)(((start + step) % n + n) % n)];
        if (!(style_of(c) & WS_VISIBLE))
            continue;
        if (class_is(c, "STATIC") && (style_of(c) & SS_NOPREFIX))
            continue;
        char text[256];
        GetWindowTextA(c, text, sizeof text);
        char m = mnemonic_of(text);
        if (m && tolower((unsigned char)m) == tolower((unsigned char)key))
            return c;
    }
    return nullptr;
}

static bool handle_mnemonic(HWND dialog, char key)
{
    HWND c = control_with_mnemonic(dialog, key, GetFocus());
    if (!c)
        return false;
    // A letter that several controls share only moves the focus on to the next of them (to the
    // control a label names), so that pressing it again reaches each in turn; none is pressed.
    HWND other = control_with_mnemonic(dialog, key, c);
    bool shared = other && other != c;
    bool label = class_is(c, "STATIC") ||
                 (class_is(c, "BUTTON") && (style_of(c) & BS_TYPEMASK) == BS_GROUPBOX);
    if (label) {
        // A label names the control that follows it.
        std::vector<HWND> list = dialog_controls(dialog);
        auto it = std::find(list.begin(), list.end(), c);
        for (++it; it != list.end(); ++it) {
            if (!usable(*it) || class_is(*it, "STATIC"))
                continue;
            if (class_is(*it, "BUTTON") && (style_of(*it) & BS_TYPEMASK) == BS_GROUPBOX)
                continue;
            c = *it;
            break;
        }
        if (it == list.end())
            return true;
    }
    if (!usable(c))
        return true;
    UINT code = (UINT)SendMessageA(c, WM_GETDLGCODE, 0, 0);
    if (shared) {
        dialog_set_focus(c);
    } else if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
        SendMessageA(c, BM_CLICK, 0, 0);
    } else if (code & DLGC_BUTTON || code & DLGC_RADIOBUTTON) {
        dialog_set_focus(c);
        SendMessageA(c, BM_CLICK, 0, 0);
    } else {
        dialog_set_focus(c);
    }
    return true;
}

static void press_button(HWND dialog, int id)
{
    HWND button = GetDlgItem(dialog, id);
    if (button && !IsWindowEnabled(button)) {
        MessageBeep(0);
        return;
    }
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
}

// Tab and Shift+Tab: the next or previous tab stop; into a radio group, its checked button.
static void tab_to_next_control(HWND dialog)
{
    HWND from = GetFocus();
    if (from && !IsChild(dialog, from))
        from = nullptr;
    bool back = GetKeyState(VK_SHIFT) < 0;
    HWND next = GetNextDlgTabItem(dialog, from, back);
    if (next && (SendMessageA(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)) {
        HWND checked = checked_radio_in_group(dialog, next);
        if (checked)
            next = checked;
    }
    dialog_set_focus(next);
}

// The arrows move within the group; a radio button reached that way is clicked.
static void arrow_within_group(HWND dialog, HWND target, bool back)
{
    HWND next = GetNextDlgGroupItem(dialog, target, back);
    if (next && next != target) {
        UINT next_code = (UINT)SendMessageA(next, WM_GETDLGCODE, 0, 0);
        dialog_set_focus(next);
        if (next_code & DLGC_RADIOBUTTON)
            SendMessageA(next, BM_CLICK, 0, 0);
    }
}

// Enter presses the focused push button, else the default button (IDOK without one).
static void press_default_button(HWND dialog)
{
    int id = IDOK;
    HWND focus = GetFocus();
    UINT focus_code = focus ? (UINT)SendMessageA(focus, WM_GETDLGCODE, 0, 0) : 0;
    if (focus && IsChild(dialog, focus) &&
        (focus_code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
        id = GetDlgCtrlID(focus);
    } else {
        LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
        if (HIWORD(def) == DC_HASDEFID)
            id = LOWORD(def);
    }
    press_button(dialog, id);
}

// The dialog's keys; false for a key the control asked for (or any other), which then goes
// to the control.
static bool dialog_key_down(HWND dialog, const MSG *msg)
{
    HWND target = msg->hwnd;
    UINT code = (UINT)SendMessageA(target, WM_GETDLGCODE, msg->wParam, (LPARAM)msg);
    if (code & DLGC_WANTMESSAGE)
        return false;
    switch (msg->wParam) {
    case VK_TAB:
        if (code & DLGC_WANTTAB)
            return false;
        tab_to_next_control(dialog);
        return true;
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
        if (code & DLGC_WANTARROWS)
            return false;
        arrow_within_group(dialog, target, msg->wParam == VK_LEFT || msg->wParam == VK_UP);
        return true;
    case VK_RETURN:
        press_default_button(dialog);
        return true;
    case VK_ESCAPE:
        press_button(dialog, IDCANCEL);
        return true;
    }
    return false;
}

// The characters of the dialog's keys are swallowed unless the control wants them; a letter
// the control does not take may be a mnemonic.
static bool dialog_char(HWND dialog, const MSG *msg)
{
    UINT code = (UINT)SendMessageA(msg->hwnd, WM_GETDLGCODE, msg->wParam, (LPARAM)msg);
    if (msg->wParam == '\t' || msg->wParam == '\r' || msg->wParam == 27)
        return !(code & (DLGC_WANTMESSAGE | DLGC_WANTTAB));
    return !(code & (DLGC_WANTCHARS | DLGC_WANTMESSAGE)) && msg->wParam > ' ' &&
           handle_mnemonic(dialog, (char)msg->wParam);
}

// Alt with a letter: its mnemonic, or a beep.
static bool dialog_sys_char(HWND dialog, const MSG *msg)
{
    // Alt with a control character (Alt+Backspace, say) is no mnemonic: it is the focused
    // control's key.
    if (msg->wParam < ' ')
        return false;
    if (!handle_mnemonic(dialog, (char)msg->wParam))
        MessageBeep(0);
    return true;
}

BOOL IsDialogMessageA(HWND dialog, LPMSG msg)
{
    if (!msg || !dialog)
        return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))
        return FALSE;
    bool handled = false;
    switch (msg->message) {
    case WM_KEYDOWN:
        handled = dialog_key_down(dialog, msg);
        break;
    case WM_CHAR:
        handled = dialog_char(dialog, msg);
        break;
    case WM_SYSCHAR:
        handled = dialog_sys_char(dialog, msg);
        break;
    }
    if (!handled) {
        TranslateMessage(msg);
        DispatchMessageA(msg);
    }
    return TRUE;
}
