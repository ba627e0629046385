#include "dialogs/config_paths.h"

#include <stdio.h>
#include <string.h>

#include "platform/kernel/kernel.h"

namespace {

// The longest path the logging options handle, as the transcript directory holds it.
const size_t path_limit = 127;

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

bool is_drive_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether a drive can be made current; the current directory is restored afterwards.
bool drive_exists(char letter)
{
    char saved[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof saved, saved);
    char drive[3] = {letter, ':', '\0'};
    BOOL changed = SetCurrentDirectoryA(drive);
    if (changed && n > 0 && n < sizeof saved)
        SetCurrentDirectoryA(saved);
    return changed != 0;
}

// The position just after the next separator at or after start, or 0 when there is none.
size_t after_next_separator(const char *path, size_t start)
{
    for (size_t i = start; path[i]; i++) {
        if (is_separator(path[i]))
            return i + 1;
    }
    return 0;
}

} // namespace

int path_kind(const char *path)
{
    if (!path || !*path)
        return PATH_NOTHING;
    if (strlen(path) == 3 && is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2]))
        return drive_exists(path[0]) ? PATH_DIRECTORY : PATH_NOTHING;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return PATH_NOTHING;
    FindClose(search);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PATH_DIRECTORY : PATH_FILE;
}

int make_directory_path(const char *path)
{
    if (!path)
        return 0;
    char whole[path_limit + 1];
    snprintf(whole, sizeof whole, "%s", path);

    // The prefix that is never created: a network share, a drive root or a leading separator.
    size_t prefix = 0;
    if (is_separator(whole[0]) && is_separator(whole[1])) {
        size_t after_server = after_next_separator(whole, 2);
        if (!after_server)
            return 0;
        size_t after_share = after_next_separator(whole, after_server);
        if (!after_share)
            return 1;
        prefix = after_share;
    } else if (whole[0] && whole[1] == ':' && whole[2] == '\\') {
        prefix = 3;
    } else if (is_separator(whole[0])) {
        prefix = 1;
    }

    char built[path_limit + 2];
    memcpy(built, whole, prefix);
    size_t length = prefix;
    const char *piece = whole + prefix;
    while (*piece) {
        size_t n = strcspn(piece, "\\/");
        if (length + n + 1 >= sizeof built)
            break;
        if (n > 0) {
            memcpy(built + length, piece, n);
            length += n;
            built[length] = '\0';
            // A directory that exists already is no failure.
            CreateDirectoryA(built, nullptr);
            built[length++] = '\\';
        }
        piece += n;
        if (*piece)
            piece++;
    }
    return 1;
}
