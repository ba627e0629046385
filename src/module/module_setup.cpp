#include "module/module_setup.h"

#include "controls/list_control.h"
#include "module/status_window.h"
#include "ph/status_lines.h"
#include "ph/window_send.h"
#include "platform/user/user.h"
#include "support/module_locks.h"
#include "support/status_sink.h"

// The PH layer names the list requests and the status window's controls without including the
// windowing layer; the numbers must stay those of the controls.
static_assert((int)PH_LDU_REFRESH == (int)LDU_REFRESH && (int)PH_LDU_RESET == (int)LDU_RESET &&
                  (int)PH_LDU_SHOWITEM == (int)LDU_SHOWITEM,
              "the service's list requests are the list control's");
static_assert((int)PH_CONTROL_CONNECTIONS == (int)STATUS_ID_CONNECTIONS &&
                  (int)PH_CONTROL_HISTORY == (int)STATUS_ID_HISTORY,
              "the service's controls are the status window's");

namespace {

LRESULT send_to_control(HWND dialog, int control, UINT message, WPARAM wparam, LPARAM lparam)
{
    return SendDlgItemMessageA(dialog, control, message, wparam, lparam);
}

// Sent messages are handled inside PeekMessageA; nothing is taken from the queue.
void handle_sent_messages()
{
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

} // namespace

void module_setup(void)
{
    module_locks_init();
    status_sink_set(status_vprint);
    ph_set_window_routines(send_to_control, handle_sent_messages);
}

void module_teardown(void)
{
    ph_set_window_routines(nullptr, nullptr);
    status_sink_set(nullptr);
    module_locks_destroy();
}
