// Dialogs made from templates in dialog units: modal and modeless, their default procedure
// and their keyboard interface.
#pragma once

#include "platform/user/user_types.h"

#define DS_ABSALIGN 0x0001u
#define DS_SYSMODAL 0x0002u
#define DS_3DLOOK 0x0004u
#define DS_FIXEDSYS 0x0008u
#define DS_NOFAILCREATE 0x0010u
#define DS_LOCALEDIT 0x0020u
#define DS_SETFONT 0x0040u
#define DS_MODALFRAME 0x0080u
#define DS_NOIDLEMSG 0x0100u
#define DS_SETFOREGROUND 0x0200u
#define DS_CONTROL 0x0400u
#define DS_CENTER 0x0800u

// One control of a dialog template: position and size in dialog units.
typedef struct {
    LPCSTR class_name; // "BUTTON", "EDIT", "STATIC", "SCROLLBAR" or a registered class
    LPCSTR text;
    int id;
    short x, y, cx, cy;
    DWORD style; // WS_CHILD is implied; WS_VISIBLE is not
    DWORD ex_style;
} DIALOG_ITEM;
// A dialog template resource (RT_DIALOG, data a DIALOG_TEMPLATE).
typedef struct {
    DWORD style;
    DWORD ex_style;
    short x, y, cx, cy;
    LPCSTR class_name; // null: the standard dialog class
    LPCSTR title;
    WORD point_size; // with DS_SETFONT
    LPCSTR font_face;
    const DIALOG_ITEM *items;
    int item_count;
} DIALOG_TEMPLATE;

// Dialog window extra memory, pointer-width slots, as DefDlgProcA keeps them.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16
#define DLGWINDOWEXTRA 30

#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

// The name of the standard dialog class.
#define WC_DIALOG MAKEINTRESOURCEA(0x8002)

PLATFORM_API HWND CreateDialogParamA(HINSTANCE instance, LPCSTR template_name, HWND parent,
                                     DLGPROC proc, LPARAM init_param);
#define CreateDialogA(inst, name, parent, proc) CreateDialogParamA(inst, name, parent, proc, 0)
PLATFORM_API HWND CreateDialogIndirectParamA(HINSTANCE instance, const DIALOG_TEMPLATE *dialog,
                                             HWND parent, DLGPROC proc, LPARAM init_param);
PLATFORM_API INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND owner,
                                     DLGPROC proc, LPARAM init_param);
#define DialogBoxA(inst, name, owner, proc) DialogBoxParamA(inst, name, owner, proc, 0)
PLATFORM_API INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, const DIALOG_TEMPLATE *dialog,
                                             HWND owner, DLGPROC proc, LPARAM init_param);
PLATFORM_API BOOL EndDialog(HWND dialog, INT_PTR result);
PLATFORM_API LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
PLATFORM_API BOOL MapDialogRect(HWND dialog, LPRECT rect);

// The keyboard interface, for a message loop that runs a modeless dialog.
PLATFORM_API BOOL IsDialogMessageA(HWND dialog, LPMSG msg);
PLATFORM_INTERNAL HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
PLATFORM_INTERNAL HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
