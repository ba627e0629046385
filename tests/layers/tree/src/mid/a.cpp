#include "mid/a.h"
#include "top/shared.h"
  #  include "top/other.h"
#include <top/other.h>
#include <stdio.h>
