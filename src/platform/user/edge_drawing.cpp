// 3-D edges and raised boxes in the classic light-grey look the standard controls share.
#include "platform/user/edge_drawing.h"
#include "platform/user/user_internal.h"

// Draws 3-D edges from filled rectangles one pixel thick. DrawEdge picks the colours and lets
// edge_ring draw an outer and then an inner ring, with hline and vline as the strokes; x2 and y2
// are excluded. draw_raised_box builds a button face on top of that.
void hline(HDC dc, int x1, int x2, int y, COLORREF color)
{
    RECT r = {x1, y, x2, y + 1};
    HBRUSH b = CreateSolidBrush(color);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

static void vline(HDC dc, int x, int y1, int y2, COLORREF color)
{
    RECT r = {x, y1, x + 1, y2};
    HBRUSH b = CreateSolidBrush(color);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// One ring of a 3-D edge: top and left in one colour, bottom and right in the other.
static void edge_ring(HDC dc, RECT &r, COLORREF top_left, COLORREF bottom_right, UINT flags)
{
    // Top and left stop one pixel short, so the top right and bottom left corners belong to the
    // bottom_right colour.
    if (flags & BF_TOP)
        hline(dc, r.left, r.right - 1, r.top, top_left);
    if (flags & BF_LEFT)
        vline(dc, r.left, r.top, r.bottom - 1, top_left);
    if (flags & BF_BOTTOM)
        hline(dc, r.left, r.right, r.bottom - 1, bottom_right);
    if (flags & BF_RIGHT)
        vline(dc, r.right - 1, r.top, r.bottom - 1, bottom_right);
    // Just the sides asked for shrink the rectangle: with all four, a 10 by 10 ring leaves 8 by 8
    // for the next one.
    if (flags & BF_TOP)
        r.top++;
    if (flags & BF_LEFT)
        r.left++;
    if (flags & BF_BOTTOM)
        r.bottom--;
    if (flags & BF_RIGHT)
        r.right--;
}

BOOL DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags)
{
    if (!rect)
        return FALSE;
    RECT r = *rect;
    COLORREF light = GetSysColor(COLOR_3DLIGHT), high = GetSysColor(COLOR_BTNHIGHLIGHT);
    COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), dark = GetSysColor(COLOR_3DDKSHADOW);
    // The outer ring has to come first, since it shrinks r for the inner one. If both outer bits
    // are set, raised wins.
    if (edge & BDR_RAISEDOUTER)
        edge_ring(dc, r, light, dark, flags);
    else if (edge & BDR_SUNKENOUTER)
        edge_ring(dc, r, shadow, high, flags);
    if (edge & BDR_RAISEDINNER)
        edge_ring(dc, r, high, shadow, flags);
    else if (edge & BDR_SUNKENINNER)
        edge_ring(dc, r, dark, light, flags);
    if (flags & BF_ADJUST)
        *rect = r;
    return TRUE;
}

void draw_raised_box(HDC dc, RECT r, bool pressed, bool default_frame)
{
    // r is a copy, so shrinking it inside the black frame leaves the caller's rectangle alone.
    if (default_frame) {
        HBRUSH black = (HBRUSH)GetStockObject(BLACK_BRUSH);
        FrameRect(dc, &r, black);
        InflateRect(&r, -1, -1);
    }
    if (pressed) {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
        InflateRect(&r, -1, -1);
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    } else {
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
    }
}
