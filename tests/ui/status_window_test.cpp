// The status window made from its template inside a frame of the test's, on the headless
// display: what it shows, its relayout on the host's resize message, copying, the Pause box and
// the registration of the module's classes.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "controls/list_control.h"
#include "host_gui.h"
#include "module/status_window.h"
#include "module/status_window_observer.h"
#include "module/window_classes.h"
#include "ph/service_observer.h"
#include "ph/session.h"
#include "ph/session_list.h"
#include "ph/status_lines.h"
#include "platform/display/headless/headless_display.h"
#include "support/host_services.h"
#include "tab_walk.h"

// The tests run the real status window in a plain frame on the headless display and judge it by
// the state of its list controls and by the pixels of the frame's surface. The fixture prepares
// the display, classes, frame and a small host service table. A test usually prints status lines,
// calls make_window(), sends messages, clicks or keys, and calls run() before it looks at the
// result. Status lines, sessions and the pause switch are module globals that outlive a window, so
// TearDown empties them for the next test. The class registration test stands outside the fixture,
// whose SetUp would already have registered the names it needs free.
extern const PLATFORM_RESOURCE platform_resources[];

namespace {

// Made in SetUp, handed to the module through test_host_value() and deleted at the very end of
// TearDown, when no window draws with it any longer.
HFONT g_list_font = nullptr;
// Knows one index, the list font; any other index gets 0.
intptr_t test_host_value(int index)
{
    return index == HOST_VALUE_LIST_FONT ? (intptr_t)g_list_font : 0;
}

// Adds nothing to the default handling, and the frame is created with an empty title, so a title
// found on it later was put there by the status window. The registration test borrows this
// procedure for the class names it occupies.
LRESULT CALLBACK frame_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(w, m, wp, lp);
}

// Gives an empty string both when the clipboard cannot be opened and when it holds no text, so a
// test that must tell "untouched" from "empty" puts a known text there first.
std::string clipboard_text()
{
    std::string text;
    if (OpenClipboard(nullptr)) {
        HANDLE data = GetClipboardData(CF_TEXT);
        if (data) {
            // The characters are copied while the block is locked, since the pointer is good only
            // until the unlock. The handle still belongs to the clipboard and is not freed here.
            text = (const char *)GlobalLock(data);
            GlobalUnlock(data);
        }
        CloseClipboard();
    }
    return text;
}

void set_clipboard_text(const char *text)
{
    // One byte more than strlen() for the terminating zero that strcpy() writes. Once
    // SetClipboardData() has taken the block it belongs to the clipboard, which is why nothing
    // frees it here.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, strlen(text) + 1);
    strcpy((char *)GlobalLock(block), text);
    GlobalUnlock(block);
    OpenClipboard(nullptr);
    EmptyClipboard();
    SetClipboardData(CF_TEXT, block);
    CloseClipboard();
}

// The frame exists from SetUp on, but status stays null until a test calls make_window(). This
// lets a test print lines while there is no window yet; run(), item() and add_session() are for
// after that call.
class StatusWindow : public ::testing::Test {
  protected:
    HINSTANCE instance = nullptr;
    HWND frame = nullptr;
    HWND status = nullptr;
    std::vector<session_entry *> sessions;

