// The column header control (class HEADCTRL_DH).
#pragma once

#include "platform/gdi/gdi.h"

// Sets the one font with which every header draws its captions; returns the previous one.
HFONT header_set_font(HFONT font);
