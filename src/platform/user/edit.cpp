// The EDIT class: single-line fields that scroll horizontally, and multi-line fields with
// their frame's scroll bars. Lines of a multi-line field are kept as the text stores them,
// separated by CR LF; nothing wraps. The caret is the end of the selection that moves; the
// anchor is the end that stays.
#include <algorithm>
#include <ctype.h>
#include <string.h>
#include <string>

#include "platform/user/default_window_proc.h"
#include "platform/user/edit.h"
#include "platform/user/edit_internal.h"
#include "platform/user/input.h"
#include "platform/user/message_queue.h"
#include "platform/user/painting.h"
#include "platform/user/scroll_bar.h"
#include "platform/user/timer.h"
#include "platform/user/user_internal.h"
#include "platform/user/window.h"
#include "platform/user/window_data.h"
#include "platform/user/window_placement.h"

using namespace edit_field;

namespace {
// The timer that turns the caret on and off while the field has the focus.
const UINT_PTR BLINK_TIMER = 0xCA7;

// ---- handlers ----------------------------------------------------------------------------------
// Left and Right: one character (never between CR and LF), or with Control a word: over
// spaces, then over the word.
int horizontal_target(const edit_state *s, bool left, bool by_word)
{
    int to = s->caret;
    if (!by_word)
        return left ? step_left(s->text, to) : step_right(s->text, to);
    if (left) {
        // The casts keep bytes above 127 from reaching isspace as negative numbers, which the C
        // library does not define. In "ab cd" the caret goes from 5 to 3, and from 3 over the
        // space and the word to 0.
        while (to > 0 && isspace((unsigned char)s->text[(size_t)to - 1]))
            to--;
        while (to > 0 && !isspace((unsigned char)s->text[(size_t)to - 1]))
            to--;
    } else {
        // Rightwards the order is the other way round: the rest of the word, then the spaces after
        // it, so the caret lands on the start of the next word (from 0 to 3 in "ab cd"). CR and LF
        // count as spaces, so a word step crosses a line break as a whole.
        while (to < (int)s->text.size() && !isspace((unsigned char)s->text[(size_t)to]))
            to++;
        while (to < (int)s->text.size() && isspace((unsigned char)s->text[(size_t)to]))
            to++;
    }
    return to;
}

// Up, Down, Page Up and Page Down in a multi-line field: the index on the target line nearest
// the caret's x position.
int vertical_target(HWND window, const edit_state *s, int key, const std::vector<line_span> &lines,
                    int line)
{
    int step = 1;
    if (key == VK_PRIOR || key == VK_NEXT) {
        measure_dc m(window, s->font);
        // A page is one line less than what is visible, so that one line of the old page stays in
        // view: 10 visible lines give a step of 9. A field with room for a single line still moves
        // by 1.
        step = std::max(1, visible_lines(window, m.dc) - 1);
    }
    int target_line = (key == VK_UP || key == VK_PRIOR) ? line - step : line + step;
    target_line = std::max(0, std::min(target_line, (int)lines.size() - 1));
    measure_dc m(window, s->font);
    // Both x and the widths below are measured from the start of their line without the scroll
    // offset, which is the same for all lines and so cancels out.
    int x = text_width(m.dc, s->text, lines[(size_t)line].start, s->caret, false);
    const line_span &t = lines[(size_t)target_line];
    int to = t.start, prev = 0;
    for (int i = t.start; i < t.end; i++) {
        int w = text_width(m.dc, s->text, t.start, i + 1, false);
        // The caret goes before a character when x lies left of its middle. With characters 8
        // pixels wide, x = 11 passes the first (middle 4) and stops at the second (middle 12),
        // giving index 1; x = 12 gives index 2.
        if (x < (prev + w + 1) / 2)
            break;
        prev = w;
        to = i + 1;
    }
    return to;
}

// Shift+Delete cuts, Control+Insert copies, Shift+Insert pastes.
void on_delete_or_insert(HWND window, edit_state *s, int key, bool shift, bool control)
{
    if (key == VK_DELETE) {
        if (shift) {
            // The copy has to come first, because the deletion takes away the selection it reads.
            copy_selection(window, s);
            delete_selection_or(window, s, true, CHANGE_OTHER);
        } else {
            delete_selection_or(window, s, true, CHANGE_DELETE);
        }
    } else if (control) {
        copy_selection(window, s);
    } else if (shift) {
        paste(window, s);
    }
}

// The lines are split afresh from the text for each key, so they cannot be out of date. The shift
// flag goes to move_caret as its last argument, where true leaves the anchor in place and so
// extends the selection. Keys without a case here do nothing.
void on_key_down(HWND window, edit_state *s, int key)
{
    bool shift = GetKeyState(VK_SHIFT) < 0, control = GetKeyState(VK_CONTROL) < 0;
    bool multi = multi_line(window);
    std::vector<line_span> lines = lines_of(s->text, multi);
    int line = line_of_index(lines, s->caret);
    switch (key) {
    case VK_LEFT:
    case VK_RIGHT:
        // Without Shift an arrow first collapses the selection to its end on that side.
        if (!shift && s->caret != s->anchor)
            move_caret(window, s, key == VK_LEFT ? selection_start(s) : selection_end(s), false);
        else
            move_caret(window, s, horizontal_target(s, key == VK_LEFT, control), shift);
        return;
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
        // In a single-line field Up and Down act as Left and Right, with the same modifiers; the
        // nested call gets a horizontal key and so goes no deeper. Page Up and Page Down do
        // nothing there.
        if (multi)
            move_caret(window, s, vertical_target(window, s, key, lines, line), shift);
        else if (key == VK_UP || key == VK_DOWN)
            on_key_down(window, s, key == VK_UP ? VK_LEFT : VK_RIGHT);
        return;
    case VK_HOME:
        move_caret(window, s, control ? 0 : lines[(size_t)line].start, shift);
        return;
    case VK_END:
        move_caret(window, s, control ? (int)s->text.size() : lines[(size_t)line].end, shift);
        return;
    case VK_DELETE:
    case VK_INSERT:
        on_delete_or_insert(window, s, key, shift, control);
        return;
    }
}

// Control with a letter arrives as the letter's place in the alphabet (Ctrl+A is 1, Ctrl+V is 22),
// which is what the numeric cases stand for. What the switch does not take passes the filters
// below it and is then typed over the selection.
void on_char(HWND window, edit_state *s, int ch)
{
    bool readonly = (style_of(window) & ES_READONLY) != 0;
    switch (ch) {
    case 1:
        // The anchor is set by hand and the caret then moved with the selection extended, so
        // everything is selected and the caret is at the end.
        s->anchor = 0;
        move_caret(window, s, (int)s->text.size(), true);
        return; // Ctrl+A
    case 3:
        copy_selection(window, s);
        return; // Ctrl+C
    case 22:
        paste(window, s);
        return; // Ctrl+V
    case 24:    // Ctrl+X
        // In a read-only field Ctrl+X does nothing at all: the text is not copied either.
        if (!readonly) {
            copy_selection(window, s);
            delete_selection_or(window, s, true, CHANGE_OTHER);
        }
        return;
    case 26: // Ctrl+Z
        if (readonly || !undo(window, s))
            MessageBeep(0);
        return;
    case '\b':
        delete_selection_or(window, s, false, CHANGE_BACKSPACE);
        return;
    case '\r':
    case '\n':
        // Enter (13) and Ctrl+Enter (10) both insert the pair CR LF, the separator the rest of the
        // field expects. In a single-line or read-only field they are swallowed without a beep.
        if (multi_line(window) && !readonly)
            replace_selection(window, s, "\r\n", CHANGE_TYPING);
        return;
    }
    if (ch == '\t' && !multi_line(window))
        return;
    // Other control characters are dropped before the read-only test, so that only a character
    // that would have been text makes a read-only field beep.
    if (ch < ' ' && ch != '\t')
        return;
    if (readonly) {
        MessageBeep(0);
        return;
    }
    // isdigit needs a value from 0 to 255; edit_proc ensures it by narrowing WM_CHAR's wparam to
    // unsigned char.
    if ((style_of(window) & ES_NUMBER) && !isdigit(ch)) {
        MessageBeep(0);
        return;
    }
    std::string one(1, (char)ch);
    if (!replace_selection(window, s, one, CHANGE_TYPING))
        MessageBeep(0);
}

// What painting a field needs to know, worked out once per WM_PAINT.
struct paint_context {
    HDC dc;
    RECT format; // where the text goes
    int line_height;
    bool multi, password;
    bool show_selection;
    // Byte indexes into the text: sel_a is the first selected one, sel_b the one after the last.
    int sel_a, sel_b; // the selection, when shown
    COLORREF text_color, back_color;
};

// The background brush from the parent's WM_CTLCOLOREDIT (WM_CTLCOLORSTATIC for a read-only or
// disabled field), which also sets the text colours.
HBRUSH background_brush(HWND window, HDC dc, DWORD style, bool enabled)
{
    HWND parent = GetParent(window);
    UINT color_message = (!enabled || (style & ES_READONLY)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
    HBRUSH bg =
        parent ? (HBRUSH)SendMessageA(parent, color_message, (WPARAM)dc, (LPARAM)window) : nullptr;
    // A parent that returns no brush leaves the choice to the default procedure. The caller must
    // not delete the brush, since it belongs to whoever answered.
    if (!bg)
        bg = (HBRUSH)DefWindowProcA(window, color_message, (WPARAM)dc, (LPARAM)window);
    return bg;
}

// One line in three runs: before, inside and after the selection; a selected line break
// shows as a small selected cell after the text.
void paint_line(const paint_context &c, const edit_state *s, const std::vector<line_span> &lines,
                int i, int y)
{
    HDC dc = c.dc;
    const RECT &f = c.format;
    const line_span &l = lines[(size_t)i];
    // In a multi-line field the last row is cut at the bottom of the format rectangle; a single
    // line keeps its full height even when the rectangle is lower.
    RECT row = {f.left, y, f.right,
                std::min<LONG>(y + c.line_height, c.multi ? f.bottom : y + c.line_height)};
    int cuts[4] = {l.start, l.end, l.end, l.end};
    if (c.show_selection) {
        cuts[1] = std::max(l.start, std::min(c.sel_a, l.end));
        cuts[2] = std::max(cuts[1], std::min(c.sel_b, l.end));
    }
    for (int run = 0; run < 3; run++) {
        int a = cuts[run], b = cuts[run + 1];
        if (b <= a)
            continue;
        bool selected = run == 1;
        // The position is measured from the start of the line and not added up from run to run, so
        // a run begins exactly where on_paint puts a caret with the same index.
        int x = f.left - s->x_offset + text_width(dc, s->text, l.start, a, c.password);
        SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : c.text_color);
        SetBkColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHT) : c.back_color);
        std::string shown = c.password ? std::string((size_t)(b - a), '*')
                                       : s->text.substr((size_t)a, (size_t)(b - a));
        // The opaque cell paints the run's background along with its text. Cutting it to the row
        // keeps text that is scrolled sideways from showing outside the format rectangle.
        RECT cell = {x, row.top, x + text_width(dc, s->text, a, b, c.password), row.bottom};
        IntersectRect(&cell, &cell, &row);
        ExtTextOutA(dc, x, y, ETO_CLIPPED | ETO_OPAQUE, &cell, shown.c_str(), (UINT)shown.size(),
                    nullptr);
    }
    // The break after a line is selected when the selection reaches past l.end. For "hello" at
    // 0..5 a selection 2..5 shows no cell, while 2..7 does. This also makes a selected empty line
    // visible; the last line has no break to show.
    if (c.show_selection && c.multi && i + 1 < (int)lines.size() && c.sel_a <= l.end &&
        c.sel_b > l.end) {
        int x = f.left - s->x_offset + text_width(dc, s->text, l.start, l.end, c.password);
        RECT cell = {x, y, x + 4, y + c.line_height};
        IntersectRect(&cell, &cell, &row);
        FillRect(dc, &cell, GetSysColorBrush(COLOR_HIGHLIGHT));
    }
}

