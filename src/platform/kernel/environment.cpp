// Environment variables, paths in Windows syntax, and the current, Windows and system
// directories.
#include "platform/kernel/internal.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

namespace kernel_internal {

// Answers Win32 calls about environment variables and directories from their POSIX counterparts,
// turning errno into last-error codes. Text results go out through copy_out_or_need, which gives
// them one buffer convention. The Windows and system directories are looked up in order: a path
// set by the program, an environment variable, then this library's folder. One lock covers the
// environment and another the set paths; report_directory takes them one after the other, never
// nested.
DWORD error_from_errno(int error)
{
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
    case EISDIR:
    case ENOTEMPTY:
    case EXDEV:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// Call it straight after the failing call, before anything else can change errno. It returns FALSE
// so that callers can return its result directly.
BOOL fail_from_errno()
{
    SetLastError(error_from_errno(errno));
    return FALSE;
}

// Success returns the length without the terminator, and a missing or short buffer the size needed
// with it. For "abc", size 4 returns 3, while size 3 returns 4 and leaves an empty string.
DWORD copy_out_or_need(const char *text, char *buffer, DWORD size)
{
    size_t length = strlen(text);
    if (!buffer || length >= size) {
        if (buffer && size > 0)
            buffer[0] = '\0';
        return (DWORD)(length + 1);
    }
    memcpy(buffer, text, length + 1);
    return (DWORD)length;
}

} // namespace kernel_internal

using namespace kernel_internal;

// setenv and getenv are not safe against each other, so every access of ours goes through one
// lock; the copy is taken while it is held.
static std::mutex &environment_lock()
{
    // Being local to the function, the lock is constructed on first use, so code that runs during
    // static initialisation can take it.
    static std::mutex lock;
    return lock;
}

bool kernel_internal::environment_flag(const char *name)
{
    std::lock_guard<std::mutex> guard(environment_lock());
    const char *value = getenv(name);
    // Only the exact text "1" turns a flag on; "true", "01" and an unset variable all read as off.
    return value && strcmp(value, "1") == 0;
}

// Changes only the separators, so a drive prefix stays in place. A path that does not fit is cut
// to size - 1 characters, and a null path gives an empty string.
char *platform_native_path(const char *path, char *out, size_t size)
{
    if (!out || size == 0)
        return out;
    size_t i = 0;
    if (path) {
        for (; path[i] && i + 1 < size; i++)
            out[i] = path[i] == '\\' ? '/' : path[i];
    }
    out[i] = '\0';
    return out;
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> guard(environment_lock());
    const char *value = getenv(name);
    if (!value) {
        // The last error marks an unset variable. One set to an empty string also returns 0 when
        // the buffer has room, but leaves the last error untouched.
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        if (buffer && size > 0)
            buffer[0] = '\0';
        return 0;
    }
    return copy_out_or_need(value, buffer, size);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value)
{
    if (!name || !*name || strchr(name, '=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(environment_lock());
    // A null value removes the variable, whereas an empty string keeps it with no text.
    int result = value ? setenv(name, value, 1) : unsetenv(name);
    return result == 0 ? TRUE : fail_from_errno();
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer)
{
    // Read into a local first, so that the full length is known even when the caller's buffer is
    // short or null.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
        fail_from_errno();
        return 0;
    }
    return copy_out_or_need(cwd, buffer, size);
}

BOOL SetCurrentDirectoryA(LPCSTR path)
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    native_path native(path);
    return chdir(native.c_str()) == 0 ? TRUE : fail_from_errno();
}

namespace {

// The folder of this library; the default for both installation directories.
const char *installation_directory()
{
    static char directory[PATH_MAX];
    static std::once_flag once;
    // Worked out once and then fixed, so even the fallback to the current directory does not
    // follow a later SetCurrentDirectoryA.
    std::call_once(once, [] {
        Dl_info info;
        char resolved[PATH_MAX];
        // The address of a function in this library leads dladdr to the file it was loaded from,
        // and realpath then resolves symbolic links.
        if (dladdr(reinterpret_cast<void *>(&GetWindowsDirectoryA), &info) && info.dli_fname &&
            realpath(info.dli_fname, resolved)) {
            char *slash = strrchr(resolved, '/');
            // A file directly under the root keeps its slash: "/x.so" gives "/", not an empty
            // string, while "/a/x.so" gives "/a".
            if (slash == resolved)
                slash[1] = '\0';
            else if (slash)
                *slash = '\0';
            snprintf(directory, sizeof directory, "%s", resolved);
        } else if (!getcwd(directory, sizeof directory)) {
            snprintf(directory, sizeof directory, ".");
        }
    });
    return directory;
}

// path has meaning only while overridden is true; variable names the environment variable tried
// next.
struct directory_choice {
    const char *variable;
    bool overridden;
    char path[PATH_MAX];
};

directory_choice windows_directory = {"CORVANE_WINDOWS_DIR", false, {}};
directory_choice system_directory = {"CORVANE_SYSTEM_DIR", false, {}};
std::mutex directory_lock;

UINT report_directory(directory_choice &choice, LPSTR buffer, UINT size)
{
    // Copied under the lock, because choose_directory may rewrite the path from another thread.
    char chosen[PATH_MAX];
    {
        std::lock_guard<std::mutex> guard(directory_lock);
        if (choice.overridden)
            snprintf(chosen, sizeof chosen, "%s", choice.path);
        else
            chosen[0] = '\0';
    }
    // An empty string means nothing chosen yet, so a variable that is set but empty also falls
    // through to the default.
    if (!chosen[0]) {
        std::lock_guard<std::mutex> guard(environment_lock());
        const char *value = getenv(choice.variable);
        if (value && *value)
            platform_native_path(value, chosen, sizeof chosen);
    }
    if (!chosen[0])
        snprintf(chosen, sizeof chosen, "%s", installation_directory());
    return copy_out_or_need(chosen, buffer, size);
}

void choose_directory(directory_choice &choice, LPCSTR path)
{
    std::lock_guard<std::mutex> guard(directory_lock);
    // A null or empty path withdraws the earlier choice, and the environment variable and default
    // apply again.
    choice.overridden = path && *path;
    if (choice.overridden)
        platform_native_path(path, choice.path, sizeof choice.path);
}

} // namespace

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size)
{
    return report_directory(windows_directory, buffer, size);
}
UINT GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    return report_directory(system_directory, buffer, size);
}
void platform_set_windows_directory(LPCSTR path)
{
    choose_directory(windows_directory, path);
}
void platform_set_system_directory(LPCSTR path)
{
    choose_directory(system_directory, path);
}
