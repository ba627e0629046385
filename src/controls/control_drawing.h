// Drawing routines that the module's controls and row draw routines share.
#pragma once

#include "platform/gdi/gdi.h"

// Window procedures of the custom controls are exported under their plain names, so that the
// host and tests can find them in the loaded module.
#define CONTROL_EXPORT extern "C" __attribute__((visibility("default")))

// Draws a two-pixel sunken border just inside rect: white and COLOR_BTNFACE on the bottom and
// right, COLOR_BTNSHADOW and black on the top and left. Leaves the stock black pen selected.
void draw_sunken_frame(HDC dc, const RECT *rect);

// Fills rect in the row colours (COLOR_HIGHLIGHT when selected, else COLOR_WINDOW) and leaves
// the matching text colour (COLOR_HIGHLIGHTTEXT or COLOR_WINDOWTEXT) and background colour set
// in the device context, so that opaque text drawn next matches the row.
void fill_row_background(HDC dc, const RECT *rect, int selected);

// Draws text at the top-left of clip, opaque and clipped to it. A text wider than clip is cut
// to what fits before "...", so that a cut row shows that there is more of it.
void draw_text_ellipsis(HDC dc, const RECT *clip, const char *text);

// The four two-segment lines of a 3-D cell border, outermost bottom-right first:
//   0 outer bottom and right, 1 inner left and top, 2 inner bottom and right,
//   3 outer left and top.
// Each segment is drawn as LineTo draws (end point excluded) with a one-pixel solid pen of
// the given colour; the stock black pen is selected at the end and every pen made is deleted.
void draw_frame_lines(HDC dc, const RECT *rect, const COLORREF colours[4]);
