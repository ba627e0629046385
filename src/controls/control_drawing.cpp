/*
 * Draws 3-D borders and row backgrounds with GDI pens and brushes that are made and deleted within
 * each call. draw_sunken_frame only picks four colours and leaves the geometry to
 * draw_frame_lines.
 */
#include "controls/control_drawing.h"

void draw_frame_lines(HDC dc, const RECT *rect, const COLORREF colours[4])
{
    // The right and bottom of a RECT lie just outside it, hence the - 1: for 0, 0, 10, 10 the
    // outer lines run at 0 and 9.
    const int left = rect->left, top = rect->top;
    const int right = rect->right - 1, bottom = rect->bottom - 1;
    const POINT lines[4][3] = {
        {{left, bottom}, {right, bottom}, {right, top}},
        {{left + 1, bottom - 1}, {left + 1, top + 1}, {right - 1, top + 1}},
        {{left + 1, bottom - 1}, {right - 1, bottom - 1}, {right - 1, top + 1}},
        {{left, bottom - 1}, {left, top}, {right, top}},
    };
    HPEN pen = nullptr;
    for (int i = 0; i < 4; i++) {
        HPEN next = CreatePen(PS_SOLID, 1, colours[i]);
        // The new pen goes in before the old one is deleted, because a pen must not be deleted
        // while a device context holds it. The stock pen releases the last one in the same way.
        SelectObject(dc, next);
        if (pen)
            DeleteObject(pen);
        pen = next;
        MoveToEx(dc, lines[i][0].x, lines[i][0].y, nullptr);
        LineTo(dc, lines[i][1].x, lines[i][1].y);
        LineTo(dc, lines[i][2].x, lines[i][2].y);
    }
    SelectObject(dc, GetStockObject(BLACK_PEN));
    if (pen)
        DeleteObject(pen);
}

void draw_sunken_frame(HDC dc, const RECT *rect)
{
    const COLORREF colours[4] = {
        GetNearestColor(dc, RGB(255, 255, 255)),
        GetNearestColor(dc, RGB(0, 0, 0)),
        GetSysColor(COLOR_BTNFACE),
        GetSysColor(COLOR_BTNSHADOW),
    };
    draw_frame_lines(dc, rect, colours);
}

void fill_row_background(HDC dc, const RECT *rect, int selected)
{
    COLORREF background = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    COLORREF text = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(dc, rect, brush);
    DeleteObject(brush);
    SetTextColor(dc, text);
    SetBkColor(dc, background);
}
