// The addresses of the settings and how a peer is matched against them, with no state of their
// own, so that the module and the host's --check read a value the same way.
//
// Two readings:
//   - Allow, Refuse and Interface keep the old reading, what inet_addr makes of the text (a part
//     with a leading 0 is octal, "0x" hexadecimal, fewer than four parts fill the last bytes),
//     since files that served for years rely on it; a rule also takes "/8", "/16", "/24" or "/32"
//     after the address, which is its 0-part form. A text that is not four plain decimal parts
//     is read all the same, but flagged, so that the reader can say what it is read as. In a rule
//     a 0 part matches any number.
//   - Proxy names a balancer: four decimal parts, matched exactly, or a block ADDRESS/N (N from 8
//     to 32, the bits beyond N zero). A 0 part is a 0, never "any".
#pragma once

#include <stddef.h>
#include <stdint.h>

// One access rule: a refuse flag, then an IPv4 address in network order (address[0] is the first
// number of the dotted form). A 0 byte of the address matches any value.
struct access_rule {
    uint8_t refuse;
    uint8_t address[4];
};
static_assert(sizeof(access_rule) == 5, "an access rule is 5 bytes");

// The balancers a Proxy line trusts: the peers whose address, masked, is address (both in
// network order).
struct proxy_block {
    uint32_t address;
    uint32_t mask;
};

enum address_fault {
    ADDRESS_OK,
    ADDRESS_NOT_ADDRESS, // not read as an address: a rule matches no client, a Proxy line no peer
    ADDRESS_PREFIX,      // a prefix length the setting does not take
    ADDRESS_HOST_BITS,   // Proxy: bits set beyond the prefix length
};

struct address_reading {
    uint32_t address;    // network order; 255.255.255.255 when not an address
    uint32_t mask;       // Proxy only: the block's mask, network order
    address_fault fault; // ADDRESS_OK when the value is used as read
    bool trailing;       // more text after the address, which is not used
    bool unusual;        // read, but not written as four decimal parts: say what it is read as
};

// 1 when text[0, length) is four decimal parts, each 0 to 255 without a leading 0 (bar "0"
// itself); the address in network order in *out.
int address_dotted_decimal(const char *text, size_t length, uint32_t *out);

address_reading address_read_rule(const char *text);
address_reading address_read_interface(const char *text);
address_reading address_read_proxy(const char *text);

// Whether the rule's address covers peer (network order): each part equal, or 0.
int access_rule_matches(const access_rule *rule, uint32_t peer);
// The rules in order: the first that matches decides; 1 admit, 0 refuse; none matching admits.
int access_rules_admit(const access_rule *rules, size_t count, uint32_t peer);
int proxy_block_matches(const proxy_block *block, uint32_t peer);
// What the block trusts, for people: "10.0.0.5 only", "10.0.0.0 to 10.0.0.255 (256 addresses)".
void proxy_block_describe(const proxy_block *block, char *out, size_t size);
// The block as the settings write it: "10.0.0.5" for one address, else "10.0.0.0/24".
void proxy_block_text(const proxy_block *block, char *out, size_t size);
