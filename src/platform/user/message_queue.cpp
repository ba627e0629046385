// The per-thread message queues: sending within and across threads, posting, and taking
// messages in their order (sent, posted, quit, input, paint, timers), and DispatchMessageA.
#include <algorithm>
#include <chrono>
#include <string.h>

#include "platform/user/message_queue.h"
#include "platform/user/user_internal.h"
#include "platform/user/window.h"

namespace {
// A thread's queue lives as long as the thread. When it ends, senders still waiting for it
// get 0 as their answer instead of waiting for ever.
struct queue_holder {
    thread_queue *queue = nullptr;
    ~queue_holder()
    {
        if (!queue)
            return;
        // A thread's windows end with it.
        destroy_thread_windows(queue);
        user_guard guard(g_user_lock);
        queue->dead = true;
        for (sent_message *s : queue->sent) {
            s->result = 0;
            s->done = true;
            wake_queue(s->sender);
        }
        queue->sent.clear();
        bool referenced = false;
        for (user_window *t : top_level_windows())
            referenced = referenced || t->queue == queue;
        if (!referenced)
            delete queue;
        queue = nullptr;
    }
};
thread_local queue_holder t_queue;

DWORD now_ticks()
{
    return GetTickCount();
}

// Both bounds zero means no filter; otherwise the range is inclusive, so 0x100 to 0x108 lets 0x108
// through and stops 0x109.
bool in_filter(UINT message, UINT first, UINT last)
{
    if (first == 0 && last == 0)
        return true;
    return message >= first && message <= last;
}

} // namespace

// A message for `window` passes the filter of GetMessage and PeekMessage: no filter, the
// window itself or one of its descendants.
bool window_matches(HWND filter, HWND window)
{
    if (!filter)
        return true;
    if (filter == window)
        return true;
    return IsChild(filter, window) != 0;
}

thread_queue *current_queue()
{
    if (!t_queue.queue) {
        thread_queue *q = new thread_queue();
        q->thread_id = GetCurrentThreadId();
        t_queue.queue = q;
    }
    return t_queue.queue;
}

void wake_queue(thread_queue *queue)
{
    if (!queue)
        return;
    queue->wake.notify_all();
    if (queue->display_waiting.exchange(false) && g_display && g_display->wake_input)
        g_display->wake_input();
}

// ---- calling procedures ----------------------------------------------------------------------
LRESULT call_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // The procedure is copied out under the lock and called after the guard is gone. Holding it
    // during the call would block the other threads for as long as the procedure runs. A window
    // destroyed in the meantime gives 0.
    WNDPROC proc;
    {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(window);
        if (!w)
            return 0;
        proc = w->proc;
    }
    return proc ? proc(window, message, wparam, lparam) : 0;
}

// Empties the sent list in order of arrival, one message per round. The list is looked at afresh
// each time, because a procedure may itself send, and so come back here and take later entries
// before the outer call goes on.
void handle_sent_messages(thread_queue *queue)
{
    for (;;) {
        sent_message *s;
        {
            user_guard guard(g_user_lock);
            if (queue->sent.empty())
                return;
            s = queue->sent.front();
            queue->sent.pop_front();
            // Counts nesting rather than holding a flag: a procedure that handles another sent
            // message inside this one brings it to 2, and InSendMessage stays true until both are
            // done.
            queue->in_send++;
        }
        LRESULT result = call_window_proc(s->window, s->message, s->wparam, s->lparam);
        user_guard guard(g_user_lock);
        queue->in_send--;
        s->result = result;
        // The entry is a local variable of the waiting SendMessageA. Once done is set and the lock
        // is released that call may return, so the entry must not be touched after this block.
        s->done = true;
        wake_queue(s->sender);
    }
}

