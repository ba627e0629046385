// A stand-in for the configuration dialog, which is built apart from the module frame. The
// definition is weak, so the dialog's own takes its place as soon as it is linked in.
#include "module/window_classes.h"

// Until the configuration dialog is part of the build, the configuration export answers as if
// the user had cancelled (2): the settings stay as they are, which a host must expect from a
// Cancel anyway.
__attribute__((weak)) int config_dialog_run(void)
{
    return 2;
}
