// Rectangle helpers. A rectangle includes its left and top edges and excludes its right and
// bottom ones; it is empty when right <= left or bottom <= top.
#include "platform/gdi/gdi.h"

// Sets, moves, combines and tests RECT values that belong to the caller, keeping no state between
// calls. A null pointer is answered with 0, except by IsRectEmpty, which counts it as empty.
// IntersectRect and UnionRect both decide through IsRectEmpty, and store an all-zero rectangle and
// return 0 when nothing is left.
BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom)
{
    if (!rect)
        return 0;
    rect->left = left;
    rect->top = top;
    rect->right = right;
    rect->bottom = bottom;
    return 1;
}

BOOL SetRectEmpty(LPRECT rect)
{
    return SetRect(rect, 0, 0, 0, 0);
}

BOOL OffsetRect(LPRECT rect, int dx, int dy)
{
    if (!rect)
        return 0;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return 1;
}

// Negative amounts shrink, and crossed edges are not put right: {0, 0, 10, 10} by -6 becomes {6,
// 6, 4, 4}, which IsRectEmpty reports as empty.
BOOL InflateRect(LPRECT rect, int dx, int dy)
{
    if (!rect)
        return 0;
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return 1;
}

BOOL IsRectEmpty(const RECT *rect)
{
    return !rect || rect->right <= rect->left || rect->bottom <= rect->top;
}

BOOL IntersectRect(LPRECT out, const RECT *a, const RECT *b)
{
    if (!out || !a || !b)
        return 0;
    // Built in a local so that out may be the same rectangle as a or b.
    RECT r;
    r.left = a->left > b->left ? a->left : b->left;
    r.top = a->top > b->top ? a->top : b->top;
    r.right = a->right < b->right ? a->right : b->right;
    r.bottom = a->bottom < b->bottom ? a->bottom : b->bottom;
    // Rectangles that only touch share no point: spans 0..10 and 10..20 give left 10 and right 10.
    if (IsRectEmpty(&r)) {
        SetRectEmpty(out);
        return 0;
    }
    *out = r;
    return 1;
}

BOOL UnionRect(LPRECT out, const RECT *a, const RECT *b)
{
    if (!out || !a || !b)
        return 0;
    // An empty input is left out of the union; otherwise {0, 0, 0, 0} would stretch the result to
    // the origin.
    bool a_empty = IsRectEmpty(a), b_empty = IsRectEmpty(b);
    if (a_empty && b_empty) {
        SetRectEmpty(out);
        return 0;
    }
    if (a_empty) {
        *out = *b;
        return 1;
    }
    if (b_empty) {
        *out = *a;
        return 1;
    }
    RECT r;
    r.left = a->left < b->left ? a->left : b->left;
    r.top = a->top < b->top ? a->top : b->top;
    r.right = a->right > b->right ? a->right : b->right;
    r.bottom = a->bottom > b->bottom ? a->bottom : b->bottom;
    *out = r;
    return 1;
}

BOOL PtInRect(const RECT *rect, POINT point)
{
    return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top &&
           point.y < rect->bottom;
}

// Compares edges, not areas, so two empty rectangles with different edges are unequal.
BOOL EqualRect(const RECT *a, const RECT *b)
{
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right &&
           a->bottom == b->bottom;
}
