// The EDIT class: single-line fields that scroll horizontally, and multi-line fields with
// their frame's scroll bars. Lines of a multi-line field are kept as the text stores them,
// separated by CR LF; nothing wraps. The caret is the end of the selection that moves; the
// anchor is the end that stays.
//
// Undo keeps one change: where its text now stands and the text it replaced. Undoing swaps the
// two, so the record then describes the undo and a second undo redoes the change. Keystrokes
// of one run (typing, Backspace, Delete at the caret) extend the record they started.
#include <algorithm>
#include <ctype.h>
#include <string.h>
#include <string>

#include "platform/user/edit.h"
#include "platform/user/clipboard.h"
#include "platform/user/default_window_proc.h"
#include "platform/user/input.h"
#include "platform/user/message_queue.h"
#include "platform/user/painting.h"
#include "platform/user/scroll_bar.h"
#include "platform/user/timer.h"
#include "platform/user/window.h"
#include "platform/user/window_data.h"
#include "platform/user/window_placement.h"
#include "platform/user/user_internal.h"

namespace {
// The longest text an undo record keeps; a change that removes more cannot be undone.
const size_t UNDO_MAX_BYTES = 1u << 20;
// The timer that turns the caret on and off while the field has the focus.
const UINT_PTR BLINK_TIMER = 0xCA7;

enum undo_run { RUN_NONE, RUN_TYPING, RUN_BACKSPACE, RUN_DELETE };

struct undo_record {
    bool valid = false;
    int start = 0;             // where the change's text begins
    int inserted = 0;          // its length
    std::string removed;       // the text it replaced
    bool was_modified = false; // the modification flag before the change
    undo_run run = RUN_NONE;   // the keystroke run that may still extend the record
};

// How a change came about, for the undo record.
enum change_kind { CHANGE_TYPING, CHANGE_BACKSPACE, CHANGE_DELETE, CHANGE_OTHER, CHANGE_NO_UNDO };

struct edit_state {
    std::string text;
    int caret = 0, anchor = 0;
    int limit = EDIT_DEFAULT_LIMIT;
    bool modified = false;
    bool focused = false;
    bool tracking = false;
    bool soft_breaks = false;
    HFONT font = nullptr;
    int first_line = 0; // multi-line: the top visible line
    int x_offset = 0;   // pixels scrolled to the left
    undo_record undo;
    bool blinking = false;  // the blink timer runs
    bool caret_off = false; // the blink has the caret hidden just now
    RECT caret_rect{};      // where the caret was last drawn (client coordinates)
};

edit_state *state_of(HWND w) { return (edit_state *)GetWindowLongPtrA(w, 0); }
DWORD style_of(HWND w) { return (DWORD)GetWindowLongA(w, GWL_STYLE); }
bool multi_line(HWND w) { return (style_of(w) & ES_MULTILINE) != 0; }

// ---- lines ---------------------------------------------------------------------------------
struct line_span {
    int start, end; // end excludes the line break
};

std::vector<line_span> lines_of(const std::string &t, bool multi)
{
    std::vector<line_span> out;
    if (!multi) {
        out.push_back({0, (int)t.size()});
        return out;
    }
    int start = 0;
    for (int i = 0; i < (int)t.size(); i++) {
        if (t[(size_t)i] == '\r' && i + 1 < (int)t.size() && t[(size_t)i + 1] == '\n') {
            out.push_back({start, i});
            start = i + 2;
            i++;
        } else if (t[(size_t)i] == '\n') {
            out.push_back({start, i});
            start = i + 1;
        }
    }
    out.push_back({start, (int)t.size()});
    return out;
}

int line_of_index(const std::vector<line_span> &lines, int index)
{
    for (int i = 0; i < (int)lines.size(); i++)
        if (index <= lines[(size_t)i].end)
            return i;
    return (int)lines.size() - 1;
}

// A caret never rests between CR and LF.
int step_left(const std::string &t, int i)
{
    if (i <= 0)
        return 0;
    if (i >= 2 && t[(size_t)i - 1] == '\n' && t[(size_t)i - 2] == '\r')
        return i - 2;
    return i - 1;
}

int step_right(const std::string &t, int i)
{
    if (i >= (int)t.size())
        return (int)t.size();
    if (t[(size_t)i] == '\r' && i + 1 < (int)t.size() && t[(size_t)i + 1] == '\n')
        return i + 2;
    return i + 1;
}

// ---- measuring -------------------------------------------------------------------------------
struct measure_dc {
    HWND window;
    HDC dc;
    HGDIOBJ old;
    measure_dc(HWND w, HFONT font) : window(w)
    {
        dc = GetDC(w);
        old = font ? SelectObject(dc, font) : nullptr;
    }
    ~measure_dc()
    {
        if (old)
            SelectObject(dc, old);
        ReleaseDC(window, dc);
    }
};

int text_width(HDC dc, const std::string &t, int start, int end, bool password)
{
    if (end <= start)
        return 0;
    SIZE size;
    if (password) {
        std::string stars((size_t)(end - start), '*');
        GetTextExtentPoint32A(dc, stars.c_str(), end - start, &size);
    } else {
        GetTextExtentPoint32A(dc, t.c_str() + start, end - start, &size);
    }
    return size.cx;
}

int line_height(HDC dc)
{
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    return std::max<int>(1, tm.tmHeight);
}

// The rectangle text is drawn in (client coordinates).
RECT format_rect(HWND window, HDC dc)
{
    RECT r;
    GetClientRect(window, &r);
    r.left += 1;
    r.right -= 1;
    if (!multi_line(window)) {
        int h = line_height(dc);
        int spare = (r.bottom - r.top) - h;
        r.top += spare > 2 ? 1 : std::max(0, spare / 2);
        r.bottom = r.top + h;
    } else {
        r.top += 1;
    }
    if (r.right < r.left)
        r.right = r.left;
    return r;
}

int visible_lines(HWND window, HDC dc)
{
    RECT f = format_rect(window, dc);
    return std::max(1, (int)((f.bottom - f.top) / line_height(dc)));
}

// ---- scrolling -------------------------------------------------------------------------------
void update_scroll_bars(HWND window, edit_state *s, HDC dc)
{
    DWORD style = style_of(window);
    if (!(style & (WS_VSCROLL | WS_HSCROLL)))
        return;
    std::vector<line_span> lines = lines_of(s->text, multi_line(window));
    RECT f = format_rect(window, dc);
    if (style & WS_VSCROLL) {
        SCROLLINFO info = {sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL,
                           0, (int)lines.size() - 1, (UINT)visible_lines(window, dc), s->first_line, 0};
        SetScrollInfo(window, SB_VERT, &info, TRUE);
    }
    if (style & WS_HSCROLL) {
        int widest = 0;
        for (const line_span &l : lines)
            widest = std::max(widest, text_width(dc, s->text, l.start, l.end, false));
        int page = std::max(1, (int)(f.right - f.left));
        SCROLLINFO info = {sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL,
                           0, std::max(widest + 1, page) - 1, (UINT)page, s->x_offset, 0};
        SetScrollInfo(window, SB_HORZ, &info, TRUE);
    }
}

void ensure_caret_visible(HWND window, edit_state *s)
{
    measure_dc m(window, s->font);
    bool multi = multi_line(window);
    std::vector<line_span> lines = lines_of(s->text, multi);
    int line = line_of_index(lines, s->caret);
    RECT f = format_rect(window, m.dc);
    int width = f.right - f.left;
    bool password = (style_of(window) & ES_PASSWORD) != 0;
    int x = text_width(m.dc, s->text, lines[(size_t)line].start, s->caret, password);
    if (x - s->x_offset > width - 1)
        s->x_offset = x - width + std::max(1, width / 3);
    if (x < s->x_offset)
        s->x_offset = std::max(0, x - width / 3);
    if (multi) {
        int visible = visible_lines(window, m.dc);
        if (line < s->first_line)
            s->first_line = line;
        if (line >= s->first_line + visible)
            s->first_line = line - visible + 1;
    }
    update_scroll_bars(window, s, m.dc);
}

void redraw(HWND window) { InvalidateRect(window, nullptr, FALSE); }

// ---- the index under a point ----------------------------------------------------------------------
int index_at(HWND window, edit_state *s, POINT p)
{
    measure_dc m(window, s->font);
    bool multi = multi_line(window);
    std::vector<line_span> lines = lines_of(s->text, multi);
    RECT f = format_rect(window, m.dc);
    int line = 0;
    if (multi) {
        int h = line_height(m.dc);
        int row = p.y < f.top ? -1 : (p.y - f.top) / h;
        line = std::max(0, std::min((int)lines.size() - 1, s->first_line + row));
    }
    const line_span &l = lines[(size_t)line];
    int target = p.x - f.left + s->x_offset;
    bool password = (style_of(window) & ES_PASSWORD) != 0;
    int best = l.start, previous_width = 0;
    for (int i = l.start; i < l.end; i++) {
        int w = text_width(m.dc, s->text, l.start, i + 1, password);
        if (target < (previous_width + w + 1) / 2)
            return i;
        previous_width = w;
        best = i + 1;
    }
    return best;
}

// ---- changing the text -----------------------------------------------------------------------
void notify(HWND window, WORD code) { notify_parent(window, code); }

int selection_start(edit_state *s) { return std::min(s->caret, s->anchor); }
int selection_end(edit_state *s) { return std::max(s->caret, s->anchor); }

void forget_undo(undo_record &u)
{
    u.valid = false;
    u.run = RUN_NONE;
    u.start = u.inserted = 0;
    std::string().swap(u.removed); // gives the memory back, not only the length
}

// Notes that the text at [start, start + removed.size()) is about to be replaced by `inserted`
// characters.
void record_change(edit_state *s, change_kind kind, int start, const std::string &removed, int inserted)
{
    undo_record &u = s->undo;
    if (kind == CHANGE_NO_UNDO) {
        forget_undo(u);
        return;
    }
    int end = start + (int)removed.size();
    int run_end = u.start + u.inserted;
    bool in_run = u.valid && u.run != RUN_NONE;
    if (in_run && kind == CHANGE_TYPING && removed.empty() && start == run_end) {
        u.inserted += inserted;
        u.run = RUN_TYPING;
        return;
    }
    if (in_run && kind == CHANGE_BACKSPACE && inserted == 0 && end == run_end &&
        u.removed.size() + removed.size() <= UNDO_MAX_BYTES) {
        // Back over the run's own characters, then over the text before it.
        int before = std::max(0, u.start - start);
        u.removed.insert(0, removed, 0, (size_t)before);
        u.inserted -= end - std::max(start, u.start);
        u.start = std::min(start, u.start);
        return;
    }
    if (in_run && kind == CHANGE_DELETE && inserted == 0 && start == run_end &&
        u.removed.size() + removed.size() <= UNDO_MAX_BYTES) {
        u.removed += removed;
        return;
    }
    forget_undo(u);
    if (removed.size() > UNDO_MAX_BYTES)
        return;
    u.valid = true;
    u.start = start;
    u.inserted = inserted;
    u.removed = removed;
    u.was_modified = s->modified;
    u.run = kind == CHANGE_TYPING      ? RUN_TYPING
            : kind == CHANGE_BACKSPACE ? RUN_BACKSPACE
            : kind == CHANGE_DELETE    ? RUN_DELETE
                                       : RUN_NONE;
}

// Replaces the selection with text; returns false when nothing could be inserted.
bool replace_selection(HWND window, edit_state *s, const std::string &insert_in, change_kind kind)
{
    std::string insert = insert_in;
    bool multi = multi_line(window);
    DWORD style = style_of(window);
    if (!multi) {
        size_t cut = insert.find_first_of("\r\n");
        if (cut != std::string::npos)
            insert.resize(cut);
    }
    if (style & ES_UPPERCASE)
        for (char &c : insert)
            c = (char)toupper((unsigned char)c);
    if (style & ES_LOWERCASE)
        for (char &c : insert)
            c = (char)tolower((unsigned char)c);
    int start = selection_start(s), end = selection_end(s);
    long long room = (long long)s->limit - ((long long)s->text.size() - (end - start));
    bool cut_short = false;
    if ((long long)insert.size() > room) {
        insert.resize((size_t)std::max(0LL, room));
        // Never split a line break.
        if (!insert.empty() && insert.back() == '\r')
            insert.pop_back();
        cut_short = true;
    }
    if (insert.empty() && start == end) {
        if (cut_short)
            notify(window, EN_MAXTEXT);
        return false;
    }
    record_change(s, kind, start, s->text.substr((size_t)start, (size_t)(end - start)), (int)insert.size());
    s->text.replace((size_t)start, (size_t)(end - start), insert);
    s->caret = s->anchor = start + (int)insert.size();
    s->modified = true;
    ensure_caret_visible(window, s);
    redraw(window);
    if (cut_short)
        notify(window, EN_MAXTEXT);
    notify(window, EN_UPDATE);
    notify(window, EN_CHANGE);
    return true;
}

void copy_selection(HWND window, edit_state *s)
{
    if ((style_of(window) & ES_PASSWORD) || s->caret == s->anchor)
        return;
    std::string part = s->text.substr((size_t)selection_start(s), (size_t)(selection_end(s) - selection_start(s)));
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, part.size() + 1);
    if (!block)
        return;
    char *p = (char *)GlobalLock(block);
    memcpy(p, part.c_str(), part.size() + 1);
    GlobalUnlock(block);
    if (!OpenClipboard(window)) {
        GlobalFree(block);
        return;
    }
    EmptyClipboard();
    SetClipboardData(CF_TEXT, block);
    CloseClipboard();
}

