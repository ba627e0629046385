// ph-web's side of PH: one connection per HTTP request, to the first of the servers that
// answers, with the same sockets and reply parsing as ph.
#pragma once

#include <string>
#include <vector>

#include "ph_web_core.h"

struct web_server {
    std::string host, port;
};

// "HOST", "HOST:PORT", "[V6]" or "[V6]:PORT" (port 105 when left out; default_port for
// --listen). False when the text is no such address.
bool web_parse_address(const std::string &text, const std::string &default_port, web_server &out);

struct web_limits {
    int timeout_ms = 5000;               // how long a server may be silent
    size_t max_matches = 1000;           // matches kept; the reply is cut after them
    size_t max_bytes = 8u << 20;         // memory one request's replies may hold, lines and buffer
    size_t max_total_bytes = 256u << 20; // what the replies of every request may hold together
};

// Sends the commands in turn over one connection and reads each reply. The servers are tried
// in order while one cannot be reached (refused, no route, turned away with 510 or closed
// before its first reply); a time-out or a broken reply ends the exchange. The whole exchange
// takes at most three times the time-out.
web_exchange web_ask(const std::vector<web_server> &servers,
                     const std::vector<std::string> &commands, const web_limits &limits);
