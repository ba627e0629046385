// The BUTTON class: push buttons (default or not), check boxes, radio buttons and group boxes,
// in the classic 3-D look. Window extra memory: the state bits (BST_*) and the font.
#include <algorithm>
#include <string.h>
#include <strings.h>

#include "platform/user/button.h"
#include "platform/user/default_window_proc.h"
#include "platform/user/edge_drawing.h"
#include "platform/user/input.h"
#include "platform/user/message_queue.h"
#include "platform/user/painting.h"
#include "platform/user/text_drawing.h"
#include "platform/user/user_internal.h"
#include "platform/user/window.h"
#include "platform/user/window_class.h"
#include "platform/user/window_data.h"
#include "platform/user/window_placement.h"

namespace {
// Messages enter through button_proc, which reads the button type from the window style and passes
// the work to small handlers. They change the state word in the window's extra memory, mostly
// through set_pushed and set_check, which ask for a repaint only when a bit changed. Drawing
// happens later, when WM_PAINT reads style, state, font and text back. Mouse, space bar and
// BM_CLICK all end in click, which updates the automatic types and then tells the parent.
const int STATE_SLOT = 0;
// The font sits right after the state, so the window class must reserve at least two LONG_PTR
// values of extra memory.
const int FONT_SLOT = sizeof(LONG_PTR);

UINT type_of(HWND window)
{
    return (UINT)GetWindowLongA(window, GWL_STYLE) & BS_TYPEMASK;
}
UINT state_of(HWND window)
{
    return (UINT)GetWindowLongPtrA(window, STATE_SLOT);
}
void set_state(HWND window, UINT state)
{
    SetWindowLongPtrA(window, STATE_SLOT, (LONG_PTR)state);
}
HFONT font_of(HWND window)
{
    return (HFONT)GetWindowLongPtrA(window, FONT_SLOT);
}

bool is_push(UINT type)
{
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW;
}
bool is_radio(UINT type)
{
    return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}
bool is_check(UINT type)
{
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
           type == BS_AUTO3STATE;
}

void set_pushed(HWND window, bool pushed)
{
    // Comparing old and new state keeps the stream of mouse moves during a press from repainting
    // the button each time.
    UINT s = state_of(window);
    UINT n = pushed ? (s | BST_PUSHED) : (s & ~BST_PUSHED);
    if (n != s) {
        set_state(window, n);
        InvalidateRect(window, nullptr, FALSE);
    }
}

void set_check(HWND window, UINT check)
{
    UINT s = state_of(window);
    // Only the two check bits are replaced. With focus, pushed and checked set (0xD), a check of 0
    // gives 0xC, so the other two flags survive.
    UINT n = (s & ~3u) | (check & 3u);
    if (n != s) {
        set_state(window, n);
        InvalidateRect(window, nullptr, FALSE);
    }
}

// Unchecks the other radio buttons of the group the button belongs to.
void uncheck_group_others(HWND window)
{
    HWND parent = GetParent(window);
    if (!parent)
        return;
    std::vector<HWND> list;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        list.push_back(c);
    // The siblings are listed in z-order, which is the order that defines a group.
    auto at = std::find(list.begin(), list.end(), window);
    if (at == list.end())
        return;
    // The group starts at the nearest sibling with WS_GROUP, going back from the button and
    // counting the button itself, or at the first child. It ends before the next WS_GROUP. For
    // A(group), B, C(group), D, a click on B covers A and B.
    auto first = at;
    while (first != list.begin() && !(GetWindowLongA(*first, GWL_STYLE) & WS_GROUP))
        --first;
    auto last = at + 1;
    while (last != list.end() && !(GetWindowLongA(*last, GWL_STYLE) & WS_GROUP))
        ++last;
    for (auto it = first; it != last; ++it) {
        if (*it == window)
            continue;
        char cls[16];
        GetClassNameA(*it, cls, sizeof cls);
        // Other controls and plain BS_RADIOBUTTON siblings in the range are left alone.
        // BM_SETCHECK changes just its receiver and does not come back here, so there is no
        // recursion.
        if (strcasecmp(cls, "BUTTON") == 0 && type_of(*it) == BS_AUTORADIOBUTTON)
            SendMessageA(*it, BM_SETCHECK, BST_UNCHECKED, 0);
    }
}

void click(HWND window)
{
    // The check changes before the parent is told, so a parent that sends BM_GETCHECK while
    // handling BN_CLICKED reads the new value. BS_AUTO3STATE cycles 0, 1, 2, 0; an indeterminate
    // BS_AUTOCHECKBOX becomes checked. Types that are not automatic keep their check and leave it
    // to the parent.
    UINT type = type_of(window);
    if (type == BS_AUTOCHECKBOX)
        set_check(window, (state_of(window) & 3) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
    else if (type == BS_AUTO3STATE)
        set_check(window, ((state_of(window) & 3) + 1) % 3);
    else if (type == BS_AUTORADIOBUTTON) {
        set_check(window, BST_CHECKED);
        uncheck_group_others(window);
    }
    notify_parent(window, BN_CLICKED);
}

// Classic check box and radio button pictures, one character per pixel.
const char *const k_radio[12] = {
    "....SSSS....", "..SSDDDDSS..", ".SDDWWWWDDH.", ".SDWWWWWWLH.", "SDWWWWWWWWLH", "SDWWWWWWWWLH",
    "SDWWWWWWWWLH", "SDWWWWWWWWLH", ".SDWWWWWWLH.", ".SLLWWWWLLH.", "..HHLLLLHH..", "....HHHH....",
};
// Four pixels wide and drawn at offset 4 in the 12-pixel circle, which leaves 4 pixels on each
// side.
const char *const k_radio_dot[4] = {".XX.", "XXXX", "XXXX", ".XX."};
const char *const k_check_mark[7] = {
    "......X", ".....XX", "X...XXX", "XX.XXX.", "XXXXX..", ".XXX...", "..X....",
};

void draw_picture(HDC dc, int x, int y, const char *const *rows, int count, COLORREF window_color,
                  COLORREF mark)
{
    for (int r = 0; r < count; r++)
        for (int c = 0; rows[r][c]; c++) {
            COLORREF color;
            switch (rows[r][c]) {
            case 'S':
                color = GetSysColor(COLOR_BTNSHADOW);
                break;
            case 'D':
                color = GetSysColor(COLOR_3DDKSHADOW);
                break;
            case 'H':
                color = GetSysColor(COLOR_BTNHIGHLIGHT);
                break;
            case 'L':
                color = GetSysColor(COLOR_3DLIGHT);
                break;
            case 'W':
                color = window_color;
                break;
            case 'X':
                color = mark;
                break;
            default:
                continue;
            }
            SetPixel(dc, x + c, y + r, color);
        }
}

void paint_push(HWND window, HDC dc, RECT r, UINT state, bool focused, bool enabled,
                const char *text)
{
    bool default_look = type_of(window) == BS_DEFPUSHBUTTON;
    bool pushed = (state & BST_PUSHED) != 0;
    draw_raised_box(dc, r, pushed, default_look || pushed);
    RECT text_rect = r;
    if (pushed)
        OffsetRect(&text_rect, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    draw_text_with_mnemonic(dc, text, text_rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE, enabled);
    if (focused) {
        RECT f = r;
        InflateRect(&f, -4, -4);
        if (pushed)
            OffsetRect(&f, 1, 1);
        DrawFocusRect(dc, &f);
    }
}

void paint_check_or_radio(HWND window, HDC dc, RECT r, UINT state, bool focused, bool enabled,
                          const char *text, bool radio)
{
    HBRUSH bg = control_brush(window, dc, WM_CTLCOLORSTATIC);
    FillRect(dc, &r, bg);
    int box = radio ? 12 : 13;
    int top = r.top + (r.bottom - r.top - box) / 2;
    bool pushed = (state & BST_PUSHED) != 0;
    COLORREF inside = (pushed || !enabled) ? GetSysColor(COLOR_BTNFACE) : GetSysColor(COLOR_WINDOW);
    COLORREF mark = enabled ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_BTNSHADOW);
    if (radio) {
        draw_picture(dc, r.left, top, k_radio, 12, inside, mark);
        if ((state & 3) == BST_CHECKED)
            draw_picture(dc, r.left + 4, top + 4, k_radio_dot, 4, inside, mark);
    } else {
        RECT b = {r.left, top, r.left + 13, top + 13};
        DrawEdge(dc, &b, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        HBRUSH fill = CreateSolidBrush(inside);
        FillRect(dc, &b, fill);
        DeleteObject(fill);
        if ((state & 3) != BST_UNCHECKED) {
            COLORREF m = (state & 3) == BST_INDETERMINATE ? GetSysColor(COLOR_BTNSHADOW) : mark;
            draw_picture(dc, b.left + 1, b.top + 1, k_check_mark, 7, inside, m);
        }
    }
    RECT t = r;
    t.left += box + 4;
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    RECT measure = t;
    DrawTextA(dc, text, -1, &measure, DT_CALCRECT | DT_SINGLELINE);
    int height = measure.bottom - measure.top;
    t.top = r.top + (r.bottom - r.top - height) / 2;
    t.bottom = t.top + height;
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    draw_text_with_mnemonic(dc, text, t, DT_SINGLELINE | DT_LEFT, enabled);
    if (focused && text[0]) {
        RECT f = {t.left - 1, t.top,
                  std::min<LONG>(t.left + (measure.right - measure.left) + 1, r.right), t.bottom};
        DrawFocusRect(dc, &f);
    }
}

void paint_group(HWND window, HDC dc, RECT r, bool enabled, const char *text)
{
    HBRUSH bg = control_brush(window, dc, WM_CTLCOLORSTATIC);
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    RECT frame = r;
    frame.top += tm.tmHeight / 2;
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    if (text[0]) {
        RECT measure = {0, 0, 0, 0};
        DrawTextA(dc, text, -1, &measure, DT_CALCRECT | DT_SINGLELINE);
        RECT t = {r.left + 8, r.top, std::min<LONG>(r.left + 8 + measure.right, r.right - 2),
                  r.top + tm.tmHeight};
        FillRect(dc, &t, bg);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        draw_text_with_mnemonic(dc, text, t, DT_SINGLELINE | DT_LEFT, enabled);
    }
}

void on_paint(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT r;
    GetClientRect(window, &r);
    // A caption longer than 255 characters is cut for drawing only; the window text itself is not
    // changed.
    char text[256];
    GetWindowTextA(window, text, sizeof text);
    HFONT font = font_of(window);
    // old stays null when no font was set, and then nothing is selected back before EndPaint.
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    UINT type = type_of(window);
    UINT state = state_of(window);
    bool focused = GetFocus() == window;
    bool enabled = IsWindowEnabled(window) != 0;
    if (type == BS_GROUPBOX) {
        paint_group(window, dc, r, enabled, text);
    } else if (is_check(type) || is_radio(type)) {
        paint_check_or_radio(window, dc, r, state, focused, enabled, text, is_radio(type));
    } else {
        // The brush is not used here, but the call lets the parent handle WM_CTLCOLORBTN with this
        // DC before the button is drawn.
        control_brush(window, dc, WM_CTLCOLORBTN);
        paint_push(window, dc, r, state, focused, enabled, text);
    }
    if (old)
        SelectObject(dc, old);
    EndPaint(window, &ps);
}
} // namespace

// The brush a control fills with: what its parent answers to WM_CTLCOLOR*, or the default.

HBRUSH control_brush(HWND window, HDC dc, UINT message)
{
    HWND parent = GetParent(window);
    HBRUSH b = nullptr;
    if (parent)
        b = (HBRUSH)SendMessageA(parent, message, (WPARAM)dc, (LPARAM)window);
    // No parent and a null answer both end here. The callers in the painting code do not delete
    // the brush they get.
    if (!b)
        b = (HBRUSH)DefWindowProcA(window, message, (WPARAM)dc, (LPARAM)window);
    return b;
}

namespace {
LRESULT on_get_dlg_code(UINT type)
{
    // The dialog manager uses these codes to move among radio buttons with the arrow keys and to
    // pass the default look from one push button to another.
    if (type == BS_GROUPBOX)
        return DLGC_STATIC;
    if (is_radio(type))
        return DLGC_RADIOBUTTON | DLGC_BUTTON;
    if (is_push(type))
        return DLGC_BUTTON | (type == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    return DLGC_BUTTON;
}

// BS_NOTIFY buttons tell their parent about the focus too.
void on_focus_changed(HWND window, bool gained)
{
    if (gained) {
        set_state(window, state_of(window) | BST_FOCUS);
    } else {
        // Dropping the pushed bit with the focus abandons a press in progress: a later space key
        // release finds it clear and does not click. It is cleared before the capture is released,
        // so WM_CAPTURECHANGED finds nothing left to change.
        set_state(window, state_of(window) & ~(UINT)(BST_FOCUS | BST_PUSHED));
        if (GetCapture() == window)
            ReleaseCapture();
    }
    InvalidateRect(window, nullptr, FALSE);
    if (GetWindowLongA(window, GWL_STYLE) & BS_NOTIFY)
        notify_parent(window, gained ? BN_SETFOCUS : BN_KILLFOCUS);
}

// A press holds the mouse; the button shows pushed while the pointer is over it and clicks
// when the button comes up there.
void on_left_button_down(HWND window, UINT type)
{
    if (type == BS_GROUPBOX)
        return;
    if (GetFocus() != window)
        SetFocus(window);
    SetCapture(window);
    set_pushed(window, true);
}

void on_mouse_move(HWND window, POINT p)
{
    if (GetCapture() == window) {
        RECT r;
        GetClientRect(window, &r);
        // With the mouse captured, moves arrive from outside the window too. At x = -5 the button
        // comes up, and it goes down again when the pointer returns.
        set_pushed(window, PtInRect(&r, p) != 0);
    }
}

void on_left_button_up(HWND window)
{
    if (GetCapture() == window) {
        // Read before set_pushed clears it. The click comes last, after the capture is gone,
        // because the parent's handler may open another window or destroy this one.
        bool pushed = (state_of(window) & BST_PUSHED) != 0;
        set_pushed(window, false);
        ReleaseCapture();
        if (pushed)
            click(window);
    }
}

// The space bar presses the button and clicks it when it comes up.
void on_space(HWND window, UINT type, bool down)
{
    // Key repeat sends many key-downs, but the bit is already set after the first, so one release
    // gives one click.
    if (down) {
        if (type != BS_GROUPBOX)
            set_pushed(window, true);
    } else if (state_of(window) & BST_PUSHED) {
        set_pushed(window, false);
        click(window);
    }
}

void on_set_style(HWND window, WPARAM type, bool redraw)
{
    DWORD style = (DWORD)GetWindowLongA(window, GWL_STYLE);
    // Only the type bits change: 0x50010001 with a new type of 0 becomes 0x50010000.
    SetWindowLongA(window, GWL_STYLE, (LONG)((style & ~BS_TYPEMASK) | ((DWORD)type & BS_TYPEMASK)));
    if (redraw)
        InvalidateRect(window, nullptr, TRUE);
}

void on_click(HWND window)
{
    // The message can be sent from code to a disabled button, which mouse input would not reach.
    if (!IsWindowEnabled(window))
        return;
    set_pushed(window, true);
    set_pushed(window, false);
    click(window);
}

// The BM_ messages; *handled stays false for any other.
LRESULT on_button_message(HWND window, UINT type, UINT message, WPARAM wparam, LPARAM lparam,
                          bool *handled)
{
    *handled = true;
    switch (message) {
    case BM_GETCHECK:
        return state_of(window) & 3;
    case BM_SETCHECK:
        if (is_check(type) || is_radio(type))
            set_check(window, (UINT)wparam);
        return 0;
    case BM_GETSTATE:
        return state_of(window);
    case BM_SETSTATE:
        set_pushed(window, wparam != 0);
        return 0;
    case BM_SETSTYLE:
        on_set_style(window, wparam, lparam != 0);
        return 0;
    case BM_CLICK:
        on_click(window);
        return 0;
    }
    *handled = false;
    return 0;
}
} // namespace

LRESULT button_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    UINT type = type_of(window);
    switch (message) {
    case WM_PAINT:
        on_paint(window);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_SETFONT:
        SetWindowLongPtrA(window, FONT_SLOT, (LONG_PTR)wparam);
        if (lparam)
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return (LRESULT)font_of(window);
    case WM_SETTEXT: {
        LRESULT r = DefWindowProcA(window, message, wparam, lparam);
        InvalidateRect(window, nullptr, TRUE);
        return r;
    }
    case WM_ENABLE:
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_GETDLGCODE:
        return on_get_dlg_code(type);
    case WM_SETFOCUS:
        on_focus_changed(window, true);
        return 0;
    case WM_KILLFOCUS:
        on_focus_changed(window, false);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        on_left_button_down(window, type);
        return 0;
    case WM_MOUSEMOVE:
        on_mouse_move(window, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
        return 0;
    case WM_LBUTTONUP:
        on_left_button_up(window);
        return 0;
    case WM_CAPTURECHANGED:
        if ((HWND)lparam != window)
            set_pushed(window, false);
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
        if (wparam == VK_SPACE)
            on_space(window, type, message == WM_KEYDOWN);
        return 0;
    case WM_CHAR:
        return 0;
    case WM_NCHITTEST:
        if (type == BS_GROUPBOX)
            return HTTRANSPARENT;
        break;
    default: {
        bool handled;
        LRESULT result = on_button_message(window, type, message, wparam, lparam, &handled);
        if (handled)
            return result;
    }
    }
    return DefWindowProcA(window, message, wparam, lparam);
}
