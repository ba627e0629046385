// Raster drawing: pixels, lines, rectangles, ellipses, fills and scrolling. Everything is
// clipped to the context's clip rectangle, which always lies inside the surface.
#include "platform/gdi/gdi_internal.h"

#include <string.h>

#include <algorithm>

namespace {

const uint32_t white_pixel = 0xFFFFFF;

// Coordinates are kept within the 16-bit range the classic system had, so that a stray value
// cannot make a line loop for ever.
int clamp_coordinate(int v)
{
    return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}

// The surface's own bounds are checked too: its owner may have made it smaller (a window
// resized) while a context over it was still alive.
inline bool in_clip(const gdi_dc *dc, int sx, int sy)
{
    const RECT &c = dc->state.clip;
    return sx >= c.left && sx < c.right && sy >= c.top && sy < c.bottom && sx >= 0 && sy >= 0 &&
           sx < dc->surface->width && sy < dc->surface->height;
}

inline uint32_t *pixel_at(gdi_dc *dc, int sx, int sy)
{
    return &dc->surface->pixels[(size_t)sy * (size_t)dc->surface->stride + (size_t)sx];
}

// The brush's pixel at a surface position: pattern brushes repeat from the device origin.
inline uint32_t brush_pixel(const gdi_dc *dc, const gdi_object *brush, int sx, int sy)
{
    if (brush->brush_style != BS_PATTERN)
        return gdi_pixel_from_color(brush->color);
    int px = (sx - dc->origin.x) & 7, py = (sy - dc->origin.y) & 7;
    bool one = brush->pattern[py] & (0x80 >> px);
    return gdi_pixel_from_color(one ? dc->state.bk_color : dc->state.text_color);
}

const gdi_object *brush_of(HBRUSH handle)
{
    // As in the classic system, a system colour index plus one stands for that colour's brush
    // (what window classes give as their background).
    uintptr_t v = reinterpret_cast<uintptr_t>(handle);
    if (v > 0 && v <= 31)
        handle = GetSysColorBrush((int)v - 1);
    const gdi_object *o = gdi_object_from(handle);
    return o && o->kind == GDI_KIND_BRUSH ? o : nullptr;
}

const gdi_object *selected_pen(const gdi_dc *dc)
{
    const gdi_object *o = gdi_object_from(dc->state.pen);
    return o && o->kind == GDI_KIND_PEN ? o : nullptr;
}

const gdi_object *selected_brush(const gdi_dc *dc)
{
    const gdi_object *o = gdi_object_from(dc->state.brush);
    return o && o->kind == GDI_KIND_BRUSH ? o : nullptr;
}

// Logical rectangle to surface rectangle, with its edges put in order.
RECT surface_rect(const gdi_dc *dc, int left, int top, int right, int bottom)
{
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    RECT r = {gdi_surface_x(dc, clamp_coordinate(left)), gdi_surface_y(dc, clamp_coordinate(top)),
              gdi_surface_x(dc, clamp_coordinate(right)),
              gdi_surface_y(dc, clamp_coordinate(bottom))};
    return r;
}

// One pixel of a pen: styled pens skip the gaps of their pattern (or paint them with the
// background colour in opaque mode), wide pens paint a square centred on the point.
void pen_pixel(gdi_dc *dc, const gdi_object *pen, int sx, int sy)
{
    int style = pen->pen_style;
    uint32_t pixel = gdi_pixel_from_color(pen->color);
    if (style == PS_DOT || style == PS_DASH) {
        int phase = dc->style_phase++;
        bool on = style == PS_DOT ? (phase % 2) == 0 : (phase % 24) < 18;
        if (!on) {
            if (dc->state.bk_mode != OPAQUE)
                return;
            pixel = gdi_pixel_from_color(dc->state.bk_color);
        }
    }
    int w = pen->pen_width;
    if (w <= 1 || style == PS_DOT || style == PS_DASH) {
        gdi_plot(dc, sx, sy, pixel, dc->state.rop2);
        return;
    }
    int lo = -(w - 1) / 2;
    for (int y = lo; y < lo + w; y++)
        for (int x = lo; x < lo + w; x++)
            gdi_plot(dc, sx + x, sy + y, pixel, dc->state.rop2);
}

// Bresenham from (x0, y0) to (x1, y1), surface coordinates, the end point left out.
void pen_line(gdi_dc *dc, const gdi_object *pen, int x0, int y0, int x1, int y1)
{
    int dx = x1 > x0 ? x1 - x0 : x0 - x1, sx = x0 < x1 ? 1 : -1;
    int dy = y1 > y0 ? y1 - y0 : y0 - y1, sy = y0 < y1 ? 1 : -1;
    int err = dx - dy;
    int x = x0, y = y0;
    while (x != x1 || y != y1) {
        pen_pixel(dc, pen, x, y);
        int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
}

bool line_to(gdi_dc *dc, int x, int y)
{
    x = clamp_coordinate(x);
    y = clamp_coordinate(y);
    const gdi_object *pen = selected_pen(dc);
    if (pen && pen->pen_style != PS_NULL)
        pen_line(dc, pen, gdi_surface_x(dc, clamp_coordinate(dc->state.position.x)),
                 gdi_surface_y(dc, clamp_coordinate(dc->state.position.y)), gdi_surface_x(dc, x),
                 gdi_surface_y(dc, y));
    dc->state.position.x = x;
    dc->state.position.y = y;
    return true;
}

// Ellipse membership for the box r (surface coordinates): a pixel belongs when its centre lies
// inside the ellipse inscribed in the box, so the shape never leaves its box.
bool in_ellipse(const RECT &r, int x, int y)
{
    double a = (r.right - r.left) / 2.0, b = (r.bottom - r.top) / 2.0;
    if (a <= 0 || b <= 0)
        return false;
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom)
        return false;
    double cx = r.left + a, cy = r.top + b;
    double u = (x + 0.5 - cx) / a, v = (y + 0.5 - cy) / b;
    return u * u + v * v <= 1.0 + 1e-9;
}

bool strictly_inside(const RECT &r, int x, int y)
{
    return in_ellipse(r, x, y) && in_ellipse(r, x - 1, y) && in_ellipse(r, x + 1, y) &&
           in_ellipse(r, x, y - 1) && in_ellipse(r, x, y + 1);
}

} // namespace

