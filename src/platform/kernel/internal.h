// Shared pieces of the kernel layer's implementation; not part of its interface.
#pragma once

#include "platform/kernel/kernel.h"

#include <errno.h>
#include <limits.h>
#include <string.h>

namespace kernel_internal {

// The Win32 error code closest to a POSIX errno value, for the functions that report through
// GetLastError.
DWORD error_from_errno(int error);

// Sets the last error from errno and returns FALSE, the usual failure path of a Win32 call.
BOOL fail_from_errno();

// A path argument turned into the native form in a buffer of its own. A path too long for it
// becomes the empty path, which every call refuses, rather than a cut one that names another file.
struct native_path {
    char text[PATH_MAX];
    explicit native_path(const char *path)
    {
        platform_native_path(path ? path : "", text, sizeof text);
        if (path && strlen(path) >= sizeof text)
            text[0] = '\0';
    }
    const char *c_str() const { return text; }
};

// Copies text into a caller's buffer with the Win32 result rule: the length copied when it fits,
// otherwise the size needed (terminator included) and the buffer left as an empty text.
DWORD copy_out_or_need(const char *text, char *buffer, DWORD size);

// Case-insensitive match of a name against a pattern of "*" and "?".
bool wildcard_match(const char *pattern, const char *name);

} // namespace kernel_internal

namespace kernel_internal {

// Whether an environment variable is set to "1" (read under the environment lock).
bool environment_flag(const char *name);

} // namespace kernel_internal

namespace kernel_internal {

// The resource table of a module (null: the program), or null when it has none or the
// handle is not a loaded module.
const PLATFORM_RESOURCE *module_resources(HMODULE module);

} // namespace kernel_internal

namespace kernel_internal {

// Flushes every open C-runtime stream, and stdout and stderr when no other thread holds them;
// never waits for a thread that is blocked reading.
void flush_all_streams();

} // namespace kernel_internal
