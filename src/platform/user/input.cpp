// Focus, activation, mouse capture, key state, the caret, and the input path from the
// display: raw events wait in the queue of the thread that owns the window and get their target
// when that thread takes them, as the capture, the focus and the window under the pointer are
// at that moment. TranslateMessage is here too: the characters come from the key state.
#include <algorithm>
#include <stdlib.h>
#include <string.h>
#include <unordered_map>

#include "platform/user/input.h"
#include "platform/user/message_queue.h"
#include "platform/user/user_internal.h"
#include "platform/user/window.h"
#include "platform/user/window_class.h"

namespace {
// Holds the input state that the windows share and turns raw display events into messages. The
// user_input functions stamp an event and put it in a thread's queue; resolve_raw_input later
// updates the key state from it, picks the target and fills in the MSG, or returns false when no
// message comes of it. Focus, activation and capture are changed under g_user_lock, but messages
// about them are sent after the lock is released. Window procedures can therefore call back in,
// and the code checks its windows again after such calls where it still needs them.
HWND g_focus = nullptr;
HWND g_active = nullptr;
HWND g_capture = nullptr;
// The high bit means down and bit 0 is the toggle. It changes as events are taken from a queue,
// not as they arrive.
SHORT g_key_state[256];
// The high bit means down and bit 0 that the key was pressed since GetAsyncKeyState last asked.
SHORT g_async_state[256];
POINT g_cursor_pos = {0, 0};
// Added to GetTickCount for the time of new events; user_input_advance_time raises it.
DWORD g_time_bias = 0;
UINT g_double_click_time = 500;
UINT g_caret_blink_time = 530;

// The last press, kept for count_clicks; a null window means there is none to pair with.
struct last_click_info {
    HWND window = nullptr;
    UINT message = 0;
    DWORD time = 0;
    POINT point{};
} g_last_click;

struct caret_info {
    HWND owner = nullptr;
    int width = 0, height = 0, x = 0, y = 0;
    // A count, not a flag: the caret is shown at 0, and each HideCaret needs its own ShowCaret.
    int hidden = 1;
} g_caret;

void set_key(int key, bool down)
{
    key &= 0xFF;
    bool was = g_key_state[key] < 0;
    if (down) {
        // The toggle flips on a fresh press and not on a repeat. From 0, a press gives 0x8001 and
        // its release 1; the next press gives 0x8000 and its release 0.
        if (!was)
            g_key_state[key] = (SHORT)(g_key_state[key] ^ 1); // toggle
        g_key_state[key] = (SHORT)(g_key_state[key] | (SHORT)0x8000);
        if (!was)
            g_async_state[key] = (SHORT)(0x8000 | 1);
        else
            g_async_state[key] = (SHORT)(g_async_state[key] | (SHORT)0x8000);
    } else {
        g_key_state[key] = (SHORT)(g_key_state[key] & 1);
        // The release keeps bit 0, so a short press between two GetAsyncKeyState calls is still
        // reported.
        g_async_state[key] = (SHORT)(g_async_state[key] & 1);
    }
}
} // namespace

// Takes no lock itself; resolve_raw_input holds g_user_lock around it. The modifiers come with
// each event, so a key whose release was never seen here is corrected by the next one.
void set_key_state_from_input(const raw_input &in)
{
    bool shift = in.modifiers & USER_MOD_SHIFT, control = in.modifiers & USER_MOD_CONTROL;
    bool alt = in.modifiers & USER_MOD_ALT;
    set_key(VK_SHIFT, shift);
    // The modifiers do not tell left from right, so the left key stands for both.
    set_key(VK_LSHIFT, shift);
    set_key(VK_CONTROL, control);
    set_key(VK_LCONTROL, control);
    set_key(VK_MENU, alt);
    set_key(VK_LMENU, alt);
    bool lb = in.modifiers & USER_MOD_LBUTTON, rb = in.modifiers & USER_MOD_RBUTTON;
    bool mb = in.modifiers & USER_MOD_MBUTTON;
    // The event's own button overrides the modifiers, so a press reads as down and a release as up
    // whether or not the modifiers already count it.
    if (in.kind == RAW_MOUSE) {
        if (in.message == WM_LBUTTONDOWN)
            lb = true;
        if (in.message == WM_LBUTTONUP)
            lb = false;
        if (in.message == WM_RBUTTONDOWN)
            rb = true;
        if (in.message == WM_RBUTTONUP)
            rb = false;
        if (in.message == WM_MBUTTONDOWN)
            mb = true;
        if (in.message == WM_MBUTTONUP)
            mb = false;
        g_cursor_pos = in.screen;
    } else {
        // Comes after the modifiers so that the key's own message has the last word, for example
        // when Shift goes down and the modifiers do not show it yet.
        set_key(in.key, in.message == WM_KEYDOWN);
    }
    set_key(VK_LBUTTON, lb);
    set_key(VK_RBUTTON, rb);
    set_key(VK_MBUTTON, mb);
}