uint32_t gdi_apply_rop2(int rop2, uint32_t p, uint32_t d)
{
    uint32_t r;
    switch (rop2) {
    case R2_BLACK:
        r = 0;
        break;
    case 2:
        r = ~(p | d);
        break; // R2_NOTMERGEPEN
    case 3:
        r = d & ~p;
        break; // R2_MASKNOTPEN
    case 4:
        r = ~p;
        break; // R2_NOTCOPYPEN
    case 5:
        r = p & ~d;
        break; // R2_MASKPENNOT
    case R2_NOT:
        r = ~d;
        break;
    case R2_XORPEN:
        r = p ^ d;
        break;
    case 8:
        r = ~(p & d);
        break; // R2_NOTMASKPEN
    case 9:
        r = p & d;
        break; // R2_MASKPEN
    case 10:
        r = ~(p ^ d);
        break; // R2_NOTXORPEN
    case R2_NOP:
        r = d;
        break;
    case 12:
        r = d | ~p;
        break; // R2_MERGENOTPEN
    case 14:
        r = p | ~d;
        break; // R2_MERGEPENNOT
    case 15:
        r = p | d;
        break; // R2_MERGEPEN
    case R2_WHITE:
        r = white_pixel;
        break;
    default:
        r = p;
        break; // R2_COPYPEN
    }
    return r & white_pixel;
}

void gdi_plot(gdi_dc *dc, int sx, int sy, uint32_t pixel, int rop2)
{
    if (!in_clip(dc, sx, sy))
        return;
    uint32_t *d = pixel_at(dc, sx, sy);
    *d = rop2 == R2_COPYPEN ? (pixel & white_pixel) : gdi_apply_rop2(rop2, pixel, *d);
}

bool gdi_clip_surface_rect(const gdi_dc *dc, RECT *r)
{
    RECT bounds = {0, 0, dc->surface->width, dc->surface->height};
    return IntersectRect(r, r, &dc->state.clip) && IntersectRect(r, r, &bounds);
}

void gdi_fill_surface_rect(gdi_dc *dc, RECT r, const gdi_object *brush, int rop2)
{
    if (!brush || brush->brush_style == BS_NULL || !gdi_clip_surface_rect(dc, &r))
        return;
    bool solid = brush->brush_style != BS_PATTERN;
    uint32_t solid_pixel = gdi_pixel_from_color(brush->color);
    for (int y = r.top; y < r.bottom; y++) {
        uint32_t *row = pixel_at(dc, 0, y);
        for (int x = r.left; x < r.right; x++) {
            uint32_t p = solid ? solid_pixel : brush_pixel(dc, brush, x, y);
            row[x] = rop2 == R2_COPYPEN ? p : gdi_apply_rop2(rop2, p, row[x]);
        }
    }
}

