// The classes that the module's load registers for its lists: LDUwin, then the frame that
// the configuration dialog puts round a list. Kept apart from the list's own code so that a
// program using only the list does not need the frame.
#include <string.h>

#include "controls/list_control.h"
#include "controls/list_drawing.h"

int list_register_classes(HINSTANCE instance)
{
    if (!list_register_class(instance))
        return 0;
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = frame3d_proc;
    wc.cbWndExtra = 4; // the frame's flag word
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = nullptr;
    wc.lpszClassName = FRAME_CLASS_NAME;
    return RegisterClassA(&wc) != 0;
}
