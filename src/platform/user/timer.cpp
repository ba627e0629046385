// Timers: each fires when its thread takes messages and none of higher rank waits.
#include <algorithm>

#include "platform/user/timer.h"
#include "platform/user/user_internal.h"

static DWORD now_ticks()
{
    return GetTickCount();
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    thread_queue *q = current_queue();
    user_guard guard(g_user_lock);
    if (window) {
        user_window *w = window_from_handle(window);
        if (!w)
            return 0;
        // The timer belongs to the thread that owns the window, which may not be the caller's.
        q = w->queue;
    } else {
        static UINT_PTR next_id = 0x7F00;
        // The id passed in is ignored without a window; the caller needs the returned one for
        // KillTimer.
        id = next_id++;
    }
    if (elapse < 10)
        elapse = 10;
    // The same window and id restarts the existing timer instead of adding a second.
    for (user_timer &t : q->timers)
        if (t.window == window && t.id == id) {
            t.elapse = elapse;
            t.next = now_ticks() + elapse;
            t.proc = proc;
            return id ? id : 1;
        }
    q->timers.push_back({window, id, elapse, now_ticks() + elapse, proc});
    wake_queue(q);
    // Zero means failure, so a timer with id 0 reports 1, though it is stored and killed as 0.
    return id ? id : 1;
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    thread_queue *q = current_queue();
    user_guard guard(g_user_lock);
    if (window) {
        user_window *w = window_from_handle(window);
        if (w)
            q = w->queue;
    }
    auto &t = q->timers;
    auto it = std::remove_if(t.begin(), t.end(),
                             [&](const user_timer &x) { return x.window == window && x.id == id; });
    bool found = it != t.end();
    t.erase(it, t.end());
    return found;
}

bool take_timer(thread_queue *q, HWND filter, MSG *out, bool remove)
{
    DWORD now = now_ticks();
    for (user_timer &t : q->timers) {
        // The signed difference survives the tick count wrapping: now 5 and next 0xFFFFFFFB give
        // 10, so the timer is due.
        if ((int32_t)(now - t.next) < 0 || !window_matches(filter, t.window))
            continue;
        out->hwnd = t.window;
        out->message = WM_TIMER;
        out->wParam = t.id;
        out->lParam = (LPARAM)t.proc;
        out->time = now;
        // Counted from now, so missed periods are not made up: due at 1000 with elapse 100 but
        // taken at 1250, it is next due at 1350.
        if (remove)
            t.next = now + t.elapse;
        return true;
    }
    return false;
}

DWORD next_timer_wait(thread_queue *q)
{
    DWORD now = now_ticks(), best = INFINITE;
    for (user_timer &t : q->timers) {
        int32_t d = (int32_t)(t.next - now);
        // An overdue timer means no wait at all.
        DWORD wait = d < 0 ? 0 : (DWORD)d;
        best = std::min(best, wait);
    }
    return best;
}
