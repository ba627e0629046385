// The SDL2 display: each top-level window is a borderless desktop window (the windowing layer
// draws its own frame and caption) whose pixels are copied into the SDL window surface, with
// no GPU renderer. Mouse and keyboard events go through the windowing layer's input path.
#include <SDL.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <unordered_map>

#include "platform/display/display.h"
#include "platform/display/display_plugin.h"
#include "platform/kernel/kernel.h"
#include "platform/user/display_backend.h"
#include "sdl_x11.h"

namespace {
struct sdl_surface {
    SDL_Window *window; // null once the desktop has gone: the pixels live on in memory
    HWND owner;
    GDI_SURFACE pixels;
    int x, y;
    // A size this side asked the desktop for, until the desktop's answer to it has come: the
    // size events before it are stale, not the window manager's.
    int asked_width = -1, asked_height = -1;
};

std::unordered_map<Uint32, sdl_surface *> g_by_id;
std::unordered_map<HCURSOR, SDL_Cursor *> g_cursors;
std::string g_last_clipboard;
bool g_open = false;
// The thread that opened the display; only it may speak to the desktop.
SDL_threadID g_display_thread = 0;
// The connection to the desktop broke; from then on nothing is asked of SDL's video, and the
// thread that takes the display's input is told to end its message loop.
std::atomic<bool> g_lost{false};
bool g_lost_told = false;
bool g_watching = false;
// Written to wake the display's thread from its wait; -1 while the display is closed.
std::atomic<int> g_wake_fd{-1};

void connection_lost()
{
    g_lost = true;
}

void free_pixels(GDI_SURFACE *p)
{
    free(p->pixels);
    p->pixels = nullptr;
}

// The stride counts pixels, not bytes, and the pixels start as zero. The cast makes the
// multiplication happen in size_t rather than int. False means there is no buffer to free.
bool alloc_pixels(GDI_SURFACE *p, int width, int height)
{
    p->width = width > 0 ? width : 1;
    p->height = height > 0 ? height : 1;
    p->stride = p->width;
    p->pixels = (uint32_t *)calloc((size_t)p->width * p->height, 4);
    return p->pixels != nullptr;
}

void *create_surface(HWND owner, int x, int y, int width, int height, GDI_SURFACE *out)
{
    sdl_surface *s = new sdl_surface();
    if (!alloc_pixels(&s->pixels, width, height)) {
        delete s;
        return nullptr;
    }
    s->owner = owner;
    s->x = x;
    s->y = y;
    // Creation still succeeds after a loss, with a null window. Windows made before the loss keep
    // their pointer, which is why the other operations test g_lost as well as the pointer.
    if (g_lost) {
        *out = s->pixels;
        return s;
    }
    // Hidden until show_surface, so no empty window flashes up. The size comes from pixels, where
    // it has been raised to at least 1.
    s->window = SDL_CreateWindow("", x, y, s->pixels.width, s->pixels.height,
                                 SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
    if (!s->window) {
        fprintf(stderr, "CorvaneH: SDL cannot make a window: %s\n", SDL_GetError());
        free_pixels(&s->pixels);
        delete s;
        return nullptr;
    }
    // The watch needs a window to find the connection by, so it is set up with the first one and
    // not repeated.
    if (!g_watching) {
        sdl_watch_connection(s->window, connection_lost);
        g_watching = true;
    }
    g_by_id[SDL_GetWindowID(s->window)] = s;
    *out = s->pixels;
    return s;
}

void present(void *surface, const RECT *dirty);

int resize_surface(void *surface, int width, int height, GDI_SURFACE *out)
{
    sdl_surface *s = (sdl_surface *)surface;
    GDI_SURFACE n;
    if (!alloc_pixels(&n, width, height))
        return 0;
    for (int y = 0; y < n.height && y < s->pixels.height; y++)
        memcpy(n.pixels + (size_t)y * n.stride, s->pixels.pixels + (size_t)y * s->pixels.stride,
               (size_t)(n.width < s->pixels.width ? n.width : s->pixels.width) * 4);
    free_pixels(&s->pixels);
    s->pixels = n;
    if (s->window && !g_lost) {
        int w = 0, h = 0;
        SDL_GetWindowSize(s->window, &w, &h);
        if (w != n.width || h != n.height) {
            s->asked_width = n.width;
            s->asked_height = n.height;
            SDL_SetWindowSize(s->window, n.width, n.height);
        }
    }
    *out = n;
    return 1;
}

// A window with a sizing border may be sized by the window manager as well as by its own
// edge, down to the smallest size its layout takes; any other keeps the size it has.
void give_size_hints(sdl_surface *s)
{
    bool sizable = (GetWindowLongA(s->owner, GWL_STYLE) & WS_THICKFRAME) != 0;
    SDL_SetWindowResizable(s->window, sizable ? SDL_TRUE : SDL_FALSE);
    if (!sizable)
        return;
    MINMAXINFO mm = {};
    mm.ptMinTrackSize.x = GetSystemMetrics(SM_CXMINTRACK);
    mm.ptMinTrackSize.y = GetSystemMetrics(SM_CYMINTRACK);
    mm.ptMaxTrackSize.x = mm.ptMaxTrackSize.y = 32767;
    SendMessageA(s->owner, WM_GETMINMAXINFO, 0, (LPARAM)&mm);
    SDL_SetWindowMinimumSize(s->window, mm.ptMinTrackSize.x > 0 ? mm.ptMinTrackSize.x : 1,
                             mm.ptMinTrackSize.y > 0 ? mm.ptMinTrackSize.y : 1);
}

// The window manager sized the window: the window takes that size, as from its own edge.
void follow_desktop_size(sdl_surface *s, int width, int height)
{
    if (s->asked_width >= 0) {
        bool answer = width == s->asked_width && height == s->asked_height;
        s->asked_width = s->asked_height = -1;
        if (!answer)
            return;
    }
    if (width != s->pixels.width || height != s->pixels.height)
        SetWindowPos(s->owner, nullptr, 0, 0, width, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void destroy_surface(void *surface)
{
    sdl_surface *s = (sdl_surface *)surface;
    if (s->window) {
        // Erased while the window can still be asked for its ID. Events still queued for that ID
        // then find no record instead of a deleted one.
        g_by_id.erase(SDL_GetWindowID(s->window));
        // SDL would wait for the server to confirm, for ever on a dead connection.
        if (!g_lost)
            SDL_DestroyWindow(s->window);
    }
    free_pixels(&s->pixels);
    delete s;
}

void move_surface(void *surface, int x, int y)
{
    sdl_surface *s = (sdl_surface *)surface;
    // Stored even when SDL is not told, since mouse coordinates and later callers rely on it.
    s->x = x;
    s->y = y;
    if (s->window && !g_lost)
        SDL_SetWindowPosition(s->window, x, y);
}

void show_surface(void *surface, int visible)
{
    sdl_surface *s = (sdl_surface *)surface;
    if (!s->window || g_lost)
        return;
    if (visible) {
        give_size_hints(s);
        SDL_ShowWindow(s->window);
        SDL_RaiseWindow(s->window);
        RECT all = {0, 0, s->pixels.width, s->pixels.height};
        present(s, &all);
    } else {
        SDL_HideWindow(s->window);
    }
}

void set_title(void *surface, const char *title)
{
    sdl_surface *s = (sdl_surface *)surface;
    if (s->window && !g_lost)
        SDL_SetWindowTitle(s->window, title ? title : "");
}

// Raises the window and gives it the keyboard: under a window manager SDL asks it to, without
// one the X focus is set directly (it would otherwise stay with a window that has gone).
void activate_surface(void *surface)
{
    sdl_surface *s = (sdl_surface *)surface;
    if (!s->window || g_lost || SDL_ThreadID() != g_display_thread)
        return;
    // A hidden window is left alone: an X server answers an attempt to focus a window that is not
    // viewable with an error.
    if (!(SDL_GetWindowFlags(s->window) & SDL_WINDOW_SHOWN))
        return;
    SDL_RaiseWindow(s->window);
    sdl_give_keyboard(s->window);
}

void present(void *surface, const RECT *dirty)
{
    sdl_surface *s = (sdl_surface *)surface;
    if (!s->window || g_lost)
        return;
    SDL_Surface *target = SDL_GetWindowSurface(s->window);
    if (!target)
        return;
    SDL_Surface *source =
        SDL_CreateRGBSurfaceFrom(s->pixels.pixels, s->pixels.width, s->pixels.height, 32,
                                 s->pixels.stride * 4, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    if (!source)
        return;
    SDL_Rect r;
    r.x = dirty->left < 0 ? 0 : dirty->left;
    r.y = dirty->top < 0 ? 0 : dirty->top;
    r.w = (dirty->right > s->pixels.width ? s->pixels.width : dirty->right) - r.x;
    r.h = (dirty->bottom > s->pixels.height ? s->pixels.height : dirty->bottom) - r.y;
    if (r.w > 0 && r.h > 0) {
        SDL_Rect to = r;
        SDL_BlitSurface(source, &r, target, &to);
        SDL_UpdateWindowSurfaceRects(s->window, &r, 1);
    }
    SDL_FreeSurface(source);
}

// The modifiers and mouse buttons held: a key event brings its own modifiers, which are the
// ones of that moment; SDL_GetModState is already past every event pumped so far.
UINT modifiers_of(SDL_Keymod mod)
{
    Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    UINT m = 0;
    if (mod & KMOD_SHIFT)
        m |= USER_MOD_SHIFT;
    if (mod & KMOD_CTRL)
        m |= USER_MOD_CONTROL;
    if (mod & KMOD_ALT)
        m |= USER_MOD_ALT;
    if (buttons & SDL_BUTTON_LMASK)
        m |= USER_MOD_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK)
        m |= USER_MOD_RBUTTON;
    if (buttons & SDL_BUTTON_MMASK)
        m |= USER_MOD_MBUTTON;
    return m;
}

UINT modifiers_now()
{
    return modifiers_of(SDL_GetModState());
}

int virtual_key_of(SDL_Keycode k)
{
    if (k >= SDLK_a && k <= SDLK_z)
        return 'A' + (k - SDLK_a);
    if (k >= SDLK_0 && k <= SDLK_9)
        return '0' + (k - SDLK_0);
    if (k >= SDLK_F1 && k <= SDLK_F12)
        return VK_F1 + (k - SDLK_F1);
    switch (k) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return VK_RETURN;
    case SDLK_ESCAPE:
        return VK_ESCAPE;
    case SDLK_BACKSPACE:
        return VK_BACK;
    case SDLK_TAB:
        return VK_TAB;
    case SDLK_SPACE:
        return VK_SPACE;
    case SDLK_LEFT:
        return VK_LEFT;
    case SDLK_RIGHT:
        return VK_RIGHT;
    case SDLK_UP:
        return VK_UP;
    case SDLK_DOWN:
        return VK_DOWN;
    case SDLK_HOME:
        return VK_HOME;
    case SDLK_END:
        return VK_END;
    case SDLK_PAGEUP:
        return VK_PRIOR;
    case SDLK_PAGEDOWN:
        return VK_NEXT;
    case SDLK_INSERT:
        return VK_INSERT;
    case SDLK_DELETE:
        return VK_DELETE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
        return VK_MENU;
    case SDLK_SEMICOLON:
        return 0xBA;
    case SDLK_EQUALS:
        return 0xBB;
    case SDLK_COMMA:
        return 0xBC;
    case SDLK_MINUS:
        return 0xBD;
    case SDLK_PERIOD:
        return 0xBE;
    case SDLK_SLASH:
        return 0xBF;
    case SDLK_BACKQUOTE:
        return 0xC0;
    case SDLK_LEFTBRACKET:
        return 0xDB;
    case SDLK_BACKSLASH:
        return 0xDC;
    case SDLK_RIGHTBRACKET:
        return 0xDD;
    case SDLK_QUOTE:
        return 0xDE;
    }
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9)
        return 0x61 + (k - SDLK_KP_1);
    if (k == SDLK_KP_0)
        return 0x60;
    return 0;
}

UINT mouse_message(Uint8 button, bool down)
{
    switch (button) {
    case SDL_BUTTON_LEFT:
        return down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    case SDL_BUTTON_RIGHT:
        return down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    case SDL_BUTTON_MIDDLE:
        return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    }
    return 0;
}

void poll_input()
{
    if (g_lost) {
        // Once, to the thread whose message loop asked: its loop ends as on a quit, and the
        // program says what happened (platform_display_lost).
        if (!g_lost_told) {
            g_lost_told = true;
            PostQuitMessage(1);
        }
        return;
    }
    SDL_Event e;
    while (!g_lost && SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_MOUSEMOTION: {
            auto it = g_by_id.find(e.motion.windowID);
            if (it != g_by_id.end())
                user_input_mouse(it->second->owner, WM_MOUSEMOVE, it->second->x + e.motion.x,
                                 it->second->y + e.motion.y, modifiers_now());
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            auto it = g_by_id.find(e.button.windowID);
            UINT m = mouse_message(e.button.button, e.type == SDL_MOUSEBUTTONDOWN);
            if (it != g_by_id.end() && m)
                user_input_mouse(it->second->owner, m, it->second->x + e.button.x,
                                 it->second->y + e.button.y, modifiers_now());
            break;
        }
        case SDL_MOUSEWHEEL: {
            auto it = g_by_id.find(e.wheel.windowID);
            int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            int x = 0, y = 0;
#if SDL_VERSION_ATLEAST(2, 26, 0)
            x = e.wheel.mouseX; // within the event's window
            y = e.wheel.mouseY;
#else
            SDL_GetMouseState(&x, &y); // within the window that has the pointer
#endif
            if (it != g_by_id.end() && notches)
                user_input_wheel(it->second->owner, it->second->x + x, it->second->y + y,
                                 notches * WHEEL_DELTA, modifiers_now());
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            auto it = g_by_id.find(e.key.windowID);
            int vk = virtual_key_of(e.key.keysym.sym);
            // The Alt key itself is a system key going down and coming up.
            UINT modifiers = modifiers_of((SDL_Keymod)e.key.keysym.mod);
            if (vk == VK_MENU)
                modifiers |= USER_MOD_ALT;
            if (vk)
                user_input_key(it != g_by_id.end() ? it->second->owner : nullptr,
                               e.type == SDL_KEYDOWN ? WM_KEYDOWN : WM_KEYUP, vk, modifiers);
            break;
        }
        case SDL_WINDOWEVENT: {
            auto it = g_by_id.find(e.window.windowID);
            if (it == g_by_id.end())
                break;
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                RECT all = {0, 0, it->second->pixels.width, it->second->pixels.height};
                present(it->second, &all);
            } else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                follow_desktop_size(it->second, e.window.data1, e.window.data2);
            } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                PostMessageA(it->second->owner, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            break;
        }
        }
    }
}

