// The text of an Allow or Refuse value as the settings reader and the host's check both read it.
//
// The address is what inet_addr makes of the text (it stops at white space; anything it does
// not accept gives 255.255.255.255, which matches no client). A "/8", "/16", "/24" or "/32"
// after the address keeps that many bits and zeroes the rest, which is exactly the rule's
// 0-part form (10.0.0.0/8 is 10.0.0.0; a 0 in the part kept still matches any number, as in the
// dotted form). What the text gets wrong is told in fault.
#pragma once

#include <stdint.h>
#include <string.h>

#include "platform/sockets/inet_text.h"

enum rule_text_fault {
    RULE_TEXT_OK,
    RULE_TEXT_NOT_ADDRESS, // inet_addr does not take it: the rule matches no client
    RULE_TEXT_PREFIX,      // a prefix length other than 8, 16, 24 or 32: matches no client
    RULE_TEXT_TRAILING,    // more after the address, which is not used
};

struct rule_text {
    uint32_t address; // network order
    rule_text_fault fault;
};

inline rule_text rule_text_parse(const char *text)
{
    const uint32_t none = 0xFFFFFFFFu;
    size_t word = 0;
    while (text[word] && !inet_text::is_space(text[word]))
        word++;
    const char *rest = text + word;
    while (inet_text::is_space(*rest))
        rest++;
    const char *slash = (const char *)memchr(text, '/', word);
    if (!slash) {
        uint32_t address = inet_text::parse(text);
        if (address == none && !(word == 15 && strncmp(text, "255.255.255.255", 15) == 0))
            return {none, RULE_TEXT_NOT_ADDRESS};
        return {address, *rest ? RULE_TEXT_TRAILING : RULE_TEXT_OK};
    }
    char head[64];
    size_t head_length = (size_t)(slash - text);
    if (head_length >= sizeof head)
        return {none, RULE_TEXT_NOT_ADDRESS};
    memcpy(head, text, head_length);
    head[head_length] = '\0';
    uint32_t address = inet_text::parse(head);
    if (address == none)
        return {none, RULE_TEXT_NOT_ADDRESS};
    const char *bits_text = slash + 1;
    size_t bits_length = word - head_length - 1;
    int bits = -1;
    if (bits_length == 1 || bits_length == 2) {
        bits = 0;
        for (size_t i = 0; i < bits_length && bits >= 0; i++)
            bits = bits_text[i] >= '0' && bits_text[i] <= '9' ? bits * 10 + (bits_text[i] - '0') : -1;
    }
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return {none, RULE_TEXT_PREFIX};
    unsigned char bytes[4];
    memcpy(bytes, &address, 4);
    for (int i = bits / 8; i < 4; i++)
        bytes[i] = 0;
    memcpy(&address, bytes, 4);
    return {address, *rest ? RULE_TEXT_TRAILING : RULE_TEXT_OK};
}
