// Runs the set-up of the module's entry routine once, before the first input.
#include "module/module_setup.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    module_setup();
    return 0;
}
