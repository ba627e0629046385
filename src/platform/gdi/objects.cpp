// Pens, brushes, fonts and bitmaps as handles; stock objects; selection into contexts.
#include "platform/gdi/gdi_internal.h"

#include <mutex>
#include <string.h>
#include <unordered_set>

namespace {

// Guards reference counts and deletion, since a font or pen may be shared by contexts of
// several threads.
std::mutex object_lock;
// The live objects that are not stock objects, so that a stale or foreign handle is refused
// instead of being used.
std::unordered_set<gdi_object *> *live_objects;

// One slot for each stock number from 0 to 17. Numbers that no set-up call below claims keep kind
// 0.
const int stock_count = 18;
// brush_of in raster.cpp takes handle values 1 to 31 as a colour index plus one, so its limit has
// to change together with this count.
const int sys_color_count = 31;
gdi_object stock_objects[stock_count];
gdi_object sys_color_brushes[sys_color_count];
// GetStockObject and GetSysColorBrush both go through this flag, so the tables are filled exactly
// once, even with several threads, and before either function returns a handle.
std::once_flag stock_once;

// Gives every field except bitmap_bits a defined value. new_object uses the same defaults for heap
// objects, so a field added to gdi_object needs its default here.
void init_stock_object(gdi_object *o, int kind)
{
    o->magic = GDI_OBJECT_MAGIC;
    o->kind = kind;
    o->stock = true;
    o->delete_pending = false;
    o->references = 0;
    o->pen_style = PS_SOLID;
    o->pen_width = 1;
    o->color = 0;
    o->brush_style = BS_SOLID;
    memset(o->pattern, 0, sizeof o->pattern);
    memset(&o->logfont, 0, sizeof o->logfont);
    o->face = nullptr;
    o->bitmap_width = o->bitmap_height = 0;
}

// The index is not checked here; callers must pass a constant below stock_count.
void stock_brush(int index, int style, COLORREF color)
{
    gdi_object *o = &stock_objects[index];
    init_stock_object(o, GDI_KIND_BRUSH);
    o->brush_style = style;
    o->color = color;
}

void stock_pen(int index, int style, COLORREF color)
{
    gdi_object *o = &stock_objects[index];
    init_stock_object(o, GDI_KIND_PEN);
    o->pen_style = style;
    o->color = color;
}

// Only the description is stored and face stays null. A name too long for lfFaceName is cut and
// still terminated.
void stock_font(int index, LONG height, LONG weight, const char *face)
{
    gdi_object *o = &stock_objects[index];
    init_stock_object(o, GDI_KIND_FONT);
    o->logfont.lfHeight = height;
    o->logfont.lfWeight = weight;
    o->logfont.lfCharSet = ANSI_CHARSET;
    snprintf(o->logfont.lfFaceName, sizeof o->logfont.lfFaceName, "%s", face);
}

void init_stock_objects()
{
    // Every slot first gets kind 0, which is_stock_slot reads as unassigned; the calls below then
    // claim the slots that exist.
    for (int i = 0; i < stock_count; i++)
        init_stock_object(&stock_objects[i], 0);
    stock_brush(WHITE_BRUSH, BS_SOLID, RGB(255, 255, 255));
    stock_brush(LTGRAY_BRUSH, BS_SOLID, RGB(192, 192, 192));
    stock_brush(GRAY_BRUSH, BS_SOLID, RGB(128, 128, 128));
    stock_brush(DKGRAY_BRUSH, BS_SOLID, RGB(64, 64, 64));
    stock_brush(BLACK_BRUSH, BS_SOLID, RGB(0, 0, 0));
    // gdi_fill_surface_rect returns at once for BS_NULL, so filling with this brush leaves the
    // surface as it was.
    stock_brush(NULL_BRUSH, BS_NULL, 0);
    stock_pen(WHITE_PEN, PS_SOLID, RGB(255, 255, 255));
    stock_pen(BLACK_PEN, PS_SOLID, RGB(0, 0, 0));
    // With PS_NULL, line_to draws nothing but still moves the current position, and begin_shape
    // reports no pen at all.
    stock_pen(NULL_PEN, PS_NULL, 0);
    // The classic faces: a bold proportional system font with a 16-pixel cell, the 8-point
    // dialog face, and a fixed-pitch face for the fixed fonts.
    stock_font(OEM_FIXED_FONT, 15, FW_NORMAL, "Courier New");
    stock_font(ANSI_FIXED_FONT, 15, FW_NORMAL, "Courier New");
    stock_font(ANSI_VAR_FONT, 12, FW_NORMAL, "MS Sans Serif");
    stock_font(SYSTEM_FONT, 16, FW_BOLD, "System");
    stock_font(DEVICE_DEFAULT_FONT, 16, FW_BOLD, "System");
    stock_font(SYSTEM_FIXED_FONT, 15, FW_NORMAL, "Courier New");
    // A negative height asks for a character height, a positive one for a cell height. At 96 dots
    // per inch 8 points are 8 * 96 / 72 = 10.67 pixels, rounded to 11.
    stock_font(DEFAULT_GUI_FONT, -11, FW_NORMAL, "MS Sans Serif");
    // The colours are read once, here. If GetSysColor later returns something else, these brushes
    // keep their old colour.
    for (int i = 0; i < sys_color_count; i++) {
        init_stock_object(&sys_color_brushes[i], GDI_KIND_BRUSH);
        sys_color_brushes[i].color = GetSysColor(i);
    }
}

bool is_stock_slot(int index)
{
    return index >= 0 && index < stock_count && stock_objects[index].kind != 0;
}

// The object enters the live set before the creating function has filled in its own fields; that
// works because the handle is not returned to anyone until then.
gdi_object *new_object(int kind)
{
    gdi_object *o = new gdi_object();
    init_stock_object(o, kind);
    // init_stock_object has just marked the object as stock. Left that way, it would never be
    // counted or freed.
    o->stock = false;
    std::lock_guard<std::mutex> guard(object_lock);
    // Created on first use under the lock; until then live_object treats the null set as holding
    // nothing.
    if (!live_objects)
        live_objects = new std::unordered_set<gdi_object *>();
    live_objects->insert(o);
    return o;
}

// Called with object_lock held.
void free_object(gdi_object *o)
{
    // Once out of the set, the handle is refused by live_object without its memory being read.
    live_objects->erase(o);
    o->magic = 0;
    delete o;
}

// Compares addresses only and never reads through the pointer, so it can be asked about a handle
// whose object is already gone.
bool is_stock_object(const gdi_object *o)
{
    return (o >= stock_objects && o < stock_objects + stock_count) ||
           (o >= sys_color_brushes && o < sys_color_brushes + sys_color_count);
}

// Called with object_lock held.
gdi_object *live_object(HGDIOBJ object)
{
    gdi_object *o = reinterpret_cast<gdi_object *>(object);
    if (!o)
        return nullptr;
    // Stock objects are not in the live set. Their magic is zero until init_stock_objects has run,
    // so a slot is refused before that.
    if (is_stock_object(o))
        return o->magic == GDI_OBJECT_MAGIC ? o : nullptr;
    if (!live_objects || live_objects->find(o) == live_objects->end())
        return nullptr;
    return o;
}

} // namespace