// A window of the calling thread gets a direct procedure call that passes by the queue. For
// another thread the caller must not already hold g_user_lock: the wait gives up one level of the
// recursive lock, and an outer hold would keep the target from ever answering.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    thread_queue *self = current_queue();
    sent_message s;
    {
        std::unique_lock<std::recursive_mutex> lock(g_user_lock);
        user_window *w = window_from_handle(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->queue != self) {
            thread_queue *target = w->queue;
            // A thread that has ended will not answer, so the result is 0 at once, the same as for
            // senders that were waiting when it ended.
            if (target->dead)
                return 0;
            s = {window, message, wparam, lparam, 0, false, self};
            // Only the address is queued, which works because this function does not return before
            // done is set, either by handle_sent_messages or by the end of the target thread.
            target->sent.push_back(&s);
            wake_queue(target);
            // Wait for the answer, handling what is sent to this thread meanwhile, so two
            // threads that send to each other both make progress.
            while (!s.done) {
                if (!self->sent.empty()) {
                    // Released for the procedures about to run. When the lock is taken again the
                    // loop tests done first, as the answer may have come meanwhile.
                    lock.unlock();
                    handle_sent_messages(self);
                    lock.lock();
                    continue;
                }
                // Testing and waiting happen under one hold of the lock, so an answer cannot slip
                // in between and be missed. Waking for another reason just goes round the loop.
                self->wake.wait(lock);
            }
            return s.result;
        }
    }
    return call_window_proc(window, message, wparam, lparam);
}

BOOL InSendMessage(void)
{
    thread_queue *q = current_queue();
    user_guard guard(g_user_lock);
    return q->in_send > 0;
}

static BOOL post_to_queue(thread_queue *target, HWND window, UINT message, WPARAM wparam,
                          LPARAM lparam)
{
    MSG m = {};
    m.hwnd = window;
    m.message = message;
    m.wParam = wparam;
    m.lParam = lparam;
    // Time and cursor position are those of the posting, not of the moment the message is taken;
    // GetMessageTime and GetMessagePos report them later.
    m.time = now_ticks();
    m.pt = cursor_position();
    user_guard guard(g_user_lock);
    if (target->dead)
        return FALSE;
    target->posted.push_back(m);
    wake_queue(target);
    return TRUE;
}

// A null window posts to the calling thread itself, with a null hwnd that DispatchMessageA will
// not deliver to a procedure.
BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    thread_queue *target;
    if (!window) {
        target = current_queue();
    } else {
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        target = w->queue;
    }
    return post_to_queue(target, window, message, wparam, lparam);
}

void PostQuitMessage(int exit_code)
{
    thread_queue *q = current_queue();
    user_guard guard(g_user_lock);
    // Quitting is a flag and not an entry in posted, so messages posted afterwards still come
    // first. A second call before it is taken replaces the exit code and still gives one WM_QUIT.
    q->quit = true;
    q->quit_code = exit_code;
    wake_queue(q);
}

// ---- taking messages -----------------------------------------------------------------------
static bool take_posted_locked(thread_queue *q, MSG *msg, HWND filter, UINT first, UINT last,
                               UINT remove)
{
    // Takes the first match and leaves the entries before it in place, so a filter can take
    // messages out of order without losing the others.
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
        if (!in_filter(it->message, first, last) || !window_matches(filter, it->hwnd))
            continue;
        *msg = *it;
        if (remove & PM_REMOVE)
            q->posted.erase(it);
        q->last_message = *msg;
        return true;
    }
    return false;
}

// WM_QUIT belongs to no window, so a window filter holds it back. Without PM_REMOVE the flag stays
// set and the next call finds it again.
static bool take_quit_locked(thread_queue *q, MSG *msg, HWND filter, UINT first, UINT last,
                             UINT remove)
{
    if (!q->quit || filter || !(first == 0 || (WM_QUIT >= first && WM_QUIT <= last)))
        return false;
    memset(msg, 0, sizeof *msg);
    msg->message = WM_QUIT;
    msg->wParam = (WPARAM)q->quit_code;
    if (remove & PM_REMOVE)
        q->quit = false;
    return true;
}

enum input_outcome { INPUT_TAKEN, INPUT_NONE, INPUT_PEEKED_OTHER };

