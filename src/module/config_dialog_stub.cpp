// Stand-ins for two pieces that are built apart from the module frame. Both definitions are
// weak, so the real ones take their place as soon as they are linked in.
#include "module/window_classes.h"

// Until the configuration dialog is part of the build, the configuration export answers as if
// the user had cancelled (2): the settings stay as they are, which a host must expect from a
// Cancel anyway.
__attribute__((weak)) int config_dialog_run(void)
{
    return 2;
}

// Until the header control is part of the build there is no HEADCTRL_DH to register; the load
// goes on without it, as nothing the module shows without the configuration dialog uses it.
__attribute__((weak)) int header_register_class(HINSTANCE)
{
    return 1;
}
