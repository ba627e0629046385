// Message boxes: a dialog built from a template made on the fly, answered by a person, by the
// hook that tests and the host install, or by its default answer where nobody can see it.
#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <vector>

#include "platform/user/button.h"
#include "platform/user/dialog.h"
#include "platform/user/dialog_items.h"
#include "platform/user/message_box.h"
#include "platform/user/painting.h"
#include "platform/user/static_control.h"
#include "platform/user/text_drawing.h"
#include "platform/user/user_internal.h"
#include "platform/user/window_data.h"

namespace {
platform_message_box_hook g_box_hook = nullptr;
void *g_box_context = nullptr;

// The icon's square, in pixels, and where it sits (dialog units from the top-left corner).
const int ICON_SIZE = 32;
const int ICON_LEFT = 10, ICON_TOP = 8;

// A filled circle in the icon's square.
void disc(HDC dc, COLORREF fill, COLORREF edge, int x, int y)
{
    HPEN pen = CreatePen(PS_SOLID, 1, edge);
    HBRUSH brush = CreateSolidBrush(fill);
    HGDIOBJ old_pen = SelectObject(dc, pen), old_brush = SelectObject(dc, brush);
    Ellipse(dc, x + 1, y + 1, x + ICON_SIZE - 1, y + ICON_SIZE - 1);
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(pen);
    DeleteObject(brush);
}

// A bold stroke of the given width from (x0, y0) to (x1, y1).
void stroke(HDC dc, COLORREF colour, int width, int x0, int y0, int x1, int y1)
{
    HPEN pen = CreatePen(PS_SOLID, width, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
    SelectObject(dc, old);
    DeleteObject(pen);
}

// The icon the caller asked for (MB_ICONHAND, MB_ICONQUESTION, MB_ICONEXCLAMATION or
// MB_ICONASTERISK) in the 32-pixel square at x, y.
void draw_box_icon(HDC dc, UINT icon, int x, int y)
{
    const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0);
    switch (icon) {
    case MB_ICONHAND:
        disc(dc, RGB(255, 0, 0), RGB(128, 0, 0), x, y);
        stroke(dc, white, 4, x + 10, y + 10, x + 22, y + 22);
        stroke(dc, white, 4, x + 22, y + 10, x + 10, y + 22);
        break;
    case MB_ICONEXCLAMATION: {
        // A yellow triangle, drawn a line at a time, with a black edge and a black "!".
        HPEN yellow = CreatePen(PS_SOLID, 1, RGB(255, 255, 0));
        HGDIOBJ old = SelectObject(dc, yellow);
        for (int row = 2; row < ICON_SIZE - 2; row++) {
            int half = (row - 2) / 2;
            MoveToEx(dc, x + 16 - half, y + row, nullptr);
            LineTo(dc, x + 17 + half, y + row);
        }
        SelectObject(dc, old);
        DeleteObject(yellow);
        POINT edge[] = {{x + 16, y + 1},
                        {x + 2, y + ICON_SIZE - 2},
                        {x + 30, y + ICON_SIZE - 2},
                        {x + 16, y + 1}};
        Polyline(dc, edge, 4);
        stroke(dc, black, 3, x + 16, y + 10, x + 16, y + 22);
        stroke(dc, black, 3, x + 16, y + 25, x + 16, y + 27);
        break;
    }
    case MB_ICONASTERISK:
    case MB_ICONQUESTION:
        disc(dc, RGB(0, 0, 255), RGB(0, 0, 128), x, y);
        if (icon == MB_ICONASTERISK) {
            stroke(dc, white, 4, x + 16, y + 7, x + 16, y + 9);
            stroke(dc, white, 4, x + 16, y + 13, x + 16, y + 25);
        } else {
            stroke(dc, white, 3, x + 11, y + 11, x + 13, y + 8);
            stroke(dc, white, 3, x + 13, y + 8, x + 19, y + 8);
            stroke(dc, white, 3, x + 19, y + 8, x + 21, y + 11);
            stroke(dc, white, 3, x + 21, y + 11, x + 16, y + 17);
            stroke(dc, white, 3, x + 16, y + 17, x + 16, y + 20);
            stroke(dc, white, 3, x + 16, y + 24, x + 16, y + 26);
        }
        break;
    }
}

UINT icon_of(UINT type)
{
    UINT icon = type & 0xF0;
    return icon == MB_ICONHAND || icon == MB_ICONQUESTION || icon == MB_ICONEXCLAMATION ||
                   icon == MB_ICONASTERISK
               ? icon
               : 0;
}

INT_PTR CALLBACK message_box_dialog(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, (LONG_PTR)lparam);
        return TRUE;
    }
    if (message == WM_PAINT) {
        UINT icon = (UINT)GetWindowLongPtrA(dialog, DWLP_USER);
        if (!icon)
            return FALSE;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(dialog, &ps);
        RECT at = {ICON_LEFT, ICON_TOP, 0, 0};
        MapDialogRect(dialog, &at);
        draw_box_icon(dc, icon, at.left, at.top);
        EndPaint(dialog, &ps);
        return TRUE;
    }
    if (message == WM_COMMAND && HIWORD(wparam) == BN_CLICKED) {
        int id = LOWORD(wparam);
        if (id == IDCANCEL && !GetDlgItem(dialog, IDCANCEL)) {
            if (GetDlgItem(dialog, IDOK) && !GetDlgItem(dialog, IDNO))
                id = IDOK;
            else
                return TRUE; // Yes/No boxes cannot be cancelled
        }
        EndDialog(dialog, id);
        return TRUE;
    }
    return FALSE;
}

