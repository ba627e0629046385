// Tagged allocation: every heap block of the module names its allocation site.
//
// With tagging off (the default) these are the C runtime's malloc family and cost two flag
// tests. With tagging on (AMAENABLE starting with "y" or "Y"), each block carries a header and
// the allocator counts, per tag, the blocks allocated and not yet freed:
//
//     runtime block:  [ 14 bytes unused | tag (2 bytes) ][ caller's bytes ... ]
//                     ^ start            ^ start + 14     ^ start + 16 = caller's address
//
// The header is 16 bytes, the runtime's allocation alignment on this platform, so the
// caller's data stays as aligned as a plain malloc block; the tag sits in the header's last two
// bytes, just before the caller's address, where ama_free finds it again.
//
// The mode is decided once, on the first call of any operation other than ama_leak_report and
// ama_set_enabled, and holds for the rest of the run, so a block is always freed in the mode in
// which it was obtained. All operations may be called from any thread. The counter table is
// given back when the library that holds the allocator is unloaded.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint16_t alloc_tag;

// Header bytes in front of every tagged block.
#define AMA_HEADER_SIZE 16u

// Tags of the module's allocation sites, every one of them: a leak report names blocks by tag,
// so each site keeps its own number.
enum {
    AMA_TAG_HEADER_DATA = 3600,           // header control data
    AMA_TAG_HEADER_TEXT = 3601,           // header control text copy
    AMA_TAG_STATUS_SEPARATOR_NODE = 7200, // status lines: the node of a separator line
    AMA_TAG_STATUS_LINE_TEXT = 7201,      // the text of a completed line
    AMA_TAG_STATUS_LINE_NODE = 7202,      // its node
    AMA_TAG_STATUS_PARTIAL_TEXT = 7203,   // the text of the unfinished last line
    AMA_TAG_STATUS_PARTIAL_NODE = 7204,   // its node
    AMA_TAG_HISTORY_LINE = 7205,          // connection history lines
    AMA_TAG_HISTORY_NODE = 7206,          // their nodes
    AMA_TAG_ADDRESSBOOK = 7207,
    AMA_TAG_MOTD = 7208,
    AMA_TAG_ADMINISTRATOR = 7209,
    AMA_TAG_LOGFILE = 7210,
    AMA_TAG_RULE_REFUSE = 7211,
    AMA_TAG_RULE_ALLOW = 7212,
    AMA_TAG_INTERFACE = 7213,
    AMA_TAG_SESSION_ENTRY = 7214,
    AMA_TAG_HOST_SERVICES = 7215,
    AMA_TAG_STATUS_SEPARATOR_TEXT = 7216, // status lines: the text of a separator line
    AMA_TAG_QUERY_BUFFER = 7217,          // a query's working block, kept for the next query
    AMA_TAG_SESSION_THREADS = 7218,       // the handles of the session threads
    AMA_TAG_QUERY_READ = 7219,            // the read buffer of a book that cannot be mapped
    AMA_TAG_QUERY_VIEW = 7220,            // the record of a mapped book
    AMA_TAG_QUERY_PARALLEL = 7221,        // a parallel scan's state and its pieces
    AMA_TAG_QUERY_POOL = 7222,            // the scan's worker pool
    AMA_TAG_SESSION_WORKER = 7223,        // a session thread kept for the next connection
    AMA_TAG_SESSION_LINE = 7226,          // a session's command line buffer
    AMA_TAG_QUERY_INDEX = 7227,           // the index of the book and its build's counters
    AMA_TAG_QUERY_INDEX_LIST = 7228,      // a query's candidates from the index
    AMA_TAG_PROXY_BALANCER = 7240,        // a trusted load balancer (Proxy line)
    AMA_TAG_DIALOG_RULE = 7900,
    AMA_TAG_DIALOG_TEXT = 7901,
    AMA_TAG_NET_FIXED_PATH = 13102, // library path taken unchanged from the name
    AMA_TAG_NET_FOUND_PATH = 13103, // library path found by the search
    AMA_TAG_NET_CONN = 13104,
    AMA_TAG_NET_READ_BUFFER = 13105,
    AMA_TAG_NET_WRITE_BUFFER = 13106,
    AMA_TAG_EDITOR_COPY_BUFFER = 13800, // the file editor's copy buffer
    AMA_TAG_EDITOR_TEXT = 13802,        // the text the file editor shows
    AMA_TAG_CONFIG_TEXT = 13803,        // texts of the configuration dialog
    AMA_TAG_LIST_STATE = 13900,         // list control state record
    AMA_TAG_LIST_SETUP = 13901,         // list control setup record
};

// A new block of at least size bytes (contents undefined), or null.
void *ama_alloc(uint32_t size, alloc_tag tag);
// Releases a block of this allocator; null is accepted and does nothing.
void ama_free(void *block);
// A copy of the terminated text, or null.
char *ama_strdup(const char *text, alloc_tag tag);
// As ama_alloc, with all size bytes set to 0.
void *ama_alloc_zeroed(uint32_t size, alloc_tag tag);
// Resizes block (null: as ama_alloc; size 0: as ama_free, result null). The block keeps the tag
// it was made with; tag is used only for a null block. On failure null, the old block stays.
void *ama_resize(void *block, uint32_t size, alloc_tag tag);
// Writes the title and one line per tag with more than threshold (and at least one) blocks
// outstanding, skipping the tags of excluded (ended by -1, may be null) and tag 65535.
// Returns 1 if written, 0 if tagging is off or the file cannot be created.
int ama_leak_report(const char *path, const char *title, const int *excluded, uint32_t threshold);
// Before the first allocation: sets the mode that AMAENABLE may still override; returns 1.
// Afterwards returns 0 and changes nothing.
int ama_set_enabled(int flag);
// At unload, after the leak report: frees the table of counts per tag. Blocks can still be
// allocated and freed afterwards; they are no longer counted.
void ama_release_counters(void);

// For tests and diagnostics: the blocks of one tag now outstanding (0 with tagging off or
// without a counter table), and whether tagging is on (initialising the allocator if needed).
uint32_t ama_tag_count(alloc_tag tag);
int ama_is_tagging(void);