// The caret bar at (caret_x, caret_y) when it is inside the format rectangle; it is kept in
// caret_rect for the blink, and drawn unless the blink has it off just now.
void paint_caret(const paint_context &c, edit_state *s, int caret_x, int caret_y)
{
    const RECT &f = c.format;
    if (caret_x < f.left - 1 || caret_x > f.right)
        return;
    // A caret one pixel left of the text passes the test above and is moved onto the left edge, so
    // that it stays visible.
    RECT caret = {std::max<LONG>(caret_x, f.left), caret_y, std::max<LONG>(caret_x, f.left) + 1,
                  std::min<LONG>(caret_y + c.line_height, f.bottom)};
    if (!c.multi)
        caret.bottom = caret_y + c.line_height;
    // The rectangle is stored even while the blink has the caret off, because the next tick needs
    // it to know what to repaint.
    s->caret_rect = caret;
    if (!s->caret_off) {
        HBRUSH b = CreateSolidBrush(c.text_color);
        FillRect(c.dc, &caret, b);
        DeleteObject(b);
    }
    SetCaretPos(caret.left, caret.top);
}

// The order matters. The font is selected before anything is measured, and the brush is asked for
// before the colours are read, since the handler of that message sets them in the dc. The whole
// client area is filled first, then the visible lines are drawn, and the caret goes on top.
void on_paint(HWND window, edit_state *s)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    HGDIOBJ old = s->font ? SelectObject(dc, s->font) : nullptr;
    DWORD style = style_of(window);
    bool enabled = IsWindowEnabled(window) != 0;
    HBRUSH bg = background_brush(window, dc, style, enabled);
    // This comes after the brush message, so a disabled field is grey whatever text colour the
    // parent has set.
    if (!enabled)
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    paint_context c;
    c.dc = dc;
    // Copies are kept because paint_line changes the dc's colours for every run and must be able
    // to return to these.
    c.text_color = GetTextColor(dc);
    c.back_color = GetBkColor(dc);
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, bg);
    c.format = format_rect(window, dc);
    c.line_height = line_height(dc);
    c.multi = multi_line(window);
    c.password = (style & ES_PASSWORD) != 0;
    std::vector<line_span> lines = lines_of(s->text, c.multi);
    // Without the focus a selection still exists but is not shown, unless the field has
    // ES_NOHIDESEL.
    c.show_selection = s->caret != s->anchor && (s->focused || (style & ES_NOHIDESEL));
    c.sel_a = selection_start(s);
    c.sel_b = selection_end(s);
    int y = c.format.top;
    int caret_x = -1, caret_y = 0;
    SetBkMode(dc, OPAQUE);
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    for (int i = c.multi ? s->first_line : 0; i < (int)lines.size() && y < c.format.bottom; i++) {
        paint_line(c, s, lines, i, y);
        const line_span &l = lines[(size_t)i];
        // Both ends count: a caret after the last character belongs to this line. The separator
        // lies between this end and the next line's start, so no index matches two lines.
        if (s->caret >= l.start && s->caret <= l.end) {
            caret_x = c.format.left - s->x_offset +
                      text_width(dc, s->text, l.start, s->caret, c.password);
            caret_y = y;
        }
        y += c.line_height;
    }
    // Emptied first, since paint_caret may not be called or may return early; redraw_caret then
    // finds nothing to invalidate instead of an old place.
    SetRectEmpty(&s->caret_rect);
    if (s->focused && enabled)
        paint_caret(c, s, caret_x, caret_y);
    if (old)
        SelectObject(dc, old);
    EndPaint(window, &ps);
}

