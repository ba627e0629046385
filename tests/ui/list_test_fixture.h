// A list control under a small top-level parent on the headless display: the parent answers
// LDU_SETUP from the fixture's settings and records every notification; the rows are texts
// "row 1", "row 2", ... in an ITEM_REF list.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "controls/list_control.h"
#include "platform/display/headless/headless_display.h"

struct list_note {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

struct list_draw_call {
    item_node *node;
    RECT rect;
    int selected;
};

class ListFixture : public ::testing::Test {
  public:
    // Settings the parent hands out in LDU_SETUP; change them before create().
    int32_t setup_row_height = 10;
    uint32_t setup_style = 0;
    HFONT setup_font = nullptr;
    list_row_draw setup_draw = nullptr; // null: the recording routine below
    bool setup_gives_list = true;
    int client_width = 120;
    int client_height = 100; // 10 rows of 10 pixels without a border

    item_list rows = ITEM_LIST_INITIALIZER(sizeof(char *), ITEM_REF, 0);
    std::vector<std::string> texts;
    HWND parent = nullptr;
    HWND list = nullptr;

    static ListFixture *current;
    std::vector<list_note> notes;
    std::vector<list_draw_call> draws;
    LRESULT paint_reply = 0;

    void SetUp() override;
    void TearDown() override;

    void fill(int count);
    void create();
    list_state *state() { return list_state_of(list); }
    void run() { headless_run_until_idle(nullptr); }

    item_node *node(int position);
    std::set<int> selected();
    std::set<int> focused();
    // Puts the caret and the top row where a case starts, without notifications.
    void place(int caret, int top, std::set<int> selection);

    std::vector<list_note> notes_of(UINT message);
    void clear_notes() { notes.clear(); }

    // Input through the display, as a person would give it.
    void key(int vk, UINT modifiers = 0);
    void press(int x, int y, UINT modifiers = 0);
    void release(int x, int y, UINT modifiers = 0);
    void click_row(int row_on_screen, UINT modifiers = 0); // 0-based visible row
    // Lets more than the double-click time pass on the tick count the control reads.
    void later();

    COLORREF pixel(int x, int y); // in the list's client coordinates

    static LRESULT CALLBACK parent_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static int recording_draw(item_node *node, HDC dc, const RECT *rect, int selected,
                              LONG_PTR user);
};
