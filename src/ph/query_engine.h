// The query engine: answers a QUERY command from the address book file.
//
// Every query looks at the file named by the addressbook setting and scans all of its records,
// so a change made by the maintaining program is seen by the next query. A regular file is read
// through one shared read-only mapping of its current version (the page cache is the only copy);
// anything else (a FIFO, a device) is read in blocks of whole records. A large book is scanned
// by a pool of worker threads together with the query's own thread. A mapped version that has
// settled gets an index, built in the background (book_index.h): a query with a term of three
// bytes or more then checks only the records the index names, with the scan's own matching, so
// that its answer is the scan's, byte for byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ph/query_parse.h"
#include "platform/kernel/kernel.h"

struct net_conn;

// The engine's search: whether search (search_length bytes, no zero byte among them) occurs in
// the text of a place of size bytes, which ends at its first zero byte or at the end of the
// place, with ASCII letters compared without case. The place must stay readable 31 bytes past
// its end. The same answer as field_contains, found faster.
bool query_search(const unsigned char *text, size_t size, const char *search, size_t search_length);

// Answers one query (the text after QUERY, leading white space skipped). 1 when the session may
// go on, 0 when a write failed.
int run_query(net_conn *conn, const char *query);

// What a session keeps between its queries: its working block and its view of the book, so
// that a query on a book whose identity has not changed takes no lock of the engine on its
// common path. All zero before the first query; the view is let go when the book's identity
// changes, and both when query_keep_release is called (at the end of the session).
struct query_keep {
    void *work;
    void *view;
};
int run_query_kept(net_conn *conn, const char *query, query_keep *keep);
void query_keep_release(query_keep *keep);

// The pool of scan workers and the index's builder: started with the service (workers < 0: one
// fewer than the cores), stopped with it. Stop gives 0 when a thread did not end within
// timeout_ms; the pool (and the module's code) must then stay.
int query_pool_start(int workers);
int query_pool_stop(DWORD timeout_ms);
int query_pool_size(void);
// Whether queries take their candidates from the index (1, the default) or always scan (0).
void query_set_index(int use);
// How long a book's change time must lie in the past before it is indexed (below 0: 2 s).
void query_set_index_settle(long ms);
// 1 when the book's current version has its index; query_index_build makes it at once, on the
// calling thread, whatever the book's age (for tests).
int query_index_ready(void);
int query_index_build(void);
// Queries answered from an index since the process started.
uint64_t query_index_answers(void);
// Gives back the mapping of the book and the kept working blocks (at unload).
void query_engine_release(void);

// The record scanners, by index from 0 ("plain", then those of the machine's vector units):
// the name, or null past the last. The environment variable CORVANE_QUERY_SCAN, read at the
// first query, chooses one by name; query_scan_select does the same later (null: the default).
// 0 when there is no such scanner or this machine cannot run it.
const char *query_scan_name(int index);
int query_scan_select(const char *name);
// Books of at least this many bytes are scanned in parallel (0: the default, 8 MiB, or
// CORVANE_QUERY_PARALLEL_BYTES).
void query_set_parallel_threshold(size_t bytes);
// Parallel scans share a budget for the pieces of reply they have formatted and not sent yet
// (0: the default, 64 MiB); a query over its fair share formats on its own thread as it sends.
// query_pieces_held gives the bytes held now.
void query_set_piece_budget(size_t bytes);
size_t query_pieces_held(void);