    void SetUp() override
    {
        platform_display_open("headless");
        platform_set_program_resources(platform_resources);
        instance = GetModuleHandleA(nullptr);
        ASSERT_TRUE(register_module_classes(instance));
        WNDCLASSA wc = {};
        wc.lpfnWndProc = frame_proc;
        wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
        wc.lpszClassName = "test_host_frame";
        RegisterClassA(&wc);
        // The status window becomes a child of this frame and is drawn on its surface, which is
        // where pixel() reads. A test that widens the status window has to widen the frame from
        // these 380 pixels too.
        frame = CreateWindowExA(0, "test_host_frame", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                380, 380, nullptr, nullptr, instance, nullptr);
        // A module global, so a value left by an earlier test would still be set. The Pause box
        // test counts on starting from 0: its first click has to give 1.
        session_paused = 0;
        // The host's list font, as corvane-host makes it.
        g_list_font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0,
                                  DEFAULT_PITCH, "MS Sans Serif");
        // Static storage starts zeroed, so the services not filled in are null, and the table is
        // still there after SetUp has returned. Only the value service is supplied.
        static unsigned char table[HOST_SERVICES_SIZE];
        host_services_put(table, HOST_SERVICE_VALUE, (void *)test_host_value);
        ASSERT_TRUE(host_services_adopt(table));
    }
    void TearDown() override
    {
        // Destroying the frame takes the status window and its lists with it. It comes first
        // because the lists show the very items freed below, and because a class can be
        // unregistered only when no window of it is left.
        DestroyWindow(frame);
        // Otherwise the module would keep the handle of the destroyed window, and the next test
        // prints lines before it has made its own.
        status_window_set(nullptr);
        session_list_enter();
        // Works from the inside out: the text of each history line is freed, then that history's
        // nodes, and last the session list itself. Clearing the session list first would lose the
        // way to the histories.
        for (item_node *n = session_list.first; n; n = n->next) {
            for (item_node *h = session_of(n)->history.first; h; h = h->next)
                ama_free(h->data);
            item_list_clear(&session_of(n)->history);
        }
        item_list_clear(&session_list);
        session_list_leave();
        status_lines_reset();
        unregister_module_classes(instance);
        UnregisterClassA("test_host_frame", instance);
        platform_set_program_resources(nullptr);
        session_paused = 0;
        host_services_drop();
        // Comes after the windows are destroyed and the host table is dropped, so nothing can
        // still ask for the font or draw with it.
        DeleteObject(g_list_font);
    }

    // A failed assertion in here ends just this helper, not the test that called it; the test
    // would go on with a null status.
    void make_window()
    {
        status = (HWND)_cpmi_create_dialog(frame);
        ASSERT_TRUE(status);
        ShowWindow(status, SW_SHOW);
        run();
    }
    void run() { headless_run_until_idle(status); }
    HWND item(int id) { return GetDlgItem(status, id); }

    // A null line leaves the session with an empty history, the case of a row that shows a peer
    // and nothing after it. A peer name too long for its field is cut by snprintf(). The change is
    // announced after the lock is left, and run() then lets the window take it in.
    void add_session(const char *peer, const char *line)
    {
        session_entry entry;
        session_entry_init(&entry);
        snprintf(entry.peer, sizeof entry.peer, "%s", peer);
        item_node *node = session_list_append(&entry);
        ASSERT_TRUE(node);
        if (line) {
            session_list_enter();
            // The history gets a heap copy made with ama_strdup() because TearDown releases each
            // history line with ama_free(); a literal put here directly would break that.
            item_list_append(&session_of(node)->history, ama_strdup(line, 7205), 0, 7206);
            session_list_leave();
        }
        service_tell_session_changed(node);
        run();
    }

    // A pixel of a child's client area, from the frame's surface.
    COLORREF pixel(HWND child, int x, int y)
    {
        // Painting still pending is done first, or the surface would show the state before the
        // last change. A test about what is drawn without a paint therefore cannot use this
        // helper.
        user_flush_painting();
        const GDI_SURFACE *s = user_window_pixels(frame);
        POINT p = {x, y};
        ClientToScreen(child, &p);
        RECT fr;
        GetWindowRect(frame, &fr);
        // The surface starts at the frame's outer corner, so the point goes from client to screen
        // coordinates and then loses the frame's origin. With the frame at (0, 0) and the child's
        // client area at (20, 100), its pixel (5, 3) is element 103 * stride + 25. The point has
        // to lie inside the frame.
        uint32_t v = s->pixels[(p.y - fr.top) * s->stride + (p.x - fr.left)];
        // The surface keeps red in the high byte and a COLORREF keeps it in the low one, so
        // 0xFF8000 on the surface becomes RGB(255, 128, 0), ready to compare with GetSysColor().
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    // The row rectangle of a 1-based visible row of a list, in its client coordinates.
    RECT row_rect(HWND list, int row)
    {
        list_state *state = list_state_of(list);
        RECT client;
        GetClientRect(list, &client);
        // Rows count from the top of the view, not of the list, so a scrolled list needs no
        // correction. With a border of 1 and rows 13 high, row 3 runs from 1 + 2 * 13 = 27 to 40.
        RECT r = {state->border_width, state->border_width + (row - 1) * state->row_height, 0, 0};
        r.bottom = r.top + state->row_height;
        RECT bar;
        GetWindowRect(state->scroll_bar, &bar);
        POINT bar_left = {bar.left, bar.top};
        ScreenToClient(list, &bar_left);
        // The row ends where the scroll bar, a window of its own, begins. Without this its pixels
        // would count as ink of the row.
        r.right = bar_left.x;
        return r;
    }
    // How many pixels of a column range of a row differ from the window colour.
    int ink(HWND list, const RECT &row, int from, int to)
    {
        // The columns are offsets from the row's left edge, with the end left out, and are clipped
        // at the row's right edge. A generous end such as 400 thus means "to the end of the row".
        int n = 0;
        for (int x = row.left + from; x < row.left + to && x < row.right; x++)
            for (int y = row.top; y < row.bottom; y++)
                n += pixel(list, x, y) != GetSysColor(COLOR_WINDOW);
        return n;
    }
};

