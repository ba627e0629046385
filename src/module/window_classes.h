// The module's window classes, registered when the library is loaded, and the two exports that
// open windows: _cpmi_create_dialog (the status window in the host's frame) and _cpmi_config
// (the configuration dialog).
#pragma once

#include "platform/user/user.h"

#define MODULE_CAPTION "CorvaneH"

// Registers cdlg_chc, then LDUwin with Frame3DH, then HEADCTRL_DH, for instance. A failure of
// the first or second step is shown in a message box without owner; every failure stops the
// registration there and returns 0.
int register_module_classes(HINSTANCE instance);

// Unregisters them again (unload), so that a later load of the module can register them anew.
void unregister_module_classes(HINSTANCE instance);

extern "C" {
void *_cpmi_create_dialog(void *frame);
int _cpmi_config(void);
}
