#include "controls/header_control.h"

// Shared by every header of the module; set once by the module's initialisation.
static HFONT header_caption_font = nullptr;

HFONT header_set_font(HFONT font)
{
    HFONT previous = header_caption_font;
    header_caption_font = font;
    return previous;
}
