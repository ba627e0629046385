// Resources of a module, from the table the library exports.
#include "platform/kernel/internal.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

using namespace kernel_internal;

namespace {

// A resource type or name as a number, when it is MAKEINTRESOURCEA(n) or the text "#n".
bool as_number(LPCSTR id, unsigned long *number)
{
    if (IS_INTRESOURCE(id)) {
        *number = (ULONG_PTR)id;
        return true;
    }
    if (id[0] != '#' || id[1] < '0' || id[1] > '9')
        return false;
    char *end = nullptr;
    *number = strtoul(id + 1, &end, 10);
    return *end == '\0' && *number <= 0xFFFF;
}

bool same_id(LPCSTR a, LPCSTR b)
{
    unsigned long na = 0, nb = 0;
    bool a_number = as_number(a, &na), b_number = as_number(b, &nb);
    if (a_number || b_number)
        return a_number && b_number && na == nb;
    return strcasecmp(a, b) == 0;
}

} // namespace

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type)
{
    const PLATFORM_RESOURCE *table = module_resources(module);
    if (name && type) {
        for (const PLATFORM_RESOURCE *e = table; e && e->data; e++)
            if (e->type && e->name && same_id(e->type, type) && same_id(e->name, name))
                return e;
    }
    SetLastError(ERROR_RESOURCE_NOT_FOUND);
    return nullptr;
}

// Resources are read-only data inside the library, so loading and locking only hand the
// address on.
HGLOBAL LoadResource(HMODULE module, HRSRC resource)
{
    return resource ? const_cast<void *>(resource->data) : nullptr;
}

LPVOID LockResource(HGLOBAL resource)
{
    return resource;
}

DWORD SizeofResource(HMODULE module, HRSRC resource)
{
    return resource ? resource->size : 0;
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), RT_STRING);
    if (!found) {
        buffer[0] = '\0';
        return 0;
    }
    const char *text = static_cast<const char *>(found->data);
    size_t length = found->size ? strnlen(text, found->size) : strlen(text);
    if (length > (size_t)size - 1)
        length = (size_t)size - 1;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return (int)length;
}
