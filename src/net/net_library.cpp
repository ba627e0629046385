#include "net/net_library.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "net/net_conn.h"
#include "net/net_sockets.h"
#include "platform/kernel/kernel.h"
#include "support/module_locks.h"
#include "support/settings_paths.h"
#include "support/tagged_alloc.h"

net_socket_table net_sockets;

const unsigned short net_socket_ordinals[NET_SOCKET_ENTRIES] = {
    1,  2,  3,  4,  5,  8,  9,  10,  11,  12,  13,  16,  17, 18,
    19, 20, 21, 22, 23, 52, 57, 101, 103, 111, 113, 115, 116};

static_assert(sizeof(net_socket_table) == NET_SOCKET_ENTRIES * sizeof(FARPROC),
              "the entry-point table is one address per ordinal");

namespace {

const char library_name[] = NET_LIBRARY_NAME;
char *library_path = nullptr;
HMODULE library_handle = nullptr;
// Read without the lock by net_library_prepare (the listener) while a session's last release may
// shut the library down.
std::atomic<bool> started{false};
std::atomic<LONG> reference_count{0};
// Set by the listener at each start while session threads read it in their release.
std::atomic<bool> prepared{false};

// Loading and shutting down change the path, the handle and the table; the lock keeps a late
// session's load from meeting a shutdown half way. The reference count is atomic, and it rises
// and the last release decides under this lock.
void lock_state()
{
    EnterCriticalSection(module_lock(LOCK_NET_LIBRARY));
}

void unlock_state()
{
    LeaveCriticalSection(module_lock(LOCK_NET_LIBRARY));
}

char host_init_text[HOST_INIT_TEXT_SIZE];

unsigned char option_byte(int offset)
{
    return (unsigned char)host_init_text[offset];
}

void fill_entry_points(HMODULE module)
{
    for (int i = 0; i < NET_SOCKET_ENTRIES; i++) {
        FARPROC proc = GetProcAddress(module, MAKEINTRESOURCEA(net_socket_ordinals[i]));
        memcpy((char *)&net_sockets + i * sizeof(FARPROC), &proc, sizeof proc);
    }
}

void fill_io_vector()
{
    if (net_io.read)
        return;
    bool blocking = (option_byte(NET_OPTION_BYTE_IO) & NET_OPTION_BLOCKING_IO) != 0;
    net_io.write = net_write_buffered;
    net_io.send = blocking ? net_send_all_blocking : net_send_all_nonblocking;
    net_io.read = blocking ? net_read_block_blocking : net_read_block_nonblocking;
}

// Ends this module's use of the library: one WSACleanup for the one WSAStartup that succeeded
// for this handle. Repeating it until the library says it is not initialised would also end
// the host's own registrations in this process. A blocking call still in progress (10036) is
// cancelled and the same cleanup tried again, a bounded number of times.
void shut_down_library()
{
    if (!library_handle)
        return;
    if (started && net_sockets.WSACleanup) {
        for (int attempt = 0; attempt < 10; attempt++) {
            if (net_sockets.WSACleanup() == 0)
                break;
            if (!net_sockets.WSAGetLastError || net_sockets.WSAGetLastError() != 10036)
                break;
            if (net_sockets.WSACancelBlockingCall)
                net_sockets.WSACancelBlockingCall();
        }
    }
    started = false;
    HMODULE module = library_handle;
    library_handle = nullptr;
    memset(&net_sockets, 0, sizeof net_sockets);
    FreeLibrary(module);
}

bool is_ordinary_file(const char *path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD excluded = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                           FILE_ATTRIBUTE_OFFLINE;
    return (attributes & excluded) == 0;
}

// A directory result of the platform, or empty when it does not fit 128 characters.
void directory_or_empty(char *directory, UINT result)
{
    if (result == 0 || result >= SETTINGS_PATH_SIZE)
        directory[0] = 0;
}

bool try_in_directory(const char *directory, const char *name, char *out)
{
    char candidate[SETTINGS_PATH_SIZE];
    join_path(candidate, directory, name);
    if (!is_ordinary_file(candidate))
        return false;
    memcpy(out, candidate, strlen(candidate) + 1);
    return true;
}

} // namespace

int net_library_prepare(void)
{
    unsigned char options = option_byte(NET_OPTION_BYTE_LIBRARY);
    if (options & NET_OPTION_NO_SOCKETS)
        return 0;
    prepared.store(true, std::memory_order_release);
    if (options & NET_OPTION_FIXED_NAME) {
        char *copy = ama_strdup(library_name, AMA_TAG_NET_FIXED_PATH);
        if (!copy)
            return 0;
        // A late session's load may be reading the path: it changes under the state lock.
        lock_state();
        char *old = library_path;
        library_path = copy;
        unlock_state();
        ama_free(old);
        return 1;
    }
    if (net_library_started())
        return 1;
    if (!library_path) {
        char found[SETTINGS_PATH_SIZE];
        if (!net_library_find(library_name, found))
            return 0;
        char *copy = ama_strdup(found, AMA_TAG_NET_FOUND_PATH);
        if (!copy)
            return 0;
        lock_state();
        library_path = copy;
        unlock_state();
    }
    return 1;
}