BOOL LineTo(HDC handle, int x, int y)
{
    gdi_dc *dc = gdi_dc_from(handle);
    return dc ? line_to(dc, x, y) : 0;
}

BOOL Polyline(HDC handle, const POINT *points, int count)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc || !points || count < 2)
        return 0;
    // Polyline leaves the current position where it was.
    POINT saved = dc->state.position;
    dc->state.position = points[0];
    dc->style_phase = 0;
    for (int i = 1; i < count; i++)
        line_to(dc, points[i].x, points[i].y);
    dc->state.position = saved;
    return 1;
}

// What Rectangle and Ellipse start from: the box on the surface, the selected brush, and the
// pen that outlines the shape (null for none or PS_NULL, with width 0; otherwise at least 1).
namespace {
struct shape_start {
    gdi_dc *dc;
    RECT box;
    const gdi_object *pen;
    const gdi_object *brush;
    int pen_width;
};
enum shape_outcome { SHAPE_NO_DC, SHAPE_EMPTY, SHAPE_DRAW };
} // namespace

static shape_outcome begin_shape(HDC handle, int left, int top, int right, int bottom,
                                 shape_start *out)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return SHAPE_NO_DC;
    out->dc = dc;
    out->box = surface_rect(dc, left, top, right, bottom);
    if (IsRectEmpty(&out->box))
        return SHAPE_EMPTY;
    const gdi_object *pen = selected_pen(dc);
    out->pen = pen && pen->pen_style != PS_NULL ? pen : nullptr;
    out->brush = selected_brush(dc);
    out->pen_width = out->pen ? (pen->pen_width < 1 ? 1 : pen->pen_width) : 0;
    return SHAPE_DRAW;
}

BOOL Rectangle(HDC handle, int left, int top, int right, int bottom)
{
    shape_start shape;
    if (shape_outcome o = begin_shape(handle, left, top, right, bottom, &shape); o != SHAPE_DRAW)
        return o == SHAPE_EMPTY;
    gdi_dc *dc = shape.dc;
    const RECT r = shape.box;
    const gdi_object *pen = shape.pen;
    const gdi_object *brush = shape.brush;
    int rop2 = dc->state.rop2;
    if (!pen) {
        // Without a pen the classic system fills one pixel less on the right and bottom.
        RECT inside = {r.left, r.top, r.right - 1, r.bottom - 1};
        gdi_fill_surface_rect(dc, inside, brush, rop2);
        return 1;
    }
    int w = shape.pen_width;
    bool styled = pen->pen_style == PS_DOT || pen->pen_style == PS_DASH;
    if (styled)
        w = 1;
    // The outline is a band of the pen's width just inside the box; each of its pixels is
    // drawn once (so an XOR outline is exact), walking clockwise from the top-left corner so
    // that a styled pen's pattern runs round the frame.
    if (w * 2 >= r.right - r.left || w * 2 >= r.bottom - r.top) {
        for (int y = r.top; y < r.bottom; y++)
            for (int x = r.left; x < r.right; x++)
                pen_pixel(dc, pen, x, y);
        return 1;
    }
    dc->style_phase = 0;
    // A wide solid pen's band is walked pixel by pixel, not stamped with the pen's square.
    const bool by_pen = styled || w == 1;
    const uint32_t pixel = gdi_pixel_from_color(pen->color);
    auto plot = [&](int x, int y) {
        if (by_pen)
            pen_pixel(dc, pen, x, y);
        else
            gdi_plot(dc, x, y, pixel, rop2);
    };
    for (int band = 0; band < w; band++) {
        int l = r.left + band, t = r.top + band, rt = r.right - 1 - band, b = r.bottom - 1 - band;
        for (int x = l; x < rt; x++)
            plot(x, t);
        for (int y = t; y < b; y++)
            plot(rt, y);
        for (int x = rt; x > l; x--)
            plot(x, b);
        for (int y = b; y > t; y--)
            plot(l, y);
    }
    RECT inside = {r.left + w, r.top + w, r.right - w, r.bottom - w};
    gdi_fill_surface_rect(dc, inside, brush, rop2);
    return 1;
}