void on_scroll(HWND window, edit_state *s, bool vertical, int code, int pos);

// Three lines a notch of the wheel; the caret stays where it is.
void on_wheel(HWND window, edit_state *s, int delta)
{
    // A turn away from the user is positive and scrolls towards the top: 120 gives -3 lines, -120
    // gives 3. A small step such as 30 is cut to 0 by the division and is made one line below. The
    // sum may lie outside the text, as on_scroll limits it.
    int lines = -delta * 3 / WHEEL_DELTA;
    if (lines == 0)
        lines = delta > 0 ? -1 : 1;
    on_scroll(window, s, true, SB_THUMBPOSITION, s->first_line + lines);
}

// Works out a new top line or x offset from the scroll code, limits it, then brings the scroll
// bars and the picture into line with it. pos counts only for the two thumb codes, which on_wheel
// and EM_LINESCROLL also use to go to a given line. Any code without a case returns with nothing
// changed. The caret and the selection are not touched.
void on_scroll(HWND window, edit_state *s, bool vertical, int code, int pos)
{
    measure_dc m(window, s->font);
    std::vector<line_span> lines = lines_of(s->text, multi_line(window));
    if (vertical) {
        int visible = visible_lines(window, m.dc);
        int top = s->first_line;
        // The last line stops at the bottom of the field: 10 lines with 4 visible give 6. Text
        // that fits gives 0 and cannot scroll.
        int last_top = std::max(0, (int)lines.size() - visible);
        switch (code) {
        case SB_LINEUP:
            top--;
            break;
        case SB_LINEDOWN:
            top++;
            break;
        case SB_PAGEUP:
            top -= visible;
            break;
        case SB_PAGEDOWN:
            top += visible;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            top = pos;
            break;
        case SB_TOP:
            top = 0;
            break;
        case SB_BOTTOM:
            top = last_top;
            break;
        default:
            return;
        }
        s->first_line = std::max(0, std::min(top, last_top));
    } else {
        RECT f = format_rect(window, m.dc);
        int width = f.right - f.left;
        // The range depends on the longest line of the whole text, not only the visible ones, so
        // every line is measured.
        int widest = 0;
        for (const line_span &l : lines)
            widest = std::max(widest, text_width(m.dc, s->text, l.start, l.end, false));
        int step = std::max(1, text_width(m.dc, "x", 0, 1, false));
        int x = s->x_offset;
        switch (code) {
        case SB_LINELEFT:
            x -= step;
            break;
        case SB_LINERIGHT:
            x += step;
            break;
        case SB_PAGELEFT:
            x -= width;
            break;
        case SB_PAGERIGHT:
            x += width;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            x = pos;
            break;
        case SB_LEFT:
            x = 0;
            break;
        case SB_RIGHT:
            x = widest;
            break;
        default:
            return;
        }
        // The extra pixel leaves room for the caret after the longest line: text 300 wide in a
        // field of 200 scrolls up to 101. This limit also cuts down the value SB_RIGHT has set.
        s->x_offset = std::max(0, std::min(x, std::max(0, widest - width + 1)));
    }
    update_scroll_bars(window, s, m.dc);
    redraw(window);
}

