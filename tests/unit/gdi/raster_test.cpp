// Pixel rules of lines, shapes, fills, XOR drawing, clipping and scrolling, checked at the
// edges where off-by-one faults show.
#include "surface_fixture.h"

#include <stdlib.h>

namespace {

// Checks which pixels the drawing calls touch, using the DC, surface and pixel helpers of the
// SurfaceTest fixture. Most tests draw on white and then count the changed pixels or compare their
// bounding box with the expected one. Lines, self-inverse drawing and scrolling run as
// parameterised suites, where a table supplies the cases and one test body states the rule. XOR
// and scroll tests start from a pattern and compare against a copy of the pixels taken beforehand.
const uint32_t black = 0x000000;
// The raw pixel for RGB(192, 192, 192), as 192 is 0xC0.
const uint32_t grey = 0xC0C0C0;

struct line_case {
    // Becomes part of the test's name, so it must be unique in its suite and use only letters,
    // digits and underscores.
    const char *name;
    int x0, y0, x1, y1;
};

// GoogleTest finds this overload through the namespace of line_case and prints the name in place
// of the raw bytes.
void PrintTo(const line_case &c, std::ostream *os)
{
    *os << c.name;
}

class LineTest : public SurfaceTest, public ::testing::WithParamInterface<line_case> {};

TEST_P(LineTest, DrawsFromTheStartAndLeavesTheEndPointOut)
{
    const line_case &c = GetParam();
    MoveToEx(dc, c.x0, c.y0, nullptr);
    ASSERT_TRUE(LineTo(dc, c.x1, c.y1));
    EXPECT_EQ(at(c.x0, c.y0), black) << "start point";
    EXPECT_EQ(at(c.x1, c.y1), white) << "end point";
    // One pixel per step along the longer axis. The shallow case goes 19 across and 5 down, so it
    // paints 19 pixels: the start counts, the end does not.
    int steps = std::max(abs(c.x1 - c.x0), abs(c.y1 - c.y0));
    EXPECT_EQ(count_not(white), steps);
    RECT box = changed_box(white);
    // The right and bottom of the box are exclusive, hence the + 1 on the upper limits.
    EXPECT_GE(box.left, std::min(c.x0, c.x1));
    EXPECT_LE(box.right, std::max(c.x0, c.x1) + 1);
    EXPECT_GE(box.top, std::min(c.y0, c.y1));
    EXPECT_LE(box.bottom, std::max(c.y0, c.y1) + 1);
    POINT p;
    GetCurrentPositionEx(dc, &p);
    // The position moves to the end point although that pixel is not painted, so a following
    // LineTo would paint it as its start.
    EXPECT_EQ(p.x, c.x1);
    EXPECT_EQ(p.y, c.y1);
}

// Covers both directions along each axis, two diagonals, and slopes on either side of 45 degrees,
// where the longer axis changes from x to y.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineTest,
    ::testing::Values(line_case{"right", 2, 5, 10, 5}, line_case{"left", 10, 5, 2, 5},
                      line_case{"down", 4, 1, 4, 12}, line_case{"up", 4, 12, 4, 1},
                      line_case{"diagonal", 1, 1, 9, 9}, line_case{"antidiagonal", 12, 2, 4, 10},
                      line_case{"shallow", 1, 3, 20, 8}, line_case{"steep", 3, 1, 7, 14}),
    [](const ::testing::TestParamInfo<line_case> &i) { return std::string(i.param.name); });

TEST_F(SurfaceTest, PolylineDrawsEachCornerOnceAndKeepsThePosition)
{
    // With XOR, a corner drawn twice would come back white.
    SetROP2(dc, R2_XORPEN);
    // XOR with white flips every colour bit, so a pixel painted once always differs from its old
    // value.
    SelectObject(dc, GetStockObject(WHITE_PEN));
    fill_pattern();
    std::vector<uint32_t> before = pixels();
    // Bottom and right edges of a 10 x 10 box, as a sunken frame draws them.
    POINT points[] = {{0, 9}, {9, 9}, {9, 0}};
    // A position away from the box, to show below that Polyline neither starts from it nor moves
    // it.
    MoveToEx(dc, 20, 20, nullptr);
    ASSERT_TRUE(Polyline(dc, points, 3));
    // Includes the corner (9,9), which ends the first segment and starts the second.
    for (int x = 0; x <= 9; x++)
        EXPECT_NE(at(x, 9), before[9 * surface.stride + x]) << "bottom x=" << x;
    for (int y = 1; y <= 8; y++)
        EXPECT_NE(at(9, y), before[y * surface.stride + 9]) << "right y=" << y;
    // Index 9 is row 0, column 9, the end of the last segment.
    EXPECT_EQ(at(9, 0), before[9]) << "last point is left out";
    POINT p;
    GetCurrentPositionEx(dc, &p);
    EXPECT_EQ(p.x, 20);
    EXPECT_EQ(p.y, 20);
}

