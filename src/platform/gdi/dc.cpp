// Device contexts: a surface, a device origin and clip given by whoever makes the context
// (the windowing layer for a window, a test for a bare surface), and the drawing state that
// SaveDC and RestoreDC keep.
#include "platform/gdi/gdi_internal.h"

#include <mutex>
#include <unordered_set>

namespace {

// The live contexts, so that a stale handle is refused instead of being used.
std::mutex dc_lock;
// Stays null until the first context is made, so gdi_dc_from tests the pointer before searching.
// Reads and changes of the set happen under dc_lock.
std::unordered_set<gdi_dc *> *live_dcs;

// Right and bottom are exclusive: a surface 40 wide covers x from 0 to 39.
RECT surface_bounds(const GDI_SURFACE *s)
{
    RECT r = {0, 0, s->width, s->height};
    return r;
}

// Each kept copy of a state owns one reference to its pen, brush and font. A copy that is made
// takes them here, and a copy that is dropped gives them back through release_state.
void hold_state(const gdi_dc_state &st)
{
    gdi_object_hold(st.pen);
    gdi_object_hold(st.brush);
    gdi_object_hold(st.font);
}

void release_state(const gdi_dc_state &st)
{
    gdi_object_release(st.pen);
    gdi_object_release(st.brush);
    gdi_object_release(st.font);
}

} // namespace

// The handle is only compared as an address and is not read through until it is found in the set,
// so a stale pointer can be passed in. The lock covers the lookup alone: a caller must not let
// another thread delete the context while it still uses the result.
gdi_dc *gdi_dc_from(HDC handle)
{
    gdi_dc *dc = reinterpret_cast<gdi_dc *>(handle);
    if (!dc)
        return nullptr;
    std::lock_guard<std::mutex> guard(dc_lock);
    if (!live_dcs || live_dcs->find(dc) == live_dcs->end())
        return nullptr;
    return dc;
}

// The context keeps the surface pointer without copying the surface, so the surface must outlive
// it. The stride is compared with the width, so both count in the same unit. A null clip means the
// whole surface.
HDC gdi_create_dc(GDI_SURFACE *surface, int origin_x, int origin_y, const RECT *clip)
{
    if (!surface || !surface->pixels || surface->width <= 0 || surface->height <= 0 ||
        surface->stride < surface->width)
        return nullptr;
    gdi_dc *dc = new gdi_dc();
    dc->magic = GDI_DC_MAGIC;
    dc->surface = surface;
    dc->origin.x = origin_x;
    dc->origin.y = origin_y;
    RECT bounds = surface_bounds(surface);
    // A clip reaching past the surface is cut to it: x from -5 to 50 on a surface 40 wide becomes
    // 0 to 40.
    if (clip)
        IntersectRect(&dc->device_clip, clip, &bounds);
    else
        dc->device_clip = bounds;
    gdi_dc_state &st = dc->state;
    st.viewport.x = st.viewport.y = 0;
    st.clip = dc->device_clip;
    st.pen = GetStockObject(BLACK_PEN);
    st.brush = GetStockObject(WHITE_BRUSH);
    st.font = GetStockObject(SYSTEM_FONT);
    st.text_color = RGB(0, 0, 0);
    st.bk_color = RGB(255, 255, 255);
    st.bk_mode = OPAQUE;
    st.text_align = TA_LEFT | TA_TOP;
    st.rop2 = R2_COPYPEN;
    st.position.x = st.position.y = 0;
    dc->style_phase = 0;
    // Registered last, once each field is set, so no other thread can look up a half-filled
    // context.
    std::lock_guard<std::mutex> guard(dc_lock);
    if (!live_dcs)
        live_dcs = new std::unordered_set<gdi_dc *>();
    live_dcs->insert(dc);
    return reinterpret_cast<HDC>(dc);
}

