#include "host_gui.h"

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host_core.h"
#include "host_metrics.h"
#include "host_monitor.h"
#include "host_service.h"
#include "platform/display/display.h"
#include "support/host_services.h"

namespace {

#define FRAME_CLASS "CorvaneHostFrame"
// The host's resize message and the copy command, as the status window knows them.
#define HOST_RESIZE 2371
#define COPY_COMMAND 133
#define RESIZE_INFO_SIZE 48

enum { ID_CONFIGURE = 1001, ID_COPY = 1002, ID_RUN = 1003 };
// Posted by the signal thread: wParam 0 closes the frame, 1 brings the Stop/Start button up to
// date after a change of the run switch.
#define WM_HOST_SIGNAL (WM_APP + 1)

#define STRIP_HEIGHT 30
#define BUTTON_WIDTH 80
#define BUTTON_HEIGHT 22
#define BUTTON_GAP 6

struct gui_state {
    const host_gui_module *module = nullptr;
    HWND frame = nullptr;
    HWND status = nullptr;
    HWND buttons[3] = {};
    int client_width = 0;
    int client_height = 0;
    int shut_down = 0;
    int threads_left = 0;       // the module's shutdown said a thread of it still runs
    HWND saved_focus = nullptr; // the control that had the focus when the frame was left
};
gui_state g_gui;

int running(void)
{
    return (g_gui.module->state(0, 0) & 0xFFu) == 0x81u;
}

void update_run_button(void)
{
    SetWindowTextA(g_gui.buttons[2], running() ? "&Stop" : "&Start");
}

void place_children(int width, int height)
{
    int status_height = height - STRIP_HEIGHT;
    if (g_gui.status)
        SetWindowPos(g_gui.status, nullptr, 0, 0, width, status_height, SWP_NOZORDER);
    int x = BUTTON_GAP;
    int y = status_height + (STRIP_HEIGHT - BUTTON_HEIGHT) / 2;
    for (HWND button : g_gui.buttons) {
        SetWindowPos(button, nullptr, x, y, BUTTON_WIDTH, BUTTON_HEIGHT, SWP_NOZORDER);
        x += BUTTON_WIDTH + BUTTON_GAP;
    }
}

void on_size(WPARAM kind, int width, int height)
{
    if (!g_gui.status)
        return;
    if (kind == SIZE_MINIMIZED) {
        host_gui_send_resize(g_gui.status, 0, 0, g_gui.client_width, 1);
        return;
    }
    int width_change = width - g_gui.client_width;
    int height_change = height - g_gui.client_height;
    g_gui.client_width = width;
    g_gui.client_height = height;
    place_children(width, height);
    if (width_change || height_change)
        host_gui_send_resize(g_gui.status, width_change, height_change, width, 0);
}

void on_command(int id)
{
    const host_gui_module *m = g_gui.module;
    switch (id) {
    case ID_CONFIGURE:
        if (m->config) {
            int code = m->config();
            printf("corvane-host: the configuration dialog ended with %d\n", code);
            fflush(stdout);
        }
        break;
    case ID_COPY:
        SendMessageA(g_gui.status, WM_COMMAND, COPY_COMMAND, 0);
        break;
    case ID_RUN: {
        int stop = running();
        uint32_t word = m->state(1, stop ? CPMI_REQUEST_STOP : CPMI_REQUEST_START);
        host_monitor_requested(!stop);
        printf("corvane-host: %s requested; state word was 0x%05X\n", stop ? "stop" : "start",
               (unsigned)word);
        fflush(stdout);
        update_run_button();
        break;
    }
    }
}

// The smallest frame: what the status window asks for with the frame's edges and the buttons'
// row around it, or the buttons' row, whichever is more.
void on_get_min_max_info(MINMAXINFO *info)
{
    if (g_gui.status) {
        SendMessageA(g_gui.status, WM_GETMINMAXINFO, 0, (LPARAM)info);
        RECT wr, cr;
        GetWindowRect(g_gui.frame, &wr);
        GetClientRect(g_gui.frame, &cr);
        info->ptMinTrackSize.x += (wr.right - wr.left) - cr.right;
        info->ptMinTrackSize.y += (wr.bottom - wr.top) - cr.bottom + STRIP_HEIGHT;
    }
    int buttons = 3 * BUTTON_WIDTH + 4 * BUTTON_GAP;
    if (info->ptMinTrackSize.x < buttons)
        info->ptMinTrackSize.x = buttons;
}

// The windowing layer moves windows by their caption; the frame sizes itself by its right and
// bottom edges, with the smallest size that WM_GETMINMAXINFO gives.
LRESULT hit_test(HWND frame, LPARAM lparam)
{
    LRESULT hit = DefWindowProcA(frame, WM_NCHITTEST, 0, lparam);
    if (hit != HTBORDER)
        return hit;
    RECT r;
    GetWindowRect(frame, &r);
    int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
    int edge = GetSystemMetrics(SM_CXFRAME) + 4;
    int right = x >= r.right - edge, bottom = y >= r.bottom - edge;
    if (right && bottom)
        return HTBOTTOMRIGHT;
    if (right)
        return HTRIGHT;
    if (bottom)
        return HTBOTTOM;
    return hit;
}

void size_by_edge(HWND frame, int hit, LPARAM lparam)
{
    RECT start;
    GetWindowRect(frame, &start);
    POINT from = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    MINMAXINFO limits = {};
    SendMessageA(frame, WM_GETMINMAXINFO, 0, (LPARAM)&limits);
    SetCapture(frame);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP)
            break;
        if (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE) {
            int width = start.right - start.left, height = start.bottom - start.top;
            if (hit != HTBOTTOM)
                width += msg.pt.x - from.x;
            if (hit != HTRIGHT)
                height += msg.pt.y - from.y;
            if (width < limits.ptMinTrackSize.x)
                width = limits.ptMinTrackSize.x;
            if (height < limits.ptMinTrackSize.y)
                height = limits.ptMinTrackSize.y;
            SetWindowPos(frame, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
            continue;
        }
        if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST)
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    ReleaseCapture();
}

