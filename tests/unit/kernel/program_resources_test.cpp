// The resources of the program itself: the table it exports, or one set at run time. A
// program of its own, because its exported table would stand in for a loaded library's.
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

#include <string.h>

// This test program exports a table of its own (it is linked with its symbols exported).
PLATFORM_EXPORT const PLATFORM_RESOURCE platform_resources[] = {
    {RT_STRING, MAKEINTRESOURCEA(1), "exported text", 14},
    {nullptr, nullptr, nullptr, 0},
};

TEST(ProgramResources, ExportedTableOrTheOneSet)
{
    static const PLATFORM_RESOURCE table[] = {
        {RT_STRING, MAKEINTRESOURCEA(1), "program text", 13},
        {nullptr, nullptr, nullptr, 0},
    };
    char buffer[32];
    EXPECT_EQ(LoadStringA(nullptr, 1, buffer, sizeof buffer), 13);
    EXPECT_STREQ(buffer, "exported text");
    platform_set_program_resources(table);
    EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 1, buffer, sizeof buffer), 12);
    EXPECT_STREQ(buffer, "program text");
    platform_set_program_resources(nullptr);
    EXPECT_EQ(LoadStringA(nullptr, 1, buffer, sizeof buffer), 13);
    char path[4096];
    EXPECT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
    EXPECT_NE(strstr(path, "kernel_program_tests"), nullptr);
}
