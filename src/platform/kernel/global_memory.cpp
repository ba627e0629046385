// Global memory blocks (the clipboard's currency). A handle is the block's address, so
// GMEM_FIXED callers that use it directly are right too; a header in front keeps the size.
// Live blocks are listed, so that a handle that is not one (a resource, a freed block) is
// refused without being read.
#include "platform/kernel/internal.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <unordered_set>

namespace {

struct alignas(16) block_header {
    uint64_t size;
};

std::mutex blocks_lock;
std::unordered_set<void *> live_blocks;

// The header of a live block; the caller holds blocks_lock.
block_header *header_of(HGLOBAL memory)
{
    if (!memory || !live_blocks.count(memory))
        return nullptr;
    return static_cast<block_header *>(memory) - 1;
}

struct alloc_rule {
    uint32_t tag;
    int count, skip;
};
std::mutex rule_lock;
alloc_rule rule;
std::atomic<int> rule_set{0}; // the ordinary path takes no lock

} // namespace

int platform_inject_alloc_failure(uint32_t tag, int count, int skip)
{
    std::lock_guard<std::mutex> guard(rule_lock);
    int left = rule.count;
    rule = {tag, count > 0 ? count : 0, skip > 0 ? skip : 0};
    rule_set = rule.count > 0;
    return left;
}

int platform_alloc_fails(uint32_t tag)
{
    if (!rule_set.load(std::memory_order_acquire))
        return 0;
    std::lock_guard<std::mutex> guard(rule_lock);
    if (rule.count <= 0 || (rule.tag != tag && rule.tag != PLATFORM_ALLOC_ANY_TAG))
        return 0;
    if (rule.skip > 0) {
        rule.skip--;
        return 0;
    }
    if (--rule.count == 0)
        rule_set = 0;
    return 1;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T size)
{
    if (size > (SIZE_T)-1 - sizeof(block_header)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block_header *header =
        static_cast<block_header *>((flags & GMEM_ZEROINIT) ? calloc(1, sizeof(block_header) + size)
                                                            : malloc(sizeof(block_header) + size));
    if (!header) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    header->size = size;
    std::lock_guard<std::mutex> guard(blocks_lock);
    live_blocks.insert(header + 1);
    return header + 1;
}

LPVOID GlobalLock(HGLOBAL memory)
{
    std::lock_guard<std::mutex> guard(blocks_lock);
    if (!header_of(memory)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return memory;
}

BOOL GlobalUnlock(HGLOBAL memory)
{
    // Blocks never move, so there is no lock count to keep; FALSE means "no longer locked".
    std::lock_guard<std::mutex> guard(blocks_lock);
    SetLastError(header_of(memory) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
    return FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory)
{
    std::lock_guard<std::mutex> guard(blocks_lock);
    block_header *header = header_of(memory);
    if (!header) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return (SIZE_T)header->size;
}

HGLOBAL GlobalFree(HGLOBAL memory)
{
    if (!memory)
        return nullptr;
    block_header *header;
    {
        std::lock_guard<std::mutex> guard(blocks_lock);
        header = header_of(memory);
        if (!header) {
            SetLastError(ERROR_INVALID_HANDLE);
            return memory;
        }
        live_blocks.erase(memory);
    }
    free(header);
    return nullptr;
}
