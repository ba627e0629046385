// Every control of every dialog template of the module, laid out with the fonts in use: each
// label, check box and button caption fits its rectangle, and each field whose setting has a
// widest value shows that value whole.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/display/headless/headless_display.h"

extern const PLATFORM_RESOURCE platform_resources[];

namespace {
INT_PTR CALLBACK quiet_proc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

struct widest_value {
    const char *dialog;
    int id;
    const char *what, *value;
};
// Fields whose setting allows a value of bounded width. The file names, the address and the
// time-out (any 32-bit number of seconds) scroll instead.
const widest_value k_widest[] = {
    {"CONFIG", 106, "port", "65535"},
    {"CONFIG", 108, "interface", "255.255.255.255"},
    {"CONFIG2E", 101, "restriction address", "255.255.255.255"},
};

std::string class_of(HWND w)
{
    char name[32] = "";
    GetClassNameA(w, name, sizeof name);
    return name;
}

// The text's extent in the control's own font, the mnemonic's ampersand left out unless the
// control shows it; with a wrap width, the height of the wrapped lines.
SIZE text_extent(HWND control, const char *text, bool prefix, int wrap_width)
{
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageA(control, WM_GETFONT, 0, 0));
    RECT r = {0, 0, wrap_width > 0 ? wrap_width : 0, 0};
    UINT format =
        DT_CALCRECT | (prefix ? 0 : DT_NOPREFIX) | (wrap_width > 0 ? DT_WORDBREAK : DT_SINGLELINE);
    DrawTextA(dc, text, -1, &r, format);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return {r.right - r.left, r.bottom - r.top};
}

// Why the control's text does not fit, or "" when it does.
std::string misfit(HWND control)
{
    char text[256] = "";
    GetWindowTextA(control, text, sizeof text);
    RECT client;
    GetClientRect(control, &client);
    int width = client.right, height = client.bottom;
    DWORD style = (DWORD)GetWindowLongA(control, GWL_STYLE);
    std::string cls = class_of(control);
    char why[512] = "";
    if (strcasecmp(cls.c_str(), "STATIC") == 0) {
        DWORD type = style & 0x1F;
        if (!text[0] || type > SS_RIGHT)
            return "";
        SIZE wrapped = text_extent(control, text, !(style & SS_NOPREFIX), width);
        SIZE line = text_extent(control, text, !(style & SS_NOPREFIX), 0);
        if (wrapped.cy > height || line.cx > width)
            snprintf(why, sizeof why, "needs %ld x %ld pixels in one line, has %d x %d",
                     (long)line.cx, (long)line.cy, width, height);
    } else if (strcasecmp(cls.c_str(), "BUTTON") == 0) {
        if (!text[0])
            return "";
        DWORD type = style & BS_TYPEMASK;
        SIZE line = text_extent(control, text, true, 0);
        // What the button's own drawing leaves for the caption.
        int room = width - 6;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
            type == BS_AUTO3STATE)
            room = width - (13 + 4);
        else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)
            room = width - (12 + 4);
        else if (type == BS_GROUPBOX)
            room = width - 8 - 2;
        if (line.cx > room || (type != BS_GROUPBOX && line.cy > height))
            snprintf(why, sizeof why, "needs %ld x %ld pixels, has %d x %d", (long)line.cx,
                     (long)line.cy, room, height);
    }
    return why;
}
} // namespace

