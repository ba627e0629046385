// The main of every test program that runs the module's code without loading the library: it
// does the set-up of the library's entry routine first, as a loaded module would have it.
#include <gtest/gtest.h>

#include "module/module_setup.h"

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    module_setup();
    // No teardown: a thread a test left behind may still hold a lock while the program exits.
    return RUN_ALL_TESTS();
}