// Reads the buttons as the current event left them, so a press normally carries its own flag and a
// release does not.
static WPARAM mouse_key_flags()
{
    WPARAM f = 0;
    if (g_key_state[VK_LBUTTON] < 0)
        f |= MK_LBUTTON;
    if (g_key_state[VK_RBUTTON] < 0)
        f |= MK_RBUTTON;
    if (g_key_state[VK_MBUTTON] < 0)
        f |= MK_MBUTTON;
    if (g_key_state[VK_SHIFT] < 0)
        f |= MK_SHIFT;
    if (g_key_state[VK_CONTROL] < 0)
        f |= MK_CONTROL;
    return f;
}

// A key goes to the focus, or as a system key to the active window when nothing has the
// focus; false when that window is not the taking thread's.
static bool resolve_key_input(thread_queue *q, const raw_input &in, MSG *out)
{
    HWND target;
    bool sys = (in.modifiers & USER_MOD_ALT) != 0;
    {
        user_guard guard(g_user_lock);
        target = g_focus;
        if (!target) {
            target = g_active;
            // Without a focus the key is a system key even though Alt is up; bit 29 of lParam
            // below still tells whether Alt was down.
            sys = true;
        }
        user_window *w = window_from_handle(target);
        if (!w || w->queue != q)
            return false;
    }
    bool up = in.message == WM_KEYUP;
    out->hwnd = target;
    out->message = sys ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
    out->wParam = (WPARAM)in.key;
    // The low word is a repeat count of 1, bit 29 is Alt, and bits 30 and 31 mark a release. Alt+F
    // going down gives 0x20000001, and a plain release gives 0xC0000001.
    out->lParam = 1 | ((in.modifiers & USER_MOD_ALT) ? (1 << 29) : 0) | (up ? (3u << 30) : 0);
    out->pt = g_cursor_pos;
    return true;
}

// The window under the pointer and what part of it is hit, asking WM_NCHITTEST; windows that
// answer HTTRANSPARENT are passed over. False when no enabled window of this thread is there
// (a window disabled by a modal dialog takes no mouse input).
static bool mouse_target_under(thread_queue *q, POINT screen, HWND *target, LRESULT *hit)
{
    std::vector<HWND> excluded;
    *hit = HTCLIENT;
    // The lock is held for the lookup alone, since WM_NCHITTEST runs the window's own code. The
    // bound ends the search even if window after window answers HTTRANSPARENT.
    for (int attempt = 0; attempt < 16; attempt++) {
        {
            user_guard guard(g_user_lock);
            user_window *w = hit_test_point(screen, true, excluded);
            if (!w)
                return false;
            // A disabled window ends the search instead of letting the press through to what lies
            // beneath it.
            if (!is_enabled_chain(w) || w->queue != q)
                return false;
            *target = w->handle;
        }
        *hit = SendMessageA(*target, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
        if (*hit != HTTRANSPARENT)
            break;
        excluded.push_back(*target);
    }
    // After 16 transparent answers the last window asked takes the input as a client hit.
    if (*hit == HTTRANSPARENT)
        *hit = HTCLIENT;
    return true;
}

// A press activates the window's top-level window; false when the window went meanwhile.
static bool activate_for_press(HWND target)
{
    HWND top;
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(target);
        if (!w)
            return false;
        top = top_level_of(w)->handle;
    }
    // Skipped when the window is already active, so a press inside it does not ask the display
    // again.
    if (top != GetActiveWindow())
        SetActiveWindow(top);
    // The activation messages run window code that may destroy the target, so it is looked up
    // again.
    return IsWindow(target) != 0;
}