// Raw input in arrival order; its target is chosen now, with the lock released. Peeking
// without removing looks at the first event only: when it is for a window the filter leaves
// out, nothing further is taken (INPUT_PEEKED_OTHER).
static input_outcome take_input(thread_queue *q, std::unique_lock<std::recursive_mutex> &lock,
                                MSG *msg, HWND filter, UINT first, UINT last, UINT remove)
{
    while (!q->input.empty()) {
        raw_input input = q->input.front();
        bool is_mouse = input.kind == RAW_MOUSE;
        UINT range_first = is_mouse ? WM_MOUSEFIRST : WM_KEYFIRST;
        UINT range_last = is_mouse ? WM_MOUSELAST : WM_KEYLAST;
        // The oldest event decides: if its kind lies outside the wanted range the search ends, and
        // later events are not pulled ahead of it. Mouse events also count for the non-client
        // range, since the hit test that tells the two apart has not been made yet.
        if (!(first == 0 && last == 0) && (last < range_first || first > range_last) &&
            !(is_mouse && first <= WM_NCLBUTTONDBLCLK && last >= WM_NCMOUSEMOVE))
            break;
        if (!(remove & PM_REMOVE)) {
            // Peeking without removing: the target is worked out but the event stays.
            lock.unlock();
            MSG m;
            raw_input copy = input;
            if (resolve_raw_input(q, copy, &m) && window_matches(filter, m.hwnd)) {
                *msg = m;
                return INPUT_TAKEN;
            }
            return INPUT_PEEKED_OTHER;
        }
        // Taken off before the lock is released, so the queue may change during the resolving
        // without this event being seen twice. An event that resolves to no message is dropped and
        // the next one is tried.
        q->input.pop_front();
        lock.unlock();
        MSG m;
        bool ok = resolve_raw_input(q, input, &m);
        lock.lock();
        if (ok) {
            *msg = m;
            q->last_message = m;
            return INPUT_TAKEN;
        }
    }
    return INPUT_NONE;
}

// WM_PAINT for a window with an update; windows whose frame alone changed get it painted
// here, without a WM_PAINT.
static bool take_paint(thread_queue *q, MSG *msg, HWND filter)
{
    // The limit ends the search if painting frames keeps making new frames dirty.
    for (int frames = 0; frames < 10000; frames++) {
        HWND frame_only = nullptr;
        {
            user_guard guard(g_user_lock);
            user_window *w = find_window_to_paint(q, filter);
            if (!w)
                return false;
            if (w->frame_dirty && !w->has_update && !w->internal_paint) {
                // Cleared before the frame is painted, so a change during the painting marks it
                // again.
                w->frame_dirty = false;
                frame_only = w->handle;
            } else {
                // Nothing is removed here: the window is found again on the next call until
                // BeginPaint, ValidateRect or DispatchMessageA clears what made it wait.
                memset(msg, 0, sizeof *msg);
                msg->hwnd = w->handle;
                msg->message = WM_PAINT;
                msg->time = now_ticks();
                q->last_message = *msg;
                return true;
            }
        }
        paint_nonclient(frame_only);
    }
    return false;
}

// One attempt to take a message; false when there is none. Sent messages are handled here.
static bool take_message(thread_queue *q, MSG *msg, HWND filter, UINT first, UINT last, UINT remove)
{
    handle_sent_messages(q);
    std::unique_lock<std::recursive_mutex> lock(g_user_lock);
    if (take_posted_locked(q, msg, filter, first, last, remove) ||
        take_quit_locked(q, msg, filter, first, last, remove))
        return true;
    switch (take_input(q, lock, msg, filter, first, last, remove)) {
    case INPUT_TAKEN:
        return true;
    case INPUT_PEEKED_OTHER:
        return false;
    case INPUT_NONE:
        break;
    }
    lock.unlock();
    if ((first == 0 || (WM_PAINT >= first && WM_PAINT <= last)) && take_paint(q, msg, filter))
        return true;
    if (first == 0 || (WM_TIMER >= first && WM_TIMER <= last)) {
        user_guard guard(g_user_lock);
        if (take_timer(q, filter, msg, (remove & PM_REMOVE) != 0))
            return true;
    }
    return false;
}

