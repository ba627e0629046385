// The library binding changes process-wide state (current directory, PATH, the loaded
// library), so each case runs in a child. A child returns 0 when its checks hold, or the
// number of the first failed check, after printing what it saw.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "../../support/test_util.h"
#include "net/net_conn.h"
#include "net/net_library.h"
#include "net/net_sockets.h"
#include "platform/kernel/kernel.h"
#include "support/host_services.h"

using test_util::run_in_child;

namespace {

#define CHECK(n, condition)                                                                        \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "check %d failed: %s\n", (n), #condition);                             \
            return (n);                                                                            \
        }                                                                                          \
    } while (0)

std::string settings_directory;

intptr_t fake_host_value(int index)
{
    return index == HOST_VALUE_SETTINGS_DIRECTORY ? (intptr_t)settings_directory.c_str() : 0;
}

void install_host_table()
{
    unsigned char table[HOST_SERVICES_SIZE] = {};
    host_services_put(table, HOST_SERVICE_VALUE, (void *)fake_host_value);
    host_services_adopt(table);
}

void touch(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (file) {
        fputs("not a library", file);
        fclose(file);
    }
}

void set_path_variable(const char *value)
{
    SetEnvironmentVariableA("PATH", value);
    setenv("PATH", value, 1);
}

// The places of the search, in their order, each a directory of its own.
enum place { CWD = 1, SETTINGS = 2, WINDOWS = 4, SYSTEM = 8, PATH_DIR = 16 };
const char *const place_names[] = {"cwd", "settings", "windows", "system", "path"};

struct search_layout {
    test_util::temp_dir root;
    std::string dir[5];
    search_layout()
    {
        for (int i = 0; i < 5; i++) {
            dir[i] = root.file(place_names[i]);
            mkdir(dir[i].c_str(), 0700);
        }
    }
    // Points the current, settings, Windows and system directories and PATH at the layout.
    void use()
    {
        SetCurrentDirectoryA(dir[0].c_str());
        settings_directory = dir[1];
        install_host_table();
        platform_set_windows_directory(dir[2].c_str());
        platform_set_system_directory(dir[3].c_str());
        set_path_variable(("/nonexistent:" + dir[4]).c_str());
    }
};

struct search_case {
    int holders;  // places that hold a file named WSOCK32.DLL
    int expected; // the place found, 0 for none
};

const search_case search_cases[] = {
    {CWD | SETTINGS | WINDOWS | SYSTEM | PATH_DIR, CWD},
    {SETTINGS | WINDOWS | SYSTEM | PATH_DIR, SETTINGS},
    {WINDOWS | SYSTEM | PATH_DIR, WINDOWS},
    {SYSTEM | PATH_DIR, SYSTEM},
    {PATH_DIR, PATH_DIR},
    {0, 0},
};

TEST(NetLibraryFind, SearchesInItsOrder)
{
    for (const search_case &c : search_cases) {
        search_layout layout;
        int status = run_in_child([&] {
            layout.use();
            for (int i = 0; i < 5; i++)
                if (c.holders & (1 << i))
                    touch(layout.dir[i] + "/WSOCK32.DLL");
            char out[128];
            char *found = net_library_find("WSOCK32.DLL", out);
            if (!c.expected) {
                CHECK(1, found == nullptr);
                CHECK(2, net_library_prepare() == 0);
                return 0;
            }
            int index = __builtin_ctz((unsigned)c.expected);
            std::string expected = layout.dir[index] + "\\WSOCK32.DLL";
            fprintf(stderr, "found %s, expected %s\n", found ? found : "(none)", expected.c_str());
            CHECK(3, found == out && expected == out);
            return 0;
        });
        EXPECT_EQ(status, 0) << "holders " << c.holders;
    }
}