// A second press close enough in time and place to the last one, on a window whose class
// asks for double clicks, becomes the double-click message.
static UINT count_clicks(HWND target, LRESULT hit, const raw_input &in, UINT message)
{
    user_guard guard(g_user_lock);
    user_window *w = window_from_handle(target);
    bool wants_double = w && (w->cls->style & CS_DBLCLKS) && hit == HTCLIENT;
    // The system metrics give the full size of the area, so half of it is allowed on either side
    // of the first press: a width of 4 allows 2 pixels each way.
    int dx = GetSystemMetrics(SM_CXDOUBLECLK) / 2, dy = GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // milliseconds.
    if (g_last_click.window == target && g_last_click.message == message &&
        in.time - g_last_click.time <= g_double_click_time &&
        abs(in.screen.x - g_last_click.point.x) <= dx &&
        abs(in.screen.y - g_last_click.point.y) <= dy && wants_double) {
        // Forgets the pair, so a third quick press is a plain press again and not another double
        // click.
        g_last_click.window = nullptr;
        // The distance from press to double click is the same for the three buttons, so the left
        // button's serves for all: WM_RBUTTONDOWN, 0x204, becomes 0x206.
        return message + WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
    }
    g_last_click.window = target;
    g_last_click.message = message;
    g_last_click.time = in.time;
    g_last_click.point = in.screen;
    return message;
}

// The message as the window gets it: in client coordinates over the client area, as a
// non-client message (with the hit code) elsewhere; false for a non-client message that does
// not exist.
static bool mouse_message(HWND target, LRESULT hit, UINT message, POINT screen, MSG *out)
{
    out->hwnd = target;
    if (hit == HTCLIENT) {
        POINT p = screen;
        {
            user_guard guard(g_user_lock);
            // If the window has gone meanwhile, the point stays in screen coordinates.
            if (user_window *w = window_from_handle(target)) {
                POINT origin = client_origin_on_screen(w);
                p.x -= origin.x;
                p.y -= origin.y;
            }
        }
        out->message = message;
        out->wParam = mouse_key_flags();
        // The casts keep the sign in 16 bits, as a captured pointer may be left of or above the
        // client area: -5 is stored as 0xFFFB and reads back as -5 through a short.
        out->lParam = MAKELPARAM((WORD)(short)p.x, (WORD)(short)p.y);
        return true;
    }
    switch (message) {
    case WM_MOUSEMOVE:
        out->message = WM_NCMOUSEMOVE;
        break;
    case WM_LBUTTONDOWN:
        out->message = WM_NCLBUTTONDOWN;
        break;
    case WM_LBUTTONUP:
        out->message = WM_NCLBUTTONUP;
        break;
    case WM_LBUTTONDBLCLK:
        out->message = WM_NCLBUTTONDBLCLK;
        break;
    // Right and middle button messages outside the client area end here and are dropped.
    default:
        return false;
    }
    // A non-client message carries the hit code in place of the key flags, and its point stays in
    // screen coordinates.
    out->wParam = (WPARAM)hit;
    out->lParam = MAKELPARAM((WORD)(short)screen.x, (WORD)(short)screen.y);
    return true;
}

// The wheel turns the window under the pointer, whatever has the capture or the focus; a
// window that does not scroll passes it on to its parent (DefWindowProcA).
static bool resolve_wheel_input(thread_queue *q, const raw_input &in, MSG *out)
{
    HWND target = nullptr;
    LRESULT hit = HTCLIENT;
    if (!mouse_target_under(q, in.screen, &target, &hit))
        return false;
    out->hwnd = target;
    out->message = WM_MOUSEWHEEL;
    // For a wheel event the key field holds the turn, which goes into the high word with its sign;
    // the low word has the buttons and modifiers. The point in lParam stays in screen coordinates,
    // as WM_MOUSEWHEEL has it.
    out->wParam = MAKEWPARAM((WORD)mouse_key_flags(), (WORD)(short)in.key);
    out->lParam = MAKELPARAM((WORD)(short)in.screen.x, (WORD)(short)in.screen.y);
    return true;
}

