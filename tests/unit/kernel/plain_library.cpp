// A library with no entry routine and no tables of its own, linked against the failing one.
#include "platform/kernel/kernel.h"

PLATFORM_EXTERN_C int failing_marker(void);

PLATFORM_EXPORT int plain_value(void)
{
    return failing_marker() + 1;
}
