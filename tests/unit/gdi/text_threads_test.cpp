// The realised fonts and their glyph caches are shared by every context in the process:
// threads drawing with them at once must get the same pixels as one thread alone.
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

std::vector<uint32_t> render(const char *face, int height)
{
    GDI_SURFACE s;
    gdi_alloc_surface(&s, 160, 20, 0xFFFFFF);
    HDC dc = gdi_create_dc(&s, 0, 0, nullptr);
    HFONT font = CreateFontA(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, face);
    SelectObject(dc, font);
    const char text[] = "The quick brown fox jumps over 13 lazy dogs";
    TextOutA(dc, 1, 1, text, (int)sizeof text - 1);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
    gdi_delete_dc(dc);
    std::vector<uint32_t> out(s.pixels, s.pixels + 160 * 20);
    gdi_free_surface(&s);
    return out;
}

TEST(TextThreads, ThreadsSharingFontsGetTheSamePixels)
{
    std::vector<std::vector<uint32_t>> sans(4), mono(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t, &sans, &mono] {
            for (int i = 0; i < 10; i++) {
                sans[t] = render("MS Sans Serif", -12);
                mono[t] = render("Courier New", -14);
            }
        });
    for (std::thread &t : threads)
        t.join();
    std::vector<uint32_t> expected_sans = render("MS Sans Serif", -12);
    std::vector<uint32_t> expected_mono = render("Courier New", -14);
    for (int t = 0; t < 4; t++) {
        EXPECT_EQ(sans[t], expected_sans) << t;
        EXPECT_EQ(mono[t], expected_mono) << t;
    }
}

} // namespace