// Runs on the thread that takes the event, and has to get the events in queue order, because each
// one changes the key state the next is read against. False means the event is used up without a
// message, though the key state has changed all the same. No lock may be needed by the window code
// called from here, so each guard covers one short lookup.
bool resolve_raw_input(thread_queue *q, raw_input &in, MSG *out)
{
    {
        user_guard guard(g_user_lock);
        set_key_state_from_input(in);
    }
    memset(out, 0, sizeof *out);
    out->time = in.time;
    out->pt = in.screen;
    if (in.kind == RAW_KEY)
        return resolve_key_input(q, in, out);
    if (in.message == WM_MOUSEWHEEL)
        return resolve_wheel_input(q, in, out);
    HWND target = nullptr;
    // Stays HTCLIENT under a capture: no hit test is made, and the capturing window gets client
    // coordinates even for points outside it.
    LRESULT hit = HTCLIENT;
    {
        user_guard guard(g_user_lock);
        target = g_capture;
    }
    if (!target) {
        // Without a capture the window under the pointer gets the input, and sets the cursor.
        if (!mouse_target_under(q, in.screen, &target, &hit))
            return false;
        SendMessageA(target, WM_SETCURSOR, (WPARAM)target, MAKELPARAM(hit, in.message));
    }
    UINT message = in.message;
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN) {
        // Activation comes before the click is counted, so a press whose window is destroyed by it
        // leaves no trace in the last click.
        if (!activate_for_press(target))
            return false;
        message = count_clicks(target, hit, in, message);
    }
    return mouse_message(target, hit, message, in.screen, out);
}

// ---- the input path ----------------------------------------------------------------------------
static thread_queue *input_queue_for(HWND top)
{
    user_window *w = window_from_handle(top);
    if (w)
        return top_level_of(w)->queue;
    // When the display's window is unknown here, the event goes to the first visible top-level
    // window. SetActiveWindow moves windows to the front of this list, so that is usually the one
    // activated last.
    for (user_window *t : top_level_windows())
        if (t->style & WS_VISIBLE)
            return t->queue;
    return nullptr;
}

// Stamps and queues the event without choosing a window; waking the queue lets a waiting thread
// take it.
void user_input_mouse(HWND top, UINT message, int x, int y, UINT modifiers)
{
    user_guard guard(g_user_lock);
    thread_queue *q = input_queue_for(top);
    if (!q)
        return;
    raw_input in = {RAW_MOUSE, message, {x, y}, 0, modifiers, GetTickCount() + g_time_bias};
    q->input.push_back(in);
    wake_queue(q);
}

void user_input_key(HWND top, UINT message, int key, UINT modifiers)
{
    user_guard guard(g_user_lock);
    thread_queue *q = input_queue_for(top);
    if (!q)
        return;
    // A key has no position of its own, so the last known pointer position is stored.
    raw_input in = {RAW_KEY, message, g_cursor_pos, key, modifiers, GetTickCount() + g_time_bias};
    q->input.push_back(in);
    wake_queue(q);
}

// The turn travels in the key field, where resolve_wheel_input reads it. A turn of 0 would scroll
// nothing and is dropped.
void user_input_wheel(HWND top, int x, int y, int delta, UINT modifiers)
{
    user_guard guard(g_user_lock);
    thread_queue *q = input_queue_for(top);
    if (!q || delta == 0)
        return;
    raw_input in = {RAW_MOUSE, WM_MOUSEWHEEL, {x, y},
                    delta,     modifiers,     GetTickCount() + g_time_bias};
    q->input.push_back(in);
    wake_queue(q);
}

// Moves the clock for later events; those already queued keep their time. Advancing by 600 between
// two presses keeps them from pairing at the default double-click time of 500.
void user_input_advance_time(DWORD milliseconds)
{
    user_guard guard(g_user_lock);
    g_time_bias += milliseconds;
}

// ---- focus and activation ----------------------------------------------------------------------
HWND focus_window()
{
    user_guard guard(g_user_lock);
    return g_focus;
}

