// The PROXY header parser on any bytes: a whole header never reaches past the input or its
// bound and reads the same without what follows it; an unfinished one is within the bound; a
// refused one says why; an address text is always terminated.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ph/proxy_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    proxy_header header;
    proxy_parse_status status = proxy_header_parse(data, size, &header);
    if (memchr(header.text, '\0', sizeof header.text) == nullptr)
        abort();
    if ((status == PROXY_INVALID) != (header.problem != nullptr))
        abort();
    if (status == PROXY_INCOMPLETE && size >= PROXY_HEADER_MAX)
        abort();
    if (status == PROXY_COMPLETE) {
        if (header.length == 0 || header.length > size || header.length > PROXY_HEADER_MAX)
            abort();
        proxy_header alone;
        if (proxy_header_parse(data, header.length, &alone) != PROXY_COMPLETE ||
            alone.length != header.length || alone.keep_peer != header.keep_peer ||
            strcmp(alone.text, header.text) != 0)
            abort();
        if (!header.keep_peer && header.text[0] == '\0')
            abort();
        // One byte fewer is never whole.
        if (proxy_header_parse(data, header.length - 1, &alone) == PROXY_COMPLETE)
            abort();
    }
    return 0;
}
