// On a real SDL2 display under a virtual X server: a window opens each of the module's modal
// dialogs (and a message box) when a digit is typed, xdotool closes it with Esc, and then types
// into the window again. Exits 0 when every key after every dialog reached its window; says
// which dialog took the keyboard with it otherwise. Run under xvfb-run by the smoke test.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/display/display.h"
#include "resources/module_resources.h"

namespace {
enum { ID_EDIT_FILE = 190, WM_OPEN = WM_APP + 1, WM_FINISH = WM_APP + 2 };

HWND g_owner;
std::atomic<int> g_open{0};        // modal runs in progress
std::atomic<int> g_editor_runs{0}; // file editors opened from the configuration dialog
std::atomic<int> g_z{0};           // 'z' characters the window got

struct dialog_case {
    char key;
    const char *resource, *title;
};
const dialog_case k_dialogs[] = {
    {'1', "CONFIG", "Corvane PH Query Server Configuration"},
    {'2', "CONFIG2E", "Edit connection restriction"},
    {'3', "CFGLOG", "Logging options"},
    {'4', "FEDIT", "File Editor"},
    {'5', nullptr, "CorvaneH message"},
};

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    // The configuration dialog's Edit button opens the file editor over it, as the MOTD editor.
    if (message == WM_COMMAND && LOWORD(wparam) == ID_EDIT_FILE) {
        g_editor_runs++;
        g_open++;
        DialogBoxParamA(GetModuleHandleA(nullptr), "FEDIT", dialog, dialog_proc, 0);
        g_open--;
        return TRUE;
    }
    return FALSE;
}

LRESULT CALLBACK owner_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    switch (m) {
    case WM_CHAR:
        if (wp == 'z')
            g_z++;
        for (const dialog_case &d : k_dialogs)
            if ((char)wp == d.key)
                PostMessageA(w, WM_OPEN, (WPARAM)(&d - k_dialogs), 0);
        return 0;
    case WM_OPEN: {
        const dialog_case &d = k_dialogs[wp];
        g_open++;
        if (d.resource)
            DialogBoxParamA(GetModuleHandleA(nullptr), d.resource, w, dialog_proc, 0);
        else
            MessageBoxA(w, "Close me with Esc.", d.title, MB_OK);
        g_open--;
        return 0;
    }
    case WM_FINISH:
        PostQuitMessage((int)wp);
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

bool wait_for(const std::atomic<int> &value, int wanted, int seconds)
{
    for (int i = 0; i < seconds * 20; i++) {
        if (value == wanted)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return value == wanted;
}

bool xdotool(const std::string &arguments)
{
    std::string command = "timeout 15 xdotool " + arguments + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

bool shown(const char *title)
{
    return xdotool(std::string("search --sync --onlyvisible --name '^") + title + "$'");
}

// 'z' typed now reaches the window within a few seconds.
bool keys_reach_the_window()
{
    int before = g_z;
    return xdotool("type z") && wait_for(g_z, before + 1, 4);
}

int drive()
{
    if (!shown("Key owner"))
        return fprintf(stderr, "the window never showed\n"), 2;
    if (!keys_reach_the_window())
        return fprintf(stderr, "keys never reached the window\n"), 2;
    for (const dialog_case &d : k_dialogs) {
        std::string key(1, d.key);
        if (!xdotool("type " + key) || !wait_for(g_open, 1, 5) || !shown(d.title))
            return fprintf(stderr, "%s did not open\n", d.title), 1;
        if (!xdotool("key Escape") || !wait_for(g_open, 0, 5))
            return fprintf(stderr, "Esc did not close %s\n", d.title), 1;
        if (!keys_reach_the_window())
            return fprintf(stderr, "keys stopped reaching the window after %s\n", d.title), 1;
        printf("keys reach the window after %s\n", d.title);
    }
    // A dialog over a dialog: after the file editor the configuration dialog takes its keys.
    if (!xdotool("type 1") || !wait_for(g_open, 1, 5) || !shown(k_dialogs[0].title))
        return fprintf(stderr, "the configuration dialog did not open\n"), 1;
    for (int run = 1; run <= 2; run++) {
        if (!xdotool("key alt+e") || !wait_for(g_editor_runs, run, 4) || !shown("File Editor"))
            return fprintf(stderr, "Alt+E opened no file editor (run %d)\n", run), 1;
        if (!xdotool("key Escape") || !wait_for(g_open, 1, 5))
            return fprintf(stderr, "Esc did not close the file editor\n"), 1;
    }
    printf("keys reach the configuration dialog after the file editor\n");
    if (!xdotool("key Escape") || !wait_for(g_open, 0, 5) || !keys_reach_the_window())
        return fprintf(stderr, "keys stopped reaching the window after the nested dialogs\n"), 1;
    return 0;
}
} // namespace

int main()
{
    if (!platform_display_open("sdl"))
        return 77;
    platform_set_program_resources(platform_resources);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = owner_proc;
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = "key_owner";
    RegisterClassA(&wc);
    g_owner = CreateWindowExA(0, "key_owner", "Key owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60,
                              500, 400, nullptr, nullptr, nullptr, nullptr);
    if (!g_owner)
        return 1;
    std::thread([] {
        int result = drive();
        fflush(stdout);
        PostMessageA(g_owner, WM_FINISH, (WPARAM)result, 0);
    }).detach();
    MSG msg;
    int result = 1;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    result = (int)msg.wParam;
    DestroyWindow(g_owner);
    platform_display_close();
    return result;
}
