/*
 * Draws borders, row backgrounds and shortened texts into a device context that the caller owns.
 * Nothing is kept between calls, and the pens and brushes made here are deleted before return.
 * draw_sunken_frame only picks colours and leaves the strokes to draw_frame_lines, whose line
 * order its colour array has to follow.
 */
#include "controls/control_drawing.h"

#include <string.h>

#include <string>

void draw_frame_lines(HDC dc, const RECT *rect, const COLORREF colours[4])
{
    // A RECT's right and bottom lie just outside it, so a rect from 0 to 50 has its last pixel at
    // 49.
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
        // Each new pen is selected before the previous one is deleted, since a pen must not be
        // deleted while a device context holds it.
        HPEN next = CreatePen(PS_SOLID, 1, colours[i]);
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

void draw_text_ellipsis(HDC dc, const RECT *clip, const char *text)
{
    static const char dots[] = "...";
    size_t length = strlen(text);
    int room = clip->right - clip->left;
    SIZE whole = {0, 0}, tail = {0, 0};
    if (room <= 0 || !GetTextExtentPoint32A(dc, text, (int)length, &whole) || whole.cx <= room ||
        !GetTextExtentPoint32A(dc, dots, 3, &tail)) {
        ExtTextOutA(dc, clip->left, clip->top, ETO_OPAQUE | ETO_CLIPPED, clip, text, (UINT)length,
                    nullptr);
        return;
    }
    // The longest beginning that leaves room for the dots.
    size_t fits = 0, over = length;
    // fits is 0 or a length that fits with the dots; over is one that does not. With 8 characters
    // of 6 pixels, dots of 9 and room 40, the tries 4, 6 and 5 end with fits = 5.
    while (fits + 1 < over) {
        size_t middle = fits + (over - fits) / 2;
        SIZE s;
        if (GetTextExtentPoint32A(dc, text, (int)middle, &s) && s.cx + tail.cx <= room)
            fits = middle;
        else
            over = middle;
    }
    std::string shown(text, fits);
    shown += dots;
    ExtTextOutA(dc, clip->left, clip->top, ETO_OPAQUE | ETO_CLIPPED, clip, shown.c_str(),
                (UINT)shown.size(), nullptr);
}