TEST_F(StatusWindow, ShowsTheStatusLinesPrintedBeforeItExisted)
{
    status_print("Corvane/32 Transport System, PH Server Module v4.80,\n");
    // This call between two prints leads to a separator row between them, so two printed lines
    // give the count of 3 checked below, with the separator as row 2.
    status_set_first_print();
    status_print("Port : 105\n");
    make_window();

    char title[80];
    GetWindowTextA(frame, title, sizeof title);
    EXPECT_STREQ(title, "Corvane PH Server");
    EXPECT_EQ(status_window_get(), status);
    EXPECT_EQ(GetParent(status), frame);
    char cls[32];
    GetClassNameA(status, cls, sizeof cls);
    EXPECT_STREQ(cls, "cdlg_chc");
    EXPECT_FALSE(IsWindowVisible(item(STATUS_ID_HISTORY_PLACE))) << "placeholders stay hidden";

    HWND history = item(STATUS_ID_HISTORY);
    ASSERT_TRUE(history);
    ASSERT_TRUE(list_state_of(history));
    // The control works on the module's own list and lock, not on a copy. That is why the tests
    // can set flags in status_lines under status_lines_enter() and find the window acting on them.
    EXPECT_EQ(list_state_of(history)->list, &status_lines);
    EXPECT_EQ(list_state_of(history)->style, 0x127u);
    EXPECT_EQ(list_state_of(history)->lock, (void *)status_lines_lock());
    EXPECT_EQ(list_state_of(history)->font, g_list_font) << "host_value 4";
    EXPECT_EQ(list_state_of(item(STATUS_ID_CONNECTIONS))->list, &session_list);
    ASSERT_EQ(status_lines.count, 3);
    for (item_node *n = status_lines.first; n; n = n->next)
        EXPECT_FALSE(n->flags & LDUF_SELECTED)
            << "lines are shown, not selected: the selection is the user's";

    // Row 1 has text, row 2 (the separator) a grey rule across its middle and nothing else.
    RECT first = row_rect(history, 1), rule = row_rect(history, 2);
    EXPECT_GT(ink(history, first, 0, 200), 0);
    int middle = rule.top + (rule.bottom - rule.top) / 2;
    // The right edge is exclusive, so right - 1 is the last pixel of the row. The three points
    // together show that the rule runs the full width; the pixel just above it is checked to be
    // background.
    for (int x : {rule.left, (rule.left + rule.right) / 2, rule.right - 1})
        EXPECT_EQ(pixel(history, x, middle), RGB(192, 192, 192)) << x;
    EXPECT_EQ(pixel(history, rule.left + 5, middle - 1), GetSysColor(COLOR_WINDOW));

    // Lines printed now reach the window through the list's messages.
    status_print("Refused\n");
    run();
    EXPECT_EQ(status_lines.count, 4);
    EXPECT_GT(ink(history, row_rect(history, 4), 0, 200), 0);
}

// Rows added to the history are drawn as they arrive, the separator's rule as well as the line
// after it, without anything else repainting the list.
TEST_F(StatusWindow, AppendedSeparatorIsDrawnAtOnce)
{
    status_print("Ready\n");
    make_window();
    HWND history = item(STATUS_ID_HISTORY);
    status_set_first_print();
    status_print("Connection from 10.1.2.3\n");
    // Only the sent messages: no paint message is handled before the pixels are read.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD))
        if (msg.message != WM_PAINT)
            DispatchMessageA(&msg);
    ASSERT_EQ(status_lines.count, 3);
    const GDI_SURFACE *s = user_window_pixels(frame);
    ASSERT_TRUE(s);
    RECT fr, rule = row_rect(history, 2), line = row_rect(history, 3);
    GetWindowRect(frame, &fr);
    // Reads the surface directly and not through pixel(), because pixel() finishes pending
    // painting first and would hide a row that was not drawn on arrival.
    auto at = [&](int x, int y) {
        POINT p = {x, y};
        ClientToScreen(history, &p);
        uint32_t v = s->pixels[(p.y - fr.top) * s->stride + (p.x - fr.left)];
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    };
    int middle = rule.top + (rule.bottom - rule.top) / 2;
    for (int x : {rule.left, (rule.left + rule.right) / 2, rule.right - 1})
        EXPECT_EQ(at(x, middle), RGB(192, 192, 192)) << "rule at " << x;
    int ink = 0, selected = 0;
    for (int x = line.left; x < line.right; x++)
        for (int y = line.top; y < line.bottom; y++) {
            ink += at(x, y) != GetSysColor(COLOR_WINDOW);
            selected += at(x, y) == GetSysColor(COLOR_HIGHLIGHT);
        }
    EXPECT_GT(ink, 0) << "the newest line is drawn";
    EXPECT_EQ(selected, 0) << "and not selected";
}

