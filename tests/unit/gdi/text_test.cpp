// Fonts through our own font configuration, text metrics, and the pixel rules of text output.
#include "surface_fixture.h"

namespace {

// Checks which font a face name maps to, what its metrics say, and exactly which pixels text
// output touches. Most tests select a font into the fixture's context, draw or measure, and
// compare the surface with rectangles worked out from the text metrics. The face and alignment
// suites run one body over a table of cases, each on a surface of its own. The last test renders
// on separate surfaces, so that two runs share no context or font handle and can be compared
// whole.
const uint32_t black = 0x000000;
const uint32_t grey = 0xC0C0C0;

// The sign of height picks its meaning: -11 asks for 11-pixel characters without the internal
// leading, 16 asks for a cell of 16 pixels with it. Width 0 leaves the width to the font's own
// proportions.
HFONT make_font(const char *face, int height, int weight = FW_NORMAL)
{
    return CreateFontA(height, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, face);
}

struct face_case {
    const char *face;
    const char *family;
    bool fixed;
};

// googletest finds this by argument-dependent lookup, so it must stay in the same namespace as
// face_case. Failures then show the quoted face name.
void PrintTo(const face_case &c, std::ostream *os)
{
    *os << '"' << c.face << '"';
}

class FaceTest : public SurfaceTest, public ::testing::WithParamInterface<face_case> {};

TEST_P(FaceTest, MapsToTheLiberationFamily)
{
    const face_case &c = GetParam();
    HFONT font = make_font(c.face, -11);
    SelectObject(dc, font);
    char name[64] = "";
    // The call returns the number of characters copied, so 0 means failure.
    EXPECT_GT(GetTextFaceA(dc, sizeof name, name), 0);
    EXPECT_STREQ(name, c.family) << "for \"" << c.face << "\"";
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(dc, &tm));
    // The classic bit means "variable pitch" when set.
    EXPECT_EQ((tm.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0, c.fixed);
    INT w[3];
    // With the same first and last character, the call writes exactly one INT, which is why each
    // call gets its own element.
    GetCharWidthA(dc, 'i', 'i', &w[0]);
    GetCharWidthA(dc, 'W', 'W', &w[1]);
    GetCharWidthA(dc, '.', '.', &w[2]);
    // A narrow letter, a wide letter and a full stop must share one advance width in a fixed font,
    // and that width must be the reported average. A proportional font only has to make 'i'
    // narrower than 'W'.
    if (c.fixed) {
        EXPECT_EQ(w[0], w[1]);
        EXPECT_EQ(w[0], w[2]);
        EXPECT_EQ(w[0], tm.tmAveCharWidth);
    } else {
        EXPECT_LT(w[0], w[1]);
    }
    // The stock font goes back into the context first, because a GDI object must not be deleted
    // while it is selected.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

// Known faces map to a family of the same style. An unknown name, the two symbol faces and an
// empty name all fall back to the sans family.
INSTANTIATE_TEST_SUITE_P(Faces, FaceTest,
                         ::testing::Values(face_case{"MS Sans Serif", "Liberation Sans", false},
                                           face_case{"Courier New", "Liberation Mono", true},
                                           face_case{"Times New Roman", "Liberation Serif", false},
                                           face_case{"No Such Face", "Liberation Sans", false},
                                           face_case{"Symbol", "Liberation Sans", false},
                                           face_case{"Wingdings", "Liberation Sans", false},
                                           face_case{"", "Liberation Sans", false}),
                         [](const ::testing::TestParamInfo<face_case> &i) {
                             // Test names must not be empty and may hold only letters, digits and
                             // underscores: "MS Sans Serif" becomes "MS_Sans_Serif" and "" becomes
                             // "empty".
                             std::string n = i.param.face[0] ? i.param.face : "empty";
                             for (char &c : n)
                                 if (c == ' ')
                                     c = '_';
                             return n;
                         });

TEST_F(SurfaceTest, MetricsOfTheDialogFont)
{
    // 8 points at 96 dots per inch: an 11-pixel character height.
    HFONT font = make_font("MS Sans Serif", -11);
    SelectObject(dc, font);
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(dc, &tm));
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    // The height asked for excludes the internal leading, so a cell of 13 pixels must report a
    // leading of 2.
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 11);
    EXPECT_GE(tm.tmHeight, 12);
    EXPECT_LE(tm.tmHeight, 14);
    EXPECT_GE(tm.tmAveCharWidth, 5);
    EXPECT_LE(tm.tmAveCharWidth, 7);
    EXPECT_EQ(tm.tmWeight, FW_NORMAL);

