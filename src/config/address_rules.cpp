/*
 * Reads the addresses written in Allow, Refuse, Interface and Proxy lines and decides which peers
 * they match. Each reader cuts off the first word, parses it and returns an address_reading with a
 * fault code. Addresses and masks stay in network byte order throughout, so byte 0 in memory is
 * the first dotted part and they compare with a peer's address without conversion. Rules match
 * byte by byte, Proxy blocks by mask.
 */
#include "config/address_rules.h"

#include <stdio.h>
#include <string.h>

#include "platform/sockets/inet_text.h"

namespace {

const uint32_t no_address = 0xFFFFFFFFu;

bool is_blank(char c)
{
    return inet_text::is_space(c) != 0;
}

// The length of the first word of text and whether anything but white space follows it.
size_t first_word(const char *text, bool *trailing)
{
    // The word starts at text[0]: leading white space gives length 0, which the readers then
    // report as not an address.
    size_t word = 0;
    while (text[word] && !is_blank(text[word]))
        word++;
    const char *rest = text + word;
    while (is_blank(*rest))
        rest++;
    *trailing = *rest != '\0';
    return word;
}

// inet_addr's reading of text[0, length), and whether it was four plain decimal parts.
uint32_t old_reading(const char *text, size_t length, bool *unusual, bool *read)
{
    char head[64];
    *read = false;
    *unusual = false;
    // 63 characters is the longest word read, which leaves room for the terminator added below.
    if (length == 0 || length >= sizeof head)
        return no_address;
    memcpy(head, text, length);
    head[length] = '\0';
    uint32_t address = inet_text::parse(head);
    uint32_t plain;
    bool dotted = address_dotted_decimal(head, length, &plain) != 0;
    // 255.255.255.255 is what every unreadable text gives too: only the dotted form names it.
    *read = address != no_address || dotted;
    *unusual = *read && !dotted;
    return address;
}

// Built in host order, then stored high byte first, so the result is in network order on any
// machine: 20 gives 0xFFFFF000, stored as 255.255.240.0. The ends are cases of their own because
// shifting 32 bits by 32 is undefined.
uint32_t mask_of(int bits)
{
    uint32_t host = bits >= 32 ? 0xFFFFFFFFu : bits <= 0 ? 0 : ~(0xFFFFFFFFu >> bits);
    uint8_t bytes[4] = {(uint8_t)(host >> 24), (uint8_t)(host >> 16), (uint8_t)(host >> 8),
                        (uint8_t)host};
    uint32_t network;
    memcpy(&network, bytes, 4);
    return network;
}

// The prefix length after a "/": one or two decimal digits; -1 otherwise.
int prefix_bits(const char *text, size_t length)
{
    if (length < 1 || length > 2)
        return -1;
    int bits = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        bits = bits * 10 + (text[i] - '0');
    }
    return bits;
}

// The address is all ones even on a fault, so a caller that ignores the fault, as the host's check
// does for rules, gets one that matches only the peer 255.255.255.255.
address_reading not_an_address(address_fault fault, bool trailing)
{
    return {no_address, 0xFFFFFFFFu, fault, trailing, false};
}

} // namespace

int address_dotted_decimal(const char *text, size_t length, uint32_t *out)
{
    uint8_t bytes[4];
    size_t at = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (at >= length || text[at] != '.')
                return 0;
            at++;
        }
        size_t digits = 0;
        unsigned value = 0;
        // Takes up to four digits, one more than a part may have, so that "1234" is refused below
        // while value stays small.
        while (at + digits < length && text[at + digits] >= '0' && text[at + digits] <= '9' &&
               digits < 4) {
            value = value * 10 + (unsigned)(text[at + digits] - '0');
            digits++;
        }
        // A leading zero is refused because inet_addr reads such a part as octal: "010" would mean
        // 8.
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[at] == '0'))
            return 0;
        bytes[part] = (uint8_t)value;
        at += digits;
    }
    if (at != length)
        return 0;
    memcpy(out, bytes, 4);
    return 1;
}