// An unknown or already deleted handle is ignored. The lookup takes dc_lock itself, and that mutex
// is not recursive, so the lock is taken again for the erase rather than held across both.
void gdi_delete_dc(HDC handle)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return;
    {
        std::lock_guard<std::mutex> guard(dc_lock);
        // Out of the set first: from here on the handle is refused, before its objects and memory
        // go.
        live_dcs->erase(dc);
    }
    release_state(dc->state);
    // Saves that were never restored still own their references.
    for (const gdi_dc_state &st : dc->saved)
        release_state(st);
    dc->magic = 0;
    delete dc;
}

// A COLORREF has red in its low byte, a pixel has blue there, so the outer bytes swap and green
// stays: RGB(0x12, 0x34, 0x56) is 0x563412 and becomes 0x123456. The top byte is dropped.
uint32_t gdi_pixel_from_color(COLORREF color)
{
    return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

COLORREF gdi_color_from_pixel(uint32_t pixel)
{
    return ((pixel & 0xFF) << 16) | (pixel & 0xFF00) | ((pixel >> 16) & 0xFF);
}

// The result is the new depth, 1 for the first save, and is the level RestoreDC accepts. 0 means
// failure.
int SaveDC(HDC handle)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return 0;
    // Held before the copy, as the current state and the saved one then both own the same objects.
    hold_state(dc->state);
    dc->saved.push_back(dc->state);
    return (int)dc->saved.size();
}

BOOL RestoreDC(HDC handle, int saved)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return 0;
    // With three saves, -1 gives level 3 and -3 gives level 1. 0 and -4 both come out as 0 and are
    // refused, with nothing changed.
    int depth = (int)dc->saved.size();
    // A negative number counts back from the latest save; a positive one names a level.
    int level = saved < 0 ? depth + 1 + saved : saved;
    if (level < 1 || level > depth)
        return 0;
    // Saves above the wanted level are discarded, which leaves that level at the back.
    while ((int)dc->saved.size() > level) {
        release_state(dc->saved.back());
        dc->saved.pop_back();
    }
    // The current references go before the assignment overwrites them. The pop below releases
    // nothing, since those references now belong to the current state.
    release_state(dc->state);
    dc->state = dc->saved.back(); // the saved references move into the current state
    dc->saved.pop_back();
    return 1;
}

// The clip is kept in surface coordinates, so moving the origin leaves it in place on the surface;
// GetClipBox then reports it shifted the other way.
BOOL SetViewportOrgEx(HDC handle, int x, int y, LPPOINT previous)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return 0;
    if (previous)
        *previous = dc->state.viewport;
    dc->state.viewport.x = x;
    dc->state.viewport.y = y;
    return 1;
}

// The corners are converted with the origin in force now. The clip can only shrink here; RestoreDC
// brings back a wider one from an earlier save.
int IntersectClipRect(HDC handle, int left, int top, int right, int bottom)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return ERROR;
    RECT r = {gdi_surface_x(dc, left), gdi_surface_y(dc, top), gdi_surface_x(dc, right),
              gdi_surface_y(dc, bottom)};
    RECT out;
    if (!IntersectRect(&out, &dc->state.clip, &r)) {
        // An empty clip is kept as such, so later intersections also give NULLREGION.
        SetRectEmpty(&dc->state.clip);
        return NULLREGION;
    }
    dc->state.clip = out;
    return SIMPLEREGION;
}

int GetClipBox(HDC handle, LPRECT rect)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc || !rect)
        return ERROR;
    if (IsRectEmpty(&dc->state.clip)) {
        SetRectEmpty(rect);
        return NULLREGION;
    }
    *rect = dc->state.clip;
    OffsetRect(rect, -(dc->origin.x + dc->state.viewport.x),
               -(dc->origin.y + dc->state.viewport.y));
    return SIMPLEREGION;
}

COLORREF SetTextColor(HDC handle, COLORREF color)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return CLR_INVALID;
    COLORREF old = dc->state.text_color;
    // Only 24 bits are stored, so a stored colour can't be mistaken for CLR_INVALID.
    dc->state.text_color = color & 0xFFFFFF;
    return old;
}

