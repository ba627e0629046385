// Kept apart from the rest of the SDL display: the window-manager header brings in Xlib, whose
// names would clash with the windowing layer's.
#include "sdl_bell.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

void sdl_ring_bell(SDL_Window *window)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!window)
        return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    // SDL has loaded Xlib for its own use; it is asked for, never loaded anew.
    static void *xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!xlib)
        return;
    typedef int (*bell_fn)(Display *, int);
    typedef int (*flush_fn)(Display *);
    static bell_fn bell = (bell_fn)dlsym(xlib, "XBell");
    static flush_fn flush = (flush_fn)dlsym(xlib, "XFlush");
    if (bell && flush) {
        bell(info.info.x11.display, 0);
        flush(info.info.x11.display);
    }
#else
    (void)window;
#endif
}
