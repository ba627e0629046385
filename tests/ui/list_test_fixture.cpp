/*
 * Runs a real list control inside a parent window on the headless display and records what the
 * control sends back. A test fills the rows, calls create, then uses the input helpers, which
 * drain the message loop before returning so that the results are ready to check. The window
 * procedure and the draw routine are static, so they reach the running test through the shared
 * current pointer, which is set in SetUp and dropped last in TearDown.
 */
#include "list_test_fixture.h"

#include <stdio.h>

#include "platform/user/display_backend.h"
#include "support/tagged_alloc.h"

ListFixture *ListFixture::current = nullptr;

namespace {
// Grows over the whole run and is not reset between tests, so the clock never steps back from one
// test to the next.
DWORD tick_offset = 0;

// Tagging on for the whole binary, so the tests can count the list's blocks.
class TaggingOn : public ::testing::Environment {
  public:
    void SetUp() override { ama_set_enabled(1); }
};
// Registered during static initialisation, before any test runs; googletest takes ownership of the
// object and deletes it.
const ::testing::Environment *const tagging = ::testing::AddGlobalTestEnvironment(new TaggingOn);
} // namespace

void ListFixture::SetUp()
{
    ASSERT_TRUE(platform_display_open("headless"));
    current = this;
    list_register_class(nullptr); // the first test registers; later ones find it there
    WNDCLASSA wc = {};
    wc.lpfnWndProc = parent_proc;
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = "ListTestParent";
    RegisterClassA(&wc);
    // The tracking state is fetched without a window handle, so values left by an earlier test
    // would otherwise carry over into this one.
    list_tracking_state()->keyboard_anchor = -1;
    list_tracking_state()->tracking = 0;
    list_tracking_state()->last_row = 0;
    later();
}

void ListFixture::TearDown()
{
    // Destroying the parent destroys the child list too. This comes before the rows are cleared
    // because the control was given a pointer to them.
    if (parent)
        DestroyWindow(parent);
    run();
    item_list_clear(&rows);
    current = nullptr;
}

void ListFixture::fill(int count)
{
    item_list_clear(&rows);
    texts.clear();
    // Reserving up front keeps the strings from moving as the vector grows, so the c_str pointers
    // already handed to the list stay valid.
    texts.reserve((size_t)count);
    for (int i = 1; i <= count; i++) {
        texts.push_back("row " + std::to_string(i));
        item_list_append(&rows, texts.back().c_str(), 0, 1);
    }
}

