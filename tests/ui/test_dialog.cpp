/*
 * Provides the "Controls" dialog: its template, the procedure behind it and the global log both
 * serve. On WM_INITDIALOG the procedure sets up the scroll bar and the radio pair; later it
 * records commands and scroll messages in g_dialog_log before acting on them, so a test can
 * compare the log with the input it sent. The log outlives the dialog, so a test that needs an
 * empty one has to call clear() first.
 */
#include "test_dialog.h"

test_dialog_log g_dialog_log;

namespace {
const DWORD V = WS_VISIBLE;
// WS_GROUP on Allow opens the radio group and WS_GROUP on the "Level:" label ends it, which is
// what pairs Allow with Refuse. Of the two, only Allow has WS_TABSTOP.
const DIALOG_ITEM k_items[] = {
    {"BUTTON", " Entry ", -1, 4, 4, 160, 84, BS_GROUPBOX | V, 0},
    {"STATIC", "&Name:", -1, 8, 18, 32, 8, SS_RIGHT | V, 0},
    {"EDIT", "", ID_NAME, 44, 16, 112, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | V, 0},
    {"STATIC", "N&otes:", -1, 8, 32, 32, 8, SS_RIGHT | V, 0},
    {"EDIT", "", ID_NOTES, 44, 30, 112, 52,
     ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_HSCROLL |
         WS_BORDER | WS_TABSTOP | V,
     0},
    {"BUTTON", "&Enable logging", ID_LOGGING, 10, 94, 80, 10, BS_AUTOCHECKBOX | WS_TABSTOP | V, 0},
    {"BUTTON", "&Allow", ID_ALLOW, 10, 108, 60, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | V,
     0},
    {"BUTTON", "&Refuse", ID_REFUSE, 10, 120, 60, 10, BS_AUTORADIOBUTTON | V, 0},
    {"STATIC", "Level:", -1, 96, 94, 60, 8, SS_LEFT | WS_GROUP | V, 0},
    {"SCROLLBAR", "", ID_LEVEL, 170, 8, 10, 80, SBS_VERT | V, 0},
    {"STATIC", "", ID_WHITE, 96, 106, 60, 20, SS_WHITERECT | WS_BORDER | V, 0},
    {"STATIC", "Right aligned", -1, 96, 130, 60, 8, SS_RIGHT | V, 0},
    {"BUTTON", "OK", IDOK, 200, 6, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP | V, 0},
    {"BUTTON", "Cancel", IDCANCEL, 200, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP | V, 0},
    {"BUTTON", "A&pply", ID_APPLY, 200, 42, 50, 14, BS_PUSHBUTTON | WS_TABSTOP | V, 0},
};
} // namespace

const DIALOG_TEMPLATE k_test_dialog = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME |
                                           DS_SETFONT | V,
                                       0,
                                       20,
                                       20,
                                       258,
                                       144,
                                       nullptr,
                                       "Controls",
                                       8,
                                       "MS Sans Serif",
                                       k_items,
                                       (int)(sizeof k_items / sizeof k_items[0])};

INT_PTR CALLBACK test_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        // Range 0 to 10 with a page of 3: by the Win32 rule the last position is 10 - 3 + 1 = 8.
        // The page steps under WM_VSCROLL use the same 3.
        SCROLLINFO info = {sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 10, 3, 0, 0};
        SetScrollInfo(GetDlgItem(dialog, ID_LEVEL), SB_CTL, &info, TRUE);
        CheckRadioButton(dialog, ID_ALLOW, ID_REFUSE, ID_ALLOW);
        return TRUE;
    }
    case WM_COMMAND: {
        int id = LOWORD(wparam), code = HIWORD(wparam);
        g_dialog_log.commands.push_back({id, code});
        // The id is used as an index into changes, which has 200 entries.
        if (code == EN_CHANGE && id >= 0 && id < 200)
            g_dialog_log.changes[id]++;
        if ((id == IDOK || id == IDCANCEL) && code == BN_CLICKED) {
            g_dialog_log.ended = id;
            EndDialog(dialog, id);
        }
        return TRUE;
    }
    case WM_VSCROLL: {
        HWND bar = (HWND)lparam;
        int code = LOWORD(wparam);
        g_dialog_log.scroll_codes.push_back(code);
        int pos = GetScrollPos(bar, SB_CTL);
        switch (code) {
        case SB_LINEUP:
            pos--;
            break;
        case SB_LINEDOWN:
            pos++;
            break;
        case SB_PAGEUP:
            pos -= 3;
            break;
        case SB_PAGEDOWN:
            pos += 3;
            break;
        case SB_THUMBPOSITION:
            // The position comes as 16 bits; the cast to short keeps a negative one negative.
            pos = (short)HIWORD(wparam);
            break;
        default:
            return TRUE;
        }
        // pos can be outside the range here, as -1 after SB_LINEUP at 0; limiting it is left to
        // SetScrollPos.
        SetScrollPos(bar, SB_CTL, pos, TRUE);
        return TRUE;
    }
    case WM_HSCROLL:
        g_dialog_log.hscroll_codes.push_back(LOWORD(wparam));
        return TRUE;
    }
    return FALSE;
}
