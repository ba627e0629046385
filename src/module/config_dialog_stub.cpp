#include "module/window_classes.h"

// The configuration dialog is built apart from the module frame. Until it is part of the build,
// the configuration export answers as if the user had cancelled (2): the settings stay as they
// are, which is what the host must expect from a Cancel anyway. The definition is weak, so the
// dialog's own takes its place as soon as it is linked in.
__attribute__((weak)) int config_dialog_run(void)
{
    return 2;
}
