// When the service manager connects standard output or error to the journal (JOURNAL_STREAM
// names that stream), each line written there begins with its priority as the journal reads
// it: <3> for errors, <4> for warnings, <6> for the rest. Elsewhere (a terminal, a file)
// nothing changes.
#pragma once

#include <stdio.h>

// The host and the tools a unit runs (ph-web, abook sync) share it.
//
// The priority of one line written to standard error (is_error) or output: errors are what
// a program writes to standard error, warnings the lines that say they are one.
int journal_line_priority(const char *line, bool is_error);

// Replaces stdout and stderr by streams that prefix every line when they are the journal's.
// Called first thing, before anything is printed.
void journal_streams(void);