void end_signal_thread(void);

// why: what ended the run when it failed, said in the same one line.
void shut_module_down(const char *why = nullptr)
{
    if (g_gui.shut_down)
        return;
    g_gui.shut_down = 1;
    end_signal_thread();
    host_notify("STOPPING=1");
    host_metrics_stop();
    host_monitor_stop();
    if (why)
        fprintf(stderr, "corvane-host: %s; shutting down\n", why);
    else
        printf("corvane-host: shutting down\n");
    fflush(stdout);
    // While the module stops its threads this thread still answers the messages they send
    // to the status window; the window goes only once they have ended.
    g_gui.threads_left = !g_gui.module->shutdown();
}

HWND first_tab_stop(void);

// As a dialog does: the focus goes back to the control that had it when the frame was left,
// or to the first tab stop, never to the frame itself, whose keys would reach nothing.
void restore_focus(HWND frame)
{
    HWND to = g_gui.saved_focus;
    if (!to || !IsWindow(to) || !IsChild(frame, to))
        to = first_tab_stop();
    if (to)
        SetFocus(to);
}

LRESULT CALLBACK frame_proc(HWND frame, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_ACTIVATE:
        if (LOWORD(wparam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && IsChild(frame, focus))
                g_gui.saved_focus = focus;
        } else {
            restore_focus(frame);
        }
        return 0;
    case WM_SETFOCUS:
        restore_focus(frame);
        return 0;
    case WM_SIZE:
        on_size(wparam, LOWORD(lparam), HIWORD(lparam));
        return 0;
    case WM_GETMINMAXINFO:
        on_get_min_max_info((MINMAXINFO *)lparam);
        return 0;
    case WM_COMMAND:
        if (HIWORD(wparam) == BN_CLICKED)
            on_command(LOWORD(wparam));
        return 0;
    case WM_NCHITTEST:
        return hit_test(frame, lparam);
    case WM_SETCURSOR: {
        int hit = (short)LOWORD(lparam);
        if (hit == HTRIGHT || hit == HTBOTTOM || hit == HTBOTTOMRIGHT) {
            SetCursor(LoadCursorA(nullptr, hit == HTBOTTOM ? IDC_SIZENS : IDC_SIZEWE));
            return TRUE;
        }
        break;
    }
    case WM_NCLBUTTONDOWN:
        if (wparam == HTRIGHT || wparam == HTBOTTOM || wparam == HTBOTTOMRIGHT) {
            size_by_edge(frame, (int)wparam, lparam);
            return 0;
        }
        break;
    case WM_HOST_SIGNAL:
        if (wparam == 0)
            SendMessageA(frame, WM_CLOSE, 0, 0);
        else
            update_run_button();
        return 0;
    case WM_CLOSE:
        shut_module_down();
        DestroyWindow(frame);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(frame, message, wparam, lparam);
}

struct signal_context {
    const sigset_t *signals;
    HWND frame;
    int (*reload)(void);
};

// The signal thread looks this often whether the frame asks it to end.
#define SIGNAL_LOOK_MS 100

pthread_t signal_thread_id;
bool signal_thread_started = false;
std::atomic<bool> signal_thread_asked_to_end{false};
std::atomic<bool> signal_thread_ended{false};

