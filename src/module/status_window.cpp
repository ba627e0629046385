// The status window: window procedure, row drawing, copying, and the relayout on the host's
// resize message.
#include "module/status_window.h"

#include <string.h>

#include "controls/control_drawing.h"
#include "controls/list_control.h"
#include "ph/session.h"
#include "ph/session_list.h"
#include "ph/status_lines.h"
#include "resources/module_resources.h"
#include "support/host_services.h"

// Style of both lists: border, several rows selectable, selection on press, the setup font kept,
// sunken 3-D border.
#define STATUS_LIST_STYLE 0x127u
// The peer column of a connection row, and where its history text starts.
#define SESSION_PEER_WIDTH 90
#define SESSION_TEXT_LEFT 95

namespace {

HINSTANCE window_instance(void)
{
    // Inside a test program the module's code and resources belong to the program itself.
    return module_instance ? module_instance : GetModuleHandleA(nullptr);
}

// The offset counts bytes from the start of the host's record. Copying the four bytes avoids any
// demand on their alignment.
int32_t resize_field(LPARAM info, int offset)
{
    int32_t value;
    memcpy(&value, (const char *)info + offset, sizeof value);
    return value;
}

// DrawFocusRect inverts pixels, so this has to come after the background and text of the row; a
// second call on the same rectangle would remove the mark.
void draw_focus_mark(item_node *node, HDC dc, const RECT *rect)
{
    if (node && (node->flags & LDUF_FOCUS))
        DrawFocusRect(dc, rect);
}

void draw_clipped_text(HDC dc, const RECT *clip, const char *text)
{
    draw_text_ellipsis(dc, clip, text);
}

// The smallest width at which the Pause box, moved left by a narrower frame, still clears the
// longest status text ("Ready", "Offline") with the fonts in use; 0 until the window is made.
int g_narrowest = 0;
// The status text's width as the template makes it.
int g_status_text_width = 0;
// Room kept between the status text and the Pause box.
const int STATUS_TEXT_GAP = 4;

LRESULT on_get_min_max_info(MINMAXINFO *info)
{
    if (info) {
        info->ptMinTrackSize.x =
            g_narrowest > STATUS_MIN_TRACK_WIDTH ? g_narrowest : STATUS_MIN_TRACK_WIDTH;
        info->ptMinTrackSize.y = STATUS_MIN_TRACK_HEIGHT;
    }
    return 0;
}

// Width in pixels of the widest text the status line shows, in its own font.
int widest_status_text(HWND text)
{
    HDC dc = GetDC(text);
    if (!dc)
        return 0;
    HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageA(text, WM_GETFONT, 0, 0));
    int widest = 0;
    for (UINT id : {MODULE_STRING_READY, MODULE_STRING_OFFLINE}) {
        char buffer[64];
        int length = module_load_string(id, buffer, sizeof buffer);
        SIZE s;
        if (length > 0 && GetTextExtentPoint32A(dc, buffer, length, &s) && s.cx > widest)
            widest = s.cx;
    }
    SelectObject(dc, old);
    ReleaseDC(text, dc);
    return widest;
}

void measure_narrowest(HWND window)
{
    HWND text = GetDlgItem(window, STATUS_ID_STATUS_TEXT),
         pause = GetDlgItem(window, STATUS_ID_PAUSE);
    RECT whole, text_place, pause_place;
    if (!text || !pause || !GetWindowRect(window, &whole))
        return;
    child_rect_in_parent(text, &text_place);
    child_rect_in_parent(pause, &pause_place);
    int slack = pause_place.left - (text_place.left + widest_status_text(text) + STATUS_TEXT_GAP);
    g_narrowest = (whole.right - whole.left) - (slack > 0 ? slack : 0);
}

// The status text ends before the Pause box wherever the box has moved, and never grows past
// the width its template gives it.
void fit_status_text(HWND window, int template_width)
{
    HWND text = GetDlgItem(window, STATUS_ID_STATUS_TEXT),
         pause = GetDlgItem(window, STATUS_ID_PAUSE);
    if (!text || !pause)
        return;
    RECT text_place, pause_place;
    child_rect_in_parent(text, &text_place);
    child_rect_in_parent(pause, &pause_place);
    int width = pause_place.left - STATUS_TEXT_GAP - text_place.left;
    if (width > template_width)
        width = template_width;
    if (width < 0)
        width = 0;
    SetWindowPos(text, nullptr, 0, 0, width, text_place.bottom - text_place.top,
                 SWP_NOMOVE | SWP_NOZORDER);
}

void on_command(HWND window, WPARAM wparam)
{
    switch (LOWORD(wparam)) {
    case STATUS_COMMAND_COPY:
        // The lock spans the whole copy because copy_selected_lines walks the list twice and sizes
        // its buffer from the first walk; a line added or selected in between would overrun it.
        status_lines_enter();
        copy_selected_lines(&status_lines, GetDlgItem(window, STATUS_ID_HISTORY));
        status_lines_leave();
        break;
    case STATUS_ID_PAUSE:
        session_paused = IsDlgButtonChecked(window, STATUS_ID_PAUSE) == BST_CHECKED ? 1 : 0;
        break;
    }
}

