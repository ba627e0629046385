// CORVANE_FONTS_CONF names the font configuration in place of the one beside the library. The
// configuration is read at the first font use, so this runs in a process of its own.
#include "../../support/test_util.h"
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

TEST(FontsConf, EnvironmentVariableNamesTheConfiguration)
{
    test_util::temp_dir dir("corvane-fonts");
    ASSERT_FALSE(dir.path().empty());
    std::string path = dir.file("fonts.conf");
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Only the serif face is offered, and the dialog face is sent to it.
    fputs("<?xml version=\"1.0\"?>\n<fontconfig>\n"
          "<dir>/usr/share/fonts/truetype/liberation2</dir>\n"
          "<match target=\"pattern\"><test name=\"family\"><string>MS Sans Serif</string></test>"
          "<edit name=\"family\" mode=\"assign\" binding=\"strong\"><string>Liberation "
          "Serif</string></edit></match>\n"
          "</fontconfig>\n",
          f);
    fclose(f);
    setenv("CORVANE_FONTS_CONF", path.c_str(), 1);

    GDI_SURFACE s;
    ASSERT_TRUE(gdi_alloc_surface(&s, 8, 8, 0xFFFFFF));
    HDC dc = gdi_create_dc(&s, 0, 0, nullptr);
    HFONT font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    SelectObject(dc, font);
    char name[64] = "";
    GetTextFaceA(dc, sizeof name, name);
    EXPECT_STREQ(name, "Liberation Serif");
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
    gdi_delete_dc(dc);
    gdi_free_surface(&s);
}
