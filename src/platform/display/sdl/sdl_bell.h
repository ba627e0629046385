// The desktop's bell for MessageBeep under SDL2.
#pragma once

struct SDL_Window;

// Rings the bell of the desktop the window is on (an X server's bell; a desktop without one
// stays silent). Call it on the thread that pumps SDL's events.
void sdl_ring_bell(SDL_Window *window);
