// Private structures of the graphics layer, shared by its source files.
//
//   HDC ──> gdi_dc: surface, device origin and clip (surface coordinates), the current state
//           (viewport, clip, pen, brush, font, colours, modes) and a stack of saved states.
//   HGDIOBJ ──> gdi_object: a pen, brush, font or bitmap; stock objects live in static
//           storage and are never freed. An object selected into a context (or kept in a saved
//           state) is freed only when the last of those references goes away.
#pragma once

#include "platform/gdi/gdi.h"

#include <vector>

struct gdi_font_face; // a realised font: FreeType face at one size, with its glyph cache

enum gdi_kind { GDI_KIND_PEN = 1, GDI_KIND_BRUSH = 2, GDI_KIND_FONT = 6, GDI_KIND_BITMAP = 7 };

struct gdi_object {
    uint32_t magic; // GDI_OBJECT_MAGIC while the object is alive
    int kind;
    bool stock;
    bool delete_pending;
    int references; // selections and saved states holding the object
    // pen
    int pen_style;
    int pen_width;
    // pen and solid brush
    COLORREF color;
    // brush: BS_SOLID, BS_NULL or BS_PATTERN (pattern rows, 8 x 8, bit 7 leftmost)
    int brush_style;
    uint8_t pattern[8];
    // font
    LOGFONTA logfont;
    gdi_font_face *face;
    // monochrome bitmap
    int bitmap_width;
    int bitmap_height;
    std::vector<uint8_t> bitmap_bits; // rows padded to 16 bits
};
#define GDI_OBJECT_MAGIC 0x47444f42u

struct gdi_dc_state {
    POINT viewport; // added to the device origin
    RECT clip;      // surface coordinates, always inside the device clip
    HGDIOBJ pen;
    HGDIOBJ brush;
    HGDIOBJ font;
    COLORREF text_color;
    COLORREF bk_color;
    int bk_mode;
    UINT text_align;
    int rop2;
    POINT position; // current position, logical
};

struct gdi_dc {
    uint32_t magic; // GDI_DC_MAGIC while the context is alive
    GDI_SURFACE *surface;
    POINT origin;     // surface position of device 0,0
    RECT device_clip; // surface coordinates, inside the surface
    gdi_dc_state state;
    std::vector<gdi_dc_state> saved;
    int style_phase; // position in the dot pattern of a styled pen, kept along a polyline
};
#define GDI_DC_MAGIC 0x47444443u

// Handles checked before use; null when the handle is not a live one.
gdi_dc *gdi_dc_from(HDC dc);
gdi_object *gdi_object_from(HGDIOBJ object);
// Reference counting of selected objects (stock objects ignore it).
void gdi_object_hold(HGDIOBJ object);
void gdi_object_release(HGDIOBJ object);

// Logical to surface coordinates.
inline int gdi_surface_x(const gdi_dc *dc, int x)
{
    return x + dc->origin.x + dc->state.viewport.x;
}
inline int gdi_surface_y(const gdi_dc *dc, int y)
{
    return y + dc->origin.y + dc->state.viewport.y;
}

// Pixels in surface coordinates, clipped to the context's clip.
uint32_t gdi_apply_rop2(int rop2, uint32_t pen, uint32_t dest);
void gdi_plot(gdi_dc *dc, int sx, int sy, uint32_t pixel, int rop2);
// Fills the surface rectangle (clipped) with a brush, through a ROP2 mix.
void gdi_fill_surface_rect(gdi_dc *dc, RECT r, const gdi_object *brush, int rop2);
// Surface rectangle clipped to the context's clip; false when nothing is left.
bool gdi_clip_surface_rect(const gdi_dc *dc, RECT *r);

// Fonts (font.cpp).
struct gdi_glyph {
    int left; // from the pen position to the bitmap's left edge
    int top;  // from the baseline up to the bitmap's top row
    int width;
    int rows;
    int pitch;                 // bytes per bitmap row
    int advance;               // pixels
    std::vector<uint8_t> bits; // 1 bit per pixel, bit 7 leftmost
};
gdi_font_face *gdi_font_realise(const LOGFONTA *logfont);
const gdi_glyph *gdi_font_glyph(gdi_font_face *face, unsigned char ch);
void gdi_font_metrics(gdi_font_face *face, TEXTMETRICA *metrics);
const char *gdi_font_family(gdi_font_face *face); // empty when no font file was found
// Underline and strike-out lines: offsets below the baseline (negative: above) and thickness.
void gdi_font_decorations(gdi_font_face *face, int *underline_offset, int *strike_offset,
                          int *thickness);
// Serialises FreeType use and the glyph caches.
void gdi_font_lock();
void gdi_font_unlock();
