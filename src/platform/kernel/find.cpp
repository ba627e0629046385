// File attributes, directories, deleting and moving files, and directory search.
#include "platform/kernel/internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctype.h>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

using namespace kernel_internal;

// Maps Win32 file calls onto POSIX ones, with failures reported through SetLastError. Each path is
// first checked for null or empty, then converted by native_path. A search reads the whole
// directory in FindFirstFileA, keeps the names that wildcard_match accepts, sorts them and returns
// the find_search pointer as the handle. FindNextFileA then only walks that stored list, so later
// changes on disk don't show. The handle stays valid until FindClose, and live_searches, guarded
// by search_lock, decides which handles are accepted.
bool kernel_internal::wildcard_match(const char *pattern, const char *name)
{
    const char *star = nullptr, *resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' ||
                   tolower((unsigned char)*pattern) == tolower((unsigned char)*name)) {
            pattern++;
            name++;
        } else if (star) {
            // Mismatch after a star: let the star swallow one more character and retry. With
            // "a*bc" against "abbc", the star first takes nothing and "c" fails on the second "b";
            // it then takes one "b" and the rest matches. Only the latest star needs revisiting.
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so what remains of the pattern must match nothing: "a**" accepts "a",
    // "a?" does not.
    while (*pattern == '*')
        pattern++;
    return *pattern == '\0';
}

