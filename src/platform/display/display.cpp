// Choosing the display at run time.
#include "platform/display/display.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "platform/display/display_plugin.h"
#include "platform/display/headless/headless_ops.h"
#include "platform/user/display_backend.h"

namespace {
const char *g_name = "memory";
// The SDL display once loaded; its library stays loaded to the end of the process (SDL keeps
// threads and exit handlers of its own).
const DISPLAY_PLUGIN *g_sdl = nullptr;

// The SDL display's library is looked for beside this one only, never on a search path that
// the environment could point elsewhere.
const DISPLAY_PLUGIN *load_sdl_display(char *why, size_t size)
{
    if (g_sdl)
        return g_sdl;
    Dl_info self;
    if (!dladdr((void *)&platform_display_open, &self) || !self.dli_fname) {
        snprintf(why, size, "cannot find where the platform library is installed");
        return nullptr;
    }
    // The loader may have named it through a relative run path (bin/../lib): the real place
    // reads better in a message.
    char *real = realpath(self.dli_fname, nullptr);
    const char *library_path = real ? real : self.dli_fname;
    char path[4096];
    const char *slash = strrchr(library_path, '/');
    int directory = slash ? (int)(slash - library_path) : 1;
    int length = snprintf(path, sizeof path, "%.*s/%s", directory, slash ? library_path : ".",
                          CORVANE_SDL_DISPLAY_FILE);
    free(real);
    if (length < 0 || (size_t)length >= sizeof path) {
        snprintf(why, size, "the platform library's directory is too long a path");
        return nullptr;
    }
    if (access(path, F_OK) != 0 && errno == ENOENT) {
        snprintf(why, size,
                 "the desktop display is not installed (%s); install the package %s, or run "
                 "without a window",
                 path, CORVANE_GUI_PACKAGE);
        return nullptr;
    }
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *error = dlerror();
        snprintf(why, size, "cannot load the desktop display: %s (reinstall the package %s)",
                 error ? error : path, CORVANE_GUI_PACKAGE);
        return nullptr;
    }
    display_plugin_entry_fn entry = (display_plugin_entry_fn)dlsym(library, DISPLAY_PLUGIN_ENTRY);
    const DISPLAY_PLUGIN *plugin = entry ? entry() : nullptr;
    if (!plugin || plugin->version != DISPLAY_PLUGIN_VERSION) {
        snprintf(why, size, "%s is of another version of this program (reinstall the package %s)",
                 path, CORVANE_GUI_PACKAGE);
        dlclose(library);
        return nullptr;
    }
    g_sdl = plugin;
    return g_sdl;
}
} // namespace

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
        char why[4352] = "";
        const DISPLAY_PLUGIN *plugin = load_sdl_display(why, sizeof why);
        const USER_DISPLAY_OPS *ops = plugin ? plugin->open(why, sizeof why) : nullptr;
        if (!ops) {
            fprintf(stderr, "CorvaneH: cannot show windows: %s\n", why);
            return 0;
        }
        user_set_display(ops);
        g_name = "sdl";
        return 1;
    }
    fprintf(stderr, "CorvaneH: unknown display \"%s\" (use headless or sdl)\n", chosen);
    return 0;
}

void platform_display_close(void)
{
    bool was_sdl = strcmp(g_name, "sdl") == 0;
    user_set_display(nullptr);
    g_name = "memory";
    if (was_sdl && g_sdl)
        g_sdl->close();
}

int platform_display_lost(void)
{
    return strcmp(g_name, "sdl") == 0 && g_sdl && g_sdl->lost();
}
