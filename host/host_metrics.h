// The metrics endpoint: the module's counters, the service's state, the address book and the
// process, in the Prometheus text format, served by HTTP at GET /metrics. Off unless asked for
// (--metrics, or Metrics in the [corvane-host] section of CORVANE.INI); on the loopback address
// unless an address is given.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdio.h>

#include <string>

#include "host_settings.h"

// Reads "off", "PORT" or "ADDRESS:PORT" (a dotted IPv4 address; PORT 1-65535). 1 with *on and
// *where set (on 0 for "off" or an empty text); 0 with the reason in why.
int host_metrics_parse(const char *text, int *on, sockaddr_in *where, char *why, size_t why_size);

// The counter's metric name: its registered name in lower case, words joined by "_", a leading
// or trailing word "total" dropped, after "corvane_" and before "_total" ("Total connections"
// gives corvane_connections_total). A name with nothing left gives corvane_counter_ID_total.
std::string host_metric_name(const char *counter_name, int id);

// The whole page as the endpoint serves it now.
std::string host_metrics_text(void);

// Starts serving at where on a thread of its own. 1 on success; 0 with the reason ("bind to
// 127.0.0.1:9105 failed: address is already in use").
int host_metrics_start(const sockaddr_in &where, char *why, size_t why_size);
// Starts what the option asks (null when it was not given), else what the settings directory's
// CORVANE.INI asks; nothing when neither asks. 1 when served or off; 0 with the reason.
int host_metrics_begin(const char *option, char *why, size_t why_size);
// For --check: the Metrics key of the settings directory's CORVANE.INI, one problem line to out
// when it cannot be read, and the address it names bound as the port is. The number of problems.
int host_metrics_check(const char *settings_directory, FILE *out);
// Stops serving (nothing when it was not started); the module's entries are not called after.
void host_metrics_stop(void);
// The port being served (for tests that ask for port 0), or 0.
int host_metrics_port(void);