TEST_F(SurfaceTest, RectangleOutlinesWithThePenFillsWithTheBrushAndExcludesRightAndBottom)
{
    HBRUSH brush = CreateSolidBrush(RGB(192, 192, 192));
    HGDIOBJ old = SelectObject(dc, brush);
    // Covers columns 2 to 8 and rows 3 to 7, so 7 * 5 = 35 pixels change, outline included.
    ASSERT_TRUE(Rectangle(dc, 2, 3, 9, 8));
    for (int x = 2; x <= 8; x++) {
        EXPECT_EQ(at(x, 3), black) << x;
        EXPECT_EQ(at(x, 7), black) << x;
        EXPECT_EQ(at(x, 8), white) << x;
    }
    for (int y = 3; y <= 7; y++) {
        EXPECT_EQ(at(2, y), black) << y;
        EXPECT_EQ(at(8, y), black) << y;
        EXPECT_EQ(at(9, y), white) << y;
    }
    EXPECT_EQ(at(3, 4), grey);
    EXPECT_EQ(at(7, 6), grey);
    EXPECT_EQ(count_not(white), 7 * 5);

    // Without a pen the fill stops one pixel short on the right and bottom.
    SelectObject(dc, GetStockObject(NULL_PEN));
    Rectangle(dc, 12, 3, 18, 8);
    // The first rectangle is still there but ends further left, so the right side of the box
    // belongs to the new one. Its fill covers columns 12 to 16 and rows 3 to 6.
    EXPECT_EQ(changed_box(white).right, 17);
    EXPECT_EQ(at(12, 3), grey);
    EXPECT_EQ(at(16, 6), grey);
    EXPECT_EQ(at(17, 6), white);
    EXPECT_EQ(at(16, 7), white);
    // Puts the first brush back so that the grey one is no longer selected when it is deleted.
    SelectObject(dc, old);
    DeleteObject(brush);
}

TEST_F(SurfaceTest, FillAndFrameRectCoverExactlyTheRectangle)
{
    RECT r = {3, 2, 10, 6};
    ASSERT_TRUE(FillRect(dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH)));
    // The cast binds the returned RECT to a reference so that its address can be taken. The
    // temporary lives until the end of this statement.
    EXPECT_TRUE(EqualRect(&r, &(const RECT &)changed_box(white)));
    EXPECT_EQ(count_not(white), 7 * 4);

    // A system colour index plus one stands for its brush.
    RECT all = {0, 0, surface.width, surface.height};
    // The offset of one keeps colour index 0 apart from a null brush handle.
    FillRect(dc, &all, (HBRUSH)(uintptr_t)(COLOR_BTNFACE + 1));
    EXPECT_EQ(count_not(grey), 0);
    ASSERT_TRUE(FrameRect(dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH)));
    // Two full rows of 7 pixels, plus the two side columns on the 2 rows between them, make 18.
    EXPECT_EQ(count_not(grey), 2 * 7 + 2 * 2);
    EXPECT_EQ(at(3, 2), black);
    EXPECT_EQ(at(9, 5), black);
    EXPECT_EQ(at(4, 3), grey);
}