void paste(HWND window, edit_state *s)
{
    if (style_of(window) & ES_READONLY)
        return;
    if (!OpenClipboard(window))
        return;
    std::string text;
    HANDLE h = GetClipboardData(CF_TEXT);
    if (h) {
        const char *p = (const char *)GlobalLock(h);
        if (p)
            text.assign(p, strnlen(p, GlobalSize(h)));
        GlobalUnlock(h);
    }
    CloseClipboard();
    if (!text.empty())
        replace_selection(window, s, text, CHANGE_OTHER);
}

// Backspace or Delete (kind CHANGE_BACKSPACE or CHANGE_DELETE), or a cut or clear of the
// selection (CHANGE_OTHER).
void delete_selection_or(HWND window, edit_state *s, bool forward, change_kind kind)
{
    if (style_of(window) & ES_READONLY)
        return;
    if (s->caret == s->anchor) {
        if (forward)
            s->caret = step_right(s->text, s->caret);
        else
            s->caret = step_left(s->text, s->caret);
        if (s->caret == s->anchor)
            return;
    }
    replace_selection(window, s, "", kind);
}

// Takes back the last change, or the last undo; false when there is nothing to undo.
bool undo(HWND window, edit_state *s)
{
    undo_record &u = s->undo;
    if (!u.valid)
        return false;
    int size = (int)s->text.size();
    int start = std::max(0, std::min(u.start, size));
    int end = std::max(start, std::min(start + u.inserted, size));
    std::string now = s->text.substr((size_t)start, (size_t)(end - start));
    s->text.replace((size_t)start, (size_t)(end - start), u.removed);
    bool modified_before = s->modified;
    s->modified = u.was_modified;
    // The record now describes the undo itself.
    u.start = start;
    u.inserted = (int)u.removed.size();
    u.removed.swap(now);
    u.was_modified = modified_before;
    u.run = RUN_NONE;
    s->anchor = start;
    s->caret = start + u.inserted;
    ensure_caret_visible(window, s);
    redraw(window);
    notify(window, EN_UPDATE);
    notify(window, EN_CHANGE);
    return true;
}