// Clears the window's handle wherever it is kept here, so no input goes to it any more. It sends
// no messages and takes no lock, so the caller has to hold g_user_lock.
void forget_window_input(user_window *w)
{
    if (g_focus == w->handle)
        g_focus = nullptr;
    if (g_active == w->handle)
        g_active = nullptr;
    if (g_capture == w->handle)
        g_capture = nullptr;
    if (g_caret.owner == w->handle)
        g_caret.owner = nullptr;
    if (g_last_click.window == w->handle)
        g_last_click.window = nullptr;
}

HWND GetFocus(void)
{
    user_guard guard(g_user_lock);
    return g_focus;
}

// Activates the window's top-level window first, then switches the focus, then tells the old and
// the new window in that order. The result is the window that had the focus, or null, also when
// the window is unknown or disabled. A null window drops the focus without touching the
// activation.
HWND SetFocus(HWND window)
{
    HWND old;
    if (window) {
        HWND top;
        {
            user_guard guard(g_user_lock);
            user_window *w = window_from_handle(window);
            if (!w || !is_enabled_chain(w))
                return nullptr;
            top = top_level_of(w)->handle;
        }
        if (GetActiveWindow() != top)
            SetActiveWindow(top);
        // Activation sends messages, and their handlers may have destroyed the window.
        if (!IsWindow(window))
            return nullptr;
    }
    {
        user_guard guard(g_user_lock);
        old = g_focus;
        // Read after the activation, whose handlers may already have set this focus; in that case
        // the messages are not sent twice.
        if (old == window)
            return old;
        g_focus = window;
    }
    if (old && IsWindow(old))
        SendMessageA(old, WM_KILLFOCUS, (WPARAM)window, 0);
    // A WM_KILLFOCUS handler may have moved the focus on; this window is then not told that it has
    // it.
    if (window && GetFocus() == window) {
        SendMessageA(window, WM_SETFOCUS, (WPARAM)old, 0);
        dialog_focus_changed(window);
    }
    return old;
}

HWND GetActiveWindow(void)
{
    user_guard guard(g_user_lock);
    return g_active;
}

// Hands the activation to the desktop, outside the windowing lock: a shown top-level window
// only, since a desktop cannot give the keyboard to a window it does not show.
void activate_on_display(HWND window)
{
    // Copied out under the lock and used after it, so the display's callback does not run while
    // the lock is held.
    void *surface = nullptr;
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(window);
        if (w && !w->parent && (w->style & WS_VISIBLE))
            surface = w->surface;
    }
    const USER_DISPLAY_OPS *d = user_get_display();
    if (surface && d->activate_surface)
        d->activate_surface(surface);
}

// Makes the window's top-level window active, puts it in front and sends WM_ACTIVATE to the old
// window before the new one. It does not set the focus when activating; null takes the activation
// away and the focus with it.
HWND SetActiveWindow(HWND window)
{
    HWND old;
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(window);
        if (window && !w)
            return nullptr;
        if (w)
            w = top_level_of(w);
        if (w && (w->style & WS_DISABLED))
            return nullptr; // a disabled window is never made active
        HWND top = w ? w->handle : nullptr;
        old = g_active;
        // Nothing changes for the window that is already active: no messages, no new order, no
        // call to the display.
        if (old == top)
            return old;
        // Set before any message goes out, so handlers that ask for the active window get the new
        // one, and a nested call for the same window returns at once.
        g_active = top;
        if (w) {
            auto &tops = top_level_windows();
            // The front of the list is the top of the stacking order.
            tops.erase(std::remove(tops.begin(), tops.end(), w), tops.end());
            tops.insert(tops.begin(), w);
            // Owned windows stay above their owner.
            raise_owned_windows_locked(w);
            invalidate_frame_locked(w);
        }
        // The old window's frame is redrawn as well, since it has lost the activation.
        if (user_window *o = window_from_handle(old))
            invalidate_frame_locked(o);
        // From here on window is the top-level window, even if the caller passed a child.
        window = top;
    }
    if (window)
        activate_on_display(window);
    if (old && IsWindow(old))
        SendMessageA(old, WM_ACTIVATE, WA_INACTIVE, (LPARAM)window);
    if (window) {
        SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, (LPARAM)old);
    } else {
        // SetFocus does no activation for null, so this does not lead back here.
        SetFocus(nullptr);
    }
    return old;
}

