// Dialogs: creation from templates in dialog units, DefDlgProcA, and modal runs with their own
// message loop.
#include <algorithm>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/user/button.h"
#include "platform/user/default_window_proc.h"
#include "platform/user/dialog.h"
#include "platform/user/dialog_internal.h"
#include "platform/user/dialog_items.h"
#include "platform/user/edit.h"
#include "platform/user/input.h"
#include "platform/user/message_queue.h"
#include "platform/user/painting.h"
#include "platform/user/user_internal.h"
#include "platform/user/window.h"
#include "platform/user/window_class.h"
#include "platform/user/window_data.h"
#include "platform/user/window_lifetime.h"
#include "platform/user/window_placement.h"

namespace {
// The dialog being created on this thread: CreateWindowExA gives its window the dialog state
// and room for the dialog's extra memory before the first message.
thread_local dialog_state *t_creating_dialog = nullptr;
thread_local DLGPROC t_creating_proc = nullptr;
} // namespace

namespace dialog_parts {
dialog_state *dialog_of(HWND window)
{
    user_window *w = window_from_handle(window);
    return w ? w->dialog : nullptr;
}

LPCSTR standard_class_name(LPCSTR name)
{
    if (!IS_INTRESOURCE(name))
        return name;
    switch ((uintptr_t)name) {
    case 0x80:
        return "BUTTON";
    case 0x81:
        return "EDIT";
    case 0x82:
        return "STATIC";
    case 0x84:
        return "SCROLLBAR";
    }
    return name;
}

bool class_is(HWND window, const char *name)
{
    char cls[32];
    return GetClassNameA(window, cls, sizeof cls) && strcasecmp(cls, name) == 0;
}

DWORD style_of(HWND window)
{
    return (DWORD)GetWindowLongA(window, GWL_STYLE);
}

bool is_push_button(HWND window)
{
    if (!class_is(window, "BUTTON"))
        return false;
    DWORD type = style_of(window) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

// The direct children of a dialog in z-order.
std::vector<HWND> dialog_controls(HWND dialog)
{
    std::vector<HWND> out;
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(dialog);
    if (w)
        for (user_window *c : w->children)
            out.push_back(c->handle);
    return out;
}

bool usable(HWND control)
{
    DWORD s = style_of(control);
    return (s & WS_VISIBLE) && !(s & WS_DISABLED);
}

HWND checked_radio_in_group(HWND dialog, HWND control)
{
    HWND c = control;
    for (int i = 0; i < 64; i++) {
        if (class_is(c, "BUTTON") && SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED &&
            (SendMessageA(c, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON))
            return c;
        c = GetNextDlgGroupItem(dialog, c, FALSE);
        if (!c || c == control)
            break;
    }
    return nullptr;
}

// Moves the focus to a control as the dialog manager does: a one-line edit field gets its whole
// text selected. A multi-line one keeps its caret and selection: selecting a whole document
// would let the first key replace it.
void dialog_set_focus(HWND control)
{
    if (!control)
        return;
    SetFocus(control);
    if (class_is(control, "EDIT") && (style_of(control) & ES_MULTILINE))
        return;
    if (SendMessageA(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessageA(control, EM_SETSEL, 0, -1);
}
} // namespace dialog_parts

namespace {
HFONT make_dialog_font(const DIALOG_TEMPLATE *t, bool *own)
{
    *own = false;
    if ((t->style & DS_SETFONT) && t->font_face && t->point_size) {
        int height = -(int)((t->point_size * 96 + 36) / 72);
        HFONT f = CreateFontA(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0,
                              t->font_face);
        if (f) {
            *own = true;
            return f;
        }
    }
    return (HFONT)GetStockObject(SYSTEM_FONT);
}

// Dialog units to pixels, rounded to the nearest pixel (a half away from zero) rather than cut:
// a label measured to fit in whole units must not lose its last pixel.
int dialog_pixels(int units, int base, int per)
{
    long product = (long)units * base;
    return (int)(product >= 0 ? (product + per / 2) / per : -((-product + per / 2) / per));
}

} // namespace

using namespace dialog_parts;

void base_units_of(HFONT font, int *bx, int *by)
{
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE size = {0, 0};
    GetTextExtentPoint32A(dc, letters, 52, &size);
    TEXTMETRICA tm;
    memset(&tm, 0, sizeof tm);
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    *bx = size.cx > 0 ? (int)((size.cx / 26 + 1) / 2) : 6;
    *by = tm.tmHeight > 0 ? (int)tm.tmHeight : 13;
}

namespace {

void update_default_button_look(HWND dialog, HWND focus)
{
    dialog_state *d;
    int default_id;
    {
        user_guard guard(g_user_lock);
        d = dialog_of(dialog);
        if (!d)
            return;
        default_id = d->default_id;
    }
    bool focus_is_push = focus && GetParent(focus) == dialog && is_push_button(focus);
    for (HWND c : dialog_controls(dialog)) {
        if (!is_push_button(c))
            continue;
        bool want_default = focus_is_push ? c == focus : GetDlgCtrlID(c) == default_id;
        DWORD type = style_of(c) & BS_TYPEMASK;
        if (want_default && type != BS_DEFPUSHBUTTON)
            SendMessageA(c, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        else if (!want_default && type == BS_DEFPUSHBUTTON)
            SendMessageA(c, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    }
}

HWND first_tab_stop(HWND dialog)
{
    return GetNextDlgTabItem(dialog, nullptr, FALSE);
}
} // namespace

bool is_dialog_window(HWND window)
{
    user_guard guard(g_user_lock);
    return dialog_of(window) != nullptr;
}

// Called from CreateWindowExA for the window being made.
void attach_creating_dialog(user_window *w)
{
    if (!t_creating_dialog)
        return;
    w->dialog = t_creating_dialog;
    t_creating_dialog = nullptr;
    if (w->extra.size() < DLGWINDOWEXTRA)
        w->extra.resize(DLGWINDOWEXTRA, 0);
    DLGPROC proc = t_creating_proc;
    memcpy(&w->extra[DWLP_DLGPROC], &proc, sizeof proc);
}

void dialog_focus_changed(HWND focus)
{
    HWND parent = GetParent(focus);
    if (parent && is_dialog_window(parent) && (style_of(focus) & WS_CHILD))
        update_default_button_look(parent, focus);
}

HFONT default_gui_font()
{
    return (HFONT)GetStockObject(SYSTEM_FONT);
}

// ---- creation
// ------------------------------------------------------------------------------------ The dialog's
// font, its base units, and the default button the template names.
static dialog_state *new_dialog_state(const DIALOG_TEMPLATE *t, bool modal)
{
    dialog_state *d = new dialog_state();
    d->modal = modal;
    d->font = make_dialog_font(t, &d->own_font);
    base_units_of(d->font, &d->base_x, &d->base_y);
    for (int i = 0; i < t->item_count; i++)
        if ((t->items[i].style & BS_TYPEMASK) == BS_DEFPUSHBUTTON &&
            strcasecmp(standard_class_name(t->items[i].class_name), "BUTTON") == 0) {
            d->default_id = t->items[i].id;
            break;
        }
    return d;
}

static void dialog_window_styles(const DIALOG_TEMPLATE *t, DWORD *style, DWORD *ex)
{
    *style = t->style;
    *ex = t->ex_style;
    if (*style & DS_MODALFRAME)
        *ex |= WS_EX_DLGMODALFRAME;
    if (*style & DS_CONTROL) {
        *style &= ~(WS_CAPTION | WS_SYSMENU);
        *ex |= WS_EX_CONTROLPARENT;
    }
}

// A top-level dialog's position: relative to its parent unless DS_ABSALIGN, centred with
// DS_CENTER, and kept on the screen, as a dialog centred over a small owner near an edge would
// otherwise hang off it with its caption.
static void place_top_level_dialog(DWORD style, HWND parent, int width, int height, int *x, int *y)
{
    if (parent && !(style & DS_ABSALIGN)) {
        POINT o = {0, 0};
        ClientToScreen(parent, &o);
        *x += o.x;
        *y += o.y;
    }
    if (style & DS_CENTER) {
        RECT ref;
        if (parent)
            GetWindowRect(parent, &ref);
        else
            GetWindowRect(GetDesktopWindow(), &ref);
        *x = ref.left + (ref.right - ref.left - width) / 2;
        *y = ref.top + (ref.bottom - ref.top - height) / 2;
    }
    RECT screen;
    GetWindowRect(GetDesktopWindow(), &screen);
    if (*x + width > screen.right)
        *x = screen.right - width;
    if (*y + height > screen.bottom)
        *y = screen.bottom - height;
    if (*x < screen.left)
        *x = screen.left;
    if (*y < screen.top)
        *y = screen.top;
}

// The controls of the template, in its order (the tab order). False when one could not be made
// without DS_NOFAILCREATE: the dialog is then gone.
static bool create_dialog_items(HWND dialog, const DIALOG_TEMPLATE *t, HINSTANCE instance,
                                HFONT font)
{
    int bx, by;
    {
        user_guard guard(g_user_lock);
        dialog_state *dd = dialog_of(dialog);
        bx = dd ? dd->base_x : 6;
        by = dd ? dd->base_y : 13;
    }
    for (int i = 0; i < t->item_count; i++) {
        const DIALOG_ITEM &item = t->items[i];
        LPCSTR item_class = standard_class_name(item.class_name);
        DWORD item_style = item.style | WS_CHILD;
        DWORD item_ex = item.ex_style | WS_EX_NOPARENTNOTIFY;
        // Bordered edit fields get the sunken 3-D edge of the classic look.
        if (strcasecmp(item_class, "EDIT") == 0 && (item_style & WS_BORDER)) {
            item_style &= ~WS_BORDER;
            item_ex |= WS_EX_CLIENTEDGE;
        }
        int ix = dialog_pixels(item.x, bx, 4), iy = dialog_pixels(item.y, by, 8);
        int iw = dialog_pixels(item.cx, bx, 4), ih = dialog_pixels(item.cy, by, 8);
        HWND control =
            CreateWindowExA(item_ex, item_class, item.text ? item.text : "", item_style, ix, iy, iw,
                            ih, dialog, (HMENU)(intptr_t)item.id, instance, nullptr);
        if (!control) {
            if (!(t->style & DS_NOFAILCREATE)) {
                DestroyWindow(dialog);
                return false;
            }
            continue;
        }
        SendMessageA(control, WM_SETFONT, (WPARAM)font, FALSE);
    }
    return true;
}

// WM_INITDIALOG, and the focus rule: when the procedure answers non-zero, the first tab stop
// gets the focus. False when the dialog went away meanwhile.
static bool initialize_dialog(HWND dialog, DWORD style, bool modal, LPARAM init)
{
    if (!IsWindow(dialog))
        return false;
    HWND first = first_tab_stop(dialog);
    LRESULT set_focus = SendMessageA(dialog, WM_INITDIALOG, (WPARAM)first, init);
    if (!IsWindow(dialog))
        return false;
    if (set_focus) {
        // The first tab stop of the dialog gets the focus (it may have changed meanwhile).
        first = first_tab_stop(dialog);
        if (first && !(style & WS_CHILD)) {
            user_guard guard(g_user_lock);
            if (dialog_state *dd = dialog_of(dialog))
                dd->saved_focus = first;
        }
        if (first && (style & WS_VISIBLE || modal || (style & WS_CHILD)))
            dialog_set_focus(first);
    }
    update_default_button_look(dialog, GetFocus());
    return true;
}

static HWND create_dialog(HINSTANCE instance, const DIALOG_TEMPLATE *t, HWND parent, DLGPROC proc,
                          LPARAM init, bool modal)
{
    if (!t)
        return nullptr;
    dialog_state *d = new_dialog_state(t, modal);
    DWORD style, ex;
    dialog_window_styles(t, &style, &ex);
    RECT r = {0, 0, dialog_pixels(t->cx, d->base_x, 4), dialog_pixels(t->cy, d->base_y, 8)};
    AdjustWindowRectEx(&r, style, FALSE, ex);
    int x = dialog_pixels(t->x, d->base_x, 4), y = dialog_pixels(t->y, d->base_y, 8);
    int width = r.right - r.left, height = r.bottom - r.top;
    if (!(style & WS_CHILD))
        place_top_level_dialog(style, parent, width, height, &x, &y);
    LPCSTR cls = t->class_name ? t->class_name : WC_DIALOG;
    t_creating_dialog = d;
    t_creating_proc = proc;
    HWND dialog = CreateWindowExA(ex, cls, t->title ? t->title : "", style & ~WS_VISIBLE, x, y,
                                  width, height, parent, nullptr, instance, (LPVOID)init);
    if (t_creating_dialog) { // the window was never made
        t_creating_dialog = nullptr;
        if (d->own_font)
            DeleteObject(d->font);
        delete d;
        return nullptr;
    }
    if (!dialog)
        return nullptr;
    SendMessageA(dialog, WM_SETFONT, (WPARAM)d->font, FALSE);
    if (!create_dialog_items(dialog, t, instance, d->font) ||
        !initialize_dialog(dialog, style, modal, init))
        return nullptr;
    if (t->style & WS_VISIBLE)
        ShowWindow(dialog, SW_SHOW);
    return dialog;
}

static const DIALOG_TEMPLATE *find_template(HINSTANCE instance, LPCSTR name)
{
    HRSRC res = FindResourceA(instance, name, RT_DIALOG);
    if (!res) {
        SetLastError(ERROR_RESOURCE_NOT_FOUND);
        return nullptr;
    }
    return (const DIALOG_TEMPLATE *)LockResource(LoadResource(instance, res));
}

HWND CreateDialogIndirectParamA(HINSTANCE instance, const DIALOG_TEMPLATE *t, HWND parent,
                                DLGPROC proc, LPARAM init)
{
    return create_dialog(instance, t, parent, proc, init, false);
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM init)
{
    return create_dialog(instance, find_template(instance, name), parent, proc, init, false);
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, const DIALOG_TEMPLATE *t, HWND owner,
                                DLGPROC proc, LPARAM init)
{
    HWND owner_top = nullptr;
    if (owner) {
        user_guard guard(g_user_lock);
        user_window *o = window_from_handle(owner);
        if (o)
            owner_top = top_level_of(o)->handle;
    }
    HWND active_before = GetActiveWindow();
    HWND dialog = create_dialog(instance, t, owner_top, proc, init, true);
    if (!dialog)
        return -1;
    bool reenable = owner_top && IsWindowEnabled(owner_top);
    {
        if (reenable)
            EnableWindow(owner_top, FALSE);
        user_guard guard(g_user_lock);
        if (dialog_state *d = dialog_of(dialog)) {
            if (reenable)
                d->disabled_owner = owner_top;
            d->active_before = active_before;
        }
    }
    INT_PTR result = 0;
    bool ended;
    {
        user_guard guard(g_user_lock);
        dialog_state *d = dialog_of(dialog);
        ended = !d || d->ended;
    }
    if (!ended && !IsWindowVisible(dialog))
        ShowWindow(dialog, SW_SHOW);
    MSG msg;
    for (;;) {
        {
            user_guard guard(g_user_lock);
            dialog_state *d = dialog_of(dialog);
            if (!d)
                break;
            if (d->ended) {
                result = d->result;
                break;
            }
        }
        if (!GetMessageA(&msg, nullptr, 0, 0)) {
            PostQuitMessage((int)msg.wParam);
            break;
        }
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    HWND still_disabled = nullptr;
    {
        user_guard guard(g_user_lock);
        if (dialog_state *d = dialog_of(dialog)) {
            still_disabled = d->disabled_owner;
            d->disabled_owner = nullptr;
        }
    }
    if (still_disabled || (reenable && !IsWindow(dialog)))
        EnableWindow(owner_top, TRUE);
    if (owner_top && GetActiveWindow() == dialog)
        SetActiveWindow(owner_top);
    DestroyWindow(dialog);
    return result;
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM init)
{
    const DIALOG_TEMPLATE *t = find_template(instance, name);
    if (!t)
        return -1;
    return DialogBoxIndirectParamA(instance, t, owner, proc, init);
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    HWND owner, active_before;
    bool modal;
    {
        user_guard guard(g_user_lock);
        dialog_state *d = dialog_of(dialog);
        if (!d)
            return FALSE;
        d->ended = true;
        d->result = result;
        owner = d->disabled_owner;
        d->disabled_owner = nullptr;
        active_before = d->active_before;
        modal = d->modal;
    }
    // The modal loop may be about to wait: a message makes it look at the end flag.
    PostMessageA(dialog, WM_NULL, 0, 0);
    // The owner is enabled again before the dialog goes, so activation can return to it.
    if (owner)
        EnableWindow(owner, TRUE);
    // Activation goes back to the window that was active when the run started (an outer dialog
    // of the same owner, say), if it can still take it; otherwise hiding passes it to the owner.
    if (modal && GetActiveWindow() == dialog && active_before && active_before != dialog &&
        IsWindow(active_before) && IsWindowVisible(active_before) && IsWindowEnabled(active_before))
        SetActiveWindow(active_before);
    ShowWindow(dialog, SW_HIDE);
    return TRUE;
}

// ---- default dialog processing
// ---------------------------------------------------------------------
static DLGPROC dialog_proc_of(HWND dialog)
{
    return (DLGPROC)GetWindowLongPtrA(dialog, DWLP_DLGPROC);
}

static void restore_focus(HWND dialog)
{
    HWND saved;
    {
        user_guard guard(g_user_lock);
        dialog_state *d = dialog_of(dialog);
        saved = d ? d->saved_focus : nullptr;
    }
    if (!saved || !IsWindow(saved) || !IsChild(dialog, saved) || !usable(saved))
        saved = first_tab_stop(dialog);
    if (saved)
        SetFocus(saved);
}

// Calls the dialog's procedure first. True when it answered: *result is then the answer,
// which for most messages it leaves in DWLP_MSGRESULT (or 0 when the dialog is gone).
static bool answered_by_dialog_proc(HWND dialog, DLGPROC proc, UINT message, WPARAM wparam,
                                    LPARAM lparam, LRESULT *result)
{
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
    INT_PTR r = proc(dialog, message, wparam, lparam);
    if (r) {
        switch (message) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_INITDIALOG:
            *result = r;
            return true;
        }
        *result = IsWindow(dialog) ? GetWindowLongPtrA(dialog, DWLP_MSGRESULT) : 0;
        return true;
    }
    if (!IsWindow(dialog)) {
        *result = 0;
        return true;
    }
    return false;
}

static void on_dialog_erase_background(HWND dialog, HDC dc)
{
    HBRUSH brush = (HBRUSH)SendMessageA(dialog, WM_CTLCOLORDLG, (WPARAM)dc, (LPARAM)dialog);
    if (!brush)
        brush = GetSysColorBrush(COLOR_BTNFACE);
    RECT r;
    GetClientRect(dialog, &r);
    FillRect(dc, &r, brush);
}

// Leaving the dialog keeps the control that had the focus, for its coming back.
static void on_dialog_activate(HWND dialog, WORD state)
{
    if (state != WA_INACTIVE) {
        restore_focus(dialog);
        return;
    }
    HWND focus = GetFocus();
    if (focus && IsChild(dialog, focus)) {
        user_guard guard(g_user_lock);
        if (dialog_state *d = dialog_of(dialog))
            d->saved_focus = focus;
    }
}

static void on_next_dialog_control(HWND dialog, WPARAM wparam, LPARAM lparam)
{
    HWND target;
    if (LOWORD(lparam))
        target = (HWND)wparam;
    else
        target = GetNextDlgTabItem(dialog, GetFocus(), wparam != 0);
    dialog_set_focus(target);
}

static LRESULT on_set_default_id(HWND dialog, int id)
{
    {
        user_guard guard(g_user_lock);
        dialog_state *d = dialog_of(dialog);
        if (!d)
            return FALSE;
        d->default_id = id;
    }
    update_default_button_look(dialog, GetFocus());
    return TRUE;
}

// The messages answered from the dialog's record alone, under the lock: its font, its default
// button, and the end of a font it made.
static LRESULT dialog_state_message(HWND dialog, UINT message, WPARAM wparam)
{
    user_guard guard(g_user_lock);
    dialog_state *d = dialog_of(dialog);
    switch (message) {
    case WM_SETFONT:
        if (d)
            d->font = (HFONT)wparam;
        return 0;
    case WM_GETFONT:
        return d ? (LRESULT)d->font : 0;
    case DM_GETDEFID:
        return d && d->default_id ? MAKELRESULT(d->default_id, DC_HASDEFID) : 0;
    case WM_NCDESTROY:
        if (d && d->own_font) {
            DeleteObject(d->font);
            d->own_font = false;
        }
        return 0;
    }
    return 0;
}

LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (!is_dialog_window(dialog))
        return DefWindowProcA(dialog, message, wparam, lparam);
    DLGPROC proc = dialog_proc_of(dialog);
    LRESULT answer;
    if (proc && answered_by_dialog_proc(dialog, proc, message, wparam, lparam, &answer))
        return answer;
    switch (message) {
    case WM_INITDIALOG:
        return proc ? 0 : 1;
    case WM_ERASEBKGND:
        on_dialog_erase_background(dialog, (HDC)wparam);
        return 1;
    case WM_SETFONT:
    case WM_GETFONT:
    case DM_GETDEFID:
        return dialog_state_message(dialog, message, wparam);
    case WM_CLOSE:
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     (LPARAM)GetDlgItem(dialog, IDCANCEL));
        return 0;
    case WM_ACTIVATE:
        on_dialog_activate(dialog, LOWORD(wparam));
        return 0;
    case WM_SETFOCUS:
        restore_focus(dialog);
        return 0;
    case WM_KILLFOCUS:
        return 0;
    case WM_NEXTDLGCTL:
        on_next_dialog_control(dialog, wparam, lparam);
        return 0;
    case DM_SETDEFID:
        return on_set_default_id(dialog, (int)wparam);
    case WM_GETDLGCODE:
        return 0;
    case WM_COMMAND:
        return 0;
    case WM_NCDESTROY:
        dialog_state_message(dialog, message, wparam);
        break;
    }
    return DefWindowProcA(dialog, message, wparam, lparam);
}

BOOL MapDialogRect(HWND dialog, LPRECT rect)
{
    user_guard guard(g_user_lock);
    dialog_state *d = dialog_of(dialog);
    if (!d || !rect)
        return FALSE;
    rect->left = dialog_pixels(rect->left, d->base_x, 4);
    rect->right = dialog_pixels(rect->right, d->base_x, 4);
    rect->top = dialog_pixels(rect->top, d->base_y, 8);
    rect->bottom = dialog_pixels(rect->bottom, d->base_y, 8);
    return TRUE;
}