TEST_F(SurfaceTest, EllipseStaysInsideItsBoxAndTouchesEverySide)
{
    // The boxes measure 18 x 12, 5 x 5 and 4 x 8, so both even and odd sizes are tried.
    struct box {
        int l, t, r, b;
    } boxes[] = {{3, 2, 21, 14}, {2, 2, 7, 7}, {5, 4, 9, 12}};
    for (const box &b : boxes) {
        // Starts afresh for every box, so that changed_box measures this ellipse alone.
        make(24, 16);
        SCOPED_TRACE(testing::Message() << b.l << "," << b.t << "," << b.r << "," << b.b);
        HBRUSH brush = CreateSolidBrush(RGB(192, 192, 192));
        SelectObject(dc, brush);
        ASSERT_TRUE(Ellipse(dc, b.l, b.t, b.r, b.b));
        RECT changed = changed_box(white);
        RECT expected = {b.l, b.t, b.r, b.b};
        EXPECT_TRUE(EqualRect(&changed, &expected))
            << changed.left << "," << changed.top << "," << changed.right << "," << changed.bottom;
        // Symmetric about both axes of the box, the outline in the pen's colour.
        for (int y = b.t; y < b.b; y++)
            for (int x = b.l; x < b.r; x++) {
                // Mirrors the column inside the box: with left 3 and right 21, column 3 pairs with
                // column 20.
                EXPECT_EQ(at(x, y), at(b.l + b.r - 1 - x, y));
                EXPECT_EQ(at(x, y), at(x, b.t + b.b - 1 - y));
            }
        // An ellipse meets each side near its middle, so that is where the outline is sampled.
        EXPECT_EQ(at((b.l + b.r) / 2, b.t), black);
        EXPECT_EQ(at(b.l, (b.t + b.b) / 2), black);
        EXPECT_EQ(at(b.l, b.t), white) << "corner";
        // The new brush leaves the DC before it is deleted.
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
        DeleteObject(brush);
    }
    // The centre of a box large enough to have an inside is brush-coloured.
    make(24, 16);
    HBRUSH brush = CreateSolidBrush(RGB(192, 192, 192));
    SelectObject(dc, brush);
    Ellipse(dc, 3, 2, 21, 14);
    EXPECT_EQ(at(12, 8), grey);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(brush);
}

TEST_F(SurfaceTest, DottedPenDrawsEveryOtherPixel)
{
    HPEN pen = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
    SelectObject(dc, pen);
    SetBkMode(dc, TRANSPARENT);
    MoveToEx(dc, 1, 2, nullptr);
    LineTo(dc, 15, 2);
    // The pattern starts with a painted pixel at the line's own start, not at the surface origin.
    // Columns 1 to 14 are visited and the 7 odd ones are black.
    for (int x = 1; x < 15; x++)
        EXPECT_EQ(at(x, 2), (x - 1) % 2 == 0 ? black : white) << x;
    EXPECT_EQ(count_not(white), 7);

    // In opaque mode the gaps take the background colour.
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(192, 192, 192));
    MoveToEx(dc, 1, 6, nullptr);
    // A vertical line this time: rows 6, 8 and 10 take the pen, rows 7, 9 and 11 the background
    // colour.
    LineTo(dc, 1, 12);
    for (int y = 6; y < 12; y++)
        EXPECT_EQ(at(1, y), (y - 6) % 2 == 0 ? black : grey) << y;
    SelectObject(dc, GetStockObject(BLACK_PEN));
    DeleteObject(pen);
}

// Each of these, done twice, must leave every pixel as it was, and done once must change
// something.
struct self_inverse_case {
    const char *name;
    // Called twice on the same DC, so it must set whatever state its drawing depends on. Otherwise
    // the second pass could paint something else and not undo the first.
    void (*draw)(HDC dc);
};

void PrintTo(const self_inverse_case &c, std::ostream *os)
{
    *os << c.name;
}

class SelfInverseTest : public SurfaceTest,
                        public ::testing::WithParamInterface<self_inverse_case> {};

TEST_P(SelfInverseTest, TwiceLeavesNothing)
{
    fill_pattern();
    std::vector<uint32_t> before = pixels();
    GetParam().draw(dc);
    // Without this check, a call that draws nothing would pass as its own inverse.
    EXPECT_NE(pixels(), before);
    GetParam().draw(dc);
    EXPECT_EQ(pixels(), before);
}