static bool has_top_level_windows(thread_queue *q)
{
    for (user_window *t : top_level_windows())
        if (t->queue == q)
            return true;
    return false;
}

// Waits until something may have arrived for the thread, or the timeout passed.
static void wait_for_queue(thread_queue *q, DWORD timeout)
{
    present_all_dirty();
    std::unique_lock<std::recursive_mutex> lock(g_user_lock);
    if (!q->sent.empty() || !q->posted.empty() || !q->input.empty() || q->quit)
        return;
    DWORD wait = std::min(timeout, next_timer_wait(q));
    bool poll = g_display && g_display->poll_input && has_top_level_windows(q);
    if (poll && wait > 0 && g_display->wait_input) {
        // Asleep in the display until it has input, another thread hands this one something
        // (wake_queue), or the next timer is due: an idle window costs nothing.
        q->display_waiting = true;
        lock.unlock();
        int waited = g_display->wait_input(wait);
        lock.lock();
        q->display_waiting = false;
        if (waited) {
            lock.unlock();
            g_display->poll_input();
            return;
        }
    }
    if (poll)
        wait = std::min<DWORD>(wait, 10);
    if (wait == INFINITE)
        q->wake.wait(lock);
    else if (wait > 0)
        q->wake.wait_for(lock, std::chrono::milliseconds(wait));
    if (poll) {
        lock.unlock();
        g_display->poll_input();
    }
}

BOOL GetMessageA(LPMSG msg, HWND filter, UINT first, UINT last)
{
    if (!msg)
        return -1;
    if (filter && !IsWindow(filter))
        return -1;
    thread_queue *q = current_queue();
    // Every wake-up may be a false one, so the whole search is made again, until a message is
    // found.
    for (;;) {
        if (take_message(q, msg, filter, first, last, PM_REMOVE))
            return msg->message != WM_QUIT;
        wait_for_queue(q, INFINITE);
    }
}

BOOL PeekMessageA(LPMSG msg, HWND filter, UINT first, UINT last, UINT remove)
{
    if (!msg)
        return FALSE;
    thread_queue *q = current_queue();
    // Asks the display before looking, since a program that loops on PeekMessageA may never reach
    // the polling in wait_for_queue.
    if (g_display && g_display->poll_input) {
        bool poll;
        {
            user_guard guard(g_user_lock);
            poll = has_top_level_windows(q);
        }
        if (poll)
            g_display->poll_input();
    }
    if (take_message(q, msg, filter, first, last, remove))
        return TRUE;
    // Likewise the drawing is shown here when nothing was found, as such a program does not come
    // to wait_for_queue.
    present_all_dirty();
    return FALSE;
}

// Looks at sent, posted and input messages and windows to paint. A pending quit or timer does not
// count against being idle.
BOOL user_thread_idle(void)
{
    thread_queue *q = current_queue();
    user_guard guard(g_user_lock);
    if (!q->sent.empty() || !q->posted.empty() || !q->input.empty())
        return FALSE;
    return find_window_to_paint(q, nullptr) == nullptr;
}

LRESULT DispatchMessageA(const MSG *msg)
{
    if (!msg)
        return 0;
    // A timer with a callback goes straight to it, even without a window, and the window procedure
    // does not see the message.
    if (msg->message == WM_TIMER && msg->lParam) {
        ((TIMERPROC)msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (!msg->hwnd)
        return 0;
    LRESULT r = call_window_proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    if (msg->message == WM_PAINT) {
        // A procedure that ignored WM_PAINT would be asked again for ever.
        user_guard guard(g_user_lock);
        user_window *w = window_from_handle(msg->hwnd);
        if (w && w->internal_paint && !w->has_update)
            w->internal_paint = false;
    }
    return r;
}