// SIGUSR1 and SIGUSR2 stop and start the service and SIGHUP reads the settings again, as
// without a window (under the monitor's lock, so never beside the module's shutdown); SIGINT
// and SIGTERM close the frame, which ends the message loop.
void *signal_thread(void *arg)
{
    signal_context *context = (signal_context *)arg;
    while (!signal_thread_asked_to_end) {
        // The service manager hears the status line and the watchdog meanwhile, as without a
        // window.
        int sig = 0;
        if (!host_monitor_wait_signal(context->signals, &sig, SIGNAL_LOOK_MS))
            continue;
        if (sig == SIGUSR1 || sig == SIGUSR2 || sig == SIGHUP) {
            if (host_monitor_signal(sig, context->reload) && sig != SIGHUP)
                PostMessageA(context->frame, WM_HOST_SIGNAL, 1, 0);
            continue;
        }
        printf("corvane-host: %s received; shutting down\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
        fflush(stdout);
        PostMessageA(context->frame, WM_HOST_SIGNAL, 0, 0);
        break;
    }
    signal_thread_ended = true;
    return nullptr;
}

// Before the module is shut down: the signal thread has ended. Meanwhile this thread handles
// what it sends the windows (a reload's status lines).
void end_signal_thread(void)
{
    if (!signal_thread_started)
        return;
    signal_thread_asked_to_end = true;
    while (!signal_thread_ended) {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        Sleep(5);
    }
    pthread_join(signal_thread_id, nullptr);
    signal_thread_started = false;
}

bool takes_tab(HWND w)
{
    return (GetWindowLongA(w, GWL_STYLE) & WS_TABSTOP) && IsWindowVisible(w) && IsWindowEnabled(w);
}

// Tab and Shift+Tab go round one ring: the status window's tab stops, then the buttons. Each of
// the two is a dialog of its own, so left to themselves they would keep the focus inside.
int tab_ring(HWND *ring, int size)
{
    int count = 0;
    if (g_gui.status)
        for (HWND c = GetWindow(g_gui.status, GW_CHILD); c && count < size - 3;
             c = GetWindow(c, GW_HWNDNEXT))
            if (takes_tab(c))
                ring[count++] = c;
    for (HWND button : g_gui.buttons)
        if (button && takes_tab(button))
            ring[count++] = button;
    return count;
}

HWND first_tab_stop(void)
{
    HWND ring[64];
    return tab_ring(ring, 64) ? ring[0] : nullptr;
}

// 1 when the focus was moved.
int move_along_tab_ring(bool back)
{
    HWND ring[64];
    int count = tab_ring(ring, 64);
    HWND focus = GetFocus();
    int at = -1;
    for (int i = 0; i < count; i++)
        if (ring[i] == focus || IsChild(ring[i], focus))
            at = i;
    if (count == 0 || at < 0)
        return 0;
    HWND next = ring[(at + (back ? count - 1 : 1)) % count];
    SetFocus(next);
    if (SendMessageA(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessageA(next, EM_SETSEL, 0, -1);
    return 1;
}

// The frame's keys: Alt with the underlined letter of a button presses it wherever the focus is;
// Tab goes round the status window and the buttons; otherwise the status window and the row of
// buttons each get the keyboard of a dialog (Space, Enter, arrows and the status window's own
// mnemonics). 1 when the message was taken.
int keyboard_message(MSG *msg)
{
    if (msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST || !msg->hwnd)
        return 0;
    if (msg->message == WM_SYSKEYDOWN) {
        static const struct {
            WPARAM key;
            int id;
        } keys[] = {{'C', ID_CONFIGURE}, {'O', ID_COPY}, {'S', ID_RUN}};
        for (const auto &k : keys) {
            if (msg->wParam == k.key) {
                on_command(k.id);
                return 1;
            }
        }
    }
    // The character of a taken Alt key is dropped with it; an unknown one reaches the dialog
    // below, which beeps.
    if (msg->message == WM_SYSCHAR) {
        char c = (char)(msg->wParam & ~0x20);
        if (c == 'C' || c == 'O' || c == 'S')
            return 1;
    }
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_TAB && g_gui.status &&
        !(SendMessageA(msg->hwnd, WM_GETDLGCODE, VK_TAB, (LPARAM)msg) &
          (DLGC_WANTTAB | DLGC_WANTMESSAGE)) &&
        move_along_tab_ring(GetKeyState(VK_SHIFT) < 0))
        return 1;
    if (g_gui.status && (msg->hwnd == g_gui.status || IsChild(g_gui.status, msg->hwnd)))
        return IsDialogMessageA(g_gui.status, msg);
    for (HWND button : g_gui.buttons)
        if (msg->hwnd == button)
            return IsDialogMessageA(g_gui.frame, msg);
    return 0;
}

HWND make_button(HWND frame, const char *text, int id)
{
    HWND button =
        CreateWindowExA(0, "BUTTON", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0,
                        BUTTON_WIDTH, BUTTON_HEIGHT, frame, (HMENU)(intptr_t)id, nullptr, nullptr);
    // The buttons speak in the same font as the module's dialogs.
    HFONT font = (HFONT)host_entry_value(HOST_VALUE_DIALOG_FONT);
    if (button && font)
        SendMessageA(button, WM_SETFONT, (WPARAM)font, 0);
    return button;
}

} // namespace

int host_gui_open_display(void)
{
    const char *name = getenv("CORVANE_DISPLAY");
    return platform_display_open(name && name[0] ? name : "sdl");
}

void host_gui_send_resize(HWND status, int width_change, int height_change, int new_width,
                          int minimized)
{
    unsigned char info[RESIZE_INFO_SIZE];
    memset(info, 0, sizeof info);
    int32_t fields[5] = {width_change, height_change, new_width, minimized ? 1 : 0, 0};
    static const int offsets[5] = {0, 4, 32, 40, 44};
    for (int i = 0; i < 5; i++)
        memcpy(info + offsets[i], &fields[i], sizeof fields[i]);
    SendMessageA(status, HOST_RESIZE, 0, (LPARAM)info);
}

int host_gui_run(const host_gui_module *module, const sigset_t *signals)
{
    g_gui = gui_state();
    g_gui.module = module;

    WNDCLASSA wc = {};
    wc.lpfnWndProc = frame_proc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = FRAME_CLASS;
    RegisterClassA(&wc);
    HWND frame = CreateWindowExA(0, FRAME_CLASS, "corvane-host", WS_OVERLAPPEDWINDOW, 40, 40, 400,
                                 300, nullptr, nullptr, nullptr, nullptr);
    if (!frame) {
        fprintf(stderr, "corvane-host: cannot make the host's window\n");
        return 1;
    }
    g_gui.frame = frame;
    host_set_value(HOST_VALUE_DIALOG_OWNER, (intptr_t)frame);
    for (int i = 0; i < 3; i++)
        g_gui.buttons[i] = make_button(frame,
                                       i == 0   ? "&Configure"
                                       : i == 1 ? "C&opy"
                                                : "&Stop",
                                       ID_CONFIGURE + i);
    update_run_button();

    HWND status = (HWND)module->create_dialog(frame);
    if (!status) {
        fprintf(stderr, "corvane-host: the module made no status window\n");
        shut_module_down();
        DestroyWindow(frame);
        return 1;
    }
    g_gui.status = status;

    // The frame's client area is the status window's size with the buttons' row below it.
    RECT sr, wr, cr;
    GetWindowRect(status, &sr);
    GetWindowRect(frame, &wr);
    GetClientRect(frame, &cr);
    int width = sr.right - sr.left, height = sr.bottom - sr.top + STRIP_HEIGHT;
    g_gui.client_width = width;
    g_gui.client_height = height;
    // It opens in the middle of the screen, so that the dialogs and the help, centred over the
    // window that opens them, have room on both sides (a window manager may place it anew).
    int frame_width = width + (wr.right - wr.left) - cr.right;
    int frame_height = height + (wr.bottom - wr.top) - cr.bottom;
    int left = (GetSystemMetrics(SM_CXSCREEN) - frame_width) / 2;
    int top = (GetSystemMetrics(SM_CYSCREEN) - frame_height) / 2;
    SetWindowPos(frame, nullptr, left > 0 ? left : 0, top > 0 ? top : 0, frame_width, frame_height,
                 SWP_NOZORDER);
    place_children(width, height);
    ShowWindow(status, SW_SHOW);
    ShowWindow(frame, SW_SHOW);
    UpdateWindow(frame);
    printf("corvane-host: the status window is shown\n");
    fflush(stdout);

    static signal_context context;
    context = {signals, frame, module->reload};
    signal_thread_asked_to_end = false;
    signal_thread_ended = false;
    signal_thread_started =
        pthread_create(&signal_thread_id, nullptr, signal_thread, &context) == 0;

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (keyboard_message(&msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // A lost display ends the loop as a signal would, but the run has failed.
    int lost = platform_display_lost();
    shut_module_down(lost ? "the display was lost" : nullptr);
    if (IsWindow(frame))
        DestroyWindow(frame);
    host_set_value(HOST_VALUE_DIALOG_OWNER, 0);
    UnregisterClassA(FRAME_CLASS, nullptr);
    return lost ? 1 : 0;
}

int host_gui_threads_left(void)
{
    return g_gui.threads_left;
}