// Null covers no text, a failure and text already known. Otherwise the result is a strdup copy,
// independent of the memory SDL_free releases.
char *get_clipboard_text()
{
    if (g_lost || !SDL_HasClipboardText())
        return nullptr;
    char *text = SDL_GetClipboardText();
    if (!text)
        return nullptr;
    char *copy = nullptr;
    // After set_clipboard_text("abc") a read of "abc" gives null; "abd" copied elsewhere is
    // returned once, then null again until it changes.
    if (g_last_clipboard != text) {
        g_last_clipboard = text;
        copy = strdup(text);
    }
    SDL_free(text);
    return copy;
}

void set_clipboard_text(const char *text)
{
    // Recorded before SDL is told, so the program's own text does not come back as news. Null
    // counts as empty text.
    g_last_clipboard = text ? text : "";
    if (!g_lost)
        SDL_SetClipboardText(g_last_clipboard.c_str());
}

SDL_Cursor *make_cursor(HCURSOR cursor)
{
    const CURSOR_RESOURCE *picture = nullptr;
    int standard = user_cursor_info(cursor, &picture);
    if (standard > 0) {
        SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
        switch (standard) {
        case 32513:
            id = SDL_SYSTEM_CURSOR_IBEAM;
            break;
        case 32514:
            id = SDL_SYSTEM_CURSOR_WAIT;
            break;
        case 32515:
            id = SDL_SYSTEM_CURSOR_CROSSHAIR;
            break;
        case 32644:
            id = SDL_SYSTEM_CURSOR_SIZEWE;
            break;
        case 32645:
            id = SDL_SYSTEM_CURSOR_SIZENS;
            break;
        }
        return SDL_CreateSystemCursor(id);
    }
    if (!picture)
        return nullptr;
    SDL_Surface *image = SDL_CreateRGBSurfaceWithFormat(0, picture->width, picture->height, 32,
                                                        SDL_PIXELFORMAT_ARGB8888);
    if (!image)
        return nullptr;
    for (int y = 0; y < picture->height; y++) {
        Uint32 *row = (Uint32 *)((Uint8 *)image->pixels + y * image->pitch);
        const char *text = picture->rows[y];
        size_t len = text ? strlen(text) : 0;
        for (int x = 0; x < picture->width; x++) {
            char c = (size_t)x < len ? text[x] : ' ';
            row[x] = c == 'X' ? 0xFF000000u : c == '.' ? 0xFFFFFFFFu : c == '~' ? 0xFF808080u : 0;
        }
    }
    SDL_Cursor *c = SDL_CreateColorCursor(image, picture->hotspot_x, picture->hotspot_y);
    SDL_FreeSurface(image);
    return c;
}

