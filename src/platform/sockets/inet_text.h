// The dotted IPv4 text parser shared by WSOCK32.DLL (inet_addr, ordinal 10) and the platform
// library (platform_inet_addr), so that both give the same answer for every text.
//
// Accepted: one to four parts separated by dots, each decimal, octal (leading 0) or hexadecimal
// (leading 0x). The last part fills the bytes the others leave: "a.b.c.d", "a.b.c" (c 16 bits),
// "a.b" (b 24 bits), "a" (32 bits). The text ends at its terminator or at white space (the rest is
// ignored). Anything else, an empty text included, gives 0xFFFFFFFF.
#pragma once

#include <stdint.h>

namespace inet_text {

inline int is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline int digit_value(char c, int base)
{
    int v;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    else
        return -1;
    return v < base ? v : -1;
}

// Network-order address, or 0xFFFFFFFF.
inline uint32_t parse(const char *text)
{
    const uint32_t none = 0xFFFFFFFFu;
    if (!text)
        return none;
    uint64_t parts[4];
    int count = 0;
    const char *p = text;
    for (;;) {
        if (!(*p >= '0' && *p <= '9'))
            return none;
        int base = 10;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            base = 16;
            p += 2;
            if (digit_value(*p, 16) < 0)
                return none;
        } else if (p[0] == '0') {
            base = 8;
        }
        uint64_t value = 0;
        int d;
        while ((d = digit_value(*p, base)) >= 0) {
            value = value * (uint64_t)base + (uint64_t)d;
            if (value > 0xFFFFFFFFu)
                return none;
            p++;
        }
        // An 8 or 9 in an octal part, or a letter after a number, is not an address.
        if (*p != '.' && *p != '\0' && !is_space(*p))
            return none;
        if (count == 4)
            return none;
        parts[count++] = value;
        if (*p != '.')
            break;
        p++;
    }
    uint64_t host = 0;
    switch (count) {
    case 1:
        host = parts[0];
        break;
    case 2:
        if (parts[0] > 0xFF || parts[1] > 0xFFFFFF)
            return none;
        host = parts[0] << 24 | parts[1];
        break;
    case 3:
        if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF)
            return none;
        host = parts[0] << 24 | parts[1] << 16 | parts[2];
        break;
    default:
        if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFF || parts[3] > 0xFF)
            return none;
        host = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
        break;
    }
    uint32_t h = (uint32_t)host;
    // Network order: the first dotted number is the first byte in memory.
    uint32_t net;
    unsigned char *b = (unsigned char *)&net;
    b[0] = (unsigned char)(h >> 24);
    b[1] = (unsigned char)(h >> 16);
    b[2] = (unsigned char)(h >> 8);
    b[3] = (unsigned char)h;
    return net;
}

inline uint16_t host_to_net16(uint16_t v)
{
    uint16_t net;
    unsigned char *b = (unsigned char *)&net;
    b[0] = (unsigned char)(v >> 8);
    b[1] = (unsigned char)v;
    return net;
}

inline uint32_t host_to_net32(uint32_t v)
{
    uint32_t net;
    unsigned char *b = (unsigned char *)&net;
    b[0] = (unsigned char)(v >> 24);
    b[1] = (unsigned char)(v >> 16);
    b[2] = (unsigned char)(v >> 8);
    b[3] = (unsigned char)v;
    return net;
}

} // namespace inet_text
