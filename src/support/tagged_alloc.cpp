#include "support/tagged_alloc.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "platform/kernel/kernel.h"
#include "support/module_locks.h"
#include "support/watched_section.h"

namespace {

// Thread references that name the allocator's code paths in a deadlock report.
enum {
    REF_INIT = 256,
    REF_ALLOC = 257,
    REF_FREE = 258,
    REF_RESIZE = 259,
    REF_REPORT = 260,
};

const uint32_t TAG_COUNT = 65536;
const size_t TAG_OFFSET = AMA_HEADER_SIZE - sizeof(alloc_tag);

// The report path must outlive the section, which lives for the whole process.
const char guard_report_file[] = "deadlock.ama.log";

// initialised is published with release order after enabled and the counter table are set,
// so a thread that sees it set also sees the mode.
std::atomic<bool> initialised{false};
bool enabled = false;
uint32_t *counters = nullptr;
// Constant-initialised: the first allocation may come before any constructor of the module runs.
constinit watched_section ama_guard{};

// Only the first character of AMAENABLE decides; a longer value than the usual buffer is read
// whole so that its first character is still seen.
void read_enable_setting()
{
    char value[256];
    DWORD length = GetEnvironmentVariableA("AMAENABLE", value, sizeof value);
    char first = 0;
    if (length == 0)
        return;
    if (length < sizeof value) {
        first = value[0];
    } else {
        char *large = (char *)malloc(length);
        if (!large)
            return;
        if (GetEnvironmentVariableA("AMAENABLE", large, length) < length)
            first = large[0];
        free(large);
    }
    if (first == 'y' || first == 'Y')
        enabled = true;
    else if (first == 'n' || first == 'N')
        enabled = false;
}

inline bool is_initialised()
{
    return initialised.load(std::memory_order_acquire);
}

void lock_init()
{
    EnterCriticalSection(module_lock(LOCK_ALLOCATOR));
}

void unlock_init()
{
    LeaveCriticalSection(module_lock(LOCK_ALLOCATOR));
}

void initialise()
{
    lock_init();
    if (is_initialised()) {
        unlock_init();
        return;
    }
    watched_section_init(&ama_guard, 0, guard_report_file, 0);
    watched_section_enter(&ama_guard, REF_INIT);
    read_enable_setting();
    if (enabled) {
        counters = (uint32_t *)malloc(TAG_COUNT * sizeof(uint32_t));
        if (counters)
            memset(counters, 0, TAG_COUNT * sizeof(uint32_t));
    }
    initialised.store(true, std::memory_order_release);
    watched_section_leave(&ama_guard);
    unlock_init();
}

// Runs on the first allocating call. The module's first allocation happens on the host's thread
// before any module thread exists; the lock only makes a racing first call harmless.
inline void ensure_initialised()
{
    if (!is_initialised())
        initialise();
}

inline unsigned char *block_start(void *block)
{
    return (unsigned char *)block - AMA_HEADER_SIZE;
}

inline alloc_tag block_tag(const unsigned char *start)
{
    alloc_tag tag;
    memcpy(&tag, start + TAG_OFFSET, sizeof tag);
    return tag;
}

void *tagged_alloc(uint32_t size, alloc_tag tag)
{
    watched_section_enter(&ama_guard, REF_ALLOC);
    unsigned char *start = (unsigned char *)malloc((size_t)size + AMA_HEADER_SIZE);
    if (!start) {
        watched_section_leave(&ama_guard);
        return nullptr;
    }
    memset(start, 0, TAG_OFFSET);
    memcpy(start + TAG_OFFSET, &tag, sizeof tag);
    if (counters)
        counters[tag]++;
    watched_section_leave(&ama_guard);
    return start + AMA_HEADER_SIZE;
}

} // namespace

void *ama_alloc(uint32_t size, alloc_tag tag)
{
    if (platform_alloc_fails(tag))
        return nullptr;
    ensure_initialised();
    if (!enabled)
        return malloc(size);
    return tagged_alloc(size, tag);
}

