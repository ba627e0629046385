// Text output and measurement with the font selected into a context.
#include "platform/gdi/gdi_internal.h"

#include <stdio.h>
#include <string.h>

namespace {

// The realised font of the context's selected font, made on first use and kept with the
// font object. Called with the font lock held.
gdi_font_face *selected_face(gdi_dc *dc)
{
    gdi_object *o = gdi_object_from(dc->state.font);
    // A handle that does not lead to a font falls back to the stock system font, whose face is
    // then kept in the stock object.
    if (!o || o->kind != GDI_KIND_FONT)
        o = gdi_object_from(GetStockObject(SYSTEM_FONT));
    if (!o->face)
        o->face = gdi_font_realise(&o->logfont);
    return o->face;
}

// Uses the same fallback as selected_face, so the underline and strike-out flags belong to the
// font that is drawn.
const LOGFONTA *selected_logfont(gdi_dc *dc)
{
    gdi_object *o = gdi_object_from(dc->state.font);
    if (!o || o->kind != GDI_KIND_FONT)
        o = gdi_object_from(GetStockObject(SYSTEM_FONT));
    return &o->logfont;
}

// Holds the font lock for a scope, so each return path releases it. It must be in place before
// selected_face, which tests and fills the face pointer.
struct font_lock_guard {
    font_lock_guard() { gdi_font_lock(); }
    ~font_lock_guard() { gdi_font_unlock(); }
};

// Takes surface coordinates. The brush is a temporary on the stack, so no handle is created or
// selected into the context.
void fill_solid(gdi_dc *dc, RECT r, COLORREF color)
{
    gdi_object brush;
    brush.kind = GDI_KIND_BRUSH;
    brush.brush_style = BS_SOLID;
    brush.color = color;
    gdi_fill_surface_rect(dc, r, &brush, R2_COPYPEN);
}

// Glyph rows are pitch bytes apart, one bit per pixel with the leftmost in the high bit: column 10
// is byte 1, mask 0x20. top counts upwards from the baseline, hence the subtraction. Clear bits
// are skipped, leaving the background as it is.
void draw_glyph(gdi_dc *dc, const gdi_glyph *g, int pen_x, int baseline, uint32_t pixel)
{
    int x0 = pen_x + g->left, y0 = baseline - g->top;
    for (int row = 0; row < g->rows; row++) {
        const uint8_t *bits = &g->bits[(size_t)row * (size_t)g->pitch];
        for (int col = 0; col < g->width; col++)
            if (bits[col >> 3] & (0x80 >> (col & 7)))
                gdi_plot(dc, x0 + col, y0 + row, pixel, R2_COPYPEN);
    }
}

} // namespace

BOOL GetTextMetricsA(HDC handle, TEXTMETRICA *metrics)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc || !metrics)
        return 0;
    font_lock_guard lock;
    gdi_font_metrics(selected_face(dc), metrics);
    const LOGFONTA *lf = selected_logfont(dc);
    // These flags come from the logical font, and are set after gdi_font_metrics so that they
    // replace whatever it stored.
    metrics->tmUnderlined = lf->lfUnderline ? 1 : 0;
    metrics->tmStruckOut = lf->lfStrikeOut ? 1 : 0;
    return 1;
}

int GetTextFaceA(HDC handle, int size, LPSTR name)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return 0;
    font_lock_guard lock;
    const char *family = gdi_font_family(selected_face(dc));
    int length = (int)strlen(family);
    // A null name asks for the size needed, terminator included, while a copy returns the length
    // stored without it. For the family "Fixed" the query gives 6, and a buffer of 4 receives
    // "Fix" and returns 3.
    if (!name)
        return length + 1;
    if (size <= 0)
        return 0;
    snprintf(name, (size_t)size, "%s", family);
    return (int)strlen(name);
}

BOOL GetTextExtentPoint32A(HDC handle, LPCSTR text, int count, LPSIZE size)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc || !size || count < 0 || (count > 0 && !text))
        return 0;
    font_lock_guard lock;
    gdi_font_face *face = selected_face(dc);
    long width = 0;
    // The cast keeps characters above 127 from becoming negative where char is signed.
    for (int i = 0; i < count; i++)
        width += gdi_font_glyph(face, (unsigned char)text[i])->advance;
    TEXTMETRICA tm;
    gdi_font_metrics(face, &tm);
    size->cx = (LONG)width;
    // The height is the font's, whatever the text: a count of 0 gives cx 0 and the full cy.
    size->cy = tm.tmHeight;
    return 1;
}

