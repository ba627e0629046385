// Shared state of the windowing layer. One lock guards the window tree, the classes and every
// message queue; window procedures are always called with it released, so a pointer to a
// window record is valid only until the next call of a procedure: code that calls one looks
// the window up again by its handle afterwards.
//
//   thread_queue (one per thread that made a window or asked for messages)
//     sent     messages sent from other threads, handled before anything else
//     posted   PostMessage, in order
//     input    raw mouse and keyboard events; their target is chosen when they are taken
//     paint    not a list: windows with an update rectangle produce WM_PAINT last
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/user/display_backend.h"
#include "platform/user/user_types.h"

struct user_window;
struct thread_queue;

struct user_class {
    std::string name;
    ATOM atom;
    UINT style;
    WNDPROC proc;
    int class_extra_size;
    int window_extra_size;
    HINSTANCE instance;
    HCURSOR cursor;
    HBRUSH background;
    std::vector<unsigned char> extra;
};

struct scroll_bar_state {
    int minimum = 0;
    int maximum = 100;
    UINT page = 0;
    int position = 0;
    int track_position = 0;
    UINT disabled_arrows = 0; // ESB_ bits
    bool tracking = false;
};

struct dialog_state {
    HFONT font = nullptr;
    bool own_font = false;
    int base_x = 6; // dialog base units in pixels
    int base_y = 13;
    int default_id = 0; // none until the template or DM_SETDEFID names one (Enter still gives IDOK)
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    HWND saved_focus = nullptr;
    HWND disabled_owner = nullptr; // the owner this modal run disabled, enabled again at the end
    HWND active_before = nullptr;  // the window that was active when this modal run started
};

struct user_window {
    HWND handle;
    user_class *cls;
    DWORD style;
    DWORD ex_style;
    user_window *parent;                 // null for top-level windows
    user_window *owner;                  // top-level windows only
    std::vector<user_window *> children; // front is the top of the z-order
    RECT rect;   // window rectangle: in the parent's client coordinates, or the screen
    RECT client; // client rectangle relative to the window rectangle's top-left corner
    std::string text;
    WNDPROC proc;
    HINSTANCE instance;
    LONG_PTR id;
    LONG_PTR user_data;
    std::vector<unsigned char> extra;
    thread_queue *queue;
    DWORD thread_id;

    // Painting: the update rectangle in client coordinates.
    bool has_update = false;
    bool erase_pending = false;
    bool frame_dirty = false;
    bool internal_paint = false;
    RECT update{};

    // Top-level windows: the surface of the display backend and what changed on it.
    void *surface = nullptr;
    GDI_SURFACE pixels{};
    bool has_dirty = false;
    RECT dirty{};

    dialog_state *dialog = nullptr;
    scroll_bar_state vscroll, hscroll;
    bool vscroll_shown = false, hscroll_shown = false;
    bool destroying = false;
    bool maximized = false;
};

struct sent_message {
    HWND window;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    LRESULT result;
    bool done;
    thread_queue *sender;
};

enum raw_input_kind { RAW_MOUSE, RAW_KEY };
struct raw_input {
    raw_input_kind kind;
    UINT message;   // WM_MOUSEMOVE, WM_LBUTTONDOWN ..., WM_KEYDOWN, WM_KEYUP
    POINT screen;   // mouse position on the screen
    int key;        // virtual key; the turn of a WM_MOUSEWHEEL
    UINT modifiers; // USER_MOD_* bits
    DWORD time;
};

struct user_timer {
    HWND window;
    UINT_PTR id;
    UINT elapse;
    DWORD next;
    TIMERPROC proc;
};

struct thread_queue {
    DWORD thread_id;
    std::condition_variable_any wake;
    std::deque<sent_message *> sent;
    std::deque<MSG> posted;
    std::deque<raw_input> input;
    std::vector<user_timer> timers;
    bool quit = false;
    int quit_code = 0;
    int in_send = 0; // depth of sent messages being handled
    MSG last_message{};
    bool dead = false;
    // The thread waits in the display (wait_input) rather than on `wake`: the next wake_queue
    // has the display wake it.
    std::atomic<bool> display_waiting{false};
};