void set_cursor(HCURSOR cursor)
{
    if (!cursor || g_lost)
        return;
    auto it = g_cursors.find(cursor);
    SDL_Cursor *c = it != g_cursors.end() ? it->second : nullptr;
    if (!c) {
        c = make_cursor(cursor);
        // A failure is not stored, so the next call for this cursor tries again and the current
        // one stays.
        if (!c)
            return;
        g_cursors[cursor] = c;
    }
    SDL_SetCursor(c);
}

// Sleeps on the desktop's connection until it has something, the timeout passes or another
// thread wakes this one (wake_input); poll_input then takes what came. The wake is a write to a
// descriptor of ours, never a message to the server, so no thread but this one speaks to it
// (and a server that has gone is found by this thread alone).
int wait_input(DWORD milliseconds)
{
    int wake = g_wake_fd;
    if (g_lost || !g_open || wake < 0 || SDL_ThreadID() != g_display_thread || g_by_id.empty())
        return 0;
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
        return 1;
    int timeout = milliseconds == INFINITE || milliseconds > 0x7FFFFFFF ? -1 : (int)milliseconds;
    if (!sdl_wait_x11(g_by_id.begin()->second->window, wake, timeout))
        return 0;
    uint64_t count;
    while (read(wake, &count, sizeof count) > 0) {
    }
    return 1;
}