TEST(DialogLayout, EveryTextFitsItsControlAndEveryBoundedFieldItsWidestValue)
{
    ASSERT_TRUE(platform_display_open("headless"));
    int dialogs = 0, controls = 0;
    for (const PLATFORM_RESOURCE *r = platform_resources; r->data; ++r) {
        if (r->type != RT_DIALOG)
            continue;
        // The standard dialog class, hidden: the walk is about the layout, not the procedures
        // of the module's own classes.
        DIALOG_TEMPLATE t = *(const DIALOG_TEMPLATE *)r->data;
        t.class_name = nullptr;
        t.style &= ~(WS_VISIBLE | WS_CHILD);
        t.style |= WS_POPUP;
        HWND dialog = CreateDialogIndirectParamA(nullptr, &t, nullptr, quiet_proc, 0);
        ASSERT_TRUE(dialog) << r->name;
        dialogs++;
        for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            if (!(GetWindowLongA(c, GWL_STYLE) & WS_VISIBLE))
                continue; // placeholders
            controls++;
            char text[256] = "";
            GetWindowTextA(c, text, sizeof text);
            std::string why = misfit(c);
            EXPECT_EQ(why, "") << r->name << " control " << GetDlgCtrlID(c) << " \"" << text
                               << "\"";
        }
        for (const widest_value &w : k_widest) {
            if (strcasecmp(w.dialog, r->name) != 0)
                continue;
            HWND field = GetDlgItem(dialog, w.id);
            ASSERT_TRUE(field) << w.what;
            RECT shown;
            SendMessageA(field, EM_GETRECT, 0, (LPARAM)&shown);
            // One pixel more for the caret after the last digit.
            SIZE need = text_extent(field, w.value, false, 0);
            bool fits = need.cx + 1 <= shown.right - shown.left;
            EXPECT_TRUE(fits) << r->name << " " << w.what << " field shows "
                              << shown.right - shown.left << " of the " << need.cx + 1
                              << " pixels of " << w.value;
        }
        ShowWindow(dialog, SW_SHOWNA);
        headless_run_until_idle(dialog);
        std::string png = std::string("layout_") + r->name + ".png";
        EXPECT_TRUE(headless_snapshot(dialog, png.c_str()));
        DestroyWindow(dialog);
    }
    EXPECT_EQ(dialogs, 5);
    EXPECT_GT(controls, 40);
}

namespace {
// The letter after a text's mnemonic ampersand (upper case), or 0.
char mnemonic_of(const char *text)
{
    for (const char *p = text; *p; p++) {
        if (*p == '&' && p[1] == '&')
            p++;
        else if (*p == '&' && p[1])
            return (char)toupper((unsigned char)p[1]);
    }
    return 0;
}
} // namespace

// In every dialog each mnemonic letter names one control only, and every button but OK and
// Cancel (Enter and Escape) has one, as has every label that names a field.
TEST(DialogLayout, EachMnemonicLetterNamesOneControl)
{
    int dialogs = 0;
    for (const PLATFORM_RESOURCE *r = platform_resources; r->data; ++r) {
        if (r->type != RT_DIALOG)
            continue;
        const DIALOG_TEMPLATE *t = (const DIALOG_TEMPLATE *)r->data;
        dialogs++;
        std::string seen;
        for (int i = 0; i < t->item_count; i++) {
            const DIALOG_ITEM &item = t->items[i];
            if (!(item.style & WS_VISIBLE))
                continue;
            std::string cls = item.class_name;
            char letter = item.text ? mnemonic_of(item.text) : 0;
            bool push =
                strcasecmp(cls.c_str(), "BUTTON") == 0 && (item.style & BS_TYPEMASK) != BS_GROUPBOX;
            bool names_field = strcasecmp(cls.c_str(), "STATIC") == 0 && i + 1 < t->item_count &&
                               strcasecmp(t->items[i + 1].class_name, "EDIT") == 0;
            // The status window's Pause box shares the host frame's keys.
            bool wants =
                (push && item.id != IDOK && item.id != IDCANCEL && strcmp(r->name, "MS1") != 0) ||
                names_field;
            if (wants) {
                EXPECT_NE(letter, 0) << r->name << " \"" << item.text << "\" has no mnemonic";
            }
            if (!letter)
                continue;
            EXPECT_EQ(seen.find(letter), std::string::npos)
                << r->name << " \"" << item.text << "\": " << letter << " is taken";
            seen += letter;
        }
    }
    EXPECT_EQ(dialogs, 5);
}