// Answers the question each list asks its parent while it is being created. Any id other than the
// history's gets the session list, so a third list would need its own branch here.
LRESULT on_list_setup(WPARAM id, list_setup *setup)
{
    if (!setup)
        return 0;
    if (id == STATUS_ID_HISTORY) {
        setup->list = &status_lines;
        setup->draw = draw_status_row;
    } else {
        setup->list = &session_list;
        setup->draw = draw_session_row;
    }
    setup->row_height = 0;
    setup->style = STATUS_LIST_STYLE;
    setup->font = (HFONT)host_value(HOST_VALUE_LIST_FONT);
    return 0;
}

// Takes the current size from the client area but sets the window size, so it suits controls whose
// client area fills the whole window; a non-client border would be lost from the size at each
// call.
void resize_keeping_place(HWND control, int width_change, int height_change)
{
    RECT r;
    GetClientRect(control, &r);
    SetWindowPos(control, nullptr, 0, 0, r.right - r.left + width_change,
                 r.bottom - r.top + height_change, SWP_NOMOVE | SWP_NOZORDER);
}

void on_host_resize(HWND window, LPARAM info)
{
    if (!info)
        return;
    if (resize_field(info, RESIZE_STATE_A) == 1 || resize_field(info, RESIZE_STATE_B) == 2)
        return;
    int width_change = resize_field(info, RESIZE_WIDTH_CHANGE);
    int height_change = resize_field(info, RESIZE_HEIGHT_CHANGE);
    int new_width = resize_field(info, RESIZE_NEW_WIDTH);

    HWND history = GetDlgItem(window, STATUS_ID_HISTORY);
    RECT place;
    child_rect_in_parent(history, &place);
    int history_width = new_width - 2 * place.left;

    resize_keeping_place(GetDlgItem(window, STATUS_ID_CONNECTIONS), width_change, 0);
    resize_keeping_place(GetDlgItem(window, STATUS_ID_GROUP), width_change, 0);
    if (history) {
        RECT r;
        GetClientRect(history, &r);
        SetWindowPos(history, nullptr, 0, 0, history_width, r.bottom - r.top + height_change,
                     SWP_NOMOVE | SWP_NOZORDER);
    }
    HWND pause = GetDlgItem(window, STATUS_ID_PAUSE);
    if (pause) {
        RECT r;
        child_rect_in_parent(pause, &r);
        SetWindowPos(pause, nullptr, r.left + width_change, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    fit_status_text(window, g_status_text_width);
    InvalidateRect(window, nullptr, TRUE);
}

// The control has no lock of its own until LDU_SETLOCK arrives after creation, so the caller must
// hold the list's lock around this call. The wParam of 0 tells the control that the lock is a
// CRITICAL_SECTION.
HWND create_list(HWND window, int place, int id, CRITICAL_SECTION *lock)
{
    HWND list = create_list_over_placeholder(window, place, id, 1);
    // The service's threads change these lists; the control holds their lock while it walks.
    if (list)
        SendMessageA(list, LDU_SETLOCK, 0, (LPARAM)lock);
    return list;
}

} // namespace

extern "C" __attribute__((visibility("default"))) LRESULT CALLBACK hcore_proc(HWND window,
                                                                              UINT message,
                                                                              WPARAM wparam,
                                                                              LPARAM lparam)
{
    switch (message) {
    case WM_GETMINMAXINFO:
        return on_get_min_max_info((MINMAXINFO *)lparam);
    case WM_COMMAND:
        on_command(window, wparam);
        break;
    case LDU_SETUP:
        return on_list_setup(wparam, (list_setup *)lparam);
    case HOST_RESIZE:
        on_host_resize(window, lparam);
        break;
    }
    return DefDlgProcA(window, message, wparam, lparam);
}

int status_window_register(HINSTANCE instance)
{
    WNDCLASSA wc = {};
    wc.style = 0;
    wc.lpfnWndProc = hcore_proc;
    wc.cbClsExtra = 0;
    // DefDlgProcA keeps its own data in these extra bytes, so a class with its own dialog
    // procedure must reserve them.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = STATUS_WINDOW_CLASS;
    return RegisterClassA(&wc) != 0;
}

HWND status_window_create(HWND frame)
{
    HINSTANCE instance = window_instance();
    if (!FindResourceA(instance, STATUS_WINDOW_TEMPLATE, RT_DIALOG))
        return nullptr;
    HWND window = CreateDialogParamA(instance, STATUS_WINDOW_TEMPLATE, frame, nullptr, 0);
    if (window) {
        RECT r;
        GetClientRect(GetDlgItem(window, STATUS_ID_STATUS_TEXT), &r);
        g_status_text_width = r.right - r.left;
        measure_narrowest(window);
    }
    return window;
}

int status_window_create_lists(HWND window)
{
    // Each list walks its rows while it is made; the lists' locks are taken around that, and
    // nothing in the creation sends to another thread.
    status_lines_enter();
    HWND history =
        create_list(window, STATUS_ID_HISTORY_PLACE, STATUS_ID_HISTORY, status_lines_lock());
    status_lines_leave();
    session_list_enter();
    HWND connections = create_list(window, STATUS_ID_CONNECTIONS_PLACE, STATUS_ID_CONNECTIONS,
                                   session_list_lock());
    session_list_leave();
    // Tab follows the reading order: the Pause box, the connections below it, the history.
    const UINT keep_place = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW;
    if (connections)
        SetWindowPos(connections, GetDlgItem(window, STATUS_ID_PAUSE), 0, 0, 0, 0, keep_place);
    if (history && connections)
        SetWindowPos(history, connections, 0, 0, 0, 0, keep_place);
    // The history follows its newest line as a log viewer does, without taking the user's
    // selection away; shown from the newest line, as status_print does for every line after.
    if (history) {
        SendMessageA(history, LDU_FOLLOWEND, 1, 0);
        SendMessageA(history, LDU_SHOWITEM, 1, 0);
    }
    return history && connections;
}

int draw_status_row(item_node *node, HDC dc, const RECT *rect, int selected, LONG_PTR)
{
    fill_row_background(dc, rect, selected);
    const char *text = node && node->data ? (const char *)node->data : "";
    if (text[0] == STATUS_SEPARATOR) {
        HPEN grey = CreatePen(PS_SOLID, 0, GetNearestColor(dc, RGB(192, 192, 192)));
        SelectObject(dc, grey);
        // The separator runs through the middle of the row: top 10 and bottom 26 give y 18.
        int y = rect->top + (rect->bottom - rect->top) / 2;
        MoveToEx(dc, rect->left, y, nullptr);
        LineTo(dc, rect->right, y);
        // A pen cannot be deleted while a context has it selected, so the stock pen replaces it
        // first.
        SelectObject(dc, GetStockObject(BLACK_PEN));
        DeleteObject(grey);
    } else {
        draw_clipped_text(dc, rect, text);
    }
    draw_focus_mark(node, dc, rect);
    return 1;
}

// Shows the peer and, beside it, only the newest entry of that session's history. A session with
// no history yet shows its peer alone on the painted background.
int draw_session_row(item_node *node, HDC dc, const RECT *rect, int selected, LONG_PTR)
{
    fill_row_background(dc, rect, selected);
    session_entry *entry = node ? session_of(node) : nullptr;
    if (entry) {
        RECT peer = *rect;
        peer.right = rect->left + SESSION_PEER_WIDTH;
        draw_clipped_text(dc, &peer, entry->peer);
        item_node *latest = entry->history.last;
        if (latest && latest->data) {
            RECT line = *rect;
            line.left = rect->left + SESSION_TEXT_LEFT;
            draw_clipped_text(dc, &line, (const char *)latest->data);
        }
    }
    draw_focus_mark(node, dc, rect);
    return 1;
}

// A separator row is drawn as a line across the row; on the clipboard it is a line of dashes,
// never its marker byte.
static const char separator_copy[] = "----------------------------------------";

static const char *copied_text(const item_node *node)
{
    const char *text = node->data ? (const char *)node->data : "";
    return text[0] == STATUS_SEPARATOR ? separator_copy : text;
}

int copy_selected_lines(item_list *list, HWND owner)
{
    if (!list)
        return 0;
    size_t total = 0;
    for (item_node *n = list->first; n; n = n->next) {
        if (n->flags & LDUF_SELECTED)
            total += strlen(copied_text(n)) + 2;
    }
    if (total == 0)
        return 0;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, total + 1);
    if (!block)
        return 0;
    char *out = (char *)GlobalLock(block);
    if (!out) {
        GlobalFree(block);
        return 0;
    }
    char *at = out;
    for (item_node *n = list->first; n; n = n->next) {
        if (!(n->flags & LDUF_SELECTED))
            continue;
        const char *text = copied_text(n);
        size_t length = strlen(text);
        memcpy(at, text, length);
        at += length;
        *at++ = '\r';
        *at++ = '\n';
    }
    *at = '\0';
    GlobalUnlock(block);
    if (!OpenClipboard(owner)) {
        GlobalFree(block);
        return 0;
    }
    EmptyClipboard();
    SetClipboardData(CF_TEXT, block);
    CloseClipboard();
    return 1;
}

// Coordinates count from the top left corner of the parent's window rectangle, not of its client
// area. Both rectangles start as zeros, so a null window yields an all-zero result.
void child_rect_in_parent(HWND window, RECT *out)
{
    RECT own = {0, 0, 0, 0}, parent = {0, 0, 0, 0};
    GetWindowRect(window, &own);
    GetWindowRect(GetParent(window), &parent);
    out->left = own.left - parent.left;
    out->top = own.top - parent.top;
    out->right = own.right - parent.left;
    out->bottom = own.bottom - parent.top;
}