void wake_input()
{
    int wake = g_wake_fd;
    uint64_t one = 1;
    if (wake >= 0 && write(wake, &one, sizeof one) < 0) {
        // Full (it holds a count) or closing: the thread is being woken either way.
    }
}

void set_owner(void *surface, void *owner_surface, int modal)
{
    sdl_surface *s = (sdl_surface *)surface, *o = (sdl_surface *)owner_surface;
    if (!s->window || !o->window || g_lost || SDL_ThreadID() != g_display_thread)
        return;
    SDL_SetWindowModalFor(s->window, o->window); // WM_TRANSIENT_FOR
    if (modal)
        sdl_mark_modal(s->window);
}

const USER_DISPLAY_OPS g_ops = {"sdl",
                                1,
                                create_surface,
                                resize_surface,
                                destroy_surface,
                                move_surface,
                                show_surface,
                                set_title,
                                present,
                                poll_input,
                                get_clipboard_text,
                                set_clipboard_text,
                                set_cursor,
                                1,
                                activate_surface,
                                wait_input,
                                wake_input,
                                set_owner};
} // namespace

namespace {
// MessageBeep on a desktop: the bell, on the display's own thread (a beep from any other thread
// would race SDL's use of the connection), with any window of ours to find the desktop by.
void ring_bell(UINT)
{
    // Only records with an SDL window enter g_by_id, so the first entry is enough once the map is
    // not empty.
    if (!g_open || g_lost || SDL_ThreadID() != g_display_thread || g_by_id.empty())
        return;
    sdl_ring_bell(g_by_id.begin()->second->window);
}
} // namespace

