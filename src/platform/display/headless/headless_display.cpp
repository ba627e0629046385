// The headless display: surfaces in memory, PNG snapshots, injected input.
#include "platform/display/headless/headless_display.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {
// Owns its pixel memory. The GDI_SURFACE copies handed out through out point to that same memory,
// so they go stale once the surface is resized or destroyed.
struct headless_surface {
    GDI_SURFACE pixels;
    int x, y;
    HWND window;
};

std::atomic<HWND> g_activated{nullptr};

void *create_surface(HWND window, int x, int y, int width, int height, GDI_SURFACE *out)
{
    headless_surface *s = new headless_surface();
    s->window = window;
    // A width or height of zero or less becomes 1, so a surface has at least one pixel.
    if (!gdi_alloc_surface(&s->pixels, width > 0 ? width : 1, height > 0 ? height : 1,
                           0x00C0C0C0)) {
        delete s;
        return nullptr;
    }
    s->x = x;
    s->y = y;
    *out = s->pixels;
    return s;
}

int resize_surface(void *surface, int width, int height, GDI_SURFACE *out)
{
    headless_surface *s = (headless_surface *)surface;
    GDI_SURFACE n;
    // The new pixels are allocated before the old ones are touched: on failure the surface stays
    // as it was.
    if (!gdi_alloc_surface(&n, width > 0 ? width : 1, height > 0 ? height : 1, 0x00C0C0C0))
        return 0;
    // Only the overlap is kept: going from 100x50 to 200x30 copies 30 rows of 100 pixels. Rows are
    // copied one at a time because the two strides may differ.
    int rows = n.height < s->pixels.height ? n.height : s->pixels.height;
    int cols = n.width < s->pixels.width ? n.width : s->pixels.width;
    for (int y = 0; y < rows; y++)
        memcpy(n.pixels + (size_t)y * n.stride, s->pixels.pixels + (size_t)y * s->pixels.stride,
               (size_t)cols * 4);
    gdi_free_surface(&s->pixels);
    s->pixels = n;
    *out = n;
    return 1;
}

void destroy_surface(void *surface)
{
    headless_surface *s = (headless_surface *)surface;
    gdi_free_surface(&s->pixels);
    delete s;
}

void move_surface(void *surface, int x, int y)
{
    headless_surface *s = (headless_surface *)surface;
    s->x = x;
    s->y = y;
}

void activate_surface(void *surface)
{
    g_activated = ((headless_surface *)surface)->window;
}

// Filled by position, so the order must follow USER_DISPLAY_OPS. A null entry is an operation this
// display does not provide, and members after the last one given are zero.
const USER_DISPLAY_OPS g_ops = {
    "headless", 0,       create_surface,  resize_surface, destroy_surface, move_surface,
    nullptr,    nullptr, nullptr,         nullptr,        nullptr,         nullptr,
    nullptr,    0,       activate_surface};

// Climbs parents while the window has WS_CHILD, so a popup is its own top-level window; null gives
// null.
HWND top_level_of(HWND window)
{
    while (window && (GetWindowLongA(window, GWL_STYLE) & WS_CHILD))
        window = GetParent(window);
    return window;
}

struct key_stroke {
    int key;
    bool shift;
};