    SIZE size;
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "Ready", 5, &size));
    INT widths[5];
    int sum = 0;
    for (int i = 0; i < 5; i++) {
        // The cast keeps a char above 127 from turning into a negative character code where char
        // is signed.
        GetCharWidthA(dc, (unsigned char)"Ready"[i], (unsigned char)"Ready"[i], &widths[i]);
        sum += widths[i];
    }
    // The extent must be the plain sum of the advance widths, with no kerning or extra spacing,
    // and as high as the whole cell.
    EXPECT_EQ(size.cx, sum);
    EXPECT_EQ(size.cy, tm.tmHeight);
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "", 0, &size));
    EXPECT_EQ(size.cx, 0);

    // A positive height is the cell height.
    HFONT cell = make_font("MS Sans Serif", 16);
    SelectObject(dc, cell);
    GetTextMetricsA(dc, &tm);
    EXPECT_EQ(tm.tmHeight, 16);
    // A second cell height, close to the first, shows that the requested value is met exactly and
    // not rounded to a nearby size.
    HFONT odd = make_font("MS Sans Serif", 13);
    SelectObject(dc, odd);
    GetTextMetricsA(dc, &tm);
    EXPECT_EQ(tm.tmHeight, 13);
    DeleteObject(odd);
    HFONT bold = make_font("MS Sans Serif", -11, FW_BOLD);
    SelectObject(dc, bold);
    GetTextMetricsA(dc, &tm);
    EXPECT_EQ(tm.tmWeight, FW_BOLD);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
    DeleteObject(cell);
    DeleteObject(bold);
}

class TextTest : public SurfaceTest {
  protected:
    HFONT font = nullptr;
    TEXTMETRICA tm{};
    void SetUp() override
    {
        // Replaces the base SetUp, which would make a 24 by 16 surface, too small for these texts.
        make(80, 24);
        font = make_font("MS Sans Serif", -11);
        SelectObject(dc, font);
        GetTextMetricsA(dc, &tm);
    }
    void TearDown() override
    {
        // The font has to be released before the base TearDown, which deletes the context it is
        // selected into.
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
        DeleteObject(font);
        SurfaceTest::TearDown();
    }
    // Measures with whatever font is selected at the moment, so call it only while the font that
    // draws the text is still selected.
    int width_of(const char *text)
    {
        SIZE s;
        GetTextExtentPoint32A(dc, text, (int)strlen(text), &s);
        return s.cx;
    }
};

TEST_F(TextTest, OpaqueClippedTextStaysInsideItsRectangle)
{
    const char *text = "Connection from 127.0.0.1";
    ASSERT_GT(width_of(text), 40);
    SetBkColor(dc, RGB(192, 192, 192));
    // The text starts at 8,3, left of and above this rectangle. With a 13-pixel cell it would
    // cover rows 3 to 15 while the rectangle has rows 5 to 14, so clipping has to cut at the top
    // and the bottom too.
    RECT r = {10, 5, 50, 5 + tm.tmHeight - 3}; // narrower and lower than the text
    ASSERT_TRUE(
        ExtTextOutA(dc, 8, 3, ETO_OPAQUE | ETO_CLIPPED, &r, text, (UINT)strlen(text), nullptr));
    int inside_text = 0;
    for (int y = 0; y < surface.height; y++)
        for (int x = 0; x < surface.width; x++) {
            // PtInRect counts the left and top edges as inside and the right and bottom edges as
            // outside, which matches the pixels a fill covers.
            POINT p = {x, y};
            if (!PtInRect(&r, p)) {
                ASSERT_EQ(at(x, y), white) << "outside at " << x << "," << y;
            } else {
                ASSERT_TRUE(at(x, y) == grey || at(x, y) == black) << x << "," << y;
                inside_text += at(x, y) == black;
            }
        }
    // Guards against a pass with the background filled but no glyphs drawn.
    EXPECT_GT(inside_text, 20);
}

TEST_F(TextTest, OpaqueRectangleWithoutTextFillsExactlyIt)
{
    SetBkColor(dc, RGB(0, 0, 0));
    RECT r = {3, 4, 30, 9};
    ASSERT_TRUE(ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr));
    RECT box = changed_box(white);
    EXPECT_TRUE(EqualRect(&box, &r));
    // Columns 3 to 29 by rows 4 to 8 make 27 * 5 = 135 pixels. The box check alone would miss
    // holes inside the rectangle.
    EXPECT_EQ(count_not(white), 27 * 5);
}

struct align_case {
    const char *name;
    UINT align;
    int dx; // the cell's left edge relative to x, in text widths: 0, -1 or -1/2 (as -2)
    int dy; // the cell's top relative to y: 0 top, 1 baseline (minus ascent), 2 bottom
};

void PrintTo(const align_case &c, std::ostream *os)
{
    *os << c.name;
}

