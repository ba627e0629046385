#include "module/status_window_observer.h"

#include <atomic>

#include "controls/list_control.h"
#include "module/status_window.h"

namespace {

std::atomic<HWND> status_window{nullptr};

// 0 when there is no status window.
LRESULT send_to_list(int control, UINT message, WPARAM wparam, LPARAM lparam)
{
    HWND window = status_window_get();
    return window ? SendDlgItemMessageA(window, control, message, wparam, lparam) : 0;
}

// The history list forgets its positions when lines left its front, and then shows the newest
// as the only selection.
void on_status_lines(item_node *newest, bool dropped)
{
    if (!status_window_get())
        return;
    if (dropped)
        send_to_list(STATUS_ID_HISTORY, LDU_RESET, 0, 0);
    send_to_list(STATUS_ID_HISTORY, LDU_SHOWITEM, 1, (LPARAM)newest);
}

// The connections list repaints from the list as it is now.
void on_session_changed(item_node *)
{
    send_to_list(STATUS_ID_CONNECTIONS, LDU_REFRESH, 0, 0);
}

void on_session_closed()
{
    send_to_list(STATUS_ID_CONNECTIONS, LDU_REFRESH, 0, 0);
}

// Sent messages are handled inside PeekMessageA; nothing is taken from the queue.
bool on_while_waiting()
{
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    return status_window_get() != nullptr;
}

} // namespace

const service_observer status_window_observer = {
    on_status_lines,
    on_session_changed,
    on_session_closed,
    on_while_waiting,
};

void status_window_set(HWND window)
{
    status_window.store(window, std::memory_order_release);
}

HWND status_window_get(void)
{
    return status_window.load(std::memory_order_acquire);
}
