// The host's window (corvane-host --gui): a frame of its own that embeds the module's status
// window, with buttons for the configuration dialog, copying and stopping or starting.
#pragma once

#include <signal.h>

#include "module/cpmi.h"
#include "platform/user/user.h"

struct host_gui_module {
    cpmi_create_dialog_fn create_dialog;
    cpmi_config_fn config; // may be null
    cpmi_state_fn state;
    cpmi_shutdown_fn shutdown;
    int (*reload)(void); // may be null
};

// Opens the display for windows: CORVANE_DISPLAY when it is set, else "sdl". 1 when ready;
// 0 when there is none (the display layer has said why on stderr).
int host_gui_open_display(void);

// Makes the frame with the module's status window and runs its message loop on the calling
// thread until the frame is closed (its close box, or SIGINT / SIGTERM among signals, which
// the caller has blocked). The module is shut down before the frame goes. 0 after an ordinary
// end, 1 when the module gives no status window.
int host_gui_run(const host_gui_module *module, const sigset_t *signals);
// After host_gui_run: 1 when the module's shutdown said one of its threads still runs, so the
// module must not be unloaded.
int host_gui_threads_left(void);

// Sends the status window the host's resize message for a change of its size; minimized tells
// it to leave its layout alone.
void host_gui_send_resize(HWND status, int width_change, int height_change, int new_width,
                          int minimized);
