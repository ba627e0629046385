// What SDL2 leaves out of an X server's desktop: the bell, the keyboard's window, and word that
// the connection to the server has gone.
#pragma once

struct SDL_Window;

// Rings the bell of the desktop the window is on (an X server's bell; a desktop without one
// stays silent). Call it on the thread that pumps SDL's events.
void sdl_ring_bell(SDL_Window *window);

// Gives the window the X input focus when the server shows it, so that keys reach it even
// without a window manager (one that would otherwise hand the focus back when a dialog goes).
// Call it on the thread that pumps SDL's events.
void sdl_give_keyboard(SDL_Window *window);

// From then on, a broken connection to the X server of the window calls lost (on whatever
// thread found it broken) and leaves the process running, where Xlib would end it from inside
// the call that found it. Later calls on the dead connection return at once.
// Sleeps until the X connection of the window has something for SDL (events already read and
// queued count), wake_fd becomes readable, or timeout_ms pass (-1: no limit). Returns 0 without
// waiting when the window is not on an X server. Call it on the thread that pumps SDL's events.
// Nothing here speaks to the server from another thread: a wake is a write to wake_fd.
int sdl_wait_x11(SDL_Window *window, int wake_fd, int timeout_ms);

// Marks a window not yet shown as a modal dialog for the window manager (_NET_WM_STATE_MODAL).
void sdl_mark_modal(SDL_Window *window);
void sdl_watch_connection(SDL_Window *window, void (*lost)(void));