BOOL Ellipse(HDC handle, int left, int top, int right, int bottom)
{
    shape_start shape;
    if (shape_outcome o = begin_shape(handle, left, top, right, bottom, &shape); o != SHAPE_DRAW)
        return o == SHAPE_EMPTY;
    gdi_dc *dc = shape.dc;
    const RECT r = shape.box;
    const gdi_object *pen = shape.pen;
    const gdi_object *brush = shape.brush;
    bool has_pen = pen != nullptr;
    int w = shape.pen_width;
    // The pen's ring: pixels of the shape that are not strictly inside the ellipse shrunk by
    // the pen width less one; the brush paints the rest.
    RECT inner = r;
    if (w > 1)
        InflateRect(&inner, -(w - 1), -(w - 1));
    RECT visible = r;
    if (!gdi_clip_surface_rect(dc, &visible))
        return 1;
    uint32_t pen_pixel_value = has_pen ? gdi_pixel_from_color(pen->color) : 0;
    bool brush_paints = brush && brush->brush_style != BS_NULL;
    for (int y = visible.top; y < visible.bottom; y++) {
        for (int x = visible.left; x < visible.right; x++) {
            if (!in_ellipse(r, x, y))
                continue;
            bool ring = has_pen && !strictly_inside(inner, x, y);
            if (ring)
                gdi_plot(dc, x, y, pen_pixel_value, dc->state.rop2);
            else if (brush_paints)
                gdi_plot(dc, x, y, brush_pixel(dc, brush, x, y), dc->state.rop2);
        }
    }
    return 1;
}

int FillRect(HDC handle, const RECT *rect, HBRUSH brush)
{
    gdi_dc *dc = gdi_dc_from(handle);
    const gdi_object *b = brush_of(brush);
    if (!dc || !rect || !b)
        return 0;
    if (IsRectEmpty(rect))
        return 1;
    gdi_fill_surface_rect(dc, surface_rect(dc, rect->left, rect->top, rect->right, rect->bottom), b,
                          R2_COPYPEN);
    return 1;
}

int FrameRect(HDC handle, const RECT *rect, HBRUSH brush)
{
    gdi_dc *dc = gdi_dc_from(handle);
    const gdi_object *b = brush_of(brush);
    if (!dc || !rect || !b)
        return 0;
    if (IsRectEmpty(rect))
        return 1;
    RECT r = surface_rect(dc, rect->left, rect->top, rect->right, rect->bottom);
    RECT top = {r.left, r.top, r.right, r.top + 1};
    RECT bottom = {r.left, r.bottom - 1, r.right, r.bottom};
    RECT left = {r.left, r.top + 1, r.left + 1, r.bottom - 1};
    RECT right = {r.right - 1, r.top + 1, r.right, r.bottom - 1};
    gdi_fill_surface_rect(dc, top, b, R2_COPYPEN);
    if (r.bottom - r.top > 1)
        gdi_fill_surface_rect(dc, bottom, b, R2_COPYPEN);
    gdi_fill_surface_rect(dc, left, b, R2_COPYPEN);
    if (r.right - r.left > 1)
        gdi_fill_surface_rect(dc, right, b, R2_COPYPEN);
    return 1;
}

BOOL InvertRect(HDC handle, const RECT *rect)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc || !rect)
        return 0;
    RECT r = surface_rect(dc, rect->left, rect->top, rect->right, rect->bottom);
    if (!gdi_clip_surface_rect(dc, &r))
        return 1;
    for (int y = r.top; y < r.bottom; y++) {
        uint32_t *row = pixel_at(dc, 0, y);
        for (int x = r.left; x < r.right; x++)
            row[x] ^= white_pixel;
    }
    return 1;
}

BOOL DrawFocusRect(HDC handle, const RECT *rect)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc || !rect)
        return 0;
    if (IsRectEmpty(rect))
        return 1;
    // A one-pixel frame of every other pixel, inverted; each pixel of the frame is visited
    // once, so drawing the same rectangle again restores what was there.
    RECT r = surface_rect(dc, rect->left, rect->top, rect->right, rect->bottom);
    auto dot = [&](int x, int y) {
        if (((x - dc->origin.x) + (y - dc->origin.y)) % 2 == 0 && in_clip(dc, x, y))
            *pixel_at(dc, x, y) ^= white_pixel;
    };
    for (int x = r.left; x < r.right; x++) {
        dot(x, r.top);
        if (r.bottom - 1 > r.top)
            dot(x, r.bottom - 1);
    }
    for (int y = r.top + 1; y < r.bottom - 1; y++) {
        dot(r.left, y);
        if (r.right - 1 > r.left)
            dot(r.right - 1, y);
    }
    return 1;
}

