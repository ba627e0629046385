#include "ph/window_send.h"

// The windowing layer may be absent from a build of the service alone (tests, tools); without
// it there is no status window to reach, and the weak reference stays null.
#pragma weak SendDlgItemMessageA

namespace {

HWND volatile status_window = nullptr;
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

void ph_set_control_sender(ph_control_sender sender)
{
    __atomic_store_n(&control_sender, sender, __ATOMIC_RELEASE);
}

LRESULT ph_send_to_control(int control, UINT message, WPARAM wparam, LPARAM lparam)
{
    HWND window = status_window_get();
    if (!window)
        return 0;
    ph_control_sender sender = __atomic_load_n(&control_sender, __ATOMIC_ACQUIRE);
    if (sender)
        return sender(window, control, message, wparam, lparam);
    if (!SendDlgItemMessageA)
        return 0;
    return SendDlgItemMessageA(window, control, message, wparam, lparam);
}
