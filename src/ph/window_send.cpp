/*
 * Keeps the status window's handle and the installed routines in atomics, so threads reach them
 * without a lock. Setters store with release and users load with acquire; a send with no window or
 * no sender returns 0.
 */
#include "ph/window_send.h"

#include <atomic>

namespace {

std::atomic<HWND> status_window{nullptr};
std::atomic<ph_control_sender> frame_sender{nullptr};
std::atomic<ph_message_pump> frame_pump{nullptr};
std::atomic<ph_control_sender> control_sender{nullptr};

} // namespace

void status_window_set(HWND window)
{
    status_window.store(window, std::memory_order_release);
}

HWND status_window_get(void)
{
    return status_window.load(std::memory_order_acquire);
}

void ph_set_window_routines(ph_control_sender sender, ph_message_pump pump)
{
    frame_sender.store(sender, std::memory_order_release);
    frame_pump.store(pump, std::memory_order_release);
}

void ph_set_control_sender(ph_control_sender sender)
{
    control_sender.store(sender, std::memory_order_release);
}

LRESULT ph_send_to_control(int control, UINT message, WPARAM wparam, LPARAM lparam)
{
    HWND window = status_window_get();
    if (!window)
        return 0;
    // A sender from ph_set_control_sender wins; the frame's stays stored beneath it, so storing
    // null brings it back.
    ph_control_sender sender = control_sender.load(std::memory_order_acquire);
    if (!sender)
        sender = frame_sender.load(std::memory_order_acquire);
    return sender ? sender(window, control, message, wparam, lparam) : 0;
}

void ph_pump_messages(void)
{
    // Loaded once, so the test and the call use the same pointer.
    ph_message_pump pump = frame_pump.load(std::memory_order_acquire);
    if (pump)
        pump();
}