int net_library_load(void)
{
    // The count rises under the state lock, so that a last release, which decides under the
    // same lock, never shuts the library down beneath a holder that has just found it loaded.
    lock_state();
    if (!library_path) {
        started = false;
        unlock_state();
        return 0;
    }
    ++reference_count;
    fill_io_vector();
    if (library_handle) {
        unlock_state();
        return 1;
    }
    HMODULE module = LoadLibraryA(library_path);
    if (module) {
        fill_entry_points(module);
        WSADATA data;
        if (net_sockets.WSAStartup && net_sockets.WSAStartup(WSOCK_VERSION_1_1, &data) == 0) {
            library_handle = module;
            started = true;
            unlock_state();
            return 1;
        }
        started = false;
        memset(&net_sockets, 0, sizeof net_sockets);
        FreeLibrary(module);
    }
    library_handle = nullptr;
    --reference_count;
    unlock_state();
    return 0;
}

void net_library_release(int force)
{
    LONG count = --reference_count;
    if (!force && !prepared.load(std::memory_order_acquire))
        return;
    if (!force && count != 0)
        return;
    lock_state();
    // Another thread may have taken a new reference between the count reaching 0 and this
    // lock; its load found the library loaded, so it must stay.
    if (force || net_library_refcount() == 0)
        shut_down_library();
    unlock_state();
}

int32_t net_library_refcount(void)
{
    return reference_count.load();
}

HMODULE net_library_handle(void)
{
    lock_state();
    HMODULE module = library_handle;
    unlock_state();
    return module;
}

int net_library_started(void)
{
    lock_state();
    int result = started ? 1 : 0;
    unlock_state();
    return result;
}

namespace {

// Shuts the library down and forgets its path, the prepared flag and the count; returns the
// path to free.
char *forget_library()
{
    shut_down_library();
    char *old = library_path;
    library_path = nullptr;
    prepared.store(false, std::memory_order_release);
    reference_count.store(0);
    return old;
}

} // namespace

void net_library_reset(void)
{
    lock_state();
    char *old = forget_library();
    unlock_state();
    ama_free(old);
}

void net_library_unload(void)
{
    ama_free(forget_library());
}

char *net_library_find(const char *name, char *out)
{
    char directory[SETTINGS_PATH_SIZE];

    // 1. The name itself, relative names against the current directory.
    if (is_ordinary_file(name)) {
        if (strpbrk(name, "\\/:")) {
            snprintf(out, SETTINGS_PATH_SIZE, "%s", name);
        } else {
            directory_or_empty(directory, GetCurrentDirectoryA(sizeof directory, directory));
            join_path(out, directory, name);
        }
        return out;
    }

    // 2. The host's settings directory.
    char candidate[SETTINGS_PATH_SIZE];
    settings_file_path(candidate, name);
    if (is_ordinary_file(candidate)) {
        memcpy(out, candidate, strlen(candidate) + 1);
        return out;
    }

    // 3 and 4. The Windows and system directories.
    directory_or_empty(directory, GetWindowsDirectoryA(directory, sizeof directory));
    if (try_in_directory(directory, name, out))
        return out;
    directory_or_empty(directory, GetSystemDirectoryA(directory, sizeof directory));
    if (try_in_directory(directory, name, out))
        return out;

    // 5. The current directory, then each directory of PATH. Entries are separated by ";" when
    // the value holds one (Windows syntax), otherwise by ":" as the process environment has it.
    directory_or_empty(directory, GetCurrentDirectoryA(sizeof directory, directory));
    if (try_in_directory(directory, name, out))
        return out;
    DWORD needed = GetEnvironmentVariableA("PATH", nullptr, 0);
    if (needed == 0)
        return nullptr;
    char *path = (char *)malloc(needed);
    if (!path)
        return nullptr;
    char *result = nullptr;
    if (GetEnvironmentVariableA("PATH", path, needed) < needed) {
        char separator = strchr(path, ';') ? ';' : ':';
        char *entry = path;
        while (entry && !result) {
            char *end = strchr(entry, separator);
            if (end)
                *end = 0;
            if (*entry && strlen(entry) < SETTINGS_PATH_SIZE && try_in_directory(entry, name, out))
                result = out;
            entry = end ? end + 1 : nullptr;
        }
    }
    free(path);
    return result;
}

uint32_t net_address_of(const char *text)
{
    return platform_inet_addr(text);
}

void net_library_set_init_text(const char *text, size_t length)
{
    memset(host_init_text, 0, sizeof host_init_text);
    if (!text)
        return;
    if (length > sizeof host_init_text - 1)
        length = sizeof host_init_text - 1;
    memcpy(host_init_text, text, length);
}
