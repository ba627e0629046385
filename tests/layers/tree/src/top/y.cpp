#include "top/y.h"
#include "top/x.h"
#include "mid/a.h"
