// Run-time binding of the sockets library.
//
// The module never links the sockets library for its socket work: it finds the library file
// ("WSOCK32.DLL"), loads it through the platform loader, takes its entry points by ordinal into
// net_sockets (net_sockets.h), starts it with WSAStartup(0x0101), and counts its holders so that
// the listener thread and every session thread share one loaded library. The first load also
// fills the io_vector through which every connection does its I/O (net_conn.h).
//
// The last release (count 0 after a prepare, or any forced release) shuts the library down: it
// calls WSACleanup exactly once for each WSAStartup that succeeded for this handle (never until
// the library reports 10093, which would also end the host's own registrations), then unloads
// it. The path found by the search and the io_vector survive, so a restarted service loads the
// same file without searching again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "net/net_errors.h"

// The host's initialisation text, copied by cpmi_init as a terminated text (empty at load). The
// option bits live past its 128th character.
#define HOST_INIT_TEXT_SIZE 136
// Keeps the first length bytes of text (at most HOST_INIT_TEXT_SIZE - 1, the rest zero-filled,
// so the copy stays terminated); null keeps none.
void net_library_set_init_text(const char *text, size_t length);

#define NET_OPTION_BYTE_LIBRARY 128
#define NET_OPTION_NO_SOCKETS 0x01 // byte 128: net_library_prepare fails at once
#define NET_OPTION_FIXED_NAME 0x80 // byte 128: the library name is the path, no search
#define NET_OPTION_BYTE_IO 129
#define NET_OPTION_BLOCKING_IO 0x04 // byte 129: the blocking family of read and send routines

#define NET_LIBRARY_NAME "WSOCK32.DLL"

// 1 ready to load, 0 the module must not use sockets (no-sockets option, or no file found).
int net_library_prepare(void);
// 1 loaded and started, 0 failure (the count is then as before the call). Every call with a
// library path counts one holder.
int net_library_load(void);
// Gives back one holder; see the header comment for the last release.
void net_library_release(int force);
// The holders now counted (atomic read).
int32_t net_library_refcount(void);
// Whether WSAStartup succeeded for the loaded library.
int net_library_started(void);

// Searches for the library file: the name itself (relative to the current directory), the
// host's settings directory, the Windows directory, the system directory, then the current
// directory and each PATH directory. Writes the path into out (at least 128 characters) and
// returns out, or returns null.
char *net_library_find(const char *name, char *out);

// The address a dotted text names, in network order; 0xFFFFFFFF when it names none (as the
// sockets library's inet_addr answers, for callers above the network layer).
uint32_t net_address_of(const char *text);

// At unload and for tests: forget the path, the prepared flag and the count, as at load (the
// library must not be loaded). The io_vector is kept.
void net_library_reset(void);
// As net_library_reset, for the library's entry routine at unload once every thread of the
// module has ended. The loader's lock is held then, and the threads take the loader's lock
// while they hold the state lock (loading the library); taking the state lock here would order
// the two both ways.
void net_library_unload(void);
