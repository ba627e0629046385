// What every piece of the query engine shares: the sizes of its blocks, the reply's fixed lines
// and the engine's lock. The engine's callers use query_engine.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ph/abook_record.h"
#include "ph/field_table.h"
#include "ph/service_state.h"
#include "support/module_locks.h"

namespace query_internal {

// Whole records per read of a book that cannot be mapped: 1,024 records are 458 KiB.
constexpr size_t RECORDS_PER_BLOCK = 1024;
// Records scanned and formatted in one step. The most one record can add to a piece is
// HIT_MAX bytes, so a step always fits a piece of PIECE_BUFFER bytes.
constexpr size_t STEP_RECORDS = 96;
constexpr size_t HIT_MAX = 1 + FIELD_COUNT * (1 + 19 + 2) + (ABOOK_RECORD_SIZE - 2);
// A numbered hit has "-200:" and up to 10 digits on each line instead of the length bytes.
constexpr size_t NUMBERED_HIT_MAX = FIELD_COUNT * (15 + 19 + 2) + (ABOOK_RECORD_SIZE - 2);
constexpr size_t PIECE_BUFFER = 80 * 1024;
static_assert(STEP_RECORDS * HIT_MAX <= PIECE_BUFFER, "a step fits a piece");
static_assert(STEP_RECORDS * NUMBERED_HIT_MAX <= PIECE_BUFFER, "a numbered step fits a piece");
// Records of one chunk of a parallel scan (917 KiB of book), and the chunks a query may have
// started ahead of the one it sends next: the memory of a query is bounded by that window.
constexpr size_t CHUNK_RECORDS = 2048;
constexpr size_t WINDOW_MAX = 32;
// The scan may read up to 31 bytes past a record; the buffer keeps that much readable slack.
constexpr size_t SEARCH_SLACK = 32;
// Reply text collected before it is sent, and the longest field line (a 116-byte email text).
constexpr size_t REPLY_BUFFER = 64 * 1024;
constexpr size_t REPLY_LINE_MAX = 256;
// Working blocks kept for later queries; more are freed when their query ends.
constexpr int SPARE_WORK_MAX = 16;
// Send buffer of a connection whose reply takes more than one piece (the system may double it,
// or cut it to its limit).
constexpr int REPLY_SEND_BUFFER = 1024 * 1024;
// Pieces of 16 bytes that cover the widest search: name 3, other 5, email 8.
constexpr int CHUNKS_MAX = 3 + 5 + 8;

inline constexpr char reply_head[] = "102:The following people match your query:\r\n";
inline constexpr char reply_ok[] = "200:OK.\r\n";
inline constexpr char reply_none[] = "508:No matches for your query.\r\n";

// The engine's lock: the kept working blocks, the current view of the book, the worker pool.
inline void engine_enter()
{
    EnterCriticalSection(module_lock(LOCK_QUERY_ENGINE));
}
inline void engine_leave()
{
    LeaveCriticalSection(module_lock(LOCK_QUERY_ENGINE));
}

// Whether the service is stopping: a scan then ends between two steps.
inline bool stopping()
{
    return listener_stopping.load(std::memory_order_relaxed) != 0;
}

} // namespace query_internal
