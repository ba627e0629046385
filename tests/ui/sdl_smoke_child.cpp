// Runs the test dialog as a real SDL2 window and has xdotool click its Apply button; exits 0
// when the button's command arrived. Run under xvfb-run by the smoke test.
#include <stdio.h>
#include <stdlib.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/display/display.h"
#include "test_dialog.h"

namespace {
char g_click_command[512];
std::atomic<bool> g_clicked{false};

INT_PTR CALLBACK smoke_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowTextA(dialog, "CorvaneH smoke");
        // A safety net so a lost click ends the run instead of hanging it.
        SetTimer(dialog, 1, 30000, nullptr);
        HWND apply = GetDlgItem(dialog, ID_APPLY);
        RECT br, wr;
        GetWindowRect(apply, &br);
        GetWindowRect(dialog, &wr);
        int x = (br.left + br.right) / 2 - wr.left, y = (br.top + br.bottom) / 2 - wr.top;
        snprintf(g_click_command, sizeof g_click_command,
                 "timeout 10 xdotool search --sync --onlyvisible --name 'CorvaneH smoke' "
                 "mousemove --window %%1 %d %d sleep 0.2 click 1",
                 x, y);
        // A click that lands before the window takes input (a busy machine) is lost: it is made
        // again each second until its command has arrived.
        std::thread([] {
            for (int i = 0; i < 25 && !g_clicked; i++) {
                if (system(g_click_command) != 0)
                    fprintf(stderr, "xdotool failed\n");
                sleep(1);
            }
        }).detach();
        break;
    }
    case WM_TIMER:
        fprintf(stderr, "no click arrived\n");
        EndDialog(dialog, 0);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wparam) == ID_APPLY && HIWORD(wparam) == BN_CLICKED) {
            g_clicked = true;
            printf("command %d\n", ID_APPLY);
            fflush(stdout);
            EndDialog(dialog, ID_APPLY);
            return TRUE;
        }
        break;
    }
    return test_dialog_proc(dialog, message, wparam, lparam);
}
} // namespace

int main()
{
    if (!platform_display_open("sdl"))
        return 77;
    INT_PTR result = DialogBoxIndirectParamA(nullptr, &k_test_dialog, nullptr, smoke_proc, 0);
    platform_display_close();
    return result == ID_APPLY ? 0 : 1;
}
