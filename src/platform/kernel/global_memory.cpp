// Global memory blocks (the clipboard's currency). A handle is the block's address, so
// GMEM_FIXED callers that use it directly are right too; a header in front keeps the size.
#include "platform/kernel/internal.h"

#include <stdlib.h>
#include <string.h>

namespace {

const uint64_t block_magic = 0x474c4f42414c4d45ull;

struct alignas(16) block_header {
    uint64_t magic;
    uint64_t size;
};

block_header *header_of(HGLOBAL memory) {
    if (!memory)
        return nullptr;
    block_header *header = static_cast<block_header *>(memory) - 1;
    return header->magic == block_magic ? header : nullptr;
}

} // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T size) {
    if (size > (SIZE_T)-1 - sizeof(block_header)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block_header *header = static_cast<block_header *>(
        (flags & GMEM_ZEROINIT) ? calloc(1, sizeof(block_header) + size) : malloc(sizeof(block_header) + size));
    if (!header) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    header->magic = block_magic;
    header->size = size;
    return header + 1;
}

LPVOID GlobalLock(HGLOBAL memory) {
    if (!header_of(memory)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return memory;
}

BOOL GlobalUnlock(HGLOBAL memory) {
    // Blocks never move, so there is no lock count to keep; FALSE means "no longer locked".
    if (!header_of(memory))
        SetLastError(ERROR_INVALID_HANDLE);
    else
        SetLastError(ERROR_SUCCESS);
    return FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
    block_header *header = header_of(memory);
    if (!header) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return (SIZE_T)header->size;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
    if (!memory)
        return nullptr;
    block_header *header = header_of(memory);
    if (!header) {
        SetLastError(ERROR_INVALID_HANDLE);
        return memory;
    }
    header->magic = 0;
    free(header);
    return nullptr;
}
