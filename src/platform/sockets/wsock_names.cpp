// htons and inet_addr for the module, which imports them by name and uses them without loading
// WSOCK32.DLL. They live in the platform library under names of their own (see winsock.h): a
// symbol literally named htons or inet_addr here would stand in for the C library's in the
// whole process.
#include "platform/sockets/inet_text.h"
#include "platform/sockets/winsock.h"

PLATFORM_API uint16_t platform_htons(uint16_t hostshort)
{
    return inet_text::host_to_net16(hostshort);
}

PLATFORM_API uint32_t platform_inet_addr(const char *text)
{
    return inet_text::parse(text);
}
