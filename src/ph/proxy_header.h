// The PROXY protocol header that a trusted load balancer sends before a client's own bytes: a
// text line in version 1 ("PROXY TCP4 192.0.2.7 198.51.100.1 40000 105\r\n", at most 107 bytes),
// a binary block in version 2 (a 12-byte signature, version and command, family, length, the
// addresses, then TLVs, which are skipped). What it carries is the client's address, which then
// stands for the peer everywhere; UNKNOWN (v1) and LOCAL (v2) keep the balancer's own address.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define PROXY_V1_MAX 107
// The longest v2 block taken: the addresses of any family and TLVs within this many bytes.
#define PROXY_V2_BODY_MAX 1024
#define PROXY_V2_MAX (16 + PROXY_V2_BODY_MAX)
#define PROXY_HEADER_MAX PROXY_V2_MAX
// Room for the longest IPv6 text with its terminator.
#define PROXY_ADDRESS_TEXT_SIZE 46

enum proxy_parse_status {
    PROXY_INCOMPLETE, // every byte so far belongs to a header that has not ended yet
    PROXY_COMPLETE,   // a whole header in the first length bytes
    PROXY_INVALID,    // not a header, or a malformed one (problem says why)
};

struct proxy_header {
    size_t length;       // bytes the header takes (PROXY_COMPLETE)
    int version;         // 1 or 2 (0 until known)
    int keep_peer;       // 1: UNKNOWN, LOCAL or no IP family; the balancer's own address stands
    int local;           // 1: v2 LOCAL, the balancer's own connection (its health checks send it)
    int family;          // 4 or 6 with an address
    uint8_t address[16]; // the client's address in network order (the first 4 bytes for IPv4)
    uint16_t port;       // the client's port
    // The client's address as text ("192.0.2.7", "2001:db8::7"); an IPv4-mapped IPv6 address
    // in its IPv4 form.
    char text[PROXY_ADDRESS_TEXT_SIZE];
    const char *problem; // PROXY_INVALID: what was wrong, a short phrase
};

// Reads the header at the start of bytes[0, length). Bytes after a complete header are the
// client's and are not looked at. INCOMPLETE means that all length bytes are part of a header
// still open, so a reader may consume them and ask again with more.
proxy_parse_status proxy_header_parse(const uint8_t *bytes, size_t length, proxy_header *out);

// The IPv4 address (network order) the access rules judge the client by: the address of an
// IPv4 client or of an IPv4-mapped IPv6 one (::ffff:a.b.c.d) into *ipv4, 1; 0 for any other IPv6
// address, which only a rule of four 0 parts matches.
int proxy_header_ipv4(const proxy_header *header, uint32_t *ipv4);
