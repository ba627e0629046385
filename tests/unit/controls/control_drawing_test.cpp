// The shared drawing routines, painted into small memory surfaces and checked pixel by pixel.
#include <gtest/gtest.h>

#include "controls/control_drawing.h"

namespace {
// Paints with draw_sunken_frame and fill_row_background through a DC onto a small surface in
// memory, then reads single pixels back. Every surface starts out filled with k_fill, so a pixel
// that still has this value was not painted. The expected values are COLORREFs, and
// surface_dc::at() converts the raw pixels to match.
const uint32_t k_fill = 0x123456;

struct surface_dc {
    GDI_SURFACE surface{};
    HDC dc = nullptr;
    surface_dc(int w, int h)
    {
        gdi_alloc_surface(&surface, w, h, k_fill);
        dc = gdi_create_dc(&surface, 0, 0, nullptr);
    }
    ~surface_dc()
    {
        // The DC draws on the surface's pixels, so it has to go before they are freed.
        gdi_delete_dc(dc);
        gdi_free_surface(&surface);
    }
    COLORREF at(int x, int y) const
    {
        // The stride counts pixels, not bytes. Coordinates are not range-checked, so they must lie
        // on the surface.
        return gdi_color_from_pixel(surface.pixels[y * surface.stride + x]);
    }
};

const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0);
} // namespace

TEST(DrawSunkenFrame, EdgePixelsOfATenByTenFrame)
{
    // Two spare columns and rows leave room to read (10,10), just outside the frame.
    surface_dc s(12, 12);
    RECT r = {0, 0, 10, 10};
    draw_sunken_frame(s.dc, &r);
    COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW);
    COLORREF untouched = gdi_color_from_pixel(k_fill);
    // Points next to each other pin down where a line starts and stops. The rectangle's right and
    // bottom are exclusive, so the outer lines lie on column 9 and row 9.
    struct {
        int x, y;
        COLORREF colour;
        const char *what;
    } cases[] = {
        {0, 9, white, "outer bottom starts at the left"},
        {8, 9, white, "outer bottom ends before the corner"},
        {9, 9, white, "right line starts at the bottom"},
        {9, 1, white, "right line ends below the top"},
        {9, 0, untouched, "top-right corner is left alone"},
        {0, 0, shadow, "outer top starts at the corner"},
        {8, 0, shadow, "outer top ends before the right"},
        {0, 8, shadow, "outer left"},
        {1, 1, black, "inner top-left corner"},
        {7, 1, black, "inner top ends before the inner right"},
        {1, 7, black, "inner left"},
        {1, 8, face, "inner bottom starts at the inner left"},
        {8, 8, face, "inner bottom-right corner"},
        {8, 2, face, "inner right ends below the inner top"},
        {8, 1, untouched, "inner right does not reach the inner top"},
        {2, 2, untouched, "inside stays as it was"},
        {10, 10, untouched, "nothing outside the rectangle"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(s.at(c.x, c.y), c.colour) << c.what << " (" << c.x << "," << c.y << ")";
    // A new DC holds BLACK_PEN, so the pens used for the frame must have been swapped out again.
    EXPECT_EQ(GetCurrentObject(s.dc, OBJ_PEN), GetStockObject(BLACK_PEN));
}

TEST(DrawSunkenFrame, FollowsTheRectangleOffset)
{
    surface_dc s(20, 20);
    RECT r = {5, 6, 15, 16};
    draw_sunken_frame(s.dc, &r);
    // The points of the test above moved by (5,6): (0,9) becomes (5,15) and (9,1) becomes (14,7).
    EXPECT_EQ(s.at(5, 15), white);
    EXPECT_EQ(s.at(14, 7), white);
    EXPECT_EQ(s.at(5, 6), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(s.at(6, 7), black);
    EXPECT_EQ(s.at(4, 6), gdi_color_from_pixel(k_fill));
}

TEST(FillRowBackground, SelectedAndNormalRows)
{
    struct {
        int selected;
        int background, text;
    } cases[] = {
        {1, COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT},
        {0, COLOR_WINDOW, COLOR_WINDOWTEXT},
    };
    for (const auto &c : cases) {
        surface_dc s(30, 10);
        // Arbitrary starting colours, so that the checks at the end show the call itself set both.
        SetTextColor(s.dc, RGB(1, 2, 3));
        SetBkColor(s.dc, RGB(4, 5, 6));
        RECT r = {2, 1, 28, 9};
        fill_row_background(s.dc, &r, c.selected);
        EXPECT_EQ(s.at(2, 1), GetSysColor(c.background)) << c.selected;
        EXPECT_EQ(s.at(27, 8), GetSysColor(c.background)) << c.selected;
        EXPECT_EQ(s.at(28, 8), gdi_color_from_pixel(k_fill)) << "right edge excluded";
        EXPECT_EQ(s.at(27, 9), gdi_color_from_pixel(k_fill)) << "bottom edge excluded";
        EXPECT_EQ(GetBkColor(s.dc), GetSysColor(c.background)) << c.selected;
        EXPECT_EQ(GetTextColor(s.dc), GetSysColor(c.text)) << c.selected;
    }
}