TEST_F(StatusWindow, HostResizeStretchesTheListsAndMovesThePauseBox)
{
    make_window();
    // The order matters: the checks below use the positions, 0 and 1 for the parts that only
    // widen, 2 for the history, 3 for the Pause box and 4 for the status text.
    const int ids[] = {STATUS_ID_CONNECTIONS, STATUS_ID_GROUP, STATUS_ID_HISTORY, STATUS_ID_PAUSE,
                       STATUS_ID_STATUS_TEXT};
    RECT window_rect;
    GetWindowRect(status, &window_rect);
    int width = window_rect.right - window_rect.left;
    // A first state of 1 or a second state of 2 makes the window ignore the record. The pair 2, 1
    // shows that being non-zero is not enough for that, nor the same numbers the other way round.
    const struct {
        int32_t state_a, state_b;
        bool moves;
    } cases[] = {{0, 0, true}, {1, 0, false}, {0, 2, false}, {2, 1, true}};
    for (const auto &c : cases) {
        RECT before[5];
        for (int i = 0; i < 5; i++)
            child_rect_in_parent(item(ids[i]), &before[i]);
        unsigned char info[RESIZE_INFO_SIZE] = {};
        // The new width goes along with the change because the layout uses both: some controls add
        // the change, while the history is sized from the full width.
        int32_t fields[] = {40, 20, width + 40, c.state_a, c.state_b};
        const int offsets[] = {RESIZE_WIDTH_CHANGE, RESIZE_HEIGHT_CHANGE, RESIZE_NEW_WIDTH,
                               RESIZE_STATE_A, RESIZE_STATE_B};
        for (int i = 0; i < 5; i++)
            memcpy(info + offsets[i], &fields[i], 4);
        // The status window itself is not resized in this test, so whatever moves does so because
        // of the record alone. Being sent and not posted, the message is fully handled when the
        // call returns.
        SendMessageA(status, HOST_RESIZE, 0, (LPARAM)info);
        RECT after[5];
        for (int i = 0; i < 5; i++)
            child_rect_in_parent(item(ids[i]), &after[i]);
        SCOPED_TRACE(testing::Message() << "states " << c.state_a << ", " << c.state_b);
        if (!c.moves) {
            for (int i = 0; i < 5; i++)
                EXPECT_TRUE(EqualRect(&before[i], &after[i])) << ids[i];
            continue;
        }
        for (int i : {0, 1}) { // connections list and group box: 40 wider, same place and height
            EXPECT_EQ(after[i].left, before[i].left);
            EXPECT_EQ(after[i].top, before[i].top);
            EXPECT_EQ(after[i].right, before[i].right + 40);
            EXPECT_EQ(after[i].bottom, before[i].bottom);
        }
        EXPECT_EQ(after[2].left, before[2].left);
        EXPECT_EQ(after[2].top, before[2].top);
        // The history's width comes from the new window width with equal margins, not from its old
        // width plus 40. With a left edge of 10 and a new width of 400 it must be 380.
        EXPECT_EQ(after[2].right - after[2].left, width + 40 - 2 * before[2].left);
        EXPECT_EQ(after[2].bottom, before[2].bottom + 20);
        RECT moved = before[3];
        OffsetRect(&moved, 40, 0);
        EXPECT_TRUE(EqualRect(&after[3], &moved)) << "the Pause box moves right, same size";
        EXPECT_TRUE(EqualRect(&after[4], &before[4])) << "the status text stays";
        // Advances only after a record that was acted on, so the next one states a width that fits
        // the layout the controls really have.
        width += 40;
    }
}

// The record corvane-host sends is the one the window reads.
TEST_F(StatusWindow, HostFrameResizeRecord)
{
    make_window();
    HWND connections = item(STATUS_ID_CONNECTIONS);
    RECT before, after;
    GetClientRect(connections, &before);
    host_gui_send_resize(status, 40, 20, 400, 1);
    GetClientRect(connections, &after);
    EXPECT_EQ(after.right, before.right) << "minimized: the layout stays";
    host_gui_send_resize(status, 40, 20, 400, 0);
    GetClientRect(connections, &after);
    EXPECT_EQ(after.right, before.right + 40);
    RECT history;
    child_rect_in_parent(item(STATUS_ID_HISTORY), &history);
    // The margin on the right equals the one on the left, measured against the 400 stated in the
    // record and not against the window's real size, which has not changed.
    EXPECT_EQ(history.right, 400 - history.left);
}

// The smallest size is never below 323 x 240 nor below the window's own size with the fonts in
// use; shrunk to it, the Pause box keeps off the status text and every control stays inside.
TEST_F(StatusWindow, MinimumTrackingSizeKeepsTheLayoutWhole)
{
    make_window();
    RECT natural;
    GetWindowRect(status, &natural);
    int width = natural.right - natural.left, height = natural.bottom - natural.top;
    MINMAXINFO info = {};
    EXPECT_EQ(SendMessageA(status, WM_GETMINMAXINFO, 0, (LPARAM)&info), 0);
    EXPECT_GE(info.ptMinTrackSize.x, 323);
    EXPECT_GE(info.ptMinTrackSize.y, 240);
    EXPECT_LT(info.ptMinTrackSize.x, width) << "smaller than it opens";
    EXPECT_LT(info.ptMinTrackSize.y, height) << "smaller than it opens";

    // Grow first, then shrink to the smallest size, as a drag of the frame's corner does.
    host_gui_send_resize(status, 60, 40, width + 60, 0);
    // The record moves the controls and this call sizes the window itself; neither does the
    // other's part, so each step of the drag needs both with matching numbers.
    SetWindowPos(status, nullptr, 0, 0, width + 60, height + 40, SWP_NOMOVE | SWP_NOZORDER);
    // The changes are taken from the enlarged size and come out negative. If the window opened 400
    // wide and the minimum were 323, the change would be 323 - 460 = -137.
    host_gui_send_resize(status, info.ptMinTrackSize.x - (width + 60),
                         info.ptMinTrackSize.y - (height + 40), info.ptMinTrackSize.x, 0);
    SetWindowPos(status, nullptr, 0, 0, info.ptMinTrackSize.x, info.ptMinTrackSize.y,
                 SWP_NOMOVE | SWP_NOZORDER);
    RECT pause, text, label, whole = {0, 0, info.ptMinTrackSize.x, info.ptMinTrackSize.y}, overlap;
    child_rect_in_parent(item(STATUS_ID_PAUSE), &pause);
    child_rect_in_parent(item(STATUS_ID_STATUS_TEXT), &text);
    child_rect_in_parent(item(STATUS_ID_STATUS_LABEL), &label);

    EXPECT_FALSE(IntersectRect(&overlap, &pause, &text)) << "Pause box on the status text";
    EXPECT_FALSE(IntersectRect(&overlap, &pause, &label)) << "Pause box on the status label";
    for (int id : {STATUS_ID_CONNECTIONS, STATUS_ID_GROUP, STATUS_ID_HISTORY, STATUS_ID_PAUSE}) {
        RECT r;
        child_rect_in_parent(item(id), &r);
        // The union with the whole window equals the whole window exactly when the control lies
        // inside it. In a window 323 wide, a control reaching to 330 would stretch the union to
        // 330 and fail.
        EXPECT_TRUE(UnionRect(&overlap, &r, &whole) && EqualRect(&overlap, &whole))
            << id << " leaves the window";
    }
    run();
    ASSERT_TRUE(headless_snapshot(status, "status_window_smallest.png"));
}

