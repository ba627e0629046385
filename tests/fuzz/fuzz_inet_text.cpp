// The dotted address parser, against the C library's inet_aton where both describe the same
// forms, and through the platform library's export.
#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/sockets/inet_text.h"
#include "platform/sockets/winsock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    uint32_t ours = inet_text::parse(text.c_str());
    if (platform_inet_addr(text.c_str()) != ours)
        abort();
    // The C library takes "0x" without digits as 0 and ends a part at any non-ASCII byte
    // differently; only plain ASCII texts without that form are compared.
    const char *c = text.c_str();
    for (const char *p = c; *p; p++) {
        if ((unsigned char)*p >= 0x80)
            return 0;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && inet_text::digit_value(p[2], 16) < 0)
            return 0;
    }
    in_addr reference;
    uint32_t theirs = inet_aton(c, &reference) ? reference.s_addr : 0xFFFFFFFFu;
    if (theirs != ours)
        abort();
    return 0;
}