// Must not be called with object_lock held: the mutex is not recursive, and a non-stock handle
// would lock it a second time. Code already under the lock uses live_object.
gdi_object *gdi_object_from(HGDIOBJ object)
{
    gdi_object *o = reinterpret_cast<gdi_object *>(object);
    // Stock objects are never freed, so they are resolved without taking the lock.
    if (o && is_stock_object(o))
        return o->magic == GDI_OBJECT_MAGIC ? o : nullptr;
    std::lock_guard<std::mutex> guard(object_lock);
    return live_object(object);
}

// Each hold needs one matching gdi_object_release. A null or dead handle is ignored silently.
void gdi_object_hold(HGDIOBJ object)
{
    std::lock_guard<std::mutex> guard(object_lock);
    gdi_object *o = live_object(object);
    if (o && !o->stock)
        o->references++;
}

void gdi_object_release(HGDIOBJ object)
{
    std::lock_guard<std::mutex> guard(object_lock);
    gdi_object *o = live_object(object);
    // A pen held by a context and one saved state counts 2. After DeleteObject marks it, the first
    // release leaves 1 and keeps it, the second reaches 0 and frees it. Without the mark it
    // survives at 0 and can be selected again.
    if (o && !o->stock && --o->references <= 0 && o->delete_pending)
        free_object(o);
}