void move_caret(HWND window, edit_state *s, int to, bool extend)
{
    s->undo.run = RUN_NONE; // typing somewhere else starts a change of its own
    s->caret = std::max(0, std::min(to, (int)s->text.size()));
    if (!extend)
        s->anchor = s->caret;
    ensure_caret_visible(window, s);
    redraw(window);
}

// ---- handlers ----------------------------------------------------------------------------------
void on_key_down(HWND window, edit_state *s, int key)
{
    bool shift = GetKeyState(VK_SHIFT) < 0, control = GetKeyState(VK_CONTROL) < 0;
    bool multi = multi_line(window);
    std::vector<line_span> lines = lines_of(s->text, multi);
    int line = line_of_index(lines, s->caret);
    switch (key) {
    case VK_LEFT:
    case VK_RIGHT: {
        bool left = key == VK_LEFT;
        if (!shift && s->caret != s->anchor) {
            move_caret(window, s, left ? selection_start(s) : selection_end(s), false);
            return;
        }
        int to = s->caret;
        if (control) {
            // By words: over spaces, then over the word.
            if (left) {
                while (to > 0 && isspace((unsigned char)s->text[(size_t)to - 1]))
                    to--;
                while (to > 0 && !isspace((unsigned char)s->text[(size_t)to - 1]))
                    to--;
            } else {
                while (to < (int)s->text.size() && !isspace((unsigned char)s->text[(size_t)to]))
                    to++;
                while (to < (int)s->text.size() && isspace((unsigned char)s->text[(size_t)to]))
                    to++;
            }
        } else {
            to = left ? step_left(s->text, to) : step_right(s->text, to);
        }
        move_caret(window, s, to, shift);
        return;
    }
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT: {
        if (!multi) {
            if (key == VK_UP || key == VK_DOWN)
                on_key_down(window, s, key == VK_UP ? VK_LEFT : VK_RIGHT);
            return;
        }
        int step = 1;
        if (key == VK_PRIOR || key == VK_NEXT) {
            measure_dc m(window, s->font);
            step = std::max(1, visible_lines(window, m.dc) - 1);
        }
        int target_line = (key == VK_UP || key == VK_PRIOR) ? line - step : line + step;
        target_line = std::max(0, std::min(target_line, (int)lines.size() - 1));
        measure_dc m(window, s->font);
        int x = text_width(m.dc, s->text, lines[(size_t)line].start, s->caret, false);
        const line_span &t = lines[(size_t)target_line];
        int to = t.start, prev = 0;
        for (int i = t.start; i < t.end; i++) {
            int w = text_width(m.dc, s->text, t.start, i + 1, false);
            if (x < (prev + w + 1) / 2)
                break;
            prev = w;
            to = i + 1;
        }
        move_caret(window, s, to, shift);
        return;
    }
    case VK_HOME: move_caret(window, s, control ? 0 : lines[(size_t)line].start, shift); return;
    case VK_END: move_caret(window, s, control ? (int)s->text.size() : lines[(size_t)line].end, shift); return;
    case VK_DELETE:
        if (shift) {
            copy_selection(window, s);
            delete_selection_or(window, s, true, CHANGE_OTHER);
        } else {
            delete_selection_or(window, s, true, CHANGE_DELETE);
        }
        return;
    case VK_INSERT:
        if (control)
            copy_selection(window, s);
        else if (shift)
            paste(window, s);
        return;
    }
}

