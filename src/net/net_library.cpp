#include "net/net_library.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "config/settings_paths.h"
#include "net/net_conn.h"
#include "net/net_sockets.h"
#include "platform/kernel/kernel.h"
#include "support/tagged_alloc.h"

char host_init_text[HOST_INIT_TEXT_SIZE];

net_socket_table net_sockets;

const unsigned short net_socket_ordinals[NET_SOCKET_ENTRIES] = {
    1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 22, 23, 52, 57, 101, 103, 111, 113,
    115, 116};

static_assert(sizeof(net_socket_table) == NET_SOCKET_ENTRIES * sizeof(FARPROC),
              "the entry-point table is one address per ordinal");

namespace {

const char library_name[] = NET_LIBRARY_NAME;
char *library_path = nullptr;
HMODULE library_handle = nullptr;
// Read without the lock by net_library_prepare (the listener) while a session's last release may
// shut the library down.
std::atomic<bool> started{false};
LONG volatile reference_count = 0;
// Set by the listener at each start while session threads read it in their release.
std::atomic<bool> prepared{false};

// Loading and shutting down change the path, the handle and the table; the lock keeps a late
// session's load from meeting a shutdown half way. The reference count is atomic, and it rises
// and the last release decides under this lock.
LONG volatile state_lock = 0;

void lock_state()
{
    while (InterlockedCompareExchange(&state_lock, 1, 0) != 0)
        Sleep(0);
}

void unlock_state()
{
    InterlockedExchange(&state_lock, 0);
}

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
    const DWORD excluded = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                           FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_OFFLINE;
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
    InterlockedIncrement(&reference_count);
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
    InterlockedDecrement(&reference_count);
    unlock_state();
    return 0;
}

void net_library_release(int force)
{
    LONG count = InterlockedDecrement(&reference_count);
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
    return InterlockedCompareExchange(&reference_count, 0, 0);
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

void net_library_reset(void)
{
    lock_state();
    shut_down_library();
    char *old = library_path;
    library_path = nullptr;
    unlock_state();
    ama_free(old);
    prepared.store(false, std::memory_order_release);
    InterlockedExchange(&reference_count, 0);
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

const char *net_error_name(int code)
{
    static const char *const names[] = {
        "operation would block",                            // 10035
        "operation already in progress",                    // 10036
        "EALREADY",                                         // 10037
        "invalid socket descriptor",                        // 10038
        "EDESTADDRREQ",                                     // 10039
        "EMSGSIZE",                                         // 10040
        "EPROTOTYPE",                                       // 10041
        "ENOPROTOOPT",                                      // 10042
        "no support for that protocol",                     // 10043
        "no support for that type of socket",               // 10044
        "operation not supported",                          // 10045
        "EPFNOSUPPORT",                                     // 10046
        "EAFNOSUPPORT",                                     // 10047
        "address is already in use",                        // 10048
        "address is not available",                         // 10049
        "network inaccessible, or internal Winsock error",  // 10050
        "network unreachable, or no route to host",         // 10051
        "ENETRESET",                                        // 10052
        "ECONNABORTED",                                     // 10053
        "connection aborted by remote host",                // 10054
        "insufficient internal Winsock buffers available",  // 10055
        "EISCONN",                                          // 10056
        "not connected",                                    // 10057
        "socket has been shut down",                        // 10058
        "ETOOMANYREFS",                                     // 10059
        "operation timed out",                              // 10060
        "connection refused by remote host",                // 10061
        "ELOOP",                                            // 10062
        "ENAMETOOLONG",                                     // 10063
        "EHOSTDOWN",                                        // 10064
        "EHOSTUNREACH",                                     // 10065
        "ENOTEMPTY",                                        // 10066
        "EPROCLIM",                                         // 10067
        "EUSERS",                                           // 10068
        "EDQUOT",                                           // 10069
        "ESTALE",                                           // 10070
        "EREMOTE",                                          // 10071
    };
    static_assert(sizeof names / sizeof names[0] == 10071 - 10035 + 1, "one text per code");
    if (code < 10035 || code > 10071)
        return "no error description available";
    return names[code - 10035];
}

const char *net_error_text(int code)
{
    static const struct {
        int code;
        const char *text;
    } others[] = {
        {10004, "interrupted system call"},
        {10009, "bad file descriptor"},
        {10013, "permission denied"},
        {10014, "bad address"},
        {10022, "invalid argument"},
        {10024, "too many open files"},
        {10091, "network subsystem not ready"},
        {10092, "Winsock version not supported"},
        {10093, "Winsock not initialised"},
        {11001, "host not found"},
        {11002, "host not found, try again"},
        {11003, "non-recoverable name server error"},
        {11004, "no address for that name"},
    };
    if (code >= 10035 && code <= 10071)
        return net_error_name(code);
    for (const auto &other : others)
        if (other.code == code)
            return other.text;
    return nullptr;
}
