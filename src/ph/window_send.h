// How the service's threads reach the status window's list controls: by sent messages only,
// and never while holding a lock of their own.
#pragma once

#include "platform/user/user.h"

// Requests of the list control the service sends.
enum {
    PH_LDU_REFRESH = 1613, // repaint from the list as it is now
    PH_LDU_RESET = 1614,   // the list lost nodes: forget positions and repaint
    PH_LDU_SHOWITEM = 1618, // wParam 1: make lParam (a node) the only selection and show it
};

// Controls of the status window.
enum {
    PH_CONTROL_CONNECTIONS = 99,
    PH_CONTROL_HISTORY = 100,
};

// The status window: none until the status window is made (cpmi_create_dialog stores it).
void status_window_set(HWND window);
HWND status_window_get(void);

// Sends a message to a control of the status window; 0 when there is no status window.
LRESULT ph_send_to_control(int control, UINT message, WPARAM wparam, LPARAM lparam);

// The routine that delivers those messages: SendDlgItemMessageA unless replaced (null restores
// it). Tests replace it to watch what the lists are told.
typedef LRESULT (*ph_control_sender)(HWND dialog, int control, UINT message, WPARAM wparam,
                                     LPARAM lparam);
void ph_set_control_sender(ph_control_sender sender);
