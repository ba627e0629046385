// Message boxes: a dialog built from a template made on the fly, answered by a person, by the
// hook that tests and the host install, or by its default answer where nobody can see it.
#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <vector>

#include "platform/user/message_box.h"
#include "platform/user/button.h"
#include "platform/user/dialog.h"
#include "platform/user/dialog_items.h"
#include "platform/user/painting.h"
#include "platform/user/static_control.h"
#include "platform/user/text_drawing.h"
#include "platform/user/user_internal.h"

namespace {
platform_message_box_hook g_box_hook = nullptr;
void *g_box_context = nullptr;

INT_PTR CALLBACK message_box_dialog(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    if (message == WM_INITDIALOG)
        return TRUE;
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
    case MB_OKCANCEL: return (type & MB_DEFBUTTON2) ? IDCANCEL : IDOK;
    case MB_YESNO:
    case MB_YESNOCANCEL: return (type & MB_DEFBUTTON2) ? IDNO : IDYES;
    case MB_RETRYCANCEL: return (type & MB_DEFBUTTON2) ? IDCANCEL : IDRETRY;
    case MB_ABORTRETRYIGNORE: return (type & MB_DEFBUTTON2) ? IDRETRY : IDABORT;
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
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};
    }
}

// The size of the text in dialog units of the message font, wrapped at 320 pixels.
void measure_text(LPCSTR text, int *cx, int *cy)
{
    HFONT font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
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
}

// The box's controls: the text, and the buttons in a centred row below it. Returns the
// dialog's size in dialog units.
std::vector<DIALOG_ITEM> box_items(LPCSTR text, const std::vector<box_button> &buttons, int def,
                                   int *cx, int *cy)
{
    int text_cx, text_cy;
    measure_text(text, &text_cx, &text_cy);
    int n = (int)buttons.size();
    int buttons_cx = n * 50 + (n - 1) * 6;
    *cx = std::max(text_cx + 20, buttons_cx + 20);
    *cy = text_cy + 14 + 14 + 12;
    std::vector<DIALOG_ITEM> items;
    items.push_back({"STATIC", text, -1, 10, 10, (short)text_cx, (short)text_cy, SS_LEFT | SS_NOPREFIX | WS_VISIBLE | WS_GROUP, 0});
    int x = (*cx - buttons_cx) / 2;
    for (int i = 0; i < n; i++) {
        DWORD s = WS_VISIBLE | WS_TABSTOP | (buttons[(size_t)i].id == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        if (i == 0)
            s |= WS_GROUP;
        items.push_back({"BUTTON", buttons[(size_t)i].text, buttons[(size_t)i].id, (short)(x + i * 56),
                         (short)(text_cy + 18), 50, 14, s, 0});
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
    std::vector<DIALOG_ITEM> items = box_items(text, buttons_for(type), default_answer(type), &cx, &cy);
    // The default button comes first among the tab stops, so it starts with the focus.
    DIALOG_TEMPLATE t = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_VISIBLE,
                         0, 0, 0, (short)cx, (short)cy, nullptr, caption, 8, "MS Sans Serif",
                         items.data(), (int)items.size()};
    if (type & MB_ICONHAND || type & MB_ICONEXCLAMATION)
        MessageBeep(type & 0xF0);
    INT_PTR r = DialogBoxIndirectParamA(nullptr, &t, owner, message_box_dialog, 0);
    return r > 0 ? (int)r : default_answer(type);
}