namespace {
int sdl_display_lost(void)
{
    return g_lost ? 1 : 0;
}

const USER_DISPLAY_OPS *sdl_display_open(char *why, size_t size)
{
    if (g_open)
        return &g_ops;
    if (g_lost) {
        snprintf(why, size, "the connection to the display was lost earlier in this run");
        return nullptr;
    }
    const char *display = getenv("DISPLAY"), *wayland = getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
        snprintf(why, size,
                 "there is no display (DISPLAY is not set); run with CORVANE_DISPLAY=headless "
                 "or under a desktop or xvfb-run");
        return nullptr;
    }
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        snprintf(why, size, "there is no display SDL can open (%s)", SDL_GetError());
        return nullptr;
    }
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0) {
        snprintf(why, size, "there is no display (SDL found only its \"%s\" driver)",
                 driver ? driver : "none");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0)
        gdi_set_screen_size(mode.w, mode.h);
    if (g_wake_fd < 0)
        g_wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    g_open = true;
    g_display_thread = SDL_ThreadID();
    platform_set_beep_sink(ring_bell);
    return &g_ops;
}

void sdl_display_close(void)
{
    if (!g_open)
        return;
    // The sink goes first, so that later beeps no longer lead to a display being closed.
    platform_set_beep_sink(nullptr);
    // The descriptor stays open: another thread may be about to write to it, and the process
    // keeps at most this one.
    g_open = false;
    if (g_lost) {
        // Nothing can be closed on a connection that is gone; the process is ending.
        g_cursors.clear();
        return;
    }
    // Cursors belong to the video subsystem and must be freed before it shuts down.
    for (auto &c : g_cursors)
        SDL_FreeCursor(c.second);
    g_cursors.clear();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

const DISPLAY_PLUGIN g_plugin = {DISPLAY_PLUGIN_VERSION, sdl_display_open, sdl_display_close,
                                 sdl_display_lost};
} // namespace

extern "C" __attribute__((visibility("default"))) const DISPLAY_PLUGIN *corvane_display_plugin(void)
{
    return &g_plugin;
}
