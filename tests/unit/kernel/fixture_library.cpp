// A loadable library for the loader tests: an entry routine that reports each call through the
// debug channel, an ordinal table and resources.
#include "platform/kernel/kernel.h"

static HINSTANCE attached_as = nullptr;

static int fixture_add(int a, int b)
{
    return a + b;
}
static HINSTANCE fixture_self(void)
{
    return attached_as;
}

PLATFORM_EXPORT BOOL DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        attached_as = self;
        OutputDebugStringA("fixture attach");
    } else if (reason == DLL_PROCESS_DETACH) {
        OutputDebugStringA("fixture detach");
    }
    return TRUE;
}

PLATFORM_EXPORT const PLATFORM_ORDINAL_EXPORT platform_ordinal_exports[] = {
    {1, "fixture_add", reinterpret_cast<FARPROC>(&fixture_add)},
    {2, "fixture_self", reinterpret_cast<FARPROC>(&fixture_self)},
    {0, nullptr, nullptr},
};

static const unsigned char arrow_bits[] = {1, 2, 3, 4, 5};

PLATFORM_EXPORT const PLATFORM_RESOURCE platform_resources[] = {
    {RT_STRING, MAKEINTRESOURCEA(7), "Hello, world", 13},
    {RT_STRING, MAKEINTRESOURCEA(8), "", 1},
    {"Cursors", "Arrow", arrow_bits, sizeof arrow_bits},
    {RT_CURSOR, MAKEINTRESOURCEA(300), arrow_bits, 3},
    {nullptr, nullptr, nullptr, 0},
};