HGDIOBJ GetStockObject(int index)
{
    std::call_once(stock_once, init_stock_objects);
    if (!is_stock_slot(index))
        return nullptr;
    // The handle is the address of the static slot, so the same index gives the same handle each
    // time.
    return reinterpret_cast<HGDIOBJ>(&stock_objects[index]);
}

HBRUSH GetSysColorBrush(int index)
{
    std::call_once(stock_once, init_stock_objects);
    if (index < 0 || index >= sys_color_count)
        return nullptr;
    return reinterpret_cast<HBRUSH>(&sys_color_brushes[index]);
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    gdi_object *o = new_object(GDI_KIND_PEN);
    o->pen_style = style;
    o->pen_width = width < 1 ? 1 : width; // width 0 is one pixel wide
    // Keeps the three colour bytes and drops the top one: 0x02FF8040 is stored as 0xFF8040.
    o->color = color & 0xFFFFFF;
    return reinterpret_cast<HPEN>(o);
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    gdi_object *o = new_object(GDI_KIND_BRUSH);
    o->brush_style = BS_SOLID;
    o->color = color & 0xFFFFFF;
    return reinterpret_cast<HBRUSH>(o);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void *bits)
{
    // Only the monochrome bitmaps that pattern brushes are made from.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || planes != 1 ||
        bits_per_pixel != 1)
        return nullptr;
    gdi_object *o = new_object(GDI_KIND_BITMAP);
    o->bitmap_width = width;
    o->bitmap_height = height;
    // Rows are padded to whole 16-bit words: a width of 8 gives 23 / 16 * 2 = 2 bytes, a width of
    // 17 gives 32 / 16 * 2 = 4.
    size_t row_bytes = (size_t)((width + 15) / 16 * 2);
    o->bitmap_bits.assign(row_bytes * (size_t)height, 0);
    // The caller's buffer must hold row_bytes * height bytes in this padded layout. With a null
    // pointer the bitmap stays all zero bits.
    if (bits)
        memcpy(o->bitmap_bits.data(), bits, o->bitmap_bits.size());
    return reinterpret_cast<HBITMAP>(o);
}

HBRUSH CreatePatternBrush(HBITMAP bitmap)
{
    gdi_object *b = gdi_object_from(bitmap);
    if (!b || b->kind != GDI_KIND_BITMAP)
        return nullptr;
    // The brush keeps its own copy of the top-left 8 x 8 pixels (tiled when smaller), so the
    // bitmap may be deleted afterwards.
    gdi_object *o = new_object(GDI_KIND_BRUSH);
    o->brush_style = BS_PATTERN;
    // Has to match the row size CreateBitmap used, or the rows below would be read from the wrong
    // offset.
    size_t row_bytes = (size_t)((b->bitmap_width + 15) / 16 * 2);
    for (int y = 0; y < 8; y++) {
        const uint8_t *row = &b->bitmap_bits[row_bytes * (size_t)(y % b->bitmap_height)];
        uint8_t out = 0;
        for (int x = 0; x < 8; x++) {
            int bx = x % b->bitmap_width;
            // In a bitmap 4 pixels wide, x = 5 wraps to bx = 1, so mask 0x40 is tested and bit
            // 0x04 is set in the output row.
            if (row[bx / 8] & (0x80 >> (bx % 8)))
                out |= (uint8_t)(0x80 >> x);
        }
        // When painted, brush_pixel turns a set bit into the context's background colour and a
        // clear bit into its text colour.
        o->pattern[y] = out;
    }
    return reinterpret_cast<HBRUSH>(o);
}

