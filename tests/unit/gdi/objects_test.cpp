// Object handles: selection, stock objects, deletion, descriptions; and PNG snapshots of
// sample drawing for people to look at (build/tests/gdi_sample_*.png).
#include "surface_fixture.h"

namespace {

// Exercises GDI object handles on a DC: what selecting returns, when deletion takes effect, what
// GetObjectA reports and how a pattern brush repeats. These tests use the surface and DC of the
// SurfaceTest fixture and read pixels back to see which object really painted. The snapshot test
// has its own surface instead: draw_samples paints it, it is written as PNG, enlarged for viewing,
// and read back for a comparison of every pixel.
TEST_F(SurfaceTest, SelectObjectReturnsThePreviousObjectOfItsKind)
{
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HBRUSH brush = CreateSolidBrush(RGB(0, 255, 0));
    // A new DC starts with the stock black pen, white brush and system font. Each kind has its own
    // slot, so selecting the brush does not disturb the pen.
    EXPECT_EQ(SelectObject(dc, pen), GetStockObject(BLACK_PEN));
    EXPECT_EQ(SelectObject(dc, brush), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen);
    EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_PEN)), pen);
    EXPECT_EQ(SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT)), GetStockObject(SYSTEM_FONT));
    // Selecting null fails and changes nothing: the Rectangle below still paints with the green
    // brush.
    EXPECT_EQ(SelectObject(dc, nullptr), nullptr);

    // A brush deleted while selected keeps painting until it is replaced.
    EXPECT_TRUE(DeleteObject(brush));
    // The black outline takes the border of the 4 x 4 box, so (1,1) is the first pixel that shows
    // the brush.
    Rectangle(dc, 0, 0, 4, 4);
    EXPECT_EQ(at(1, 1), 0x00FF00u);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    // The pen was already replaced by BLACK_PEN above, so nothing holds it and a second delete
    // finds no object.
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(pen)) << "already gone";

    // Stock objects survive DeleteObject.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));
    // The handle must still work as well as exist, so the line below is drawn with it.
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), (DWORD)OBJ_PEN);
    MoveToEx(dc, 0, 6, nullptr);
    LineTo(dc, 3, 6);
    EXPECT_EQ(at(0, 6), 0u);
}

