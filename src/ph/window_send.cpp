/*
 * Lets threads reach the status window's controls through routines installed at run time. The
 * window and the routines are separate atomics, stored with release and loaded with acquire; no
 * lock is needed, but a reader may see one changed before another.
 */
#include "ph/window_send.h"

namespace {

HWND volatile status_window = nullptr;
ph_control_sender volatile frame_sender = nullptr;
ph_message_pump volatile frame_pump = nullptr;
ph_control_sender volatile control_sender = nullptr;

} // namespace

void status_window_set(HWND window)
{
    __atomic_store_n(&status_window, window, __ATOMIC_RELEASE);
}

HWND status_window_get(void)
{
    return __atomic_load_n(&status_window, __ATOMIC_ACQUIRE);
}

void ph_set_window_routines(ph_control_sender sender, ph_message_pump pump)
{
    __atomic_store_n(&frame_sender, sender, __ATOMIC_RELEASE);
    __atomic_store_n(&frame_pump, pump, __ATOMIC_RELEASE);
}

void ph_set_control_sender(ph_control_sender sender)
{
    __atomic_store_n(&control_sender, sender, __ATOMIC_RELEASE);
}

LRESULT ph_send_to_control(int control, UINT message, WPARAM wparam, LPARAM lparam)
{
    HWND window = status_window_get();
    if (!window)
        return 0;
    // Each pointer is loaded once into a local, so the null test and the call use the same value.
    ph_control_sender sender = __atomic_load_n(&control_sender, __ATOMIC_ACQUIRE);
    if (!sender)
        sender = __atomic_load_n(&frame_sender, __ATOMIC_ACQUIRE);
    return sender ? sender(window, control, message, wparam, lparam) : 0;
}

void ph_pump_messages(void)
{
    ph_message_pump pump = __atomic_load_n(&frame_pump, __ATOMIC_ACQUIRE);
    if (pump)
        pump();
}