BOOL GetCharWidthA(HDC handle, UINT first, UINT last, INT *widths)
{
    gdi_dc *dc = gdi_dc_from(handle);
    // last is inclusive, so widths needs last - first + 1 entries. The limit of 255 keeps the cast
    // to unsigned char below from wrapping.
    if (!dc || !widths || first > last || last > 255)
        return 0;
    font_lock_guard lock;
    gdi_font_face *face = selected_face(dc);
    for (UINT c = first; c <= last; c++)
        widths[c - first] = gdi_font_glyph(face, (unsigned char)c)->advance;
    return 1;
}

BOOL ExtTextOutA(HDC handle, int x, int y, UINT options, const RECT *rect, LPCSTR text, UINT count,
                 const INT *dx)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc || (count > 0 && !text))
        return 0;
    if (count > 32767)
        count = 32767;
    // ETO_CLIPPED narrows the context's own clip, which is therefore saved here and put back
    // before the return.
    RECT saved_clip = dc->state.clip;
    RECT box;
    bool has_box = rect && !IsRectEmpty(rect);
    if (has_box) {
        box = *rect;
        // Moves the caller's rectangle into surface coordinates, those of the clip it is
        // intersected with. With origin 100 and viewport 5, a left edge of 10 becomes 115.
        OffsetRect(&box, dc->origin.x + dc->state.viewport.x, dc->origin.y + dc->state.viewport.y);
        if (options & ETO_OPAQUE)
            fill_solid(dc, box, dc->state.bk_color);
        if (options & ETO_CLIPPED)
            IntersectRect(&dc->state.clip, &dc->state.clip, &box);
    } else if (rect && (options & ETO_CLIPPED)) {
        dc->state.clip.right = dc->state.clip.left; // clipped to nothing
    }
    if (count > 0 && !IsRectEmpty(&dc->state.clip)) {
        font_lock_guard lock;
        gdi_font_face *face = selected_face(dc);
        TEXTMETRICA tm;
        gdi_font_metrics(face, &tm);
        // Entries of dx replace the glyph advances, here and in the drawing loop alike, so
        // alignment, background and lines agree with where the pen ends.
        long width = 0;
        for (UINT i = 0; i < count; i++)
            width += dx ? dx[i] : gdi_font_glyph(face, (unsigned char)text[i])->advance;
        int sx = gdi_surface_x(dc, x), sy = gdi_surface_y(dc, y);
        UINT align = dc->state.text_align;
        // TA_CENTER contains the TA_RIGHT bit, so it is compared as a whole and first; testing
        // TA_RIGHT first would treat centred text as right-aligned. TA_BASELINE and TA_BOTTOM
        // overlap in the same way below.
        if ((align & TA_CENTER) == TA_CENTER)
            sx -= (int)(width / 2);
        else if (align & TA_RIGHT)
            sx -= (int)width;
        // y is the top of the cell unless the alignment says otherwise. With y 100, ascent 12 and
        // height 15, the baseline falls at 112 by default, at 100 for TA_BASELINE and at 97 for
        // TA_BOTTOM.
        int top = sy;
        if ((align & TA_BASELINE) == TA_BASELINE)
            top = sy - tm.tmAscent;
        else if (align & TA_BOTTOM)
            top = sy - tm.tmHeight;
        int baseline = top + tm.tmAscent;
        // The background goes down before the glyphs, as it would otherwise cover them.
        if (dc->state.bk_mode == OPAQUE) {
            RECT cell = {sx, top, sx + (int)width, top + tm.tmHeight};
            fill_solid(dc, cell, dc->state.bk_color);
        }
        uint32_t pixel = gdi_pixel_from_color(dc->state.text_color);
        int pen_x = sx;
        for (UINT i = 0; i < count; i++) {
            const gdi_glyph *g = gdi_font_glyph(face, (unsigned char)text[i]);
            draw_glyph(dc, g, pen_x, baseline, pixel);
            pen_x += dx ? dx[i] : g->advance;
        }
        const LOGFONTA *lf = selected_logfont(dc);
        int underline, strike, thickness;
        gdi_font_decorations(face, &underline, &strike, &thickness);
        // Both lines are placed relative to the baseline and span the summed width, gaps from dx
        // included.
        if (lf->lfUnderline) {
            RECT line = {sx, baseline + underline, sx + (int)width,
                         baseline + underline + thickness};
            fill_solid(dc, line, dc->state.text_color);
        }
        if (lf->lfStrikeOut) {
            RECT line = {sx, baseline + strike, sx + (int)width, baseline + strike + thickness};
            fill_solid(dc, line, dc->state.text_color);
        }
    }
    dc->state.clip = saved_clip;
    return 1;
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count)
{
    // Refused before the cast, which would turn -1 into a huge count that ExtTextOutA cuts to
    // 32767 and then reads from text.
    if (count < 0)
        return 0;
    return ExtTextOutA(dc, x, y, 0, nullptr, text, (UINT)count, nullptr);
}
