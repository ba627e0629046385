// Kept apart from the rest of the SDL display: the window-manager header brings in Xlib, whose
// names would clash with the windowing layer's.
#include "sdl_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>

namespace {
#if defined(SDL_VIDEO_DRIVER_X11)
// SDL has loaded Xlib for its own use; it is asked for, never loaded anew.
void *xlib_symbol(const char *name)
{
    static void *xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    return xlib ? dlsym(xlib, name) : nullptr;
}

bool x11_of(SDL_Window *window, Display **display, Window *xwindow)
{
    if (!window)
        return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    *display = info.info.x11.display;
    *xwindow = info.info.x11.window;
    return true;
}

void (*g_lost)(void) = nullptr;

// Xlib's handler of a broken connection, which would end the process itself, and the exit
// handler it calls next, which would too: these return, so the process goes on and ends the
// way it chooses.
int connection_broken(Display *)
{
    if (g_lost)
        g_lost();
    return 0;
}

void connection_broken_exit(Display *, void *)
{
    if (g_lost)
        g_lost();
}
#endif
} // namespace

void sdl_ring_bell(SDL_Window *window)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    Display *display;
    Window xwindow;
    if (!x11_of(window, &display, &xwindow))
        return;
    typedef int (*bell_fn)(Display *, int);
    typedef int (*flush_fn)(Display *);
    static bell_fn bell = (bell_fn)xlib_symbol("XBell");
    static flush_fn flush = (flush_fn)xlib_symbol("XFlush");
    if (bell && flush) {
        bell(display, 0);
        flush(display);
    }
#else
    (void)window;
#endif
}

void sdl_give_keyboard(SDL_Window *window)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    Display *display;
    Window xwindow;
    if (!x11_of(window, &display, &xwindow))
        return;
    typedef Status (*attributes_fn)(Display *, Window, XWindowAttributes *);
    typedef int (*focus_fn)(Display *, Window, int, Time);
    typedef int (*flush_fn)(Display *);
    static attributes_fn attributes = (attributes_fn)xlib_symbol("XGetWindowAttributes");
    static focus_fn focus = (focus_fn)xlib_symbol("XSetInputFocus");
    static flush_fn flush = (flush_fn)xlib_symbol("XFlush");
    if (!attributes || !focus || !flush)
        return;
    // The server refuses the focus for a window it does not show (and Xlib would report it).
    XWindowAttributes a;
    if (!attributes(display, xwindow, &a) || a.map_state != IsViewable)
        return;
    focus(display, xwindow, RevertToParent, CurrentTime);
    flush(display);
#else
    (void)window;
#endif
}

int sdl_wait_x11(SDL_Window *window, int wake_fd, int timeout_ms)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    Display *display;
    Window xwindow;
    if (!x11_of(window, &display, &xwindow))
        return 0;
    typedef int (*pending_fn)(Display *);
    static pending_fn pending = (pending_fn)xlib_symbol("XPending");
    static pending_fn connection = (pending_fn)xlib_symbol("XConnectionNumber");
    if (!pending || !connection)
        return 0;
    // What Xlib has read already (or reads now without waiting) is there at once; XPending also
    // sends what is buffered for the server.
    if (pending(display) > 0)
        return 1;
    struct pollfd fds[2] = {{connection(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
    (void)n; // an interrupted wait returns too: the caller looks and waits again
    return 1;
#else
    (void)window;
    (void)wake_fd;
    (void)timeout_ms;
    return 0;
#endif
}

void sdl_mark_modal(SDL_Window *window)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    Display *display;
    Window xwindow;
    if (!x11_of(window, &display, &xwindow))
        return;
    typedef Atom (*intern_fn)(Display *, const char *, Bool);
    typedef int (*get_fn)(Display *, Window, Atom, long, long, Bool, Atom, Atom *, int *,
                          unsigned long *, unsigned long *, unsigned char **);
    typedef int (*change_fn)(Display *, Window, Atom, Atom, int, int, const unsigned char *, int);
    typedef int (*free_fn)(void *);
    typedef int (*flush_fn)(Display *);
    static intern_fn intern = (intern_fn)xlib_symbol("XInternAtom");
    static get_fn get = (get_fn)xlib_symbol("XGetWindowProperty");
    static change_fn change = (change_fn)xlib_symbol("XChangeProperty");
    static free_fn release = (free_fn)xlib_symbol("XFree");
    static flush_fn flush = (flush_fn)xlib_symbol("XFlush");
    if (!intern || !get || !change || !release || !flush)
        return;
    Atom state = intern(display, "_NET_WM_STATE", False),
         modal = intern(display, "_NET_WM_STATE_MODAL", False);
    // The window manager reads the state when the window is mapped; the atom is added once to
    // whatever SDL put there.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool present = false;
    if (get(display, xwindow, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
            &data) == Success &&
        data) {
        for (unsigned long i = 0; format == 32 && i < count; i++)
            present = present || ((Atom *)data)[i] == modal;
        release(data);
    }
    if (!present)
        change(display, xwindow, state, XA_ATOM, 32, PropModeAppend, (const unsigned char *)&modal,
               1);
    flush(display);
#else
    (void)window;
#endif
}

void sdl_watch_connection(SDL_Window *window, void (*lost)(void))
{
#if defined(SDL_VIDEO_DRIVER_X11)
    Display *display;
    Window xwindow;
    if (!x11_of(window, &display, &xwindow))
        return;
    typedef int (*io_handler)(Display *);
    typedef io_handler (*set_handler_fn)(io_handler);
    typedef void (*set_exit_handler_fn)(Display *, void (*)(Display *, void *), void *);
    static set_handler_fn set_handler = (set_handler_fn)xlib_symbol("XSetIOErrorHandler");
    static set_exit_handler_fn set_exit_handler =
        (set_exit_handler_fn)xlib_symbol("XSetIOErrorExitHandler");
    // Without the exit handler (an Xlib older than 1.7) the process would end all the same.
    if (!set_handler || !set_exit_handler)
        return;
    g_lost = lost;
    set_handler(connection_broken);
    set_exit_handler(display, connection_broken_exit, nullptr);
#else
    (void)window;
    (void)lost;
#endif
}