class AlignTest : public TextTest, public ::testing::WithParamInterface<align_case> {};

TEST_P(AlignTest, OpaqueModeFillsTheTextCellAtTheReferencePoint)
{
    const align_case &c = GetParam();
    SetBkColor(dc, RGB(192, 192, 192));
    SetTextAlign(dc, c.align);
    const char *text = "Pause";
    int w = width_of(text);
    // At y = 17 a top-aligned cell runs past the last of the 24 rows, so the expected cell is cut
    // to the surface before the comparison.
    int x = 40, y = 17;
    ASSERT_TRUE(TextOutA(dc, x, y, text, 5));
    // The half width is rounded down: a 29-pixel text centred on 40 starts at 40 - 14 = 26.
    int left = c.dx == 0 ? x : (c.dx == -1 ? x - w : x - w / 2);
    int top = c.dy == 0 ? y : (c.dy == 1 ? y - tm.tmAscent : y - tm.tmHeight);
    RECT cell = {left, top, left + w, top + tm.tmHeight};
    RECT visible;
    RECT all = {0, 0, surface.width, surface.height};
    IntersectRect(&visible, &cell, &all);
    // Opaque mode paints the whole cell grey or black, neither of which is white, so the changed
    // box shows the cell itself and not just the glyphs.
    RECT box = changed_box(white);
    EXPECT_TRUE(EqualRect(&box, &visible))
        << box.left << "," << box.top << "," << box.right << "," << box.bottom;
}

// TA_LEFT and TA_TOP are both zero, so a case that names only one direction keeps left or top for
// the other.
INSTANTIATE_TEST_SUITE_P(Cases, AlignTest,
                         ::testing::Values(align_case{"left_top", TA_LEFT | TA_TOP, 0, 0},
                                           align_case{"right", TA_RIGHT, -1, 0},
                                           align_case{"center", TA_CENTER, -2, 0},
                                           align_case{"baseline", TA_BASELINE, 0, 1},
                                           align_case{"bottom_right", TA_BOTTOM | TA_RIGHT, -1, 2}),
                         [](const ::testing::TestParamInfo<align_case> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(TextTest, TransparentTextPaintsOnlyGlyphPixelsInsideTheCell)
{
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 128));
    ASSERT_TRUE(TextOutA(dc, 2, 2, "Ready", 5));
    RECT box = changed_box(white);
    // One extra column is allowed on the right, for a glyph that reaches past its advance width.
    RECT cell = {2, 2, 2 + width_of("Ready") + 1, 2 + tm.tmHeight};
    RECT both;
    // The intersection equals the box only when the box lies wholly inside the cell. An empty box
    // would pass as well, which the pixel count at the end rules out.
    IntersectRect(&both, &box, &cell);
    EXPECT_TRUE(EqualRect(&both, &box));
    // A COLORREF has red in its low byte and a surface pixel has blue there, so RGB(0, 0, 128)
    // must appear as 0x000080.
    for (int i = 0; i < surface.width * surface.height; i++)
        ASSERT_TRUE(surface.pixels[i] == white || surface.pixels[i] == 0x000080);
    EXPECT_GT(count_not(white), 20);
}

// Renders the same text in a fresh context and font each time.
std::vector<uint32_t> render_sample(const char *face, int height)
{
    GDI_SURFACE s;
    gdi_alloc_surface(&s, 120, 20, 0xFFFFFF);
    HDC dc = gdi_create_dc(&s, 0, 0, nullptr);
    HFONT font = make_font(face, height);
    SelectObject(dc, font);
    SetBkColor(dc, RGB(255, 255, 255));
    TextOutA(dc, 1, 1, "Queries processed: 42 \xe9", 24);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
    gdi_delete_dc(dc);
    // The pixels are copied out before the surface that owns them is freed.
    std::vector<uint32_t> out(s.pixels, s.pixels + 120 * 20);
    gdi_free_surface(&s);
    return out;
}

TEST(TextRendering, IsMonochromeAndTheSameEveryTime)
{
    for (const char *face : {"MS Sans Serif", "Courier New"}) {
        std::vector<uint32_t> first = render_sample(face, -11);
        std::vector<uint32_t> second = render_sample(face, -11);
        EXPECT_EQ(first, second) << face;
        int ink = 0;
        for (uint32_t p : first) {
            ASSERT_TRUE(p == 0 || p == 0xFFFFFF) << face;
            ink += p == 0;
        }
        // Two blank surfaces would also be equal, so a minimum of black pixels is required.
        EXPECT_GT(ink, 50) << face;
    }
    // Without this, a single font used for every face name would pass the checks above.
    EXPECT_NE(render_sample("MS Sans Serif", -11), render_sample("Courier New", -11));
}

} // namespace
