// What the dialog files share: the dialog record of a window and the questions the dialog
// manager asks about its controls. Callers hold no lock unless it says so.
#pragma once

#include <vector>

#include "platform/user/user_types.h"

struct dialog_state;

namespace dialog_parts {
// The dialog record of a dialog window, or null (the caller holds the lock).
dialog_state *dialog_of(HWND window);
// The class name of a template item given by the standard class's number.
LPCSTR standard_class_name(LPCSTR name);
bool class_is(HWND window, const char *name);
DWORD style_of(HWND window);
bool is_push_button(HWND window);
// The direct children of a dialog in z-order.
std::vector<HWND> dialog_controls(HWND dialog);
// Visible and enabled: a control the keyboard may move to.
bool usable(HWND control);
// The checked radio button in the group of `control`, or null.
HWND checked_radio_in_group(HWND dialog, HWND control);
// Moves the focus to a control as the dialog manager does: a one-line edit field gets its whole
// text selected. A multi-line one keeps its caret and selection: selecting a whole document
// would let the first key replace it.
void dialog_set_focus(HWND control);
} // namespace dialog_parts