// The desktop is asked even when the window is already the active one here: the desktop's own
// idea of the keyboard's window may have moved since.
BOOL SetForegroundWindow(HWND window)
{
    HWND before = GetActiveWindow();
    BOOL done = SetActiveWindow(window) != window || GetActiveWindow() == window;
    // An unchanged active window normally means that SetActiveWindow returned early, before it
    // reached the display, so the display is asked here. After a change it has been asked already.
    if (before && before == GetActiveWindow())
        activate_on_display(before);
    return done;
}

HWND SetCapture(HWND window)
{
    HWND old;
    {
        user_guard guard(g_user_lock);
        old = g_capture;
        // An unknown handle, or null, leaves no capture.
        g_capture = window_from_handle(window) ? window : nullptr;
    }
    // Sent after the switch, so GetCapture in the handler gives the new window; taking the capture
    // again for the same window sends nothing.
    if (old && old != window)
        SendMessageA(old, WM_CAPTURECHANGED, 0, (LPARAM)window);
    return old;
}

BOOL ReleaseCapture(void)
{
    HWND old;
    {
        user_guard guard(g_user_lock);
        old = g_capture;
        // Cleared before the message goes out, so a WM_CAPTURECHANGED handler that calls
        // ReleaseCapture finds no capture and sends no second message.
        g_capture = nullptr;
    }
    if (old)
        SendMessageA(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture(void)
{
    user_guard guard(g_user_lock);
    return g_capture;
}

SHORT GetAsyncKeyState(int key)
{
    user_guard guard(g_user_lock);
    SHORT v = g_async_state[key & 0xFF];
    // Asking uses up the pressed bit: a held key that gave 0x8001 gives 0x8000 the next time.
    g_async_state[key & 0xFF] = (SHORT)(v & (SHORT)0x8000);
    return v;
}

// Gives the state as of the last event taken, so a handler sees the keys as they were for its
// message even if later events are waiting.
SHORT GetKeyState(int key)
{
    user_guard guard(g_user_lock);
    return g_key_state[key & 0xFF];
}

UINT GetDoubleClickTime(void)
{
    user_guard guard(g_user_lock);
    return g_double_click_time;
}

BOOL SetDoubleClickTime(UINT ms)
{
    user_guard guard(g_user_lock);
    // 0 brings back the default of 500 milliseconds.
    g_double_click_time = ms ? ms : 500;
    return TRUE;
}

UINT GetCaretBlinkTime(void)
{
    user_guard guard(g_user_lock);
    return g_caret_blink_time;
}

BOOL SetCaretBlinkTime(UINT ms)
{
    user_guard guard(g_user_lock);
    g_caret_blink_time = ms ? ms : 530;
    return TRUE;
}

// 0 means that the caret stays steady, either because the display does not want blinking or
// because the blink time is INFINITE.
UINT caret_blink_interval()
{
    const USER_DISPLAY_OPS *d = user_get_display();
    if (!d || !d->caret_blinks)
        return 0;
    UINT t = GetCaretBlinkTime();
    return t == INFINITE ? 0 : t;
}

POINT cursor_position()
{
    user_guard guard(g_user_lock);
    return g_cursor_pos;
}

// Gives the position of the last mouse event taken from a queue; the display is not asked.
BOOL GetCursorPos(LPPOINT point)
{
    if (!point)
        return FALSE;
    user_guard guard(g_user_lock);
    *point = g_cursor_pos;
    return TRUE;
}

// ---- the caret: kept for the window that shows it; edit fields draw it themselves
// ----------------
BOOL CreateCaret(HWND window, HBITMAP, int width, int height)
{
    user_guard guard(g_user_lock);
    g_caret.owner = window;
    // A width of 0 becomes one pixel so the caret has some width; the bitmap is ignored.
    g_caret.width = width ? width : 1;
    g_caret.height = height;
    g_caret.hidden = 1;
    return TRUE;
}

BOOL DestroyCaret(void)
{
    user_guard guard(g_user_lock);
    // Clearing the owner is enough, as the show, hide and move calls fail without one.
    g_caret.owner = nullptr;
    return TRUE;
}

BOOL ShowCaret(HWND window)
{
    user_guard guard(g_user_lock);
    // Null stands for whatever window owns the caret; any other window that is not the owner is
    // refused.
    if (!g_caret.owner || (window && window != g_caret.owner))
        return FALSE;
    // Stops at 0, so extra calls are not saved up against a later HideCaret. After CreateCaret and
    // one HideCaret the count is 2 and takes two calls to show the caret.
    if (g_caret.hidden > 0)
        g_caret.hidden--;
    return TRUE;
}

BOOL HideCaret(HWND window)
{
    user_guard guard(g_user_lock);
    if (!g_caret.owner || (window && window != g_caret.owner))
        return FALSE;
    g_caret.hidden++;
    return TRUE;
}

BOOL SetCaretPos(int x, int y)
{
    user_guard guard(g_user_lock);
    if (!g_caret.owner)
        return FALSE;
    g_caret.x = x;
    g_caret.y = y;
    return TRUE;
}

// Works without an owner too, and then gives the last position that was set.
BOOL GetCaretPos(LPPOINT point)
{
    user_guard guard(g_user_lock);
    if (!point)
        return FALSE;
    point->x = g_caret.x;
    point->y = g_caret.y;
    return TRUE;
}

// ---- characters from keys ------------------------------------------------------------------
// Key to character, for a US keyboard layout.
static int character_of_key(int key, bool shift)
{
    // Letter key codes are the capital letters' own ASCII codes, so Shift returns the code as it
    // is.
    if (key >= 'A' && key <= 'Z')
        return shift ? key : key - 'A' + 'a';
    if (key >= '0' && key <= '9') {
        static const char shifted[] = ")!@#$%^&*(";
        // The digit is the index into the string: '2' picks '@' and '0' picks ')'.
        return shift ? shifted[key - '0'] : key;
    }
    switch (key) {
    case VK_SPACE:
        return ' ';
    case VK_RETURN:
        return '\r';
    case VK_BACK:
        return '\b';
    case VK_TAB:
        return '\t';
    case VK_ESCAPE:
        return 27;
    case 0xBA:
        return shift ? ':' : ';';
    case 0xBB:
        return shift ? '+' : '=';
    case 0xBC:
        return shift ? '<' : ',';
    case 0xBD:
        return shift ? '_' : '-';
    case 0xBE:
        return shift ? '>' : '.';
    case 0xBF:
        return shift ? '?' : '/';
    case 0xC0:
        return shift ? '~' : '`';
    case 0xDB:
        return shift ? '{' : '[';
    case 0xDC:
        return shift ? '|' : '\\';
    case 0xDD:
        return shift ? '}' : ']';
    case 0xDE:
        return shift ? '"' : '\'';
    case 0x6A:
        return '*';
    case 0x6B:
        return '+';
    case 0x6D:
        return '-';
    case 0x6E:
        return '.';
    case 0x6F:
        return '/';
    }
    // These ten codes give the digits in order, with or without Shift: 0x67 gives '7'.
    if (key >= 0x60 && key <= 0x69)
        return '0' + key - 0x60;
    // 0 means the key makes no character, and TranslateMessage then posts nothing.
    return 0;
}

BOOL TranslateMessage(const MSG *msg)
{
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    bool shift = GetKeyState(VK_SHIFT) < 0;
    bool control = GetKeyState(VK_CONTROL) < 0;
    int ch = character_of_key((int)msg->wParam, shift);
    if (!ch)
        return FALSE;
    // Control without Alt turns letters into the codes 1 to 26, so Ctrl+C gives 3 with or without
    // Shift, and Enter gives a line feed. Other keys make no character then. With Alt held as
    // well, the character stays as it is.
    if (control && !(GetKeyState(VK_MENU) < 0)) {
        if (ch >= 'a' && ch <= 'z')
            ch = ch - 'a' + 1;
        else if (ch >= 'A' && ch <= 'Z')
            ch = ch - 'A' + 1;
        else if (ch == '\r')
            ch = '\n';
        else
            return FALSE;
    }
    thread_queue *q = current_queue();
    MSG m = *msg;
    m.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    m.wParam = (WPARAM)(unsigned char)ch;
    user_guard guard(g_user_lock);
    // Goes to the front of the posted messages, so the character is handled before those already
    // waiting and close behind the key that made it. The copied MSG keeps the key's window, time
    // and lParam.
    q->posted.push_front(m);
    return TRUE;
}