TEST_F(SurfaceTest, ObjectsDescribeThemselves)
{
    HFONT font = CreateFontA(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    LOGFONTA lf;
    // On success GetObjectA returns the number of bytes written, here the whole structure.
    ASSERT_EQ(GetObjectA(font, sizeof lf, &lf), (int)sizeof lf);
    EXPECT_EQ(lf.lfHeight, -11);
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    EXPECT_STREQ(lf.lfFaceName, "MS Sans Serif");
    LOGPEN lp;
    HPEN pen = CreatePen(PS_DOT, 0, RGB(1, 2, 3));
    ASSERT_EQ(GetObjectA(pen, sizeof lp, &lp), (int)sizeof lp);
    EXPECT_EQ(lp.lopnStyle, (UINT)PS_DOT);
    EXPECT_EQ(lp.lopnColor, RGB(1, 2, 3));
    EXPECT_EQ(GetObjectType((HGDIOBJ)(void *)dc), (DWORD)OBJ_DC);
    // A null handle describes nothing, which shows as zero bytes.
    EXPECT_EQ(GetObjectA(nullptr, sizeof lp, &lp), 0);
    DeleteObject(font);
    DeleteObject(pen);
}

TEST_F(SurfaceTest, PatternBrushRepeatsFromTheDeviceOrigin)
{
    // The classic checker of text and background colours.
    const uint16_t rows[8] = {0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA};
    HBITMAP bitmap = CreateBitmap(8, 8, 1, 1, rows);
    HBRUSH brush = CreatePatternBrush(bitmap);
    // The brush is used after its bitmap is gone, so it must not depend on the bitmap's handle.
    DeleteObject(bitmap);
    ASSERT_NE(brush, nullptr);
    // A monochrome pattern has no colours of its own. Its 0 bits take the text colour and its 1
    // bits the background colour of the DC, so both are set before the fill.
    SetTextColor(dc, RGB(192, 192, 192));
    SetBkColor(dc, RGB(255, 255, 255));
    // Twice the size of the 8 x 8 pattern in both directions, so the repeat is checked too.
    RECT r = {0, 0, 16, 16};
    FillRect(dc, &r, brush);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            EXPECT_EQ(at(x, y), (x + y) % 2 == 0 ? 0xC0C0C0u : 0xFFFFFFu) << x << "," << y;
    DeleteObject(brush);
}

// Sample drawing in the classic look, written for people and read back to check the PNG
// round trip.
void draw_samples(HDC dc, const GDI_SURFACE &s)
{
    RECT all = {0, 0, s.width, s.height};
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    HFONT sans = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    HFONT bold = CreateFontA(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    HFONT mono = CreateFontA(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Courier New");
    HFONT under = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 1, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    // Only the glyphs are painted, and the button face stays visible between them.
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, sans);
    // The last argument is the character count, so it has to change together with the text.
    TextOutA(dc, 8, 6, "Current status: Ready", 21);
    SelectObject(dc, bold);
    TextOutA(dc, 8, 22, "IP Address   Allow   Refuse", 27);
    SelectObject(dc, under);
    TextOutA(dc, 8, 38, "Add restriction", 15);
    SelectObject(dc, mono);
    TextOutA(dc, 8, 54, "102:The following people match", 30);
    // A white list with one selected row and a focus rectangle.
    RECT list = {8, 74, 232, 120};
    FillRect(dc, &list, GetSysColorBrush(COLOR_WINDOW));
    RECT row = {9, 88, 231, 102};
    FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
    SelectObject(dc, sans);
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    RECT r1 = {9, 75, 231, 88};
    // ETO_OPAQUE fills r1 with the background colour before the text, and ETO_CLIPPED cuts off
    // glyphs that pass its edges.
    ExtTextOutA(dc, 10, 75, ETO_OPAQUE | ETO_CLIPPED, &r1, "Connection from 127.0.0.1, 17:06:03",
                35, nullptr);
    SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    ExtTextOutA(dc, 10, 89, ETO_OPAQUE | ETO_CLIPPED, &row, "Session 2 closed", 16, nullptr);
    DrawFocusRect(dc, &row);
    // Sunken frame round the list.
    struct {
        // Start, corner and end of an L-shaped line. Polyline leaves out the end pixel, so the
        // last entry ends at x = 233 to paint the corner at 232. Order matters where lines share a
        // start: the shadow line comes last and takes (7,120) from the white one.
        POINT a, b, c;
        COLORREF color;
    } lines[] = {
        {{7, 120}, {232, 120}, {232, 73}, RGB(255, 255, 255)},
        {{8, 119}, {8, 74}, {232, 74}, RGB(0, 0, 0)},
        {{8, 119}, {231, 119}, {231, 74}, GetSysColor(COLOR_BTNFACE)},
        {{7, 120}, {7, 73}, {233, 73}, GetSysColor(COLOR_BTNSHADOW)},
    };
    for (auto &l : lines) {
        HPEN pen = CreatePen(PS_SOLID, 1, l.color);
        HGDIOBJ old = SelectObject(dc, pen);
        POINT pts[3] = {l.a, l.b, l.c};
        Polyline(dc, pts, 3);
        // The pen is taken out of the DC before it is deleted.
        SelectObject(dc, old);
        DeleteObject(pen);
    }
    // Shapes: dots, a rectangle, a dotted XOR line.
    HBRUSH black = (HBRUSH)GetStockObject(BLACK_BRUSH);
    SelectObject(dc, black);
    Ellipse(dc, 182, 8, 187, 13);
    Ellipse(dc, 192, 4, 210, 17);
    SelectObject(dc, GetSysColorBrush(COLOR_WINDOW));
    Rectangle(dc, 214, 4, 232, 17);
    HPEN dots = CreatePen(PS_DOT, 1, GetSysColor(COLOR_BTNFACE));
    SelectObject(dc, dots);
    SetROP2(dc, R2_XORPEN);
    MoveToEx(dc, 120, 75, nullptr);
    LineTo(dc, 120, 119);
    // Back to plain painting, as the XOR mode would otherwise stay in the DC.
    SetROP2(dc, R2_COPYPEN);
    // Stock objects replace the dotted pen and the last selected font, so that none of the objects
    // deleted below is still in use.
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(dots);
    DeleteObject(sans);
    DeleteObject(bold);
    DeleteObject(mono);
    DeleteObject(under);
}

TEST(Snapshot, SampleDrawingRoundTripsThroughPng)
{
    GDI_SURFACE s;
    ASSERT_TRUE(gdi_alloc_surface(&s, 240, 128, 0));
    HDC dc = gdi_create_dc(&s, 0, 0, nullptr);
    draw_samples(dc, s);
    gdi_delete_dc(dc);
    ASSERT_TRUE(gdi_write_png(&s, "gdi_sample.png"));
    // The same, three times larger, to see single pixels.
    GDI_SURFACE big;
    ASSERT_TRUE(gdi_alloc_surface(&big, 3 * s.width, 3 * s.height, 0));
    // Integer division maps three target pixels to one source pixel: x = 3, 4 and 5 all read
    // column 1.
    for (int y = 0; y < big.height; y++)
        for (int x = 0; x < big.width; x++)
            big.pixels[y * big.stride + x] = s.pixels[(y / 3) * s.stride + x / 3];
    EXPECT_TRUE(gdi_write_png(&big, "gdi_sample_x3.png"));
    gdi_free_surface(&big);
    GDI_SURFACE back;
    ASSERT_TRUE(gdi_read_png("gdi_sample.png", &back));
    ASSERT_EQ(back.width, 240);
    ASSERT_EQ(back.height, 128);
    // One comparison over 240 * 128 pixels of 4 bytes each. It takes the rows as contiguous, so
    // both strides must equal the width.
    EXPECT_EQ(memcmp(back.pixels, s.pixels, 240 * 128 * 4), 0);
    gdi_free_surface(&back);
    gdi_free_surface(&s);
    EXPECT_FALSE(gdi_read_png("no-such-file.png", &back));
}

} // namespace
