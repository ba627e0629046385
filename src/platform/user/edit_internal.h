// What the EDIT class's files share: the field's state, kept in its window extra memory, and
// the text model (lines, measuring, scrolling, changes and undo) that the message handlers use.
//
// Undo keeps one change: where its text now stands and the text it replaced. Undoing swaps the
// two, so the record then describes the undo and a second undo redoes the change. Keystrokes
// of one run (typing, Backspace, Delete at the caret) extend the record they started.
#pragma once

#include <string>
#include <vector>

#include "platform/user/user_types.h"

namespace edit_field {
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
    int limit = 0; // EDIT_DEFAULT_LIMIT from WM_NCCREATE on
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

edit_state *state_of(HWND w);
DWORD style_of(HWND w);
bool multi_line(HWND w);

// ---- lines ---------------------------------------------------------------------------------
struct line_span {
    int start, end; // end excludes the line break
};

std::vector<line_span> lines_of(const std::string &t, bool multi);
int line_of_index(const std::vector<line_span> &lines, int index);
int step_left(const std::string &t, int i);
int step_right(const std::string &t, int i);

// ---- measuring -----------------------------------------------------------------------------
// The window's device context with the field's font, for measuring text.
struct measure_dc {
    HWND window;
    HDC dc;
    HGDIOBJ old;
    measure_dc(HWND w, HFONT font);
    ~measure_dc();
    measure_dc(const measure_dc &) = delete;
    measure_dc &operator=(const measure_dc &) = delete;
};
int text_width(HDC dc, const std::string &t, int start, int end, bool password);
int line_height(HDC dc);
// The rectangle text is drawn in (client coordinates).
RECT format_rect(HWND window, HDC dc);
int visible_lines(HWND window, HDC dc);

// ---- scrolling -----------------------------------------------------------------------------
void update_scroll_bars(HWND window, edit_state *s, HDC dc);
void ensure_caret_visible(HWND window, edit_state *s);
void redraw(HWND window);
int index_at(HWND window, edit_state *s, POINT p);

// ---- changing the text ---------------------------------------------------------------------
void notify(HWND window, WORD code);
int selection_start(edit_state *s);
int selection_end(edit_state *s);
void forget_undo(undo_record &u);
// Replaces the selection with text; returns false when nothing could be inserted.
bool replace_selection(HWND window, edit_state *s, const std::string &insert_in, change_kind kind);
void copy_selection(HWND window, edit_state *s);
void paste(HWND window, edit_state *s);
// Backspace or Delete (kind CHANGE_BACKSPACE or CHANGE_DELETE), or a cut or clear of the
// selection (CHANGE_OTHER).
void delete_selection_or(HWND window, edit_state *s, bool forward, change_kind kind);
// Takes back the last change, or the last undo; false when there is nothing to undo.
bool undo(HWND window, edit_state *s);
void move_caret(HWND window, edit_state *s, int to, bool extend);
} // namespace edit_field
