// A stand-in host for the module's dialogs in the headless display: the host's owner window
// and dialog font through a host table, the module's resources (plus a test's own templates)
// as the program's, and a script that runs inside a modal dialog's own message loop.
#pragma once

#include <functional>
#include <vector>

#include "platform/display/headless/headless_display.h"
#include "resources/module_resources.h"
#include "support/host_services.h"

namespace module_dialog_fixture {

inline HWND owner_window;
inline HFONT dialog_font;
inline std::function<void(HWND dialog)> script;
inline std::vector<PLATFORM_RESOURCE> resources;

inline intptr_t host_value_stub(int index)
{
    if (index == HOST_VALUE_DIALOG_OWNER)
        return (intptr_t)owner_window;
    if (index == HOST_VALUE_DIALOG_FONT)
        return (intptr_t)dialog_font;
    return 0;
}

// The owner gets the script's message once the modal dialog's loop runs, and hands it the
// dialog that is active then.
inline LRESULT CALLBACK owner_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_APP && script) {
        auto run = script;
        script = nullptr;
        run(GetActiveWindow());
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

// Opens the display, installs the host table and the resources, makes the owner window.
inline void install(const std::vector<PLATFORM_RESOURCE> &extra = {})
{
    platform_display_open("headless");
    resources.clear();
    for (const PLATFORM_RESOURCE *r = platform_resources; r->data; ++r)
        resources.push_back(*r);
    resources.insert(resources.end(), extra.begin(), extra.end());
    resources.push_back({nullptr, nullptr, nullptr, 0});
    platform_set_program_resources(resources.data());
    module_instance = GetModuleHandleA(nullptr);

    static bool registered = false;
    if (!registered) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = owner_proc;
        wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
        wc.lpszClassName = "module_dialog_owner";
        RegisterClassA(&wc);
        registered = true;
    }
    owner_window =
        CreateWindowExA(0, "module_dialog_owner", "Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80,
                        640, 480, nullptr, nullptr, nullptr, nullptr);
    dialog_font = nullptr;
    unsigned char table[HOST_SERVICES_SIZE] = {};
    host_services_put(table, HOST_SERVICE_VALUE, (void *)host_value_stub);
    host_services_adopt(table);
}

inline void uninstall()
{
    DestroyWindow(owner_window);
    owner_window = nullptr;
    host_services_drop();
    platform_set_program_resources(nullptr);
    module_instance = nullptr;
}

// The next modal dialog runs steps inside its own loop.
inline void when_open(std::function<void(HWND dialog)> steps)
{
    script = std::move(steps);
    PostMessageA(owner_window, WM_APP, 0, 0);
}

inline void click(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    RECT r;
    GetClientRect(control, &r);
    user_input_advance_time(1000);
    headless_click(control, r.right / 2, r.bottom / 2, 0);
    headless_run_until_idle(dialog);
}

inline void key(HWND dialog, int vk, UINT modifiers = 0)
{
    headless_key(dialog, vk, modifiers);
    headless_run_until_idle(dialog);
}

} // namespace module_dialog_fixture
