// Walking a window's tab stops with the Tab key on the headless display: the order Tab takes
// them in, and which of them look no different while they have the focus.
#pragma once

#include <stdint.h>

#include <vector>

#include "platform/display/headless/headless_display.h"

namespace tab_walk_fixture {

// The pixels of a control as its top-level window shows them.
inline std::vector<uint32_t> pixels_of(HWND control)
{
    user_flush_painting();
    HWND top = control;
    while (GetParent(top) && (GetWindowLongA(top, GWL_STYLE) & WS_CHILD))
        top = GetParent(top);
    RECT wr, cr;
    GetWindowRect(top, &wr);
    GetWindowRect(control, &cr);
    const GDI_SURFACE *s = user_window_pixels(top);
    std::vector<uint32_t> out;
    for (int y = cr.top; y < cr.bottom; y++)
        for (int x = cr.left; x < cr.right; x++)
            out.push_back(s->pixels[(size_t)(y - wr.top) * s->stride + (x - wr.left)]);
    return out;
}

// Tab from the stop first_id of dialog round once: the ids in the order Tab reaches them, and
// into unseen (when given) those that looked the same with the focus as after it moved on.
inline std::vector<int> tab_walk(HWND dialog, int first_id, std::vector<int> *unseen)
{
    std::vector<int> order;
    HWND first = GetDlgItem(dialog, first_id);
    SetFocus(first);
    headless_run_until_idle(dialog);
    for (int i = 0; i < 40; i++) {
        HWND at = GetFocus();
        order.push_back(GetDlgCtrlID(at));
        std::vector<uint32_t> focused = pixels_of(at);
        headless_key(dialog, VK_TAB, 0);
        headless_run_until_idle(dialog);
        if (unseen && pixels_of(at) == focused)
            unseen->push_back(GetDlgCtrlID(at));
        if (GetFocus() == first)
            break;
    }
    return order;
}

} // namespace tab_walk_fixture
