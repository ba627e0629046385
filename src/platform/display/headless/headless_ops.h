// The headless backend's table of display operations, apart from its test helpers so that the
// display layer can choose it without including them.
#pragma once

#include "platform/user/display_backend.h"

PLATFORM_API const USER_DISPLAY_OPS *headless_display_ops(void);