COLORREF SetPixel(HDC handle, int x, int y, COLORREF color)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return CLR_INVALID;
    int sx = gdi_surface_x(dc, clamp_coordinate(x)), sy = gdi_surface_y(dc, clamp_coordinate(y));
    if (!in_clip(dc, sx, sy))
        return CLR_INVALID;
    *pixel_at(dc, sx, sy) = gdi_pixel_from_color(color);
    return color & 0xFFFFFF;
}

COLORREF GetPixel(HDC handle, int x, int y)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return CLR_INVALID;
    int sx = gdi_surface_x(dc, clamp_coordinate(x)), sy = gdi_surface_y(dc, clamp_coordinate(y));
    if (!in_clip(dc, sx, sy))
        return CLR_INVALID;
    return gdi_color_from_pixel(*pixel_at(dc, sx, sy));
}

BOOL ScrollDC(HDC handle, int dx, int dy, const RECT *scroll, const RECT *clip, HRGN update_region,
              LPRECT update)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return 0;
    // The area that moves: scroll rectangle, clip rectangle and the context's clip together.
    RECT area = dc->state.clip;
    RECT bounds = {0, 0, dc->surface->width, dc->surface->height};
    IntersectRect(&area, &area, &bounds);
    if (scroll) {
        RECT s = surface_rect(dc, scroll->left, scroll->top, scroll->right, scroll->bottom);
        IntersectRect(&area, &area, &s);
    }
    if (clip) {
        RECT c = surface_rect(dc, clip->left, clip->top, clip->right, clip->bottom);
        IntersectRect(&area, &area, &c);
    }
    RECT uncovered;
    SetRectEmpty(&uncovered);
    if (!IsRectEmpty(&area)) {
        int w = area.right - area.left, h = area.bottom - area.top;
        int adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
        if (adx >= w || ady >= h) {
            uncovered = area; // nothing of the old content stays inside
        } else {
            // Copy row by row in the order that never overwrites a source row before it is read.
            int rows = h - ady, cols = w - adx;
            int src_x = dx >= 0 ? area.left : area.left + adx;
            int dst_x = src_x + dx;
            for (int i = 0; i < rows; i++) {
                int k = dy > 0 ? rows - 1 - i : i;
                int src_y = (dy >= 0 ? area.top : area.top + ady) + k;
                memmove(pixel_at(dc, dst_x, src_y + dy), pixel_at(dc, src_x, src_y),
                        (size_t)cols * sizeof(uint32_t));
            }
            if (dx != 0 && dy != 0) {
                uncovered = area; // an L shape: its bounding box is the whole area
            } else if (dx != 0) {
                uncovered = area;
                if (dx > 0)
                    uncovered.right = area.left + dx;
                else
                    uncovered.left = area.right + dx;
            } else if (dy != 0) {
                uncovered = area;
                if (dy > 0)
                    uncovered.bottom = area.top + dy;
                else
                    uncovered.top = area.bottom + dy;
            }
        }
    }
    if (update) {
        if (IsRectEmpty(&uncovered)) {
            SetRectEmpty(update);
        } else {
            *update = uncovered;
            OffsetRect(update, -(dc->origin.x + dc->state.viewport.x),
                       -(dc->origin.y + dc->state.viewport.y));
        }
    }
    return 1;
}

BOOL PatBlt(HDC handle, int x, int y, int width, int height, DWORD rop)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return 0;
    RECT r = surface_rect(dc, x, y, x + width, y + height);
    if (!gdi_clip_surface_rect(dc, &r))
        return 1;
    const gdi_object *brush = selected_brush(dc);
    for (int sy = r.top; sy < r.bottom; sy++) {
        uint32_t *row = pixel_at(dc, 0, sy);
        for (int sx = r.left; sx < r.right; sx++) {
            uint32_t p =
                brush && brush->brush_style != BS_NULL ? brush_pixel(dc, brush, sx, sy) : 0;
            switch (rop) {
            case PATCOPY:
                if (brush && brush->brush_style != BS_NULL)
                    row[sx] = p;
                break;
            case PATINVERT:
                row[sx] ^= p;
                break;
            case DSTINVERT:
                row[sx] ^= white_pixel;
                break;
            case BLACKNESS:
                row[sx] = 0;
                break;
            case WHITENESS:
                row[sx] = white_pixel;
                break;
            default:
                return 0;
            }
        }
    }
    return 1;
}