void focus_rect(HDC dc)
{
    RECT r = {2, 3, 19, 12};
    DrawFocusRect(dc, &r);
}
void thin_focus_rect(HDC dc)
{
    // Only one row high, so the top and bottom edges fall on the same pixels. Inverting them once
    // for each edge would cancel out and leave no change.
    RECT r = {2, 3, 19, 4};
    DrawFocusRect(dc, &r);
}
void invert_rect(HDC dc)
{
    // Begins left of the surface, so the part that is clipped off is tried as well.
    RECT r = {-4, 3, 10, 40};
    InvertRect(dc, &r);
}
void xor_dotted_line(HDC dc)
{
    HPEN pen = CreatePen(PS_DOT, 1, GetSysColor(COLOR_BTNFACE));
    HGDIOBJ old = SelectObject(dc, pen);
    // SetROP2 returns the former mode, which is put back below together with the pen.
    int mode = SetROP2(dc, R2_XORPEN);
    MoveToEx(dc, 7, 1, nullptr);
    LineTo(dc, 7, 15);
    SetROP2(dc, mode);
    SelectObject(dc, old);
    DeleteObject(pen);
}
void not_rectangle(HDC dc)
{
    // R2_NOT inverts the destination whatever the pen's colour. The null brush keeps the inside
    // out of it, so only the outline changes.
    SetROP2(dc, R2_NOT);
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, 1, 1, 20, 10);
    SetROP2(dc, R2_COPYPEN);
}
void pattern_invert(HDC dc)
{
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
    HGDIOBJ old = SelectObject(dc, brush);
    // PatBlt takes a width and height, not a right and bottom: this covers columns 3 to 8 and rows
    // 3 to 11. PATINVERT combines the brush with the pixels by XOR.
    PatBlt(dc, 3, 3, 6, 9, PATINVERT);
    SelectObject(dc, old);
    DeleteObject(brush);
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfInverseTest,
                         ::testing::Values(self_inverse_case{"focus_rect", focus_rect},
                                           self_inverse_case{"one_row_focus_rect", thin_focus_rect},
                                           self_inverse_case{"invert_rect", invert_rect},
                                           self_inverse_case{"xor_dotted_line", xor_dotted_line},
                                           self_inverse_case{"not_rectangle", not_rectangle},
                                           self_inverse_case{"pattern_invert", pattern_invert}),
                         [](const ::testing::TestParamInfo<self_inverse_case> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(SurfaceTest, FocusRectIsADottedFrame)
{
    RECT r = {2, 3, 12, 9};
    DrawFocusRect(dc, &r);
    RECT box = changed_box(white);
    EXPECT_TRUE(EqualRect(&box, &r));
    for (int x = 2; x < 12; x++) {
        // The last step compares column 11 with column 12, which is outside and white, so column
        // 11 must be black. Counting back, column 2 is then not black on this row, and the box
        // above matches only if the left side is touched lower down.
        EXPECT_NE(at(x, 3) == black, at(x + 1, 3) == black) << "alternates at x=" << x;
        // Columns 2 and 11 belong to the frame's sides, so only columns 3 to 10 are held to white.
        EXPECT_EQ(at(x, 5), x == 2 || x == 11 ? at(x, 5) : white) << "inside stays";
    }
}

struct scroll_case {
    const char *name;
    int dx, dy;
    RECT uncovered; // expected, in the coordinates of the 4..20 x 2..14 area
};

void PrintTo(const scroll_case &c, std::ostream *os)
{
    *os << c.name;
}

class ScrollTest : public SurfaceTest, public ::testing::WithParamInterface<scroll_case> {};

TEST_P(ScrollTest, MovesThePixelsInsideAndReportsTheUncoveredPart)
{
    const scroll_case &c = GetParam();
    fill_pattern();
    std::vector<uint32_t> before = pixels();
    RECT area = {4, 2, 20, 14};
    RECT update;
    // The same rectangle serves as the scrolled area and as the clip, so pixels neither enter it
    // from outside nor leave it.
    ASSERT_TRUE(ScrollDC(dc, c.dx, c.dy, &area, &area, nullptr, &update));
    EXPECT_TRUE(EqualRect(&update, &c.uncovered))
        << update.left << "," << update.top << "," << update.right << "," << update.bottom;
    for (int y = 0; y < surface.height; y++)
        for (int x = 0; x < surface.width; x++) {
            POINT p = {x, y};
            uint32_t was = before[(size_t)y * surface.stride + x];
            if (!PtInRect(&area, p)) {
                EXPECT_EQ(at(x, y), was) << "outside " << x << "," << y;
            } else if (!PtInRect(&update, p)) {
                // A pixel now at (x, y) came from (x - dx, y - dy): scrolling up by 3 brings (4,5)
                // to (4,2). What the uncovered part holds is not checked.
                EXPECT_EQ(at(x, y), before[(size_t)(y - c.dy) * surface.stride + (x - c.dx)])
                    << "moved " << x << "," << y;
            }
        }
}

// The uncovered strip lies on the side the pixels move away from: up by 3 leaves rows 11 to 13. A
// shift of 12 equals the area's height, so nothing remains and all of it is uncovered.
INSTANTIATE_TEST_SUITE_P(Cases, ScrollTest,
                         ::testing::Values(scroll_case{"up", 0, -3, {4, 11, 20, 14}},
                                           scroll_case{"down", 0, 4, {4, 2, 20, 6}},
                                           scroll_case{"left", -5, 0, {15, 2, 20, 14}},
                                           scroll_case{"right", 2, 0, {4, 2, 6, 14}},
                                           scroll_case{"beyond", 0, 12, {4, 2, 20, 14}},
                                           scroll_case{"none", 0, 0, {0, 0, 0, 0}}),
                         [](const ::testing::TestParamInfo<scroll_case> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(SurfaceTest, ScrollStaysInsideTheContextClipAndViewport)
{
    fill_pattern();
    std::vector<uint32_t> before = pixels();
    // Logical (0,0) is now surface (2,1), and the clip rectangle below is given in logical
    // coordinates.
    SetViewportOrgEx(dc, 2, 1, nullptr);
    IntersectClipRect(dc, 0, 0, 10, 10); // surface 2..12 x 1..11
    // Far larger than the clip, so the clip alone decides what moves and what is reported.
    RECT area = {-50, -50, 50, 50};
    RECT update;
    ScrollDC(dc, 0, -2, &area, nullptr, nullptr, &update);
    // Moving up by 2 uncovers the last two of the ten logical rows.
    RECT expected = {0, 8, 10, 10}; // logical
    EXPECT_TRUE(EqualRect(&update, &expected));
    for (int y = 0; y < surface.height; y++)
        for (int x = 0; x < surface.width; x++)
            if (x < 2 || x >= 12 || y < 1 || y >= 11) {
                EXPECT_EQ(at(x, y), before[(size_t)y * surface.stride + x]) << x << "," << y;
            }
    // Surface row 1 is the first inside the clip and now shows what was in row 3.
    EXPECT_EQ(at(5, 1), before[3 * surface.stride + 5]);
}

TEST_F(SurfaceTest, ClippingOriginAndSavedStates)
{
    // A context over part of the surface, with its own origin: nothing leaks outside the clip,
    // however far off the drawing goes.
    gdi_delete_dc(dc);
    RECT clip = {4, 2, 16, 12};
    // The origin is at surface (4,2), the corner of the clip, so the visible logical area is 12
    // wide and 10 high.
    dc = gdi_create_dc(&surface, 4, 2, &clip);
    ASSERT_NE(dc, nullptr);
    RECT huge = {-100000, -100000, 100000, 100000};
    FillRect(dc, &huge, (HBRUSH)GetStockObject(BLACK_BRUSH));
    EXPECT_TRUE(EqualRect(&(const RECT &)changed_box(white), &clip));
    // The ends lie 4000000000 apart, more than a 32-bit int holds, so the line must cope with that
    // distance and still stay in the clip.
    MoveToEx(dc, -2000000000, 5, nullptr);
    LineTo(dc, 2000000000, 5);
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    Ellipse(dc, -30000, -30000, 30000, 30000);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    // Everything outside the 12 x 10 clip is still white.
    EXPECT_EQ(count_not(black), surface.width * surface.height - 12 * 10);

    RECT cleared = {0, 0, 12, 10};
    FillRect(dc, &cleared, (HBRUSH)GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(count_not(white), 0);
    EXPECT_EQ(SetPixel(dc, 0, 0, RGB(0, 0, 0)), RGB(0, 0, 0));
    EXPECT_EQ(at(4, 2), black);
    // One column left of the clip. GetPixel below tries the first column past its right side, and
    // both report failure through CLR_INVALID.
    EXPECT_EQ(SetPixel(dc, -1, 0, RGB(0, 0, 0)), CLR_INVALID);
    EXPECT_EQ(GetPixel(dc, 12, 0), CLR_INVALID);

    int level = SaveDC(dc);
    EXPECT_EQ(level, 1);
    // Counts from the DC's own origin, not the surface's: logical (0,0) becomes surface (4 + 3, 2
    // + 3) = (7,5).
    SetViewportOrgEx(dc, 3, 3, nullptr);
    EXPECT_EQ(IntersectClipRect(dc, 0, 0, 2, 2), SIMPLEREGION);
    RECT box;
    GetClipBox(dc, &box);
    RECT expected = {0, 0, 2, 2};
    EXPECT_TRUE(EqualRect(&box, &expected));
    FillRect(dc, &cleared, (HBRUSH)GetStockObject(BLACK_BRUSH));
    // The one pixel from SetPixel and the 2 x 2 clip. The fill asked for 12 x 10 but was cut down
    // to that.
    EXPECT_EQ(count_not(white), 1 + 4);
    EXPECT_EQ(at(7, 5), black);
    // -1 names the most recently saved state. The origin and the clip come back, but painted
    // pixels stay.
    ASSERT_TRUE(RestoreDC(dc, -1));
    GetClipBox(dc, &box);
    EXPECT_TRUE(EqualRect(&box, &cleared));
    // With the old origin restored, logical (3,3) is surface (7,5), which was painted black above.
    EXPECT_EQ(GetPixel(dc, 3, 3), RGB(0, 0, 0));
    EXPECT_FALSE(RestoreDC(dc, -1)) << "nothing left to restore";
}

} // namespace