void on_char(HWND window, edit_state *s, int ch)
{
    bool readonly = (style_of(window) & ES_READONLY) != 0;
    switch (ch) {
    case 1: s->anchor = 0; move_caret(window, s, (int)s->text.size(), true); return; // Ctrl+A
    case 3: copy_selection(window, s); return;                                         // Ctrl+C
    case 22: paste(window, s); return;                                                 // Ctrl+V
    case 24:                                                                           // Ctrl+X
        if (!readonly) {
            copy_selection(window, s);
            delete_selection_or(window, s, true, CHANGE_OTHER);
        }
        return;
    case 26:                                                                           // Ctrl+Z
        if (readonly || !undo(window, s))
            MessageBeep(0);
        return;
    case '\b': delete_selection_or(window, s, false, CHANGE_BACKSPACE); return;
    case '\r':
    case '\n':
        if (multi_line(window) && !readonly)
            replace_selection(window, s, "\r\n", CHANGE_TYPING);
        return;
    }
    if (ch == '\t' && !multi_line(window))
        return;
    if (ch < ' ' && ch != '\t')
        return;
    if (readonly) {
        MessageBeep(0);
        return;
    }
    if ((style_of(window) & ES_NUMBER) && !isdigit(ch)) {
        MessageBeep(0);
        return;
    }
    std::string one(1, (char)ch);
    if (!replace_selection(window, s, one, CHANGE_TYPING))
        MessageBeep(0);
}