COLORREF SetBkColor(HDC handle, COLORREF color)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return CLR_INVALID;
    COLORREF old = dc->state.bk_color;
    dc->state.bk_color = color & 0xFFFFFF;
    return old;
}

COLORREF GetTextColor(HDC handle)
{
    gdi_dc *dc = gdi_dc_from(handle);
    return dc ? dc->state.text_color : CLR_INVALID;
}

COLORREF GetBkColor(HDC handle)
{
    gdi_dc *dc = gdi_dc_from(handle);
    return dc ? dc->state.bk_color : CLR_INVALID;
}

// Both valid modes are non-zero, so 0 can stand for failure. A refused mode leaves the old one in
// force.
int SetBkMode(HDC handle, int mode)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    int old = dc->state.bk_mode;
    dc->state.bk_mode = mode;
    return old;
}

// The flags are stored unchecked. TA_LEFT | TA_TOP is itself 0, so failure needs a different
// value.
UINT SetTextAlign(HDC handle, UINT align)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return 0xFFFFFFFFu; // GDI_ERROR
    UINT old = dc->state.text_align;
    dc->state.text_align = align;
    return old;
}

int SetROP2(HDC handle, int mode)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc || mode < R2_BLACK || mode > R2_WHITE)
        return 0;
    int old = dc->state.rop2;
    dc->state.rop2 = mode;
    return old;
}

BOOL MoveToEx(HDC handle, int x, int y, LPPOINT previous)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return 0;
    if (previous)
        *previous = dc->state.position;
    dc->state.position.x = x;
    dc->state.position.y = y;
    // Restarts at the value a new context has, even when the position does not change.
    dc->style_phase = 0;
    return 1;
}

BOOL GetCurrentPositionEx(HDC handle, LPPOINT point)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc || !point)
        return 0;
    *point = dc->state.position;
    return 1;
}

COLORREF GetNearestColor(HDC handle, COLORREF color)
{
    // Surfaces are true colour: every colour is its own nearest.
    if (!gdi_dc_from(handle))
        return CLR_INVALID;
    return color & 0xFFFFFF;
}

// What a context holds: the objects are the objects layer's, the slots are the context's, so
// these live with the contexts and the objects layer never reaches into one.
DWORD GetObjectType(HGDIOBJ object)
{
    // Contexts are not in the objects layer, so they are looked for first.
    if (gdi_dc_from(reinterpret_cast<HDC>(object)))
        return OBJ_DC;
    gdi_object *o = gdi_object_from(object);
    return o ? (DWORD)o->kind : 0;
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ object)
{
    gdi_dc *dc = gdi_dc_from(handle);
    gdi_object *o = gdi_object_from(object);
    if (!dc || !o)
        return nullptr;
    HGDIOBJ *slot;
    switch (o->kind) {
    case GDI_KIND_PEN:
        slot = &dc->state.pen;
        break;
    case GDI_KIND_BRUSH:
        slot = &dc->state.brush;
        break;
    case GDI_KIND_FONT:
        slot = &dc->state.font;
        break;
    default:
        return nullptr; // bitmaps are not selected into window contexts
    }
    HGDIOBJ previous = *slot;
    if (previous == object)
        return previous;
    gdi_object_hold(object);
    *slot = object;
    // The previous object may be deleted by this release when its deletion was pending; the
    // caller then gets a handle it must not use, as it asked for that deletion itself.
    gdi_object_release(previous);
    return previous;
}

HGDIOBJ GetCurrentObject(HDC handle, UINT type)
{
    gdi_dc *dc = gdi_dc_from(handle);
    if (!dc)
        return nullptr;
    switch (type) {
    case OBJ_PEN:
        return dc->state.pen;
    case OBJ_BRUSH:
        return dc->state.brush;
    case OBJ_FONT:
        return dc->state.font;
    }
    return nullptr;
}