address_reading address_read_rule(const char *text)
{
    bool trailing;
    size_t word = first_word(text, &trailing);
    const char *slash = (const char *)memchr(text, '/', word);
    size_t head = slash ? (size_t)(slash - text) : word;
    bool unusual, read;
    uint32_t address = old_reading(text, head, &unusual, &read);
    if (!read)
        return not_an_address(ADDRESS_NOT_ADDRESS, trailing);
    if (slash) {
        int bits = prefix_bits(slash + 1, word - head - 1);
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return not_an_address(ADDRESS_PREFIX, trailing);
        // The bits kept; the rest zero, which is exactly the rule's 0-part form.
        address &= mask_of(bits);
    }
    return {address, 0xFFFFFFFFu, ADDRESS_OK, trailing, unusual};
}

address_reading address_read_interface(const char *text)
{
    bool trailing;
    size_t word = first_word(text, &trailing);
    bool unusual, read;
    uint32_t address = old_reading(text, word, &unusual, &read);
    if (!read)
        return not_an_address(ADDRESS_NOT_ADDRESS, trailing);
    return {address, 0xFFFFFFFFu, ADDRESS_OK, trailing, unusual};
}

address_reading address_read_proxy(const char *text)
{
    bool trailing;
    size_t word = first_word(text, &trailing);
    const char *slash = (const char *)memchr(text, '/', word);
    size_t head = slash ? (size_t)(slash - text) : word;
    uint32_t address;
    if (!address_dotted_decimal(text, head, &address))
        return not_an_address(ADDRESS_NOT_ADDRESS, trailing);
    int bits = slash ? prefix_bits(slash + 1, word - head - 1) : 32;
    // The -1 of an unreadable prefix falls below 8 and is caught here too.
    if (bits < 8 || bits > 32)
        return not_an_address(ADDRESS_PREFIX, trailing);
    uint32_t mask = mask_of(bits);
    if (address & ~mask)
        return not_an_address(ADDRESS_HOST_BITS, trailing);
    return {address, mask, ADDRESS_OK, trailing, false};
}

int access_rule_matches(const access_rule *rule, uint32_t peer)
{
    uint8_t bytes[4];
    memcpy(bytes, &peer, 4);
    for (int i = 0; i < 4; i++)
        if (rule->address[i] != 0 && rule->address[i] != bytes[i])
            return 0;
    return 1;
}

int access_rules_admit(const access_rule *rules, size_t count, uint32_t peer)
{
    for (size_t i = 0; i < count; i++)
        if (access_rule_matches(&rules[i], peer))
            return rules[i].refuse ? 0 : 1;
    return 1;
}

int proxy_block_matches(const proxy_block *block, uint32_t peer)
{
    return (peer & block->mask) == block->address;
}

namespace {

void dotted(uint32_t network, char *out, size_t size)
{
    uint8_t b[4];
    memcpy(b, &network, 4);
    snprintf(out, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// Counting set bits gives the prefix length because mask_of sets them without gaps; byte order
// makes no difference.
int bits_of(uint32_t mask)
{
    uint8_t b[4];
    memcpy(b, &mask, 4);
    int bits = 0;
    for (uint8_t byte : b)
        for (int k = 7; k >= 0; k--)
            bits += (byte >> k) & 1;
    return bits;
}

} // namespace

void proxy_block_describe(const proxy_block *block, char *out, size_t size)
{
    char first[16], last[16];
    dotted(block->address, first, sizeof first);
    int bits = bits_of(block->mask);
    if (bits >= 32) {
        snprintf(out, size, "%s only", first);
        return;
    }
    dotted(block->address | ~block->mask, last, sizeof last);
    snprintf(out, size, "%s to %s (%llu addresses)", first, last, 1ull << (32 - bits));
}

void proxy_block_text(const proxy_block *block, char *out, size_t size)
{
    char first[16];
    dotted(block->address, first, sizeof first);
    int bits = bits_of(block->mask);
    if (bits >= 32)
        snprintf(out, size, "%s", first);
    else
        snprintf(out, size, "%s/%d", first, bits);
}