void on_paint(HWND window, edit_state *s)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    HGDIOBJ old = s->font ? SelectObject(dc, s->font) : nullptr;
    DWORD style = style_of(window);
    bool enabled = IsWindowEnabled(window) != 0;
    HWND parent = GetParent(window);
    UINT color_message = (!enabled || (style & ES_READONLY)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
    HBRUSH bg = parent ? (HBRUSH)SendMessageA(parent, color_message, (WPARAM)dc, (LPARAM)window) : nullptr;
    if (!bg)
        bg = (HBRUSH)DefWindowProcA(window, color_message, (WPARAM)dc, (LPARAM)window);
    if (!enabled)
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    COLORREF text_color = GetTextColor(dc), back_color = GetBkColor(dc);
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, bg);
    RECT f = format_rect(window, dc);
    int h = line_height(dc);
    bool multi = multi_line(window);
    bool password = (style & ES_PASSWORD) != 0;
    std::vector<line_span> lines = lines_of(s->text, multi);
    bool show_selection = s->caret != s->anchor && (s->focused || (style & ES_NOHIDESEL));
    int sel_a = selection_start(s), sel_b = selection_end(s);
    int first = multi ? s->first_line : 0;
    int y = f.top;
    int caret_x = -1, caret_y = 0;
    SetBkMode(dc, OPAQUE);
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    for (int i = first; i < (int)lines.size() && y < f.bottom; i++) {
        const line_span &l = lines[(size_t)i];
        RECT row = {f.left, y, f.right, std::min<LONG>(y + h, multi ? f.bottom : y + h)};
        // Three runs: before, inside and after the selection.
        int cuts[4] = {l.start, l.end, l.end, l.end};
        if (show_selection) {
            cuts[1] = std::max(l.start, std::min(sel_a, l.end));
            cuts[2] = std::max(cuts[1], std::min(sel_b, l.end));
        }
        for (int run = 0; run < 3; run++) {
            int a = cuts[run], b = cuts[run + 1];
            if (b <= a)
                continue;
            bool selected = run == 1;
            int x = f.left - s->x_offset + text_width(dc, s->text, l.start, a, password);
            SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text_color);
            SetBkColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHT) : back_color);
            std::string shown = password ? std::string((size_t)(b - a), '*') : s->text.substr((size_t)a, (size_t)(b - a));
            RECT cell = {x, row.top, x + text_width(dc, s->text, a, b, password), row.bottom};
            IntersectRect(&cell, &cell, &row);
            ExtTextOutA(dc, x, y, ETO_CLIPPED | ETO_OPAQUE, &cell, shown.c_str(), (UINT)shown.size(), nullptr);
        }
        // A selected line break shows as a small selected cell after the text.
        if (show_selection && multi && i + 1 < (int)lines.size() && sel_a <= l.end && sel_b > l.end) {
            int x = f.left - s->x_offset + text_width(dc, s->text, l.start, l.end, password);
            RECT cell = {x, y, x + 4, y + h};
            IntersectRect(&cell, &cell, &row);
            FillRect(dc, &cell, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        if (s->caret >= l.start && s->caret <= l.end) {
            caret_x = f.left - s->x_offset + text_width(dc, s->text, l.start, s->caret, password);
            caret_y = y;
        }
        y += h;
    }
    SetRectEmpty(&s->caret_rect);
    if (s->focused && enabled && caret_x >= f.left - 1 && caret_x <= f.right) {
        RECT caret = {std::max<LONG>(caret_x, f.left), caret_y, std::max<LONG>(caret_x, f.left) + 1, std::min<LONG>(caret_y + h, f.bottom)};
        if (!multi)
            caret.bottom = caret_y + h;
        s->caret_rect = caret;
        if (!s->caret_off) {
            HBRUSH b = CreateSolidBrush(text_color);
            FillRect(dc, &caret, b);
            DeleteObject(b);
        }
        SetCaretPos(caret.left, caret.top);
    }
    if (old)
        SelectObject(dc, old);
    EndPaint(window, &ps);
}