// Finds the key and shift state that give a character on a US keyboard: 'a' is key 'A' without
// shift, 'A' the same key with it. Key 0 means no key was found, and headless_type skips that
// character.
key_stroke stroke_of(char c)
{
    if (c >= 'a' && c <= 'z')
        return {c - 'a' + 'A', false};
    if (c >= 'A' && c <= 'Z')
        return {c, true};
    if (c >= '0' && c <= '9')
        return {c, false};
    static const char shifted_digits[] = ")!@#$%^&*(";
    // The index is the digit: '%' is at 5, so it becomes key '5' with shift.
    for (int i = 0; i < 10; i++)
        if (shifted_digits[i] == c)
            return {'0' + i, true};
    static const struct {
        char plain, shifted;
        int key;
    } punctuation[] = {{';', ':', 0xBA},  {'=', '+', 0xBB}, {',', '<', 0xBC}, {'-', '_', 0xBD},
                       {'.', '>', 0xBE},  {'/', '?', 0xBF}, {'`', '~', 0xC0}, {'[', '{', 0xDB},
                       {'\\', '|', 0xDC}, {']', '}', 0xDD}, {'\'', '"', 0xDE}};
    for (const auto &p : punctuation) {
        if (p.plain == c)
            return {p.key, false};
        if (p.shifted == c)
            return {p.key, true};
    }
    switch (c) {
    case ' ':
        return {VK_SPACE, false};
    case '\n':
        return {VK_RETURN, false};
    case '\t':
        return {VK_TAB, false};
    }
    return {0, false};
}
} // namespace

const USER_DISPLAY_OPS *headless_display_ops(void)
{
    return &g_ops;
}

HWND headless_activated_window(void)
{
    // Reads and clears in one step, so an activation from another thread is not lost in between.
    return g_activated.exchange(nullptr);
}

BOOL headless_snapshot(HWND window, const char *path)
{
    user_flush_painting();
    const GDI_SURFACE *pixels = user_window_pixels(top_level_of(window));
    return pixels && gdi_write_png(pixels, path);
}

void headless_mouse(HWND window, UINT message, int x, int y, UINT modifiers)
{
    // The input path takes screen coordinates together with the top-level window, so the client
    // point is converted first.
    POINT p = {x, y};
    ClientToScreen(window, &p);
    user_input_mouse(top_level_of(window), message, p.x, p.y, modifiers);
}

void headless_wheel(HWND window, int x, int y, int delta, UINT modifiers)
{
    POINT p = {x, y};
    ClientToScreen(window, &p);
    // The move puts the pointer at the point before the wheel turns there.
    user_input_mouse(top_level_of(window), WM_MOUSEMOVE, p.x, p.y, modifiers);
    user_input_wheel(top_level_of(window), p.x, p.y, delta, modifiers);
}

void headless_click(HWND window, int x, int y, UINT modifiers)
{
    headless_mouse(window, WM_MOUSEMOVE, x, y, modifiers);
    headless_mouse(window, WM_LBUTTONDOWN, x, y, modifiers);
    headless_mouse(window, WM_LBUTTONUP, x, y, modifiers);
    user_input_advance_time(GetDoubleClickTime() + 1);
}

void headless_key_event(HWND window, UINT message, int key, UINT modifiers)
{
    user_input_key(top_level_of(window), message, key, modifiers);
}

void headless_key(HWND window, int key, UINT modifiers)
{
    headless_key_event(window, WM_KEYDOWN, key, modifiers);
    headless_key_event(window, WM_KEYUP, key, modifiers);
}

void headless_type(HWND window, const char *text)
{
    // Shift travels as a modifier bit, not as key events of its own: "A!" sends key 'A' and then
    // key '1', both with USER_MOD_SHIFT. Null text types nothing.
    for (const char *p = text; p && *p; p++) {
        key_stroke k = stroke_of(*p);
        if (k.key)
            headless_key(window, k.key, k.shift ? USER_MOD_SHIFT : 0);
    }
}

void headless_run_until_idle(HWND dialog)
{
    // The limit ends the loop even if handling messages keeps producing new ones.
    for (int rounds = 0; rounds < 1000000; rounds++) {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // PM_REMOVE has taken the quit off the queue; posting it again leaves it, with its
                // exit code, for the caller's own loop.
                PostQuitMessage((int)msg.wParam);
                return;
            }
            // The dialog is checked on each message because an earlier one may have destroyed it.
            // A message it handles must not be dispatched a second time.
            if (dialog && IsWindow(dialog) && IsDialogMessageA(dialog, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            continue;
        }
        // Painting waits until the queue is empty. It may lead to more work, so the loop goes
        // round again unless the thread is idle.
        user_flush_painting();
        if (user_thread_idle())
            return;
    }
}