void ama_free(void *block)
{
    ensure_initialised();
    if (!enabled) {
        free(block);
        return;
    }
    if (!block)
        return;
    watched_section_enter(&ama_guard, REF_FREE);
    unsigned char *start = block_start(block);
    if (counters)
        counters[block_tag(start)]--;
    free(start);
    watched_section_leave(&ama_guard);
}

char *ama_strdup(const char *text, alloc_tag tag)
{
    if (platform_alloc_fails(tag))
        return nullptr;
    ensure_initialised();
    if (!enabled)
        return strdup(text);
    size_t length = strlen(text);
    char *copy = (char *)tagged_alloc((uint32_t)(length + 1), tag);
    if (!copy)
        return nullptr;
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

void *ama_alloc_zeroed(uint32_t size, alloc_tag tag)
{
    void *block = ama_alloc(size, tag);
    if (block)
        memset(block, 0, size);
    return block;
}

void *ama_resize(void *block, uint32_t size, alloc_tag tag)
{
    // A failed resize leaves the block as it was, as realloc does.
    if (size && platform_alloc_fails(tag))
        return nullptr;
    ensure_initialised();
    if (!enabled)
        return realloc(block, size);
    if (!block)
        return tagged_alloc(size, tag);
    if (size == 0) {
        ama_free(block);
        return nullptr;
    }
    watched_section_enter(&ama_guard, REF_RESIZE);
    unsigned char *start =
        (unsigned char *)realloc(block_start(block), (size_t)size + AMA_HEADER_SIZE);
    watched_section_leave(&ama_guard);
    return start ? start + AMA_HEADER_SIZE : nullptr;
}

int ama_leak_report(const char *path, const char *title, const int *excluded, uint32_t threshold)
{
    if (!is_initialised() || !enabled)
        return 0;
    CRT_FILE *file = crt_fopen(path, "wt");
    if (!file)
        return 0;
    crt_fprintf(file, "%s\n\n", title ? title : "");
    watched_section_enter(&ama_guard, REF_REPORT);
    // Tag 65535 is never listed.
    for (uint32_t tag = 0; tag < TAG_COUNT - 1; tag++) {
        bool skip = false;
        for (const int *e = excluded; e && *e != -1; e++) {
            if ((uint32_t)*e == tag) {
                skip = true;
                break;
            }
        }
        if (skip)
            continue;
        uint32_t outstanding = counters ? counters[tag] : 0;
        if (outstanding > 0 && outstanding > threshold)
            crt_fprintf(file, "Allocator ID=%d left %u unfreed instances.\n", (int)tag,
                        outstanding);
    }
    watched_section_leave(&ama_guard);
    crt_fclose(file);
    return 1;
}

int ama_set_enabled(int flag)
{
    lock_init();
    int accepted = is_initialised() ? 0 : 1;
    if (accepted)
        enabled = flag != 0;
    unlock_init();
    return accepted;
}

uint32_t ama_tag_count(alloc_tag tag)
{
    ensure_initialised();
    if (!enabled)
        return 0;
    watched_section_enter(&ama_guard, REF_ALLOC);
    uint32_t outstanding = counters ? counters[tag] : 0;
    watched_section_leave(&ama_guard);
    return outstanding;
}

int ama_is_tagging(void)
{
    ensure_initialised();
    return enabled ? 1 : 0;
}

// The counter table lives in the runtime's heap but is known only to this library's data, which
// goes when the module is unloaded: the unload gives it back, under the guard so that a thread
// still allocating sees either the table or none; blocks freed afterwards are no longer counted.
void ama_release_counters(void)
{
    if (!is_initialised())
        return;
    watched_section_enter(&ama_guard, REF_FREE);
    uint32_t *table = counters;
    counters = nullptr;
    watched_section_leave(&ama_guard);
    free(table);
}
