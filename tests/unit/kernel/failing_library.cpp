// A library whose entry routine refuses the load. It also has an ordinal table, so that a
// library depending on it shows whether the loader mistakes a dependency's symbols for its own.
#include "platform/kernel/kernel.h"

static int failing_value(void)
{
    return 42;
}

PLATFORM_EXPORT BOOL DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        OutputDebugStringA("failing attach");
    return FALSE;
}

PLATFORM_EXPORT const PLATFORM_ORDINAL_EXPORT platform_ordinal_exports[] = {
    {1, "failing_value", reinterpret_cast<FARPROC>(&failing_value)},
    {0, nullptr, nullptr},
};

PLATFORM_EXPORT int failing_marker(void)
{
    return failing_value();
}