namespace {

bool is_dot_entry(const char *name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// The Win32 attributes of a native path whose last component is name.
DWORD attributes_of(const char *path, const char *name)
{
    struct stat info;
    // lstat is the fallback for a link whose target is missing: it still gets attributes, and
    // shows up as a device.
    if (stat(path, &info) != 0 && lstat(path, &info) != 0)
        return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = 0;
    if (S_ISDIR(info.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (!S_ISREG(info.st_mode))
        attributes |= FILE_ATTRIBUTE_DEVICE;
    if (name[0] == '.' && !is_dot_entry(name))
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (access(path, W_OK) != 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    // Must come last, since it depends on the bits gathered so far. A plain file gets NORMAL
    // alone; a read-only ".log" gets 0x01 + 0x02 + 0x20 = 0x23.
    if (S_ISREG(info.st_mode))
        attributes |= attributes ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_NORMAL;
    return attributes;
}

// Returns a per-thread buffer that the thread's next call overwrites. "dir/sub//" gives "sub"; "/"
// gives an empty text, which attributes_of doesn't count as hidden.
const char *last_component(const char *path)
{
    // "dir/" names dir itself.
    size_t length = strlen(path);
    while (length > 1 && path[length - 1] == '/')
        length--;
    const char *end = path + length;
    const char *start = end;
    while (start > path && start[-1] != '/')
        start--;
    static thread_local char component[NAME_MAX + 1];
    size_t n =
        (size_t)(end - start) < sizeof component - 1 ? (size_t)(end - start) : sizeof component - 1;
    memcpy(component, start, n);
    component[n] = '\0';
    return component;
}

// The snapshot behind one search handle. next is the index of the entry to hand out next; it
// equals found.size() once all are given.
struct find_search {
    std::vector<WIN32_FIND_DATAA> found;
    size_t next;
};

// Guards live_searches and the next index of every search in it.
std::mutex search_lock;
std::unordered_set<find_search *> live_searches;

} // namespace

DWORD GetFileAttributesA(LPCSTR path)
{
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    native_path native(path);
    DWORD attributes = attributes_of(native.c_str(), last_component(native.c_str()));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : error_from_errno(errno));
    return attributes;
}

BOOL CreateDirectoryA(LPCSTR path, void *security)
{
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    native_path native(path);
    if (mkdir(native.c_str(), 0777) == 0)
        return TRUE;
    // For mkdir, ENOENT points to a missing parent directory, hence "path" rather than "file" not
    // found.
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : error_from_errno(errno));
    return FALSE;
}

BOOL DeleteFileA(LPCSTR path)
{
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    native_path native(path);
    return unlink(native.c_str()) == 0 ? TRUE : fail_from_errno();
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags)
{
    if (!from || !to || !*from || !*to) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    native_path source(from), target(to);
    if (flags & MOVEFILE_REPLACE_EXISTING)
        return rename(source.c_str(), target.c_str()) == 0 ? TRUE : fail_from_errno();
    // The kernel checks for an existing target and renames in one step, so no other process can
    // create the target in between.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return TRUE;
    // These two errors can mean that the file system or kernel lacks RENAME_NOREPLACE; any other,
    // such as an existing target, is final.
    if (errno != EINVAL && errno != ENOSYS)
        return fail_from_errno();
    if (access(target.c_str(), F_OK) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    return rename(source.c_str(), target.c_str()) == 0 ? TRUE : fail_from_errno();
}

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA *data)
{
    if (!pattern || !*pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    native_path native(pattern);
    char directory[PATH_MAX];
    const char *wanted;
    const char *slash = strrchr(native.c_str(), '/');
    if (slash) {
        size_t n = (size_t)(slash - native.c_str());
        if (n == 0)
            n = 1; // "/name": the root
        snprintf(directory, sizeof directory, "%.*s", (int)n, native.c_str());
        wanted = slash + 1;
    } else {
        snprintf(directory, sizeof directory, ".");
        wanted = native.c_str();
    }
    // Reached by a pattern ending in a slash, and by one too long for native_path, which becomes
    // empty.
    if (!*wanted) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // "*.*" is every name, with or without a dot, as on Windows.
    if (strcmp(wanted, "*.*") == 0)
        wanted = "*";

    DIR *listing = opendir(directory);
    if (!listing) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : error_from_errno(errno));
        return INVALID_HANDLE_VALUE;
    }
    find_search *search = new (std::nothrow) find_search();
    if (!search) {
        closedir(listing);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    while (struct dirent *entry = readdir(listing)) {
        // cFileName holds MAX_PATH bytes with its terminator, so a longer name is left out rather
        // than cut to one that names nothing.
        if (strlen(entry->d_name) >= MAX_PATH || !wildcard_match(wanted, entry->d_name))
            continue;
        char full[PATH_MAX + NAME_MAX + 2];
        snprintf(full, sizeof full, "%s/%s", directory, entry->d_name);
        WIN32_FIND_DATAA item = {};
        item.dwFileAttributes = attributes_of(full, entry->d_name);
        if (item.dwFileAttributes == INVALID_FILE_ATTRIBUTES)
            continue; // gone since the listing was read
        struct stat info;
        if (stat(full, &info) == 0 && S_ISREG(info.st_mode)) {
            // The 64-bit size is split in two: 5 GiB gives high 1 and low 0x40000000. Anything but
            // a regular file keeps size 0.
            item.nFileSizeHigh = (DWORD)((uint64_t)info.st_size >> 32);
            item.nFileSizeLow = (DWORD)((uint64_t)info.st_size & 0xFFFFFFFFu);
        }
        snprintf(item.cFileName, sizeof item.cFileName, "%s", entry->d_name);
        search->found.push_back(item);
    }
    closedir(listing);
    // No match is a failure, not an empty search, so found[0] exists below.
    if (search->found.empty()) {
        delete search;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // A stable order, whatever the file system's, so that results repeat.
    std::sort(search->found.begin(), search->found.end(),
              [](const WIN32_FIND_DATAA &a, const WIN32_FIND_DATAA &b) {
                  // Names differing only in case tie here, so strcmp decides: "A.txt" comes before
                  // "a.txt".
                  int order = strcasecmp(a.cFileName, b.cFileName);
                  return order != 0 ? order < 0 : strcmp(a.cFileName, b.cFileName) < 0;
              });
    *data = search->found[0];
    // Entry 0 has just been handed out.
    search->next = 1;
    std::lock_guard<std::mutex> guard(search_lock);
    live_searches.insert(search);
    return search;
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA *data)
{
    // Held for the whole call, so FindClose on another thread can't delete the search while it is
    // being read.
    std::lock_guard<std::mutex> guard(search_lock);
    find_search *search = static_cast<find_search *>(handle);
    // The handle is looked up by address before it is dereferenced, so a closed or foreign one is
    // refused unread.
    if (!live_searches.count(search) || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // next stays put at the end, so further calls give the same answer.
    if (search->next >= search->found.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = search->found[search->next++];
    return TRUE;
}

BOOL FindClose(HANDLE handle)
{
    find_search *search = static_cast<find_search *>(handle);
    {
        std::lock_guard<std::mutex> guard(search_lock);
        // Erasing under the lock makes one caller the owner: a second FindClose of the same handle
        // finds nothing and fails instead of deleting twice.
        if (!live_searches.erase(search)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete search;
    return TRUE;
}
