// Choosing the display at run time.
#include "platform/display/display.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/display/headless/headless_ops.h"
#include "platform/user/display_backend.h"

// The SDL backend, when it is built: opens the desktop or says why it cannot.
const USER_DISPLAY_OPS *sdl_display_open(char *why, size_t size);
void sdl_display_close(void);
int sdl_display_lost(void);

namespace {
const char *g_name = "memory";
}

int platform_display_open(const char *name)
{
    char chosen[32] = "";
    if (name && *name)
        snprintf(chosen, sizeof chosen, "%s", name);
    else if (GetEnvironmentVariableA("CORVANE_DISPLAY", chosen, sizeof chosen) == 0 ||
             chosen[0] == 0)
        snprintf(chosen, sizeof chosen, "headless");
    if (strcasecmp(chosen, "headless") == 0) {
        user_set_display(headless_display_ops());
        g_name = "headless";
        return 1;
    }
    if (strcasecmp(chosen, "sdl") == 0) {
#ifdef CORVANE_HAVE_SDL2
        char why[256] = "";
        const USER_DISPLAY_OPS *ops = sdl_display_open(why, sizeof why);
        if (!ops) {
            fprintf(stderr, "CorvaneH: cannot show windows: %s\n", why);
            return 0;
        }
        user_set_display(ops);
        g_name = "sdl";
        return 1;
#else
        fprintf(stderr, "CorvaneH: cannot show windows: this build has no SDL2 display\n");
        return 0;
#endif
    }
    fprintf(stderr, "CorvaneH: unknown display \"%s\" (use headless or sdl)\n", chosen);
    return 0;
}

void platform_display_close(void)
{
    bool was_sdl = strcmp(g_name, "sdl") == 0;
    user_set_display(nullptr);
    g_name = "memory";
#ifdef CORVANE_HAVE_SDL2
    if (was_sdl)
        sdl_display_close();
#else
    (void)was_sdl;
#endif
}

int platform_display_lost(void)
{
#ifdef CORVANE_HAVE_SDL2
    return strcmp(g_name, "sdl") == 0 && sdl_display_lost();
#else
    return 0;
#endif
}