TEST_F(StatusWindow, CopyCommandPutsTheSelectedLinesOnTheClipboard)
{
    status_print("first\n");
    status_set_first_print();
    status_print("third\n");
    make_window();
    HWND history = item(STATUS_ID_HISTORY);
    // An empty selection must leave the clipboard as it was. Otherwise the lines come in list
    // order, each ended by CR LF, the last one included.
    const struct {
        std::vector<int> selected; // 1-based rows
        const char *expected;
    } cases[] = {
        {{}, "left alone"},
        // The separator as the row shows it, a line.
        {{2}, "----------------------------------------\r\n"},
        {{1, 2, 3}, "first\r\n----------------------------------------\r\nthird\r\n"},
        {{3}, "third\r\n"},
    };
    for (const auto &c : cases) {
        // Put back before each case, so that text copied by the case before cannot pass for the
        // result of this one.
        set_clipboard_text("left alone");
        status_lines_enter();
        int row = 1;
        for (item_node *n = status_lines.first; n; n = n->next, row++) {
            // Flags set by the previous case are still on the rows, so each row is cleared before
            // the wanted ones are marked.
            n->flags &= (uint16_t)~LDUF_SELECTED;
            for (int s : c.selected)
                if (s == row)
                    n->flags |= LDUF_SELECTED;
        }
        status_lines_leave();
        SendMessageA(status, WM_COMMAND, STATUS_COMMAND_COPY, 0);
        if (!c.selected.empty()) {
            // The owner is the list and not the status window that received the command. With
            // nothing selected no copy takes place, so there is no new owner to check.
            EXPECT_EQ(GetClipboardOwner(), history);
        }
        EXPECT_EQ(clipboard_text(), c.expected);
    }
}

