// The classes that the module's load registers for its lists: LDUwin, then the frame that
// the configuration dialog puts round a list. Kept apart from the list's own code so that a
// program using only the list does not need the frame.
#include "controls/frame_control.h"
#include "controls/list_control.h"

int list_register_classes(HINSTANCE instance)
{
    if (!list_register_class(instance))
        return 0;
    return frame_register_class(instance) != 0;
}