// ---- shared state --------------------------------------------------------------------------
extern std::recursive_mutex g_user_lock;
typedef std::lock_guard<std::recursive_mutex> user_guard;
extern const USER_DISPLAY_OPS *g_display;

// The functions the layer's files call in each other, grouped by the file that defines them.
// They are declared here, not in the concept headers, so that no two of those files need to
// include each other's headers.

// ---- window.cpp: the handle table and the tree ----------------------------------------------
user_window *window_from_handle(HWND handle);
// The handle table: a new handle for a window being made, and its entry made and removed.
HWND new_window_handle_locked();
void add_window_handle_locked(HWND handle, user_window *window);
void remove_window_handle_locked(HWND handle);
// GetDesktopWindow's handle: it names the screen, no window record stands behind it.
inline HWND desktop_window_marker()
{
    return (HWND)(uintptr_t)0x8000;
}
std::vector<user_window *> &top_level_windows(); // front is the top of the z-order
// Puts the top-level windows owned (directly or further down) by `window` just above it, in their
// order.
void raise_owned_windows_locked(user_window *window);
// Whether a window of the class exists (a class in use cannot be unregistered).
bool class_in_use(const user_class *cls);

// ---- window_lifetime.cpp ---------------------------------------------------------------------
// A thread's top-level windows end with it: destroys them when its queue goes.
void destroy_thread_windows(thread_queue *queue);

// ---- window_class.cpp, standard_classes.cpp ------------------------------------------------
user_class *find_class(LPCSTR name, HINSTANCE instance);
void register_standard_classes();

// ---- window_placement.cpp: geometry (locked) -----------------------------------------------
user_window *top_level_of(user_window *window);
// The window rectangle of window in the coordinates of its top-level window's surface.
RECT surface_rect_of(user_window *window);
// The client rectangle in surface coordinates.
RECT surface_client_of(user_window *window);
// The part of the client (or whole window) area that can be seen, in surface coordinates.
RECT visible_surface_rect(user_window *window, bool client_only);
POINT client_origin_on_screen(user_window *window);
bool is_visible_chain(user_window *window);
bool is_enabled_chain(user_window *window);
void compute_client_rect(user_window *window);
void nonclient_sizes(DWORD style, DWORD ex_style, bool child, RECT *insets);
user_window *hit_test_point(POINT screen, bool skip_disabled);
// Windows that answered HTTRANSPARENT are passed over, to the one below.
user_window *hit_test_point(POINT screen, bool skip_disabled, const std::vector<HWND> &excluded);

// ---- window_data.cpp -----------------------------------------------------------------------
// One slot of window or class extra memory at a byte offset, `width` bytes wide (a pointer, a
// LONG or a WORD): *old gets what it held (sign-extended for a LONG), and *value, when given,
// is stored. False when the slot does not fit in the memory.
bool extra_memory_access(std::vector<unsigned char> &extra, int index, size_t width,
                         const LONG_PTR *value, LONG_PTR *old);
// DefWindowProcA's WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH.
LRESULT default_text_message(HWND handle, UINT message, WPARAM wparam, LPARAM lparam);

// ---- message_queue.cpp, timer.cpp ------------------------------------------------------------
thread_queue *current_queue();
void wake_queue(thread_queue *queue);
// A message for `window` passes the filter of GetMessage and PeekMessage.
bool window_matches(HWND filter, HWND window);
LRESULT call_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void handle_sent_messages(thread_queue *queue);
// The first due timer of the queue as a WM_TIMER message (its next time set when it is
// removed); the time until the next one is due, INFINITE with none.
bool take_timer(thread_queue *q, HWND filter, MSG *out, bool remove);
DWORD next_timer_wait(thread_queue *q);