int default_answer(UINT type)
{
    switch (type & 0xF) {
    case MB_OKCANCEL:
        return (type & MB_DEFBUTTON2) ? IDCANCEL : IDOK;
    case MB_YESNO:
    case MB_YESNOCANCEL:
        return (type & MB_DEFBUTTON2) ? IDNO : IDYES;
    case MB_RETRYCANCEL:
        return (type & MB_DEFBUTTON2) ? IDCANCEL : IDRETRY;
    case MB_ABORTRETRYIGNORE:
        return (type & MB_DEFBUTTON2) ? IDRETRY : IDABORT;
    }
    return IDOK;
}
} // namespace

void platform_set_message_box_hook(platform_message_box_hook hook, void *context)
{
    user_guard guard(g_user_lock);
    g_box_hook = hook;
    g_box_context = context;
}

namespace {
struct box_button {
    int id;
    const char *text;
};

std::vector<box_button> buttons_for(UINT type)
{
    switch (type & 0xF) {
    case MB_OKCANCEL:
        return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE:
        return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL:
        return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO:
        return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL:
        return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default:
        return {{IDOK, "OK"}};
    }
}

// The size of the text in dialog units of the message font, wrapped at 320 pixels, and the
// font's base units.
void measure_text(LPCSTR text, int *cx, int *cy, int *base_x, int *base_y)
{
    HFONT font =
        CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
    int bx, by;
    base_units_of(font, &bx, &by);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    RECT measure = {0, 0, 320, 0};
    DrawTextA(dc, text, -1, &measure, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    *cx = (int)((measure.right + 2) * 4 / bx + 1);
    *cy = (int)((measure.bottom + 1) * 8 / by + 1);
    *base_x = bx;
    *base_y = by;
}

// The box's controls: the icon's room and the text beside it, and the buttons in a centred row
// below them. Returns the dialog's size in dialog units.
std::vector<DIALOG_ITEM> box_items(LPCSTR text, const std::vector<box_button> &buttons, int def,
                                   UINT icon, int *cx, int *cy)
{
    int text_cx, text_cy, bx, by;
    measure_text(text, &text_cx, &text_cy, &bx, &by);
    int text_x = 10;
    if (icon) {
        int icon_cx = (ICON_SIZE * 4 + bx - 1) / bx, icon_cy = (ICON_SIZE * 8 + by - 1) / by;
        text_x = ICON_LEFT + icon_cx + 8;
        // The text's first line sits level with the icon's upper half; a short text is as tall
        // as the icon.
        text_cy = std::max(text_cy, icon_cy + ICON_TOP - 10);
    }
    int n = (int)buttons.size();
    int buttons_cx = n * 50 + (n - 1) * 6;
    *cx = std::max(text_x + text_cx + 10, buttons_cx + 20);
    *cy = text_cy + 14 + 14 + 12;
    std::vector<DIALOG_ITEM> items;
    items.push_back({"STATIC", text, -1, (short)text_x, 10, (short)text_cx, (short)text_cy,
                     SS_LEFT | SS_NOPREFIX | WS_VISIBLE | WS_GROUP, 0});
    int x = (*cx - buttons_cx) / 2;
    for (int i = 0; i < n; i++) {
        DWORD s = WS_VISIBLE | WS_TABSTOP |
                  (buttons[(size_t)i].id == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        if (i == 0)
            s |= WS_GROUP;
        items.push_back({"BUTTON", buttons[(size_t)i].text, buttons[(size_t)i].id,
                         (short)(x + i * 56), (short)(text_cy + 18), 50, 14, s, 0});
    }
    return items;
}
} // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    if (!text)
        text = "";
    if (!caption)
        caption = "Error";
    platform_message_box_hook hook;
    void *context;
    {
        user_guard guard(g_user_lock);
        hook = g_box_hook;
        context = g_box_context;
    }
    if (hook) {
        int answer = hook(owner, text, caption, type, context);
        if (answer)
            return answer;
    }
    const USER_DISPLAY_OPS *d = user_get_display();
    if (!d->interactive) {
        // Nobody could answer: say it where people look and take the default button.
        char line[1024];
        snprintf(line, sizeof line, "%s: %s\n", caption, text);
        OutputDebugStringA(line);
        fputs(line, stderr);
        return default_answer(type);
    }
    int cx, cy;
    UINT icon = icon_of(type);
    std::vector<DIALOG_ITEM> items =
        box_items(text, buttons_for(type), default_answer(type), icon, &cx, &cy);
    // The default button comes first among the tab stops, so it starts with the focus.
    DIALOG_TEMPLATE t = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT |
                             DS_CENTER | WS_VISIBLE,
                         0,
                         0,
                         0,
                         (short)cx,
                         (short)cy,
                         nullptr,
                         caption,
                         8,
                         "MS Sans Serif",
                         items.data(),
                         (int)items.size()};
    if (type & MB_ICONHAND || type & MB_ICONEXCLAMATION)
        MessageBeep(type & 0xF0);
    INT_PTR r = DialogBoxIndirectParamA(nullptr, &t, owner, message_box_dialog, (LPARAM)icon);
    return r > 0 ? (int)r : default_answer(type);
}
