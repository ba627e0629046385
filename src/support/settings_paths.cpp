#include "support/settings_paths.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "support/host_services.h"

char *join_path(char *out, const char *directory, const char *name)
{
    char joined[SETTINGS_PATH_SIZE];
    size_t length = strlen(directory);
    char last = length ? directory[length - 1] : 0;
    bool bare = length == 0 || last == '\\' || last == '/' || last == ':';
    // A path longer than the buffer is cut to fit, as every path of the module is.
    if (snprintf(joined, sizeof joined, "%s%s%s", directory, bare ? "" : "\\", name) < 0)
        joined[0] = '\0';
    memcpy(out, joined, strlen(joined) + 1);
    return out;
}

char *settings_file_path(char *out, const char *name)
{
    char directory[SETTINGS_PATH_SIZE] = "";
    const char *text = (const char *)host_value(HOST_VALUE_SETTINGS_DIRECTORY);
    if (text)
        snprintf(directory, sizeof directory, "%s", text);
    return join_path(out, directory, name);
}