void on_scroll(HWND window, edit_state *s, bool vertical, int code, int pos)
{
    measure_dc m(window, s->font);
    std::vector<line_span> lines = lines_of(s->text, multi_line(window));
    if (vertical) {
        int visible = visible_lines(window, m.dc);
        int top = s->first_line;
        int last_top = std::max(0, (int)lines.size() - visible);
        switch (code) {
        case SB_LINEUP: top--; break;
        case SB_LINEDOWN: top++; break;
        case SB_PAGEUP: top -= visible; break;
        case SB_PAGEDOWN: top += visible; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: top = pos; break;
        case SB_TOP: top = 0; break;
        case SB_BOTTOM: top = last_top; break;
        default: return;
        }
        s->first_line = std::max(0, std::min(top, last_top));
    } else {
        RECT f = format_rect(window, m.dc);
        int width = f.right - f.left;
        int widest = 0;
        for (const line_span &l : lines)
            widest = std::max(widest, text_width(m.dc, s->text, l.start, l.end, false));
        int step = std::max(1, text_width(m.dc, "x", 0, 1, false));
        int x = s->x_offset;
        switch (code) {
        case SB_LINELEFT: x -= step; break;
        case SB_LINERIGHT: x += step; break;
        case SB_PAGELEFT: x -= width; break;
        case SB_PAGERIGHT: x += width; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: x = pos; break;
        case SB_LEFT: x = 0; break;
        case SB_RIGHT: x = widest; break;
        default: return;
        }
        s->x_offset = std::max(0, std::min(x, std::max(0, widest - width + 1)));
    }
    update_scroll_bars(window, s, m.dc);
    redraw(window);
}

void select_word_at(HWND window, edit_state *s, int index)
{
    int a = index, b = index;
    auto word = [&](int i) { return i >= 0 && i < (int)s->text.size() && !isspace((unsigned char)s->text[(size_t)i]); };
    while (a > 0 && word(a - 1))
        a--;
    while (word(b))
        b++;
    s->anchor = a;
    move_caret(window, s, b, true);
}

// ---- the caret's blink ---------------------------------------------------------------------------
void redraw_caret(HWND window, edit_state *s)
{
    if (!IsRectEmpty(&s->caret_rect))
        InvalidateRect(window, &s->caret_rect, FALSE);
}

void stop_blink(HWND window, edit_state *s)
{
    if (s->blinking)
        KillTimer(window, BLINK_TIMER);
    s->blinking = false;
    s->caret_off = false;
}

// The caret shows solid and stays so for a whole period: on getting the focus and after every
// keystroke or click. On a display that does not blink there is no timer at all.
void restart_blink(HWND window, edit_state *s)
{
    if (!s->focused)
        return;
    if (s->caret_off)
        redraw_caret(window, s);
    s->caret_off = false;
    UINT interval = caret_blink_interval();
    if (interval) {
        SetTimer(window, BLINK_TIMER, interval, nullptr);
        s->blinking = true;
    } else {
        stop_blink(window, s);
    }
}

void on_blink(HWND window, edit_state *s)
{
    if (!s->focused || !caret_blink_interval()) {
        if (s->caret_off)
            redraw_caret(window, s);
        stop_blink(window, s);
        return;
    }
    s->caret_off = !s->caret_off;
    redraw_caret(window, s);
}