TEST(NetLibraryFind, NamesWithAPathAndThingsThatAreNotFiles)
{
    search_layout layout;
    int status = run_in_child([&] {
        layout.use();
        mkdir((layout.dir[0] + "/sub").c_str(), 0700);
        touch(layout.dir[0] + "/sub/WSOCK32.DLL");
        char out[128];
        // A name with a path is the result as it is (relative to the current directory).
        CHECK(1, net_library_find("sub\\WSOCK32.DLL", out) && strcmp(out, "sub\\WSOCK32.DLL") == 0);
        // A directory of that name is passed over, and so is a hidden file.
        mkdir((layout.dir[0] + "/WSOCK32.DLL").c_str(), 0700);
        touch(layout.dir[2] + "/WSOCK32.DLL");
        CHECK(2, net_library_find("WSOCK32.DLL", out) && out == layout.dir[2] + "\\WSOCK32.DLL");
        touch(layout.dir[1] + "/.hidden");
        touch(layout.dir[3] + "/.hidden");
        CHECK(3, net_library_find(".hidden", out) == nullptr);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// The library as the build made it.
const std::string library_path = WSOCK32_PATH;
const std::string library_directory = WSOCK32_DIRECTORY;

TEST(NetLibrary, PrepareLoadAndReleaseCountHolders)
{
    int status = run_in_child([] {
        platform_set_windows_directory(library_directory.c_str());
        // A release before any prepare only lowers the count.
        net_library_release(0);
        CHECK(1, net_library_refcount() == -1);
        net_library_reset();
        CHECK(2, net_library_load() == 0 && net_library_refcount() == 0); // no path yet

        CHECK(3, net_library_prepare() == 1);
        CHECK(4, net_library_load() == 1 && net_library_refcount() == 1 && net_library_started());
        CHECK(5, net_io.read == net_read_block_nonblocking &&
                     net_io.send == net_send_all_nonblocking && net_io.write == net_write_buffered);
        HMODULE loaded = net_library_handle();
        CHECK(6, net_library_load() == 1 && net_library_refcount() == 2);
        CHECK(7, net_library_handle() == loaded);
        net_library_release(0);
        CHECK(8, net_library_refcount() == 1 && net_library_handle() == loaded);
        CHECK(9, net_sockets.socket != nullptr);
        net_library_release(0);
        CHECK(10, net_library_refcount() == 0 && net_library_handle() == nullptr);
        CHECK(11, !net_library_started() && net_sockets.socket == nullptr);

        // A restart loads the same file again; a forced release ends it at any count.
        CHECK(12, net_library_prepare() == 1 && net_library_load() == 1 && net_library_load() == 1);
        net_library_release(1);
        CHECK(13, net_library_refcount() == 1 && net_library_handle() == nullptr);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

DWORD hold_and_give_back(LPVOID)
{
    for (int i = 0; i < 200; i++) {
        if (net_library_load() != 1)
            return 1;
        net_library_release(0);
    }
    return 0;
}

// Session threads take and give back references while the listener holds its own: the count
// comes back exactly and the library stays loaded throughout.
TEST(NetLibrary, SessionsShareTheListenersLibrary)
{
    int status = run_in_child([] {
        platform_set_windows_directory(library_directory.c_str());
        CHECK(1, net_library_prepare() == 1 && net_library_load() == 1);
        HMODULE loaded = net_library_handle();
        HANDLE threads[6];
        for (HANDLE &thread : threads)
            thread = CreateThread(nullptr, 20480, hold_and_give_back, nullptr, 0, nullptr);
        for (HANDLE thread : threads) {
            DWORD code = 1;
            WaitForSingleObject(thread, INFINITE);
            GetExitCodeThread(thread, &code);
            CloseHandle(thread);
            CHECK(2, code == 0);
        }
        CHECK(3, net_library_refcount() == 1 && net_library_handle() == loaded);
        net_library_release(0);
        CHECK(4, net_library_refcount() == 0 && net_library_handle() == nullptr);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// Holders come and go with no one else holding the library, so the count keeps falling to 0
// while another thread takes a new reference: a thread whose load succeeded always finds the
// library loaded and started until it gives its reference back.
DWORD load_use_and_release(LPVOID)
{
    for (int i = 0; i < 10000; i++) {
        if (net_library_load() != 1)
            return 1;
        if (!net_library_handle() || !net_library_started())
            return 2;
        net_library_release(0);
    }
    return 0;
}

// Takes the library's state lock again and again, so that a releasing thread often has to wait
// for it between lowering the count and shutting the library down.
DWORD look_at_the_library(LPVOID arg)
{
    volatile LONG *stop = (volatile LONG *)arg;
    while (!InterlockedCompareExchange(stop, 0, 0))
        net_library_started();
    return 0;
}

TEST(NetLibrary, TheLastReleaseNeverUnloadsUnderANewHolder)
{
    int status = run_in_child([] {
        platform_set_windows_directory(library_directory.c_str());
        CHECK(1, net_library_prepare() == 1);
        LONG stop = 0;
        HANDLE watcher = CreateThread(nullptr, 20480, look_at_the_library, &stop, 0, nullptr);
        HANDLE threads[4];
        for (HANDLE &thread : threads)
            thread = CreateThread(nullptr, 20480, load_use_and_release, nullptr, 0, nullptr);
        int failed = 0;
        for (HANDLE thread : threads) {
            DWORD code = 1;
            WaitForSingleObject(thread, INFINITE);
            GetExitCodeThread(thread, &code);
            CloseHandle(thread);
            failed |= (int)code;
        }
        InterlockedExchange(&stop, 1);
        WaitForSingleObject(watcher, INFINITE);
        CloseHandle(watcher);
        CHECK(2, failed == 0);
        CHECK(3, net_library_refcount() == 0 && net_library_handle() == nullptr);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// The module's shutdown gives back only its own start-up: the host, which started the same
// library for itself, can still make sockets afterwards, and its own cleanup is the last one.
TEST(NetLibrary, ShutdownLeavesTheHostsOwnRegistration)
{
    int status = run_in_child([] {
        HMODULE host_copy = LoadLibraryA(library_path.c_str());
        CHECK(1, host_copy != nullptr);
        auto startup = (wsock_wsastartup_fn)GetProcAddress(host_copy, MAKEINTRESOURCEA(115));
        auto cleanup = (wsock_wsacleanup_fn)GetProcAddress(host_copy, MAKEINTRESOURCEA(116));
        auto make_socket = (wsock_socket_fn)GetProcAddress(host_copy, MAKEINTRESOURCEA(23));
        auto close_socket = (wsock_closesocket_fn)GetProcAddress(host_copy, MAKEINTRESOURCEA(3));
        auto last_error =
            (wsock_wsagetlasterror_fn)GetProcAddress(host_copy, MAKEINTRESOURCEA(111));
        WSADATA data;
        CHECK(2, startup(WSOCK_VERSION_1_1, &data) == 0);

        platform_set_windows_directory(library_directory.c_str());
        CHECK(3, net_library_prepare() == 1 && net_library_load() == 1);
        net_library_release(0);
        CHECK(4, net_library_handle() == nullptr);

        SOCKET s = make_socket(WS_AF_INET, WS_SOCK_STREAM, 0);
        CHECK(5, s != INVALID_SOCKET);
        close_socket(s);
        CHECK(6, cleanup() == 0);
        CHECK(7, cleanup() == SOCKET_ERROR && last_error() == WSANOTINITIALISED);
        FreeLibrary(host_copy);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(NetLibrary, AFailedLoadGivesItsCountBack)
{
    int status = run_in_child([] {
        // WSAStartup failing: the host's copy injects the failure into the one loaded library.
        HMODULE host_copy = LoadLibraryA(library_path.c_str());
        auto inject = (wsock_inject_failure_fn)GetProcAddress(host_copy, WSOCK_INJECT_FAILURE_NAME);
        CHECK(1, inject != nullptr);
        inject(WSOCK_ORD_WSASTARTUP, WSASYSNOTREADY, 1, 0);
        platform_set_windows_directory(library_directory.c_str());
        CHECK(2, net_library_prepare() == 1);
        CHECK(3, net_library_load() == 0 && net_library_refcount() == 0);
        CHECK(4, net_library_handle() == nullptr && !net_library_started());
        CHECK(5, net_library_load() == 1 && net_library_refcount() == 1);
        net_library_release(1);
        FreeLibrary(host_copy);

        // A file of that name that is not a library at all.
        net_library_reset();
        test_util::temp_dir dir;
        SetCurrentDirectoryA(dir.path().c_str());
        touch(dir.file("WSOCK32.DLL"));
        CHECK(6, net_library_prepare() == 1);
        CHECK(7, net_library_load() == 0 && net_library_refcount() == 0);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

struct option_case {
    unsigned char library_byte;
    unsigned char io_byte;
    bool library_findable; // a copy lies in the Windows directory
    int prepared;
    bool blocking;
};

const option_case option_cases[] = {
    {0, 0, true, 1, false},
    {0, NET_OPTION_BLOCKING_IO, true, 1, true},
    {NET_OPTION_NO_SOCKETS, 0, true, 0, false},
    {NET_OPTION_NO_SOCKETS | NET_OPTION_FIXED_NAME, 0, true, 0, false},
    // The fixed name needs no search, so it is ready even with no copy to be found.
    {NET_OPTION_FIXED_NAME, 0, false, 1, false},
    {0, 0, false, 0, false},
};

// The option bytes past the 128th character of the host's text: no sockets, the library name
// used unchanged as the path, blocking I/O.
TEST(NetLibrary, OptionBytesOfTheHostsText)
{
    for (const option_case &c : option_cases) {
        search_layout layout;
        int status = run_in_child([&] {
            net_io = io_vector{};
            layout.use();
            if (c.library_findable)
                platform_set_windows_directory(library_directory.c_str());
            char init_text[130];
            memset(init_text, 'x', sizeof init_text);
            init_text[NET_OPTION_BYTE_LIBRARY] = (char)c.library_byte;
            init_text[NET_OPTION_BYTE_IO] = (char)c.io_byte;
            net_library_set_init_text(init_text, sizeof init_text);
            CHECK(1, net_library_prepare() == c.prepared);
            if (!c.prepared || !c.library_findable)
                return 0;
            CHECK(2, net_library_load() == 1);
            CHECK(3, (net_io.read == net_read_block_blocking) == c.blocking);
            CHECK(4, (net_io.send == net_send_all_blocking) == c.blocking);
            CHECK(5, net_io.write == net_write_buffered);
            net_library_release(1);
            return 0;
        });
        EXPECT_EQ(status, 0) << "options " << (int)c.library_byte << " " << (int)c.io_byte;
    }
}

} // namespace