// ---- painting.cpp: update regions, device contexts, surfaces ------------------------------
void invalidate_locked(user_window *window, const RECT *client_rect, bool erase, bool children);
void invalidate_frame_locked(user_window *window);
void surface_changed(user_window *window, RECT surface_rect);
void present_all_dirty();
user_window *find_window_to_paint(thread_queue *queue, HWND filter);
// A device context on the window's part of its top-level surface: the client area or the whole
// window, clipped to what can be seen (and to limit_client, in client coordinates, if given).
HDC make_dc(user_window *window, bool client, const RECT *limit_client);
HBRUSH brush_from_class_value(HBRUSH value);
void fill_background(HWND window, HDC dc);
void create_surface_for(user_window *window);
void destroy_surface_of(user_window *window);

// ---- nonclient.cpp -------------------------------------------------------------------------
void paint_nonclient(HWND window);
LRESULT nonclient_hit_test(HWND window, POINT screen);
// DefWindowProcA's WM_NCLBUTTONDOWN: the close box, and moving or sizing by the frame.
LRESULT default_nonclient_button(HWND window, WPARAM hit, LPARAM lparam);
// The loop of a drag with the left button: on_move(screen point) for every move of the pointer
// until the button comes up (*up is where), or until on_move answers false. Other messages are
// handled meanwhile, except the mouse's own and, with hold_nonclient_clicks, the non-client
// ones. A WM_QUIT that comes instead is posted again for the outer loop.
enum drag_end { DRAG_BUTTON_UP, DRAG_QUIT, DRAG_STOPPED };
drag_end drag_until_button_up(bool hold_nonclient_clicks, const std::function<bool(POINT)> &on_move,
                              POINT *up);

// ---- input.cpp, cursor.cpp -----------------------------------------------------------------
void forget_window_input(user_window *window); // focus, capture, activation of a dying window
void set_key_state_from_input(const raw_input &input);
bool resolve_raw_input(thread_queue *queue, raw_input &input, MSG *out);
HWND focus_window();
// Where the pointer is on the screen (GetCursorPos).
POINT cursor_position();
// How often a focused field turns its caret on or off; 0 when the caret stays on (a display
// that nobody watches, or blinking switched off).
UINT caret_blink_interval();
// Asks the display to raise the top-level window and give it the keyboard, when it is shown.
void activate_on_display(HWND window);
void update_cursor_for(HWND window, int hit);

// ---- dialog.cpp, dialog_items.cpp ------------------------------------------------------------
void dialog_focus_changed(HWND new_focus);
// Gives the window being made by CreateWindowExA the state of the dialog being created.
void attach_creating_dialog(user_window *w);
bool is_dialog_window(HWND window);
HFONT default_gui_font();
// The dialog base units of a font in pixels: average letter width and line height.
void base_units_of(HFONT font, int *bx, int *by);
// Sends WM_COMMAND-style notifications to the parent of a control.
LRESULT notify_parent(HWND control, WORD code);

// ---- the standard controls ------------------------------------------------------------------
// A focused SCROLLBAR control shows its thumb inverted (or a focus rectangle on a bar
// without one).
void draw_scroll_bar(HDC dc, RECT rect, bool vertical, const scroll_bar_state &state, bool enabled,
                     int pressed_part, bool focused = false);
int scroll_bar_hit(RECT rect, bool vertical, const scroll_bar_state &state, POINT point);
void scroll_bar_track_modal(HWND window, int bar, POINT screen_start, RECT bar_screen_rect);
LRESULT scroll_bar_control_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT button_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT static_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Scroll bar parts for hit testing and drawing.
enum { SBP_NONE = 0, SBP_ARROW_UP, SBP_PAGE_UP, SBP_THUMB, SBP_PAGE_DOWN, SBP_ARROW_DOWN };

// ---- drawing helpers shared by the controls (edge_drawing, text_drawing, button) -----------
// A one-pixel horizontal line from x1 up to x2 (excluded).
void hline(HDC dc, int x1, int x2, int y, COLORREF color);
// The brush a control fills with: what its parent answers to WM_CTLCOLOR*, or the default.
HBRUSH control_brush(HWND control, HDC dc, UINT ctlcolor_message);
void draw_raised_box(HDC dc, RECT rect, bool pressed, bool default_frame);
void draw_text_with_mnemonic(HDC dc, LPCSTR text, RECT rect, UINT format, bool enabled);
char mnemonic_of(const char *text);