// A line longer than the list ends in "..." (dots on the baseline, nothing above them), a wider
// frame shows it whole, and Copy always gives the whole line.
TEST_F(StatusWindow, CutLinesEndInAnEllipsisAndAWiderFrameShowsThemWhole)
{
    std::string line =
        "Connection from 192.168.100.200 refused by rule 10.0.0.0 at 2026-12-31 21:01:17 by the";
    status_print("%s\n", line.c_str());
    make_window();
    HWND history = item(STATUS_ID_HISTORY);
    RECT row = row_rect(history, 1);
    int middle = (row.bottom - row.top) / 2;
    // Like ink(), but limited to a band of the row's height as well. This allows the upper half,
    // where letters reach, to be told from the lower half, where the dots sit.
    auto ink_in = [&](const RECT &r, int from, int to, int top, int bottom) {
        int n = 0;
        for (int x = r.left + from; x < r.left + to && x < r.right; x++)
            for (int y = r.top + top; y < r.top + bottom; y++)
                n += pixel(history, x, y) != GetSysColor(COLOR_WINDOW);
        return n;
    };
    int width = row.right - row.left;
    EXPECT_EQ(ink_in(row, width - 8, width, 0, middle), 0) << "no letter at the cut";
    EXPECT_GT(ink_in(row, width - 12, width, middle, row.bottom - row.top), 0) << "the dots";
    ASSERT_TRUE(headless_snapshot(status, "status_window_cut_line.png"));

    RECT whole;
    GetWindowRect(status, &whole);
    int grow = 400;
    host_gui_send_resize(status, grow, 0, whole.right - whole.left + grow, 0);
    // The frame grows along with the status window, since a child is clipped to its parent and the
    // added columns could not be read from the frame's surface otherwise.
    SetWindowPos(frame, nullptr, 0, 0, 380 + grow, 380, SWP_NOMOVE | SWP_NOZORDER);
    SetWindowPos(status, nullptr, 0, 0, whole.right - whole.left + grow, whole.bottom - whole.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    run();
    RECT wide = row_rect(history, 1);
    EXPECT_GT(wide.right, row.right + grow / 2);
    // Looks just past the old right edge, in the upper half, where ink can come from letters but
    // not from the dots.
    EXPECT_GT(ink_in(wide, width, width + grow / 4, 0, middle), 0) << "more of the line";
    int used = 0;
    for (int x = wide.left; x < wide.right; x++)
        for (int y = wide.top; y < wide.bottom; y++)
            if (pixel(history, x, y) != GetSysColor(COLOR_WINDOW))
                used = x - wide.left;
    EXPECT_LT(used, wide.right - wide.left - 20) << "the whole line, with room after it";

    status_lines_enter();
    status_lines.first->flags |= LDUF_SELECTED;
    status_lines_leave();
    SendMessageA(status, WM_COMMAND, STATUS_COMMAND_COPY, 0);
    EXPECT_EQ(clipboard_text(), line + "\r\n");
}

// A line the user selected stays selected, and the view stays, while clients connect.
TEST_F(StatusWindow, NewLinesLeaveTheUsersSelectionAndView)
{
    for (int i = 0; i < 3; i++)
        status_print("line %d\n", i);
    make_window();
    HWND history = item(STATUS_ID_HISTORY);
    RECT first = row_rect(history, 1);
    headless_click(history, first.left + 10, first.top + 3, 0);
    run();
    ASSERT_TRUE(status_lines.first->flags & LDUF_SELECTED);
    // With the three earlier lines this makes 43, well under the 100 a full history holds. No line
    // is dropped, and the first one is still the one clicked.
    for (int i = 0; i < 40; i++)
        status_print("Connection from 10.0.0.%d\n", i);
    run();
    int selected = 0;
    for (item_node *n = status_lines.first; n; n = n->next)
        selected += (n->flags & LDUF_SELECTED) != 0;
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(status_lines.first->flags & LDUF_SELECTED);
    EXPECT_EQ(list_state_of(history)->top_row, 1);

    // Nothing selected and the view at the end: the list follows again.
    status_lines_enter();
    status_lines.first->flags &= (uint16_t)~LDUF_SELECTED;
    status_lines_leave();
    SendMessageA(history, WM_VSCROLL, SB_BOTTOM, 0);
    int top = list_state_of(history)->top_row;
    status_print("Connection from 10.0.1.1\n");
    run();
    // One line was added to a list that stood at its end, so following it means moving the view by
    // exactly one row.
    EXPECT_EQ(list_state_of(history)->top_row, top + 1);
}

// When the oldest line leaves a full history, the view the user scrolled to stays on its rows.
TEST_F(StatusWindow, DroppedOldestLineKeepsTheViewOnItsRows)
{
    for (int i = 1; i <= 100; i++)
        status_print("line %d\n", i);
    make_window();
    HWND history = item(STATUS_ID_HISTORY);
    // Scrolling to the top first gives a known start, whatever the view was when the window
    // opened: row 1 and nine steps down make row 10.
    SendMessageA(history, WM_VSCROLL, SB_TOP, 0);
    for (int i = 0; i < 9; i++)
        SendMessageA(history, WM_VSCROLL, SB_LINEDOWN, 0);
    run();
    ASSERT_EQ(list_state_of(history)->top_row, 10);

    status_print("line 101\n");
    run();
    ASSERT_EQ(status_lines.count, 100);
    EXPECT_EQ(list_state_of(history)->top_row, 9) << "still starting at line 10";
    const char *top = nullptr;
    for (item_node *n = status_lines.first; n; n = n->next)
        if (item_node_position(&status_lines, n) == list_state_of(history)->top_row)
            top = (const char *)n->data;
    EXPECT_STREQ(top, "line 10");
}

// A full history at its end: a row the user selects stays in view, on the same line, while
// every new line drops the oldest; without a selection the view follows the newest line.
TEST_F(StatusWindow, FullHistoryKeepsTheSelectedRowInView)
{
    for (int i = 1; i <= 100; i++)
        status_print("line %d\n", i);
    make_window();
    HWND history = item(STATUS_ID_HISTORY);
    list_state *state = list_state_of(history);
    ASSERT_EQ(state->top_row + state->visible_rows - 1, 100) << "shown from the newest line";
    // A row in the middle of the view. With 12 visible rows the view starts at 89, and row 6 is
    // position 94; the ten lines dropped later come from the far end of the list, so the chosen
    // line survives them.
    int row = state->visible_rows / 2;
    RECT r = row_rect(history, row);
    headless_click(history, r.left + 10, r.top + 3, 0);
    run();
    const char *chosen = nullptr;
    for (item_node *n = status_lines.first; n; n = n->next)
        if (n->flags & LDUF_SELECTED)
            chosen = (const char *)n->data;
    ASSERT_TRUE(chosen);
    std::string chosen_text = chosen;

    // Takes an offset from the top row, starting at 0, while row starts at 1; hence the row - 1
    // below. A place with no line gives an empty string, which matches none of the expected texts.
    auto view_text = [&](int offset) {
        for (item_node *n = status_lines.first; n; n = n->next)
            if (item_node_position(&status_lines, n) == state->top_row + offset)
                return std::string((const char *)n->data);
        return std::string();
    };
    std::string top_text = view_text(0);
    for (int i = 101; i <= 110; i++) {
        status_print("line %d\n", i);
        run();
        ASSERT_EQ(status_lines.count, 100);
        EXPECT_EQ(view_text(0), top_text) << "after line " << i;
        EXPECT_EQ(view_text(row - 1), chosen_text) << "after line " << i;
    }

    // The selection cleared and the view back at the end: it follows again.
    status_lines_enter();
    for (item_node *n = status_lines.first; n; n = n->next)
        n->flags &= (uint16_t)~LDUF_SELECTED;
    status_lines_leave();
    SendMessageA(history, WM_VSCROLL, SB_BOTTOM, 0);
    status_print("line 111\n");
    run();
    EXPECT_EQ(view_text(state->visible_rows - 1), "line 111");
}

// The focused history shows its caret row in view, also with no row selected, and the keys
// move that mark where it is seen; Home and End reach the ends of the history.
TEST_F(StatusWindow, FocusedHistoryShowsItsCaretInView)
{
    for (int i = 1; i <= 100; i++)
        status_print("line %d\n", i);
    make_window();
    HWND history = item(STATUS_ID_HISTORY);
    list_state *state = list_state_of(history);
    // Positions start at 1, so 0 means that no row carries the mark, and in_view() then fails as
    // it should.
    auto focus_row = [&]() {
        for (item_node *n = status_lines.first; n; n = n->next)
            if (n->flags & LDUF_FOCUS)
                return item_node_position(&status_lines, n);
        return 0;
    };
    auto in_view = [&](int position) {
        return position >= state->top_row && position < state->top_row + state->visible_rows;
    };
    SetFocus(history);
    run();
    EXPECT_TRUE(in_view(focus_row())) << "mark on row " << focus_row();
    for (int key : {VK_DOWN, VK_UP, VK_HOME, VK_NEXT, VK_END, VK_PRIOR}) {
        headless_key(history, key, 0);
        run();
        EXPECT_TRUE(in_view(focus_row())) << "key " << key << ", mark on row " << focus_row();
        // The mark is a flag on a list item and the caret a number kept by the control. Both must
        // name the same row, or the keys would act on a row other than the one marked.
        EXPECT_EQ(focus_row(), state->caret);
    }
    headless_key(history, VK_HOME, 0);
    run();
    EXPECT_EQ(state->caret, 1);
    EXPECT_EQ(state->top_row, 1);
    headless_key(history, VK_END, 0);
    run();
    EXPECT_EQ(state->caret, 100);
    EXPECT_EQ(state->top_row + state->visible_rows - 1, 100);
    // The mark is drawn on an unselected caret row too: a dotted frame, seen at its right end
    // where no text reaches.
    headless_key(history, VK_UP, USER_MOD_CONTROL);
    run();
    ASSERT_EQ(state->caret, 99);
    // New lines drop the oldest: the caret stays on its line, where the mark is.
    std::string caret_line;
    for (item_node *n = status_lines.first; n; n = n->next)
        if (n->flags & LDUF_FOCUS)
            caret_line = (const char *)n->data;
    // Three lines go in and three drop out, so the line at position 99 ends up at 96. The caret
    // number has to follow it there.
    for (int i = 101; i <= 103; i++)
        status_print("line %d\n", i);
    run();
    EXPECT_EQ(focus_row(), state->caret);
    for (item_node *n = status_lines.first; n; n = n->next)
        if (item_node_position(&status_lines, n) == state->caret) {
            EXPECT_EQ(std::string((const char *)n->data), caret_line);
        }
    headless_key(history, VK_END, 0);
    headless_key(history, VK_UP, USER_MOD_CONTROL);
    run();
    ASSERT_EQ(state->caret, 99);
    // The view ends at row 100 and the caret is on 99, which makes it the last visible row but
    // one. The row above it serves as the comparison without a mark.
    RECT r = row_rect(history, state->visible_rows - 1);
    int width = r.right - r.left;
    EXPECT_GT(ink(history, r, width - 2, width), 0) << "the focus mark's right edge";
    r = row_rect(history, state->visible_rows - 2);
    EXPECT_EQ(ink(history, r, width - 2, width), 0) << "a row without the mark";
}

// Tab goes as the window reads: the Pause box, the connections below it, then the history.
TEST_F(StatusWindow, TabFollowsTheReadingOrder)
{
    status_print("first\n");
    make_window();
    add_session("10.0.0.7", "Connection from 10.0.0.7");
    std::vector<int> unseen;
    EXPECT_EQ(tab_walk_fixture::tab_walk(status, STATUS_ID_PAUSE, &unseen),
              (std::vector<int>{STATUS_ID_PAUSE, STATUS_ID_CONNECTIONS, STATUS_ID_HISTORY}));
    EXPECT_EQ(unseen, std::vector<int>{}) << "stops that look the same with the focus";
}

TEST_F(StatusWindow, PauseBoxSetsThePauseSwitch)
{
    make_window();
    HWND pause = item(STATUS_ID_PAUSE);
    RECT r;
    GetClientRect(pause, &r);
    // The switch starts at 0 from SetUp; the third click shows that the box keeps toggling and
    // does not just set and clear once.
    for (int expected : {1, 0, 1}) {
        headless_click(pause, r.right / 2, r.bottom / 2, 0);
        run();
        EXPECT_EQ(session_paused, expected);
    }
}

TEST_F(StatusWindow, ConnectionRowShowsThePeerAndItsLatestHistoryLine)
{
    make_window();
    add_session("192.168.100.200", "Connection from 192.168.100.200, Tue Dec 22 17:00:00 2026");
    add_session("10.0.0.7", nullptr);
    HWND list = item(STATUS_ID_CONNECTIONS);
    ASSERT_EQ(session_list.count, 2);
    const struct {
        int row;
        bool has_line;
    } cases[] = {{1, true}, {2, false}};
    for (const auto &c : cases) {
        RECT row = row_rect(list, c.row);
        // Selection colours would count as ink: look at unselected rows.
        session_list_enter();
        for (item_node *n = session_list.first; n; n = n->next)
            n->flags = 0;
        session_list_leave();
        // Changing the flags directly tells the control nothing, so the list is made to repaint
        // before its pixels are counted.
        InvalidateRect(list, nullptr, TRUE);
        run();
        EXPECT_GT(ink(list, row, 0, 90), 0) << "the peer, row " << c.row;
        // The row is read in three column ranges: the peer up to 90, a gap of 5, and the latest
        // line from 95 on.
        EXPECT_EQ(ink(list, row, 90, 95), 0) << "the gap keeps the background, row " << c.row;
        EXPECT_EQ(ink(list, row, 95, 400) > 0, c.has_line) << "the latest line, row " << c.row;
    }
    // A later history line replaces the shown one.
    RECT row = row_rect(list, 1);
    int before = ink(list, row, 95, 400);
    session_list_enter();
    // The old line stays in the history, and the new one is appended after it. A single letter
    // leaves less ink than the long line did, which shows that the row was redrawn with the latest
    // entry and the old text wiped.
    item_list_append(&session_of(session_list.first)->history, ama_strdup("x", 7205), 0, 7206);
    item_node *changed = session_list.first;
    session_list_leave();
    service_tell_session_changed(changed);
    run();
    EXPECT_LT(ink(list, row, 95, 400), before);
}

TEST_F(StatusWindow, SnapshotWithLinesAndAConnection)
{
    status_print("Corvane/32 Transport System, PH Server Module v4.80,\n");
    status_print("Copyright (c) 2026 the CorvaneH developers.\n\n");
    status_set_first_print();
    status_print("Connection refused from 10.9.8.7, Tue Dec 22 17:40:12 2026\n\n\x01\n\n");
    status_print("Connection from 127.0.0.1, Tue Dec 22 17:41:03 2026\n");
    make_window();
    add_session("127.0.0.1", "Connection from 127.0.0.1, Tue Dec 22 17:42:10 2026");
    // What is asserted is that the snapshot could be made; its content is not compared here. It is
    // taken of the frame, so the parent around the status window is in the picture as well.
    EXPECT_TRUE(headless_snapshot(frame, "status_window.png"));
}

// A class name that is already taken stops the load at its step, with that step's message.
TEST(StatusWindowClasses, RegistrationFailureStopsTheLoadWithItsMessage)
{
    platform_display_open("headless");
    HINSTANCE instance = GetModuleHandleA(nullptr);
    // The hook is a plain function pointer, so its lambda cannot capture anything; a static is
    // reachable without a capture.
    static std::string seen;
    platform_set_message_box_hook(
        [](HWND owner, const char *text, const char *caption, UINT type, void *) {
            // Packs the whole box into one string for a single comparison, such as
            // "caption|text|ok". A box with an owner window would add "|owned" and fail the match.
            seen = std::string(caption) + "|" + text + (owner ? "|owned" : "") +
                   (type == MB_OK ? "|ok" : "");
            return IDOK;
        },
        nullptr);
    // Each case occupies one name beforehand, and absent lists the classes that must not be
    // registered once the load has stopped there. A taken HEADCTRL_DH also makes the load fail,
    // but without a message box.
    const struct {
        const char *taken; // null: none
        int result;
        const char *message;
        std::vector<const char *> absent;
    } cases[] = {
        {"cdlg_chc",
         0,
         "CorvaneH|Dialog registration failed.|ok",
         {"LDUwin", "Frame3DH", "HEADCTRL_DH"}},
        {"LDUwin", 0, "CorvaneH|ListDU registration failed.|ok", {"Frame3DH", "HEADCTRL_DH"}},
        {"HEADCTRL_DH", 0, "", {}},
        {nullptr, 1, "", {}},
    };
    for (const auto &c : cases) {
        seen.clear();
        WNDCLASSA wc = {};
        wc.lpfnWndProc = frame_proc;
        wc.lpszClassName = c.taken;
        if (c.taken) {
            ASSERT_TRUE(RegisterClassA(&wc));
        }
        EXPECT_EQ(register_module_classes(instance), c.result)
            << (c.taken ? c.taken : "none taken");
        EXPECT_EQ(seen, c.message);
        WNDCLASSA info;
        for (const char *name : c.absent)
            EXPECT_FALSE(GetClassInfoA(instance, name, &info)) << name;
        if (c.result) {
            for (const char *name : {"cdlg_chc", "LDUwin", "Frame3DH", "HEADCTRL_DH"})
                EXPECT_TRUE(GetClassInfoA(instance, name, &info)) << name;
        }
        // Runs after a failed load too: classes registered before the failing step would otherwise
        // still be there and make the next case stop at the wrong place.
        unregister_module_classes(instance);
        if (c.taken)
            UnregisterClassA(c.taken, instance);
    }
    // The hook writes to this test's string, so it is removed before any later test can show a
    // message box.
    platform_set_message_box_hook(nullptr, nullptr);
}

} // namespace
