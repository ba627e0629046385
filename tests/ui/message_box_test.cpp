// Message boxes as a person sees them: the icon the caller asks for, drawn at the left with the
// text beside it, and no icon (the text at the left edge) when none is asked for.
#include <gtest/gtest.h>

#include <string>

#include "platform/display/headless/headless_display.h"

namespace {

struct seen_box {
    int colour_pixels = -1;
    int text_left = -1;
    int icon_right = 0;
};
seen_box g_seen;
COLORREF g_colour;
UINT g_type;

// Looks at the box once it is up, then answers it.
void CALLBACK look_and_answer(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND box = GetActiveWindow();
    if (!box)
        return;
    KillTimer(nullptr, id);
    user_flush_painting();
    const GDI_SURFACE *s = user_window_pixels(box);
    RECT wr;
    GetWindowRect(box, &wr);
    POINT origin = {0, 0};
    ClientToScreen(box, &origin);
    RECT client;
    GetClientRect(box, &client);
    g_seen.colour_pixels = 0;
    for (int y = 0; y < client.bottom; y++)
        for (int x = 0; x < client.right; x++) {
            uint32_t v =
                s->pixels[(size_t)(origin.y - wr.top + y) * s->stride + (origin.x - wr.left + x)];
            if (gdi_color_from_pixel(v) == g_colour) {
                g_seen.colour_pixels++;
                g_seen.icon_right = std::max(g_seen.icon_right, x);
            }
        }
    HWND text = GetWindow(box, GW_CHILD);
    RECT tr;
    GetWindowRect(text, &tr);
    POINT p = {tr.left, tr.top};
    ScreenToClient(box, &p);
    g_seen.text_left = p.x;
    std::string png = "message_box_" + std::to_string(g_type) + ".png";
    EXPECT_TRUE(headless_snapshot(box, png.c_str()));
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

} // namespace

TEST(MessageBox, ShowsTheIconTheCallerAsksForBesideTheText)
{
    ASSERT_TRUE(platform_display_open("headless"));
    // The headless display, as one a person could answer: the box is shown and waits.
    static USER_DISPLAY_OPS shown = *user_get_display();
    shown.interactive = 1;
    user_set_display(&shown);
    struct row {
        UINT type;
        COLORREF colour; // the icon's main colour
        bool icon;
    } cases[] = {
        {MB_OK | MB_ICONHAND, RGB(255, 0, 0), true},
        {MB_OK | MB_ICONEXCLAMATION, RGB(255, 255, 0), true},
        {MB_OK | MB_ICONASTERISK, RGB(0, 0, 255), true},
        {MB_OK | MB_ICONQUESTION, RGB(0, 0, 255), true},
        {MB_OK, RGB(255, 0, 0), false},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.type);
        g_seen = seen_box();
        g_colour = c.colour;
        g_type = c.type;
        SetTimer(nullptr, 0, 10, look_and_answer);
        EXPECT_EQ(
            MessageBoxA(
                nullptr,
                "The settings were not saved: CHCONFIG.$$$ cannot be created in /etc/corvane: "
                "Permission denied.",
                "Configuration", c.type),
            IDOK);
        if (c.icon) {
            EXPECT_GT(g_seen.colour_pixels, 200) << "the icon";
            EXPECT_GT(g_seen.text_left, g_seen.icon_right) << "the text beside it";
        } else {
            EXPECT_EQ(g_seen.colour_pixels, 0);
            EXPECT_LT(g_seen.text_left, 25);
        }
    }
    platform_display_open("headless");
}