void ListFixture::create()
{
    parent =
        CreateWindowExA(0, "ListTestParent", "", WS_POPUP | WS_VISIBLE, 0, 0, client_width + 40,
                        client_height + 40, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(parent);
    list = CreateWindowExA(0, LIST_CLASS_NAME, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10,
                           client_width, client_height, parent, (HMENU)100, nullptr, nullptr);
    ASSERT_TRUE(list);
    run();
    // Drops what creation itself produced, including the LDU_SETUP note, so a test sees only the
    // effects of its own steps.
    notes.clear();
    draws.clear();
}

item_node *ListFixture::node(int position)
{
    for (item_node *n = rows.first; n; n = n->next)
        if (item_node_position(&rows, n) == position)
            return n;
    return nullptr;
}

std::set<int> ListFixture::selected()
{
    std::set<int> out;
    for (item_node *n = rows.first; n; n = n->next)
        if (n->flags & LDUF_SELECTED)
            out.insert(item_node_position(&rows, n));
    return out;
}

std::set<int> ListFixture::focused()
{
    std::set<int> out;
    for (item_node *n = rows.first; n; n = n->next)
        if (n->flags & LDUF_FOCUS)
            out.insert(item_node_position(&rows, n));
    return out;
}

void ListFixture::place(int caret, int top, std::set<int> selection)
{
    // Overwrites the whole flags word, so an old focus mark goes as well as the old selection.
    for (item_node *n = rows.first; n; n = n->next)
        n->flags = selection.count(item_node_position(&rows, n)) ? LDUF_SELECTED : 0;
    state()->caret = caret;
    state()->top_row = top;
    SendMessageA(list, LDU_MARKCARET, 0, 0);
    InvalidateRect(list, nullptr, TRUE);
    run();
    notes.clear();
    draws.clear();
}

std::vector<list_note> ListFixture::notes_of(UINT message)
{
    std::vector<list_note> out;
    for (const list_note &n : notes)
        if (n.message == message)
            out.push_back(n);
    return out;
}

void ListFixture::key(int vk, UINT modifiers)
{
    headless_key(list, vk, modifiers);
    run();
}

void ListFixture::press(int x, int y, UINT modifiers)
{
    headless_mouse(list, WM_MOUSEMOVE, x, y, modifiers);
    headless_mouse(list, WM_LBUTTONDOWN, x, y, modifiers);
    run();
}

void ListFixture::release(int x, int y, UINT modifiers)
{
    headless_mouse(list, WM_LBUTTONUP, x, y, modifiers);
    run();
}

void ListFixture::click_row(int row_on_screen, UINT modifiers)
{
    int bw = state()->border_width;
    // Aims at the middle of the row: with no border and rows of 10, row 3 gives 0 + 30 + 5 = 35.
    int y = bw + row_on_screen * state()->row_height + state()->row_height / 2;
    press(20, y, modifiers);
    release(20, y, modifiers);
    // Without this, a quick second click_row could count as a double click; a test that wants one
    // calls press and release itself.
    later();
}

void ListFixture::later()
{
    tick_offset += GetDoubleClickTime() + 1;
    platform_set_tick_offset(tick_offset);
}

COLORREF ListFixture::pixel(int x, int y)
{
    user_flush_painting();
    POINT p = {x, y};
    ClientToScreen(list, &p);
    RECT wr;
    GetWindowRect(parent, &wr);
    const GDI_SURFACE *s = user_window_pixels(parent);
    // The surface belongs to the parent, so the point goes through screen coordinates first. The
    // stride counts pixels: with the list at 10, 10 and no borders, point 5, 3 reads index 13 *
    // stride + 15.
    return gdi_color_from_pixel(s->pixels[(size_t)(p.y - wr.top) * s->stride + (p.x - wr.left)]);
}

LRESULT CALLBACK ListFixture::parent_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    ListFixture *f = current;
    if (!f)
        return DefWindowProcA(window, message, wparam, lparam);
    switch (message) {
    case LDU_SETUP: {
        list_setup *setup = (list_setup *)lparam;
        // Only the raw lparam is kept, so a test should not follow this pointer after the message
        // has returned.
        f->notes.push_back({message, wparam, lparam});
        if (f->setup_gives_list)
            setup->list = &f->rows;
        setup->row_height = f->setup_row_height;
        setup->draw = f->setup_draw ? f->setup_draw : recording_draw;
        setup->style = f->setup_style;
        setup->font = f->setup_font;
        setup->user_data = 77;
        return 0;
    }
    case LDUN_PAINT:
        f->notes.push_back({message, wparam, lparam});
        return f->paint_reply;
    case LDUN_KEY:
    case LDUN_FOCUS:
    case LDUN_SELECT:
    case LDUN_DBLCLK:
    case LDUN_RBUTTON:
        f->notes.push_back({message, wparam, lparam});
        return 0;
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

int ListFixture::recording_draw(item_node *node, HDC dc, const RECT *rect, int selected,
                                LONG_PTR user)
{
    if (current)
        current->draws.push_back({node, *rect, selected});
    // Paints a recognisable row: dark blue when selected, white otherwise, and the focus mark.
    HBRUSH brush = CreateSolidBrush(selected ? RGB(0, 0, 128) : RGB(255, 255, 255));
    FillRect(dc, rect, brush);
    DeleteObject(brush);
    if (node && (node->flags & LDUF_FOCUS))
        DrawFocusRect(dc, rect);
    // True only when the user_data set in LDU_SETUP has come back unchanged.
    return user == 77;
}
