// The module's exported interface, as the host calls it. The host finds each function by its
// exported name (with the leading underscore) through GetProcAddress.
//
//   _cpmi_init(init_text, host_services, module_record)  1 ready, 0 failed
//   _cpmi_startup(module_record)                          1 started, 0 without a service thread
//   _cpmi_state(apply, bits)                              state word (below)
//   _cpmi_config()                                        1 after Save, 2 after Cancel
//   _cpmi_can_process()                                   0
//   _cpmi_shutdown()                                      1
//   _cpmi_create_dialog(frame)                            the status window, or null
//
// module_record: the host's record; the module writes its short name at offset 0 (12 bytes)
// and its display name at offset 148 (32 bytes), and leaves every other byte alone.
#pragma once

#include <stdint.h>

#define CPMI_MODULE_RECORD_SIZE 512
#define CPMI_RECORD_SHORT_NAME 0
#define CPMI_RECORD_SHORT_NAME_SIZE 12
#define CPMI_RECORD_DISPLAY_NAME 148
#define CPMI_RECORD_DISPLAY_NAME_SIZE 32

// State word bits.
#define CPMI_STATE_RUNNING 0x81u
#define CPMI_STATE_STOPPED 0x42u
#define CPMI_STATE_NO_SESSIONS 0x10000u
// Request bits of cpmi_state (apply != 0). Each request has a second bit that means the same,
// so that a state word handed back as a request asks for the state it describes.
#define CPMI_REQUEST_START 0x01u
#define CPMI_REQUEST_START_TOO 0x80u
#define CPMI_REQUEST_STOP 0x02u
#define CPMI_REQUEST_STOP_TOO 0x40u
#define CPMI_REQUEST_TOGGLE 0x04u
#define CPMI_REQUEST_TOGGLE_TOO 0x100u

extern "C" {
typedef uint16_t (*cpmi_init_fn)(const char *init_text, const void *host_services,
                                 unsigned char *module_record);
typedef int (*cpmi_startup_fn)(unsigned char *module_record);
typedef uint32_t (*cpmi_state_fn)(int apply, int bits);
typedef int (*cpmi_config_fn)(void);
typedef int (*cpmi_can_process_fn)(void);
typedef uint16_t (*cpmi_shutdown_fn)(void);
typedef void *(*cpmi_create_dialog_fn)(void *frame);
// An export of this module beyond the interface: reads the settings section again and applies
// it as the configuration dialog's Save does. 1 done; 0 when CORVANE.INI could not be opened
// (the settings are then as before). A host without it asks nothing of a module without it.
typedef int (*cpmi_reload_fn)(void);
// Another export beyond the interface, for a host that watches the service: what the state
// word does not say. rounds grows by one each time the service thread goes round its loop and
// each time the listener goes round its wait (at least once a second while either runs), so a
// host that sees it stand still knows the service is wedged. listening is 1 while the
// listener holds its socket; sessions is the number of connections being served; paused is 1
// while the Pause switch turns new sessions away.
struct cpmi_health {
    uint32_t rounds;
    uint32_t listening;
    uint32_t sessions;
    uint32_t paused;
};
typedef void (*cpmi_health_fn)(cpmi_health *out);
// Another export beyond the interface, for a host's metrics: how long queries took and why
// connections were turned away, since the module started. The host sets size to the size of
// the struct as it knows it; the module fills no more than that and leaves size as it was, so
// either side may be the older one. Counts of one bucket each (not cumulative), the last one
// for queries over every bound.
#define CPMI_QUERY_BUCKETS 12
struct cpmi_figures {
    uint32_t size;
    uint32_t buckets;                              // bounds filled
    uint32_t bucket_bound_us[CPMI_QUERY_BUCKETS];  // upper bounds, in microseconds, rising
    uint64_t bucket_count[CPMI_QUERY_BUCKETS + 1]; // queries in each bucket
    uint64_t queries;                              // queries timed
    uint64_t query_us_sum;                         // their durations together
    uint64_t refused_rule;                         // a Refuse or Allow rule turned it away
    uint64_t refused_pause;                        // the Pause switch turned it away (510)
    uint64_t refused_header;                       // a balancer's PROXY header was refused
};
typedef void (*cpmi_figures_fn)(cpmi_figures *out);
}
