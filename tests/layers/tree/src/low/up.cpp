#include "low/base.h"
#include "mid/a.h"
