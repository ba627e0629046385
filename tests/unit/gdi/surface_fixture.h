// A small white surface with a device context over it. When a test fails, the surface is
// written as <suite>.<test>.png in the working directory (build/tests) to look at.
#pragma once

#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

class SurfaceTest : public ::testing::Test {
  protected:
    static constexpr uint32_t white = 0xFFFFFF;
    GDI_SURFACE surface{};
    HDC dc = nullptr;

    void make(int width, int height, uint32_t fill = white)
    {
        release();
        ASSERT_TRUE(gdi_alloc_surface(&surface, width, height, fill));
        dc = gdi_create_dc(&surface, 0, 0, nullptr);
        ASSERT_NE(dc, nullptr);
    }
    void SetUp() override { make(24, 16); }
    void TearDown() override
    {
        if (HasFailure() && surface.pixels) {
            const ::testing::TestInfo *info =
                ::testing::UnitTest::GetInstance()->current_test_info();
            std::string name = std::string(info->test_suite_name()) + "." + info->name() + ".png";
            for (char &c : name)
                if (c == '/')
                    c = '_';
            gdi_write_png(&surface, name.c_str());
        }
        release();
    }
    void release()
    {
        if (dc)
            gdi_delete_dc(dc);
        dc = nullptr;
        gdi_free_surface(&surface);
    }
    uint32_t &at(int x, int y) { return surface.pixels[(size_t)y * surface.stride + x]; }
    std::vector<uint32_t> pixels() const
    {
        return std::vector<uint32_t>(surface.pixels,
                                     surface.pixels + (size_t)surface.stride * surface.height);
    }
    // Fills the surface with a pattern of distinct colours, so that moves and XORs show.
    void fill_pattern()
    {
        for (int y = 0; y < surface.height; y++)
            for (int x = 0; x < surface.width; x++)
                at(x, y) = (uint32_t)((x * 37 + y * 101) * 2654435761u) & 0xFFFFFF;
    }
    int count_not(uint32_t value) const
    {
        int n = 0;
        for (int i = 0; i < surface.stride * surface.height; i++)
            n += surface.pixels[i] != value;
        return n;
    }
    // The bounding box of the pixels that differ from value (empty when none do).
    RECT changed_box(uint32_t value) const
    {
        RECT r = {surface.width, surface.height, 0, 0};
        for (int y = 0; y < surface.height; y++)
            for (int x = 0; x < surface.width; x++)
                if (surface.pixels[(size_t)y * surface.stride + x] != value) {
                    if (x < r.left)
                        r.left = x;
                    if (y < r.top)
                        r.top = y;
                    if (x + 1 > r.right)
                        r.right = x + 1;
                    if (y + 1 > r.bottom)
                        r.bottom = y + 1;
                }
        if (r.right == 0)
            SetRectEmpty(&r);
        return r;
    }
};
