// The EDIT class's text model: lines, measuring, scrolling to the caret, the index under a
// point, changes with their undo record, and the clipboard.
#include <algorithm>
#include <ctype.h>
#include <string.h>
#include <string>

#include "platform/user/clipboard.h"
#include "platform/user/edit.h"
#include "platform/user/edit_internal.h"
#include "platform/user/painting.h"
#include "platform/user/scroll_bar.h"
#include "platform/user/user_internal.h"
#include "platform/user/window_data.h"
#include "platform/user/window_placement.h"

namespace edit_field {
// The longest text an undo record keeps; a change that removes more cannot be undone.
const size_t UNDO_MAX_BYTES = 1u << 20;

// Turns the field's flat string into lines and pixels, and changes it. Lines and widths are worked
// out afresh from the text on every call, so no cached layout has to be kept in step. An edit goes
// through replace_selection, which trims the new text, has record_change note the old text,
// replaces it, scrolls to the caret, invalidates the window and tells the parent. Deleting and
// pasting end there too, while undo makes its own swap. The shared edit_state is reached through a
// pointer at offset 0 of the window's extra memory.
edit_state *state_of(HWND w)
{
    return (edit_state *)GetWindowLongPtrA(w, 0);
}
DWORD style_of(HWND w)
{
    return (DWORD)GetWindowLongA(w, GWL_STYLE);
}
bool multi_line(HWND w)
{
    return (style_of(w) & ES_MULTILINE) != 0;
}

// ---- lines ---------------------------------------------------------------------------------
std::vector<line_span> lines_of(const std::string &t, bool multi)
{
    // The result has at least one span, even for empty text, so callers can index it without a
    // check. Text that ends in a break gets an empty last line: "ab\r\n" gives {0,2} and {4,4}.
    std::vector<line_span> out;
    if (!multi) {
        out.push_back({0, (int)t.size()});
        return out;
    }
    int start = 0;
    for (int i = 0; i < (int)t.size(); i++) {
        // CR LF is one break and a lone LF is one too; a CR without LF stays in its line as text.
        if (t[(size_t)i] == '\r' && i + 1 < (int)t.size() && t[(size_t)i + 1] == '\n') {
            out.push_back({start, i});
            start = i + 2;
            // Steps over the LF, which the next round would otherwise take for a break of its own.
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
    // With "a\r\nb", a step left from 3 lands on 1, before the whole break.
    if (i >= 2 && t[(size_t)i - 1] == '\n' && t[(size_t)i - 2] == '\r')
        return i - 2;
    return i - 1;
}

// The mirror of step_left: it stops at the text's end and crosses CR LF in one step.
int step_right(const std::string &t, int i)
{
    if (i >= (int)t.size())
        return (int)t.size();
    if (t[(size_t)i] == '\r' && i + 1 < (int)t.size() && t[(size_t)i + 1] == '\n')
        return i + 2;
    return i + 1;
}

// ---- measuring -------------------------------------------------------------------------------
measure_dc::measure_dc(HWND w, HFONT font) : window(w)
{
    dc = GetDC(w);
    // A null font leaves the context's own font selected, and the null in old tells the destructor
    // there is nothing to put back.
    old = font ? SelectObject(dc, font) : nullptr;
}

measure_dc::~measure_dc()
{
    // The old font goes back before the release, so the field's font is no longer selected in a
    // context that has been given up.
    if (old)
        SelectObject(dc, old);
    ReleaseDC(window, dc);
}

// Measures the half-open range [start, end); an empty or reversed range has no width.
int text_width(HDC dc, const std::string &t, int start, int end, bool password)
{
    if (end <= start)
        return 0;
    SIZE size;
    if (password) {
        // A password field is measured as one asterisk for each character, so widths do not depend
        // on the hidden text.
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
    // At least 1, because visible_lines and index_at divide by this height.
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
        // A single line sits one pixel down when there is room, and is centred in what is left
        // when there is little. A client height of 20 with a 16 pixel line leaves 4 spare, giving
        // top 1 and bottom 17; a line taller than the client starts at 0.
        r.top += spare > 2 ? 1 : std::max(0, spare / 2);
        r.bottom = r.top + h;
    } else {
        r.top += 1;
    }
    // A very narrow window would turn the rectangle inside out after the one pixel margins; it
    // becomes empty instead.
    if (r.right < r.left)
        r.right = r.left;
    return r;
}

int visible_lines(HWND window, HDC dc)
{
    RECT f = format_rect(window, dc);
    // A line that fits only in part is not counted, but the answer is never below 1, so scrolling
    // has a line to work with.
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
        // The range counts lines from 0 and the page is the number of whole lines that fit.
        // SIF_DISABLENOSCROLL keeps the bar in place, disabled, when everything fits, so the
        // client area does not change its size.
        SCROLLINFO info = {sizeof info,
                           SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL,
                           0,
                           (int)lines.size() - 1,
                           (UINT)visible_lines(window, dc),
                           s->first_line,
                           0};
        SetScrollInfo(window, SB_VERT, &info, TRUE);
    }
    if (style & WS_HSCROLL) {
        int widest = 0;
        for (const line_span &l : lines)
            widest = std::max(widest, text_width(dc, s->text, l.start, l.end, false));
        int page = std::max(1, (int)(f.right - f.left));
        // The range leaves one pixel beyond the widest line for a caret at its end. A widest line
        // of 300 and a page of 200 give a maximum of 300, so the thumb can reach 300 - 200 + 1 =
        // 101, the smallest offset that shows that caret. Narrower text gives page - 1, which
        // leaves nothing to scroll.
        SCROLLINFO info = {sizeof info,
                           SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL,
                           0,
                           std::max(widest + 1, page) - 1,
                           (UINT)page,
                           s->x_offset,
                           0};
        SetScrollInfo(window, SB_HORZ, &info, TRUE);
    }
}

// Moves x_offset and first_line no more than the caret needs, then updates the bars from them.
// Call it after the text and the caret are both final, since it measures the one up to the other.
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
    // Jumps by a third of the width, so that typing at the edge does not scroll on every
    // character. With width 90, offset 0 and the caret at 200, the offset becomes 200 - 90 + 30 =
    // 140 and the caret shows at 60.
    if (x - s->x_offset > width - 1)
        s->x_offset = x - width + std::max(1, width / 3);
    // Leaving on the left puts the caret a third of the way in: at 50 with width 90 the offset
    // becomes 20. Near the line's start the offset stops at 0.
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

void redraw(HWND window)
{
    InvalidateRect(window, nullptr, FALSE);
}

// ---- the index under a point
// ----------------------------------------------------------------------
int index_at(HWND window, edit_state *s, POINT p)
{
    measure_dc m(window, s->font);
    bool multi = multi_line(window);
    std::vector<line_span> lines = lines_of(s->text, multi);
    RECT f = format_rect(window, m.dc);
    int line = 0;
    if (multi) {
        int h = line_height(m.dc);
        // A point above the text counts as row -1, so dragging there reaches the line above the
        // first visible one. The clamp below keeps rows beyond the text on the first or last line.
        int row = p.y < f.top ? -1 : (p.y - f.top) / h;
        line = std::max(0, std::min((int)lines.size() - 1, s->first_line + row));
    }
    const line_span &l = lines[(size_t)line];
    int target = p.x - f.left + s->x_offset;
    bool password = (style_of(window) & ES_PASSWORD) != 0;
    int best = l.start, previous_width = 0;
    for (int i = l.start; i < l.end; i++) {
        int w = text_width(m.dc, s->text, l.start, i + 1, password);
        // Each character is split at its middle. With widths of 8 and 16 after one and two
        // characters, a target of 3 gives the index before the first character and a target of 4
        // the index after it. Measuring whole prefixes keeps the result in line with text_width
        // elsewhere.
        if (target < (previous_width + w + 1) / 2)
            return i;
        previous_width = w;
        best = i + 1;
    }
    return best;
}

// ---- changing the text -----------------------------------------------------------------------
void notify(HWND window, WORD code)
{
    notify_parent(window, code);
}

int selection_start(edit_state *s)
{
    return std::min(s->caret, s->anchor);
}
int selection_end(edit_state *s)
{
    return std::max(s->caret, s->anchor);
}

void forget_undo(undo_record &u)
{
    u.valid = false;
    u.run = RUN_NONE;
    u.start = u.inserted = 0;
    std::string().swap(u.removed); // gives the memory back, not only the length
}

// Notes that the text at [start, start + removed.size()) is about to be replaced by `inserted`
// characters.
void record_change(edit_state *s, change_kind kind, int start, const std::string &removed,
                   int inserted)
{
    // Must run before the text and the modified flag change, as a new record keeps the flag as it
    // stands now.
    undo_record &u = s->undo;
    if (kind == CHANGE_NO_UNDO) {
        forget_undo(u);
        return;
    }
    int end = start + (int)removed.size();
    int run_end = u.start + u.inserted;
    bool in_run = u.valid && u.run != RUN_NONE;
    // Typing goes on where the record's text ends, also after a Backspace or Delete in the same
    // run. With start 5 and inserted 2, a character typed at 7 makes inserted 3.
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
        // Only the part of the deletion inside the run's own text shortens it. With start 5 and
        // inserted 3, deleting [7,8) leaves inserted 2; once inserted is 0, deleting [4,5) takes
        // nothing off, but adds one character to the front of removed and moves start to 4.
        u.inserted -= end - std::max(start, u.start);
        u.start = std::min(start, u.start);
        return;
    }
    if (in_run && kind == CHANGE_DELETE && inserted == 0 && start == run_end &&
        u.removed.size() + removed.size() <= UNDO_MAX_BYTES) {
        // Delete takes text from behind the run, so it is added at the end and start stays.
        u.removed += removed;
        return;
    }
    forget_undo(u);
    // The old record is already dropped here: its positions would no longer fit the text after
    // this change.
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
    // A single-line field keeps what comes before the first line break and drops the rest.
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
    // The selection is about to go, so its length counts as free: limit 10, 8 characters and 3
    // selected leave room for 5. The result is negative when the text is already over the limit.
    long long room = (long long)s->limit - ((long long)s->text.size() - (end - start));
    bool cut_short = false;
    if ((long long)insert.size() > room) {
        insert.resize((size_t)std::max(0LL, room));
        // Never split a line break.
        if (!insert.empty() && insert.back() == '\r')
            insert.pop_back();
        cut_short = true;
    }
    // Nothing goes in and nothing comes out, so the undo record and the modified flag stay as they
    // are. With a selection, the change goes on even if the limit left nothing to insert.
    if (insert.empty() && start == end) {
        if (cut_short)
            notify(window, EN_MAXTEXT);
        return false;
    }
    record_change(s, kind, start, s->text.substr((size_t)start, (size_t)(end - start)),
                  (int)insert.size());
    s->text.replace((size_t)start, (size_t)(end - start), insert);
    s->caret = s->anchor = start + (int)insert.size();
    s->modified = true;
    ensure_caret_visible(window, s);
    redraw(window);
    // The state is complete before the parent hears of it, and s is not used after the first
    // notification, since the parent's handlers may act on the field.
    if (cut_short)
        notify(window, EN_MAXTEXT);
    notify(window, EN_UPDATE);
    notify(window, EN_CHANGE);
    return true;
}

void copy_selection(HWND window, edit_state *s)
{
    // A password field gives nothing to the clipboard, and an empty selection leaves the
    // clipboard's content alone.
    if ((style_of(window) & ES_PASSWORD) || s->caret == s->anchor)
        return;
    std::string part =
        s->text.substr((size_t)selection_start(s), (size_t)(selection_end(s) - selection_start(s)));
    // CF_TEXT ends with a zero byte, hence the one extra byte.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, part.size() + 1);
    if (!block)
        return;
    char *p = (char *)GlobalLock(block);
    memcpy(p, part.c_str(), part.size() + 1);
    GlobalUnlock(block);
    if (!OpenClipboard(window)) {
        // The clipboard has not taken the block, so it is still ours to free.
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
        // The search for the end is bounded by the block's size, in case the text has no zero
        // byte.
        if (p)
            text.assign(p, strnlen(p, GlobalSize(h)));
        GlobalUnlock(h);
    }
    // Closed before the text goes in, so the parent's handlers run with the clipboard free.
    CloseClipboard();
    if (!text.empty())
        replace_selection(window, s, text, CHANGE_OTHER);
}

// Backspace or Delete (kind CHANGE_BACKSPACE or CHANGE_DELETE), or a cut or clear of the
// selection (CHANGE_OTHER).
void delete_selection_or(HWND window, edit_state *s, bool forward, change_kind kind)
{
    // ES_READONLY is tested here and in paste, not in replace_selection, so other callers have to
    // test it themselves.
    if (style_of(window) & ES_READONLY)
        return;
    if (s->caret == s->anchor) {
        // Without a selection the caret moves one step while the anchor stays, which selects the
        // character, or the whole CR LF, to be removed. At either end of the text nothing moves
        // and nothing happens.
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
    // The record's range is clamped to the text, so the substr and replace below stay inside it.
    int start = std::max(0, std::min(u.start, size));
    int end = std::max(start, std::min(start + u.inserted, size));
    std::string now = s->text.substr((size_t)start, (size_t)(end - start));
    s->text.replace((size_t)start, (size_t)(end - start), u.removed);
    bool modified_before = s->modified;
    s->modified = u.was_modified;
    // The record now describes the undo itself.
    u.start = start;
    // The length has to be taken before the swap puts the other text into removed. If "hello"
    // replaced "hey", the record goes from inserted 5 with removed "hey" to inserted 3 with
    // removed "hello".
    u.inserted = (int)u.removed.size();
    u.removed.swap(now);
    u.was_modified = modified_before;
    u.run = RUN_NONE;
    // The text that came back is left selected, with the caret at its end.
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
    // Clamps to the text but does not move off the middle of a CR LF; callers pass an index from
    // step_left, index_at or the like.
    s->caret = std::max(0, std::min(to, (int)s->text.size()));
    if (!extend)
        s->anchor = s->caret;
    ensure_caret_visible(window, s);
    redraw(window);
}

} // namespace edit_field