HFONT CreateFontIndirectA(const LOGFONTA *font)
{
    if (!font)
        return nullptr;
    gdi_object *o = new_object(GDI_KIND_FONT);
    o->logfont = *font;
    // The caller's name may fill the whole array without a terminator; the last byte is forced to
    // zero so that string functions stop inside it.
    o->logfont.lfFaceName[sizeof o->logfont.lfFaceName - 1] = 0;
    return reinterpret_cast<HFONT>(o);
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision,
                  DWORD clip_precision, DWORD quality, DWORD pitch_and_family, LPCSTR face)
{
    LOGFONTA lf;
    memset(&lf, 0, sizeof lf);
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    // Compared with zero before narrowing, since a cast alone would turn a value such as 0x100
    // into 0.
    lf.lfItalic = (BYTE)(italic != 0);
    lf.lfUnderline = (BYTE)(underline != 0);
    lf.lfStrikeOut = (BYTE)(strike_out != 0);
    lf.lfCharSet = (BYTE)charset;
    lf.lfOutPrecision = (BYTE)out_precision;
    lf.lfClipPrecision = (BYTE)clip_precision;
    lf.lfQuality = (BYTE)quality;
    lf.lfPitchAndFamily = (BYTE)pitch_and_family;
    if (face)
        snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face);
    return CreateFontIndirectA(&lf);
}

BOOL DeleteObject(HGDIOBJ object)
{
    std::lock_guard<std::mutex> guard(object_lock);
    gdi_object *o = live_object(object);
    // An object already waiting for its last release counts as deleted, so a second call fails
    // even though the object is still alive.
    if (!o || o->delete_pending)
        return 0;
    // Deleting a stock object reports success and changes nothing.
    if (o->stock)
        return 1;
    if (o->references > 0) {
        // Still selected somewhere: it goes when it is deselected.
        o->delete_pending = true;
        return 1;
    }
    free_object(o);
    return 1;
}

// Returns the number of bytes copied, or the full structure size when buffer is null. A bad handle
// or a negative size gives 0, even for a size query.
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer)
{
    gdi_object *o = gdi_object_from(object);
    if (!o || size < 0)
        return 0;
    switch (o->kind) {
    case GDI_KIND_PEN: {
        LOGPEN lp;
        lp.lopnStyle = (UINT)o->pen_style;
        lp.lopnWidth.x = o->pen_width;
        lp.lopnWidth.y = 0;
        lp.lopnColor = o->color;
        if (!buffer)
            return (int)sizeof lp;
        // A short buffer receives only the leading bytes: with size 4 a pen yields just its style.
        int n = size < (int)sizeof lp ? size : (int)sizeof lp;
        memcpy(buffer, &lp, (size_t)n);
        return n;
    }
    case GDI_KIND_BRUSH: {
        LOGBRUSH lb;
        lb.lbStyle = (UINT)o->brush_style;
        lb.lbColor = o->color;
        // A pattern brush reports its style here, but its rows are not handed out.
        lb.lbHatch = 0;
        if (!buffer)
            return (int)sizeof lb;
        int n = size < (int)sizeof lb ? size : (int)sizeof lb;
        memcpy(buffer, &lb, (size_t)n);
        return n;
    }
    case GDI_KIND_FONT: {
        if (!buffer)
            return (int)sizeof(LOGFONTA);
        int n = size < (int)sizeof(LOGFONTA) ? size : (int)sizeof(LOGFONTA);
        memcpy(buffer, &o->logfont, (size_t)n);
        return n;
    }
    case GDI_KIND_BITMAP: {
        BITMAP bm;
        bm.bmType = 0;
        bm.bmWidth = o->bitmap_width;
        bm.bmHeight = o->bitmap_height;
        bm.bmWidthBytes = (o->bitmap_width + 15) / 16 * 2;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = 1;
        // The pixel storage stays private; callers learn only the dimensions and the row size.
        bm.bmBits = nullptr;
        if (!buffer)
            return (int)sizeof bm;
        int n = size < (int)sizeof bm ? size : (int)sizeof bm;
        memcpy(buffer, &bm, (size_t)n);
        return n;
    }
    }
    return 0;
}