void select_word_at(HWND window, edit_state *s, int index)
{
    // Whatever is not white space counts as part of a word, punctuation included. The test is
    // false outside the text, which ends the search at its end. On the space right after a word
    // that word is taken; between two spaces a and b stay equal and nothing is selected.
    int a = index, b = index;
    auto word = [&](int i) {
        return i >= 0 && i < (int)s->text.size() && !isspace((unsigned char)s->text[(size_t)i]);
    };
    while (a > 0 && word(a - 1))
        a--;
    while (word(b))
        b++;
    s->anchor = a;
    move_caret(window, s, b, true);
}

// ---- the caret's blink
// ---------------------------------------------------------------------------
void redraw_caret(HWND window, edit_state *s)
{
    if (!IsRectEmpty(&s->caret_rect))
        InvalidateRect(window, &s->caret_rect, FALSE);
}

void stop_blink(HWND window, edit_state *s)
{
    // Clearing caret_off as well makes the next painting of a focused field show a solid caret.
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
        // Setting a timer that already runs under the same id replaces it, so the period starts
        // again and no second timer appears.
        SetTimer(window, BLINK_TIMER, interval, nullptr);
        s->blinking = true;
    } else {
        stop_blink(window, s);
    }
}

void on_blink(HWND window, edit_state *s)
{
    // A tick can still arrive after the focus has gone, or after the display has changed to one
    // that does not blink. The caret is invalidated before stop_blink, which clears the flag
    // tested here.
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

namespace {
// The state is allocated here and its pointer kept in the window's extra bytes at offset 0; the
// window owns it until on_nc_destroy. The window's name becomes the first text without any
// notification. Returning TRUE lets the creation go on.
LRESULT on_nc_create(HWND window, const CREATESTRUCTA *cs)
{
    edit_state *n = new edit_state();
    n->limit = EDIT_DEFAULT_LIMIT;
    if (cs && cs->lpszName)
        n->text = cs->lpszName;
    SetWindowLongPtrA(window, 0, (LONG_PTR)n);
    return TRUE;
}

void on_nc_destroy(HWND window, edit_state *s)
{
    delete s;
    // With the pointer cleared, a message that still comes finds no state and edit_proc passes it
    // to the default procedure.
    SetWindowLongPtrA(window, 0, 0);
}

void on_set_font(HWND window, edit_state *s, HFONT font, bool redraw_now)
{
    s->font = font;
    // Another font changes widths and line heights, so the scroll position is worked out again
    // before anything is painted with it.
    ensure_caret_visible(window, s);
    if (redraw_now)
        redraw(window);
}

// Caret, anchor, scroll position and undo record all refer to the old text and are reset together;
// a caret left behind could lie past the end of the new one. A null text empties the field. The
// parent is notified last, when a handler that reads the field already finds the new state.
LRESULT on_set_text(HWND window, edit_state *s, const char *text)
{
    s->text = text ? text : "";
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

LRESULT on_get_text(edit_state *s, size_t size, char *buffer)
{
    // size includes the terminating zero: a text of 10 with size 5 gives 4 characters and the
    // zero, and returns 4. A size of 0 has to be caught here because size - 1 would wrap around.
    if (!size || !buffer)
        return 0;
    size_t n = std::min(s->text.size(), size - 1);
    memcpy(buffer, s->text.data(), n);
    buffer[n] = 0;
    return (LRESULT)n;
}

LRESULT on_get_dlg_code(HWND window, const MSG *m)
{
    LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    // Enter is claimed only by a multi-line field with ES_WANTRETURN; otherwise the dialog keeps
    // it for its default button. m is null when the question is not about a particular key.
    if (multi_line(window) && m && (m->message == WM_KEYDOWN || m->message == WM_CHAR) &&
        m->wParam == VK_RETURN && (style_of(window) & ES_WANTRETURN))
        code |= DLGC_WANTALLKEYS;
    return code;
}

void on_set_focus(HWND window, edit_state *s)
{
    // This must be set before restart_blink, which returns at once for a field without the focus.
    s->focused = true;
    s->undo.run = RUN_NONE;
    // The caret that is seen is drawn by paint_caret; this one only carries the position that
    // SetCaretPos reports.
    CreateCaret(window, nullptr, 1, 0);
    restart_blink(window, s);
    redraw(window);
    notify(window, EN_SETFOCUS);
}

void on_kill_focus(HWND window, edit_state *s)
{
    s->focused = false;
    s->undo.run = RUN_NONE;
    stop_blink(window, s);
    DestroyCaret();
    redraw(window);
    notify(window, EN_KILLFOCUS);
}

POINT point_of(LPARAM lparam)
{
    // The signed macros matter while dragging, when the captured pointer may be left of or above
    // the window: -5 must not become 65531.
    return {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
}

void on_left_button_down(HWND window, edit_state *s, WPARAM keys, POINT p)
{
    // The focus comes first, because restart_blink does nothing until on_set_focus has marked the
    // field as focused.
    if (GetFocus() != window)
        SetFocus(window);
    restart_blink(window, s);
    int index = index_at(window, s, p);
    move_caret(window, s, index, (keys & MK_SHIFT) != 0);
    s->tracking = true;
    // With the capture the field keeps getting mouse moves outside its window, so a selection can
    // be dragged past its edges.
    SetCapture(window);
}

void on_mouse_move(HWND window, edit_state *s, POINT p)
{
    if (s->tracking && GetCapture() == window) {
        int index = index_at(window, s, p);
        // Moves within the same character change nothing and cause no repainting. The anchor stays
        // where the button went down.
        if (index != s->caret)
            move_caret(window, s, index, true);
    }
}

void on_left_button_up(HWND window, edit_state *s)
{
    if (s->tracking) {
        s->tracking = false;
        if (GetCapture() == window)
            ReleaseCapture();
    }
}

// A start of -1 drops the selection and leaves the caret where it is. Otherwise values outside the
// text become its length: with 10 characters, 0 and -1 select everything. A start above the end is
// kept, so 7 and 3 put the anchor at 7 and the caret at 3.
void on_set_sel(HWND window, edit_state *s, int start, int end)
{
    int len = (int)s->text.size();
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
}

LRESULT on_get_sel(edit_state *s, DWORD *start, DWORD *end)
{
    if (start)
        *start = (DWORD)selection_start(s);
    if (end)
        *end = (DWORD)selection_end(s);
    // The result has 16 bits for each end, so positions above 65535 come out whole only through
    // the pointers: 70000 would read 4464 here.
    return MAKELRESULT(selection_start(s), selection_end(s));
}

// EM_GETLINE: the buffer's first WORD says how much it takes; no terminating zero is added.
LRESULT on_get_line(HWND window, edit_state *s, int line, char *buffer)
{
    std::vector<line_span> lines = lines_of(s->text, multi_line(window));
    if (!buffer || line < 0 || line >= (int)lines.size())
        return 0;
    // The size has to be read before the text overwrites the same bytes; memcpy is used because a
    // char buffer need not be aligned for a WORD.
    WORD size;
    memcpy(&size, buffer, sizeof size);
    const line_span &l = lines[(size_t)line];
    int n = std::min<int>(size, l.end - l.start);
    memcpy(buffer, s->text.data() + l.start, (size_t)n);
    return n;
}

// EM_LINEFROMCHAR and EM_LINELENGTH: a negative index stands for the selection (its start, or
// the caret).
LRESULT on_line_query(HWND window, edit_state *s, UINT message, int index)
{
    std::vector<line_span> lines = lines_of(s->text, multi_line(window));
    if (message == EM_LINEFROMCHAR)
        return line_of_index(lines, index < 0 ? selection_start(s) : index);
    // The index is that of a character, not of a line: in "ab\r\ncdef" index 5 lies in the second
    // line, whose length is 4. The separator is not counted.
    const line_span &l = lines[(size_t)line_of_index(lines, index < 0 ? s->caret : index)];
    return l.end - l.start;
}

void on_set_read_only(HWND window, bool read_only)
{
    DWORD style = style_of(window);
    SetWindowLongA(window, GWL_STYLE,
                   (LONG)(read_only ? style | ES_READONLY : style & ~ES_READONLY));
    // The style decides which colour message the parent gets, so the background may change and the
    // whole field is repainted.
    redraw(window);
}

// The EM_ messages; *handled stays false for any other.
LRESULT on_edit_message(HWND window, edit_state *s, UINT message, WPARAM wparam, LPARAM lparam,
                        bool *handled)
{
    *handled = true;
    switch (message) {
    case EM_GETSEL:
        return on_get_sel(s, (DWORD *)wparam, (DWORD *)lparam);
    case EM_SETSEL:
        // The cast through INT_PTR keeps a -1 negative, which on_set_sel needs for its special
        // cases.
        on_set_sel(window, s, (int)(INT_PTR)wparam, (int)(INT_PTR)lparam);
        return 0;
    case EM_REPLACESEL:
        // Without fCanUndo the change cannot be taken back, and neither can anything before it.
        replace_selection(window, s, lparam ? (const char *)lparam : "",
                          wparam ? CHANGE_OTHER : CHANGE_NO_UNDO);
        return 0;
    case EM_GETMODIFY:
        return s->modified;
    case EM_SETMODIFY:
        s->modified = wparam != 0;
        // The text before the last change is no longer the text the flag was cleared for
        // (a file just saved, say): undoing to it makes the field modified.
        s->undo.was_modified = true;
        return 0;
    case EM_LIMITTEXT:
        // Zero asks for the largest limit, and larger values are cut to it. Text already in the
        // field is not shortened.
        s->limit = wparam ? (int)std::min<WPARAM>(wparam, EDIT_MAXIMUM_LIMIT) : EDIT_MAXIMUM_LIMIT;
        return 0;
    case EM_GETLIMITTEXT:
        return s->limit;
    case EM_FMTLINES:
        // Lines never wrap here, so there are no soft breaks to show; the setting is kept.
        s->soft_breaks = wparam != 0;
        return s->soft_breaks;
    case EM_GETLINECOUNT:
        return (LRESULT)lines_of(s->text, multi_line(window)).size();
    case EM_LINEINDEX:
        return line_index(s, multi_line(window), (int)(INT_PTR)wparam);
    case EM_LINEFROMCHAR:
    case EM_LINELENGTH:
        return on_line_query(window, s, message, (int)(INT_PTR)wparam);
    case EM_GETLINE:
        return on_get_line(window, s, (int)wparam, (char *)lparam);
    case EM_GETFIRSTVISIBLELINE:
        return multi_line(window) ? s->first_line : 0;
    case EM_SCROLLCARET:
        ensure_caret_visible(window, s);
        redraw(window);
        return TRUE;
    case EM_LINESCROLL:
        if (!multi_line(window))
            return FALSE;
        // lparam is a signed number of lines relative to the top one; on_scroll keeps the result
        // within the text.
        on_scroll(window, s, true, SB_THUMBPOSITION, s->first_line + (int)lparam);
        return TRUE;
    case EM_SETREADONLY:
        on_set_read_only(window, wparam != 0);
        return TRUE;
    case EM_GETRECT: {
        measure_dc m(window, s->font);
        if (lparam)
            *(RECT *)lparam = format_rect(window, m.dc);
        return 0;
    }
    case EM_CANUNDO:
        return s->undo.valid;
    case EM_UNDO:
        return undo(window, s);
    case EM_EMPTYUNDOBUFFER:
        forget_undo(s->undo);
        return 0;
    }
    *handled = false;
    return 0;
}

// The clipboard and undo messages any window may get.
LRESULT on_clipboard_message(HWND window, edit_state *s, UINT message)
{
    switch (message) {
    case WM_CUT:
        copy_selection(window, s);
        delete_selection_or(window, s, true, CHANGE_OTHER);
        break;
    case WM_COPY:
        copy_selection(window, s);
        break;
    case WM_PASTE:
        paste(window, s);
        break;
    case WM_CLEAR:
        delete_selection_or(window, s, true, CHANGE_OTHER);
        break;
    case WM_UNDO:
        return undo(window, s);
    }
    return 0;
}

// Alt+Backspace is the other undo key; false for any other character.
bool on_sys_char(HWND window, edit_state *s, WPARAM ch)
{
    // Returning false lets edit_proc hand the character to the default procedure, so other Alt
    // combinations keep their usual meaning.
    if (ch != '\b')
        return false;
    restart_blink(window, s);
    if ((style_of(window) & ES_READONLY) || !undo(window, s))
        MessageBeep(0);
    return true;
}
} // namespace

LRESULT edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    edit_state *s = state_of(window);
    // Messages can arrive before WM_NCCREATE has made the state and after WM_NCDESTROY has freed
    // it. The handlers below use s without testing it, so this is the one place that keeps null
    // from them.
    if (!s && message != WM_NCCREATE && message != WM_CREATE)
        return DefWindowProcA(window, message, wparam, lparam);
    switch (message) {
    case WM_NCCREATE:
        return on_nc_create(window, (const CREATESTRUCTA *)lparam);
    case WM_CREATE:
        return 0;
    case WM_NCDESTROY:
        on_nc_destroy(window, s);
        return 0;
    case WM_PAINT:
        on_paint(window, s);
        return 0;
    case WM_ERASEBKGND:
        // Claims the erasing as done: on_paint fills the whole client area itself, and erasing
        // before that would flicker.
        return 1;
    case WM_SIZE:
        ensure_caret_visible(window, s);
        redraw(window);
        return 0;
    case WM_SETFONT:
        on_set_font(window, s, (HFONT)wparam, lparam != 0);
        return 0;
    case WM_GETFONT:
        return (LRESULT)s->font;
    case WM_SETTEXT:
        return on_set_text(window, s, (const char *)lparam);
    case WM_GETTEXT:
        return on_get_text(s, (size_t)wparam, (char *)lparam);
    case WM_GETTEXTLENGTH:
        return (LRESULT)s->text.size();
    case WM_GETDLGCODE:
        return on_get_dlg_code(window, (const MSG *)lparam);
    case WM_SETFOCUS:
        on_set_focus(window, s);
        return 0;
    case WM_KILLFOCUS:
        on_kill_focus(window, s);
        return 0;
    case WM_TIMER:
        if (wparam != BLINK_TIMER)
            break;
        on_blink(window, s);
        return 0;
    case WM_ENABLE:
        redraw(window);
        return 0;
    case WM_KEYDOWN:
        restart_blink(window, s);
        on_key_down(window, s, (int)wparam);
        return 0;
    case WM_CHAR:
        restart_blink(window, s);
        // Without the narrowing a character such as 0xE9 could arrive negative and be dropped as a
        // control character.
        on_char(window, s, (int)(unsigned char)wparam);
        return 0;
    case WM_SYSCHAR:
        if (on_sys_char(window, s, wparam))
            return 0;
        break;
    case WM_LBUTTONDOWN:
        on_left_button_down(window, s, wparam, point_of(lparam));
        return 0;
    case WM_LBUTTONDBLCLK:
        restart_blink(window, s);
        select_word_at(window, s, index_at(window, s, point_of(lparam)));
        return 0;
    case WM_MOUSEMOVE:
        on_mouse_move(window, s, point_of(lparam));
        return 0;
    case WM_LBUTTONUP:
        on_left_button_up(window, s);
        return 0;
    case WM_CAPTURECHANGED:
        // Losing the capture to another window ends the drag, even when the button's release is
        // never seen here.
        if ((HWND)lparam != window)
            s->tracking = false;
        return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
        on_scroll(window, s, message == WM_VSCROLL, LOWORD(wparam), (short)HIWORD(wparam));
        return 0;
    case WM_MOUSEWHEEL:
        if (!multi_line(window))
            return DefWindowProcA(window, message, wparam, lparam);
        on_wheel(window, s, GET_WHEEL_DELTA_WPARAM(wparam));
        return 0;
    case WM_CUT:
    case WM_COPY:
    case WM_PASTE:
    case WM_CLEAR:
    case WM_UNDO:
        return on_clipboard_message(window, s, message);
    default: {
        bool handled;
        LRESULT result = on_edit_message(window, s, message, wparam, lparam, &handled);
        if (handled)
            return result;
    }
    }
    return DefWindowProcA(window, message, wparam, lparam);
}
