// The system's own window classes: dialogs and the standard controls.
#include "platform/user/cursor.h"
#include "platform/user/dialog.h"
#include "platform/user/user_internal.h"
#include "platform/user/window_class.h"

// Registers the dialog class and the standard controls from one table, giving each its window
// procedure, styles, extra bytes and cursor. Calls after the first return at once.
void register_standard_classes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    struct entry {
        LPCSTR name;
        WNDPROC proc;
        UINT style;
        // Bytes reserved per window, reached through GetWindowLongPtrA. STATIC keeps its font in
        // slot 0 and SCROLLBAR its state pointer, so shrinking these sizes would break them.
        int extra;
        LPCSTR cursor;
        HBRUSH brush;
    };
    const entry entries[] = {
        {WC_DIALOG, DefDlgProcA, CS_DBLCLKS | CS_SAVEBITS, DLGWINDOWEXTRA, IDC_ARROW, nullptr},
        {"BUTTON", button_proc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW | CS_PARENTDC,
         2 * (int)sizeof(LONG_PTR), IDC_ARROW, nullptr},
        {"STATIC", static_proc, CS_DBLCLKS | CS_PARENTDC, (int)sizeof(LONG_PTR), IDC_ARROW,
         nullptr},
        {"EDIT", edit_proc, CS_DBLCLKS | CS_PARENTDC, (int)sizeof(LONG_PTR), IDC_IBEAM, nullptr},
        {"SCROLLBAR", scroll_bar_control_proc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW | CS_PARENTDC,
         (int)sizeof(LONG_PTR), IDC_ARROW, nullptr},
    };
    for (const entry &e : entries) {
        WNDCLASSA wc = {};
        // CS_GLOBALCLASS makes the class usable from any module, not just the registering one.
        wc.style = e.style | CS_GLOBALCLASS;
        wc.lpfnWndProc = e.proc;
        wc.cbWndExtra = e.extra;
        wc.hCursor = LoadCursorA(nullptr, e.cursor);
        wc.hbrBackground = e.brush;
        wc.lpszClassName = e.name;
        RegisterClassA(&wc);
    }
}