int line_index(edit_state *s, bool multi, int line)
{
    std::vector<line_span> lines = lines_of(s->text, multi);
    if (line < 0)
        line = line_of_index(lines, s->caret);
    if (line >= (int)lines.size())
        return -1;
    return lines[(size_t)line].start;
}
} // namespace

LRESULT edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    edit_state *s = state_of(window);
    if (!s && message != WM_NCCREATE && message != WM_CREATE)
        return DefWindowProcA(window, message, wparam, lparam);
    switch (message) {
    case WM_NCCREATE: {
        edit_state *n = new edit_state();
        const CREATESTRUCTA *cs = (const CREATESTRUCTA *)lparam;
        if (cs && cs->lpszName)
            n->text = cs->lpszName;
        SetWindowLongPtrA(window, 0, (LONG_PTR)n);
        return TRUE;
    }
    case WM_CREATE: return 0;
    case WM_NCDESTROY:
        delete s;
        SetWindowLongPtrA(window, 0, 0);
        return 0;
    case WM_PAINT: on_paint(window, s); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SIZE: ensure_caret_visible(window, s); redraw(window); return 0;
    case WM_SETFONT:
        s->font = (HFONT)wparam;
        ensure_caret_visible(window, s);
        if (lparam)
            redraw(window);
        return 0;
    case WM_GETFONT: return (LRESULT)s->font;
    case WM_SETTEXT: {
        const char *text = lparam ? (const char *)lparam : "";
        s->text = text;
        s->caret = s->anchor = 0;
        s->first_line = 0;
        s->x_offset = 0;
        s->modified = false;
        forget_undo(s->undo);
        ensure_caret_visible(window, s);
        redraw(window);
        if (!multi_line(window)) {
            notify(window, EN_UPDATE);
            notify(window, EN_CHANGE);
        }
        return TRUE;
    }
    case WM_GETTEXT: {
        if (!wparam || !lparam)
            return 0;
        size_t n = std::min(s->text.size(), (size_t)wparam - 1);
        memcpy((char *)lparam, s->text.data(), n);
        ((char *)lparam)[n] = 0;
        return (LRESULT)n;
    }
    case WM_GETTEXTLENGTH: return (LRESULT)s->text.size();
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        const MSG *m = (const MSG *)lparam;
        if (multi_line(window) && m && (m->message == WM_KEYDOWN || m->message == WM_CHAR) &&
            m->wParam == VK_RETURN && (style_of(window) & ES_WANTRETURN))
            code |= DLGC_WANTALLKEYS;
        return code;
    }
    case WM_SETFOCUS:
        s->focused = true;
        s->undo.run = RUN_NONE;
        CreateCaret(window, nullptr, 1, 0);
        restart_blink(window, s);
        redraw(window);
        notify(window, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        s->focused = false;
        s->undo.run = RUN_NONE;
        stop_blink(window, s);
        DestroyCaret();
        redraw(window);
        notify(window, EN_KILLFOCUS);
        return 0;
    case WM_TIMER:
        if (wparam == BLINK_TIMER) {
            on_blink(window, s);
            return 0;
        }
        break;
    case WM_ENABLE: redraw(window); return 0;
    case WM_KEYDOWN:
        restart_blink(window, s);
        on_key_down(window, s, (int)wparam);
        return 0;
    case WM_CHAR:
        restart_blink(window, s);
        on_char(window, s, (int)(unsigned char)wparam);
        return 0;
    case WM_SYSCHAR:
        // Alt+Backspace is the other undo key.
        if (wparam == '\b') {
            restart_blink(window, s);
            if ((style_of(window) & ES_READONLY) || !undo(window, s))
                MessageBeep(0);
            return 0;
        }
        break;
    case WM_LBUTTONDOWN: {
        if (GetFocus() != window)
            SetFocus(window);
        restart_blink(window, s);
        POINT p = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        int index = index_at(window, s, p);
        move_caret(window, s, index, (wparam & MK_SHIFT) != 0);
        s->tracking = true;
        SetCapture(window);
        return 0;
    }
    case WM_LBUTTONDBLCLK: {
        restart_blink(window, s);
        POINT p = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        select_word_at(window, s, index_at(window, s, p));
        return 0;
    }
    case WM_MOUSEMOVE:
        if (s->tracking && GetCapture() == window) {
            POINT p = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
            int index = index_at(window, s, p);
            if (index != s->caret)
                move_caret(window, s, index, true);
        }
        return 0;
    case WM_LBUTTONUP:
        if (s->tracking) {
            s->tracking = false;
            if (GetCapture() == window)
                ReleaseCapture();
        }
        return 0;
    case WM_CAPTURECHANGED:
        if ((HWND)lparam != window)
            s->tracking = false;
        return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
        on_scroll(window, s, message == WM_VSCROLL, LOWORD(wparam), (short)HIWORD(wparam));
        return 0;
    case WM_CUT:
        copy_selection(window, s);
        delete_selection_or(window, s, true, CHANGE_OTHER);
        return 0;
    case WM_COPY: copy_selection(window, s); return 0;
    case WM_PASTE: paste(window, s); return 0;
    case WM_CLEAR: delete_selection_or(window, s, true, CHANGE_OTHER); return 0;
    case EM_GETSEL:
        if (wparam)
            *(DWORD *)wparam = (DWORD)selection_start(s);
        if (lparam)
            *(DWORD *)lparam = (DWORD)selection_end(s);
        return MAKELRESULT(selection_start(s), selection_end(s));
    case EM_SETSEL: {
        int len = (int)s->text.size();
        int start = (int)(INT_PTR)wparam, end = (int)(INT_PTR)lparam;
        if (start == -1) {
            s->anchor = s->caret;
        } else {
            if (end < 0 || end > len)
                end = len;
            if (start < 0 || start > len)
                start = len;
            s->anchor = start;
            s->caret = end;
        }
        s->undo.run = RUN_NONE;
        ensure_caret_visible(window, s);
        redraw(window);
        return 0;
    }
    case EM_REPLACESEL: {
        const char *text = lparam ? (const char *)lparam : "";
        // Without fCanUndo the change cannot be taken back, and neither can anything before it.
        replace_selection(window, s, text, wparam ? CHANGE_OTHER : CHANGE_NO_UNDO);
        return 0;
    }
    case EM_GETMODIFY: return s->modified;
    case EM_SETMODIFY:
        s->modified = wparam != 0;
        // The text before the last change is no longer the text the flag was cleared for
        // (a file just saved, say): undoing to it makes the field modified.
        s->undo.was_modified = true;
        return 0;
    case EM_LIMITTEXT:
        s->limit = wparam ? (int)std::min<WPARAM>(wparam, EDIT_MAXIMUM_LIMIT) : EDIT_MAXIMUM_LIMIT;
        return 0;
    case EM_GETLIMITTEXT: return s->limit;
    case EM_FMTLINES:
        // Lines never wrap here, so there are no soft breaks to show; the setting is kept.
        s->soft_breaks = wparam != 0;
        return s->soft_breaks;
    case EM_GETLINECOUNT: return (LRESULT)lines_of(s->text, multi_line(window)).size();
    case EM_LINEINDEX: return line_index(s, multi_line(window), (int)(INT_PTR)wparam);
    case EM_LINEFROMCHAR: {
        std::vector<line_span> lines = lines_of(s->text, multi_line(window));
        int index = (int)(INT_PTR)wparam;
        return line_of_index(lines, index < 0 ? selection_start(s) : index);
    }
    case EM_LINELENGTH: {
        std::vector<line_span> lines = lines_of(s->text, multi_line(window));
        int index = (int)(INT_PTR)wparam;
        const line_span &l = lines[(size_t)line_of_index(lines, index < 0 ? s->caret : index)];
        return l.end - l.start;
    }
    case EM_GETLINE: {
        std::vector<line_span> lines = lines_of(s->text, multi_line(window));
        int line = (int)wparam;
        char *buffer = (char *)lparam;
        if (!buffer || line < 0 || line >= (int)lines.size())
            return 0;
        WORD size;
        memcpy(&size, buffer, sizeof size);
        const line_span &l = lines[(size_t)line];
        int n = std::min<int>(size, l.end - l.start);
        memcpy(buffer, s->text.data() + l.start, (size_t)n);
        return n;
    }
    case EM_GETFIRSTVISIBLELINE: return multi_line(window) ? s->first_line : 0;
    case EM_SCROLLCARET: ensure_caret_visible(window, s); redraw(window); return TRUE;
    case EM_LINESCROLL:
        if (multi_line(window)) {
            on_scroll(window, s, true, SB_THUMBPOSITION, s->first_line + (int)lparam);
            return TRUE;
        }
        return FALSE;
    case EM_SETREADONLY: {
        DWORD style = style_of(window);
        SetWindowLongA(window, GWL_STYLE, (LONG)(wparam ? style | ES_READONLY : style & ~ES_READONLY));
        redraw(window);
        return TRUE;
    }
    case EM_GETRECT: {
        measure_dc m(window, s->font);
        if (lparam)
            *(RECT *)lparam = format_rect(window, m.dc);
        return 0;
    }
    case EM_CANUNDO: return s->undo.valid;
    case EM_UNDO:
    case WM_UNDO: return undo(window, s);
    case EM_EMPTYUNDOBUFFER: forget_undo(s->undo); return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}
