// How the service's threads reach the status window's list controls: by sent messages only,
// and never while holding a lock of their own.
//
// The PH layer does not call the windowing layer itself: the module frame installs the routine
// that sends to a control and the routine that handles the calling thread's sent messages
// (ph_set_window_routines) when the module starts.
#pragma once

#include "platform/kernel/kernel.h"

// The windowing layer's handle type, opaque here.
typedef struct user_window_handle *HWND;

// Requests of the list control the service sends; the frame checks them against the control's
// own numbers when it is built.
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

typedef LRESULT (*ph_control_sender)(HWND dialog, int control, UINT message, WPARAM wparam,
                                     LPARAM lparam);
// Handles the messages other threads have sent to the calling thread's windows, without
// waiting; a thread that waits for others that may be sending to its windows calls it.
typedef void (*ph_message_pump)(void);

// The frame's routines (either may be null: nothing is sent, nothing is handled).
void ph_set_window_routines(ph_control_sender sender, ph_message_pump pump);
// Replaces the frame's sender (null gives it back). Tests replace it to watch what the lists
// are told.
void ph_set_control_sender(ph_control_sender sender);
// Runs the frame's message pump, if any.
void ph_pump_messages(void);
