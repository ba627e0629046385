// The dialog with every standard control, driven by input injected into the headless display.
#include <gtest/gtest.h>

#include <functional>
#include <string.h>
#include <string>
#include <vector>

#include "platform/display/headless/headless_display.h"
#include "test_dialog.h"

namespace {
// Each test gets a fresh modeless dialog. The input helpers queue events and then call run(), so
// their effects can be checked as soon as they return; code that uses the headless_ functions
// directly has to call run() itself.
class DialogTest : public ::testing::Test {
  protected:
    // Stays null if SetUp stops at an ASSERT. TearDown still runs then, hence its check.
    HWND dialog = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(platform_display_open("headless"));
        g_dialog_log.clear();
        dialog = CreateDialogIndirectParamA(nullptr, &k_test_dialog, nullptr, test_dialog_proc, 0);
        ASSERT_TRUE(dialog);
        run();
        // Drops the notifications caused by creating the dialog, so that a test counts just its
        // own.
        g_dialog_log.clear();
    }
    void TearDown() override
    {
        if (dialog)
            DestroyWindow(dialog);
    }

    void run() { headless_run_until_idle(dialog); }
    HWND item(int id) { return GetDlgItem(dialog, id); }
    int focus_id() { return GetDlgCtrlID(GetFocus()); }
    void key(int vk, UINT modifiers = 0)
    {
        headless_key(dialog, vk, modifiers);
        run();
    }
    void type(const char *text)
    {
        headless_type(dialog, text);
        run();
    }
    // A negative dx or dy means the middle of the control on that axis; 0 is a real coordinate.
    // Points are in the control's client area, so frame parts such as a field's own scroll bars
    // cannot be reached this way.
    void click(int id, int dx = -1, int dy = -1, UINT modifiers = 0)
    {
        RECT r;
        GetClientRect(item(id), &r);
        headless_click(item(id), dx < 0 ? r.right / 2 : dx, dy < 0 ? r.bottom / 2 : dy, modifiers);
        run();
    }
    std::string text_of(int id)
    {
        // Longer text would be cut at 2047 characters; the longest text read back here has 264.
        char buffer[2048];
        GetDlgItemTextA(dialog, id, buffer, sizeof buffer);
        return buffer;
    }
    std::string clipboard_text()
    {
        std::string out;
        // The marker differs from an empty string, so a clipboard that cannot be opened is told
        // apart from one without text.
        if (!OpenClipboard(dialog))
            return "<not open>";
        HANDLE h = GetClipboardData(CF_TEXT);
        if (h) {
            // Copied while the block is locked, because the clipboard owns the memory and the
            // pointer is good just until the unlock.
            out = (const char *)GlobalLock(h);
            GlobalUnlock(h);
        }
        CloseClipboard();
        return out;
    }
    std::pair<int, int> selection(int id)
    {
        // The offsets are fetched through pointers because the packed return value of EM_GETSEL
        // has 16 bits for each. The second offset lies one past the last selected character.
        DWORD a = 0, b = 0;
        SendDlgItemMessageA(dialog, id, EM_GETSEL, (WPARAM)&a, (LPARAM)&b);
        return {(int)a, (int)b};
    }
    // Coordinates count from the top left corner of the dialog's whole window, frame included.
    // Pending painting is done first; otherwise the pixel could show the state before the last
    // change.
    COLORREF pixel_at(int x, int y)
    {
        user_flush_painting();
        const GDI_SURFACE *s = user_window_pixels(dialog);
        // The stride is counted in pixels, not bytes, and may differ from the width. The
        // multiplication is done in size_t.
        return gdi_color_from_pixel(s->pixels[(size_t)y * s->stride + x]);
    }
    // A point of a control, in the coordinates of the dialog's whole window.
    POINT window_point(int id, int x, int y)
    {
        // The control's client area and the dialog's window have different origins, so the point
        // goes through screen coordinates. Negative x or y is allowed and reaches the control's
        // frame.
        POINT p = {x, y};
        ClientToScreen(item(id), &p);
        RECT wr;
        GetWindowRect(dialog, &wr);
        return POINT{p.x - wr.left, p.y - wr.top};
    }
};
} // namespace

TEST_F(DialogTest, ControlsArePlacedInDialogUnitsOfTheDialogFont)
{
    // The rectangle is in dialog units; MapDialogRect converts it in place with the dialog's own
    // base units. With a base width of 6, for instance, 112 units would become 112 * 6 / 4 = 168
    // pixels, and a base width of 4 would leave 112, which the last size check rejects.
    RECT r = {44, 16, 44 + 112, 16 + 12};
    MapDialogRect(dialog, &r);
    RECT wr;
    GetWindowRect(item(ID_NAME), &wr);
    // The field's rectangle is in screen coordinates while the mapped one counts from the dialog's
    // client area, so that area's origin is subtracted.
    POINT origin = {0, 0};
    ClientToScreen(dialog, &origin);
    EXPECT_EQ(wr.left - origin.x, r.left);
    EXPECT_EQ(wr.top - origin.y, r.top);
    EXPECT_EQ(wr.right - wr.left, r.right - r.left);
    EXPECT_GT(r.right - r.left, 112)
        << "base units come from the 8-point font, not dialog units as pixels";
    EXPECT_EQ((HFONT)SendMessageA(item(ID_NAME), WM_GETFONT, 0, 0),
              (HFONT)SendMessageA(dialog, WM_GETFONT, 0, 0));
}

TEST_F(DialogTest, FirstTabStopHasTheFocusAndTabWalksTheTabStops)
{
    EXPECT_EQ(focus_id(), ID_NAME) << "WM_INITDIALOG returned TRUE";
    // The walk starts on ID_NAME and comes back to it, which covers the wrap at the end. ID_REFUSE
    // is absent because the radio group is a single stop, entered at ID_ALLOW here.
    const int order[] = {ID_NOTES, ID_LOGGING, ID_ALLOW, IDOK, IDCANCEL, ID_APPLY, ID_NAME};
    for (int expected : order) {
        key(VK_TAB);
        EXPECT_EQ(focus_id(), expected);
    }
    key(VK_TAB, USER_MOD_SHIFT);
    EXPECT_EQ(focus_id(), ID_APPLY);

    // Tabbing into a radio group lands on its checked button.
    CheckRadioButton(dialog, ID_ALLOW, ID_REFUSE, ID_REFUSE);
    // ID_LOGGING is the stop just before the group, so one Tab enters it.
    SetFocus(item(ID_LOGGING));
    key(VK_TAB);
    EXPECT_EQ(focus_id(), ID_REFUSE);
}

TEST_F(DialogTest, EnterPressesTheDefaultOrFocusedButtonAndEscapeCancels)
{
    // Each row gives the focused control, the key, the button whose click is expected and the
    // recorded end code. Apply does not end the dialog, so its row expects -1, the value left by
    // clearing the log.
    struct row {
        int focus, key, command;
        INT_PTR ended;
    } rows[] = {
        {ID_NAME, VK_RETURN, IDOK, IDOK},
        {ID_NAME, VK_ESCAPE, IDCANCEL, IDCANCEL},
        {ID_LOGGING, VK_ESCAPE, IDCANCEL, IDCANCEL},
        {ID_APPLY, VK_RETURN, ID_APPLY, -1},
        {IDCANCEL, VK_RETURN, IDCANCEL, IDCANCEL},
    };
    for (const row &r : rows) {
        // All rows share one dialog, so the clicks and the end code of the row before have to be
        // removed first.
        g_dialog_log.clear();
        SetFocus(item(r.focus));
        key(r.key);
        EXPECT_EQ(g_dialog_log.count(r.command, BN_CLICKED), 1) << r.focus << " " << r.key;
        EXPECT_EQ(g_dialog_log.ended, r.ended) << r.focus << " " << r.key;
    }
    // A focused push button looks like the default one; elsewhere the default is back on OK.
    SetFocus(item(ID_APPLY));
    // The kind of button is held in the low style bits. The mask removes the rest, such as
    // visibility and tab stop, before the comparison.
    EXPECT_EQ(GetWindowLongA(item(ID_APPLY), GWL_STYLE) & BS_TYPEMASK, (LONG)BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetWindowLongA(item(IDOK), GWL_STYLE) & BS_TYPEMASK, (LONG)BS_PUSHBUTTON);
    SetFocus(item(ID_NAME));
    EXPECT_EQ(GetWindowLongA(item(IDOK), GWL_STYLE) & BS_TYPEMASK, (LONG)BS_DEFPUSHBUTTON);

    // Enter in the multi-line field that wants it breaks the line instead.
    g_dialog_log.clear();
    SetFocus(item(ID_NOTES));
    // One \n in the typed text acts as Enter and is stored as CR LF, as the next check shows.
    type("a\nb");
    EXPECT_EQ(text_of(ID_NOTES), "a\r\nb");
    EXPECT_EQ(g_dialog_log.count(IDOK, BN_CLICKED), 0);
}

TEST_F(DialogTest, CheckBoxesAndRadioGroupsFollowMouseSpaceArrowsAndMnemonics)
{
    // The mouse, the space bar and the mnemonic each toggle the box once, so the state runs
    // checked, unchecked, checked.
    click(ID_LOGGING);
    EXPECT_EQ(IsDlgButtonChecked(dialog, ID_LOGGING), (UINT)BST_CHECKED);
    EXPECT_EQ(focus_id(), ID_LOGGING);
    EXPECT_EQ(g_dialog_log.count(ID_LOGGING, BN_CLICKED), 1);
    key(VK_SPACE);
    EXPECT_EQ(IsDlgButtonChecked(dialog, ID_LOGGING), (UINT)BST_UNCHECKED);
    key('E', USER_MOD_ALT);
    EXPECT_EQ(IsDlgButtonChecked(dialog, ID_LOGGING), (UINT)BST_CHECKED)
        << "Alt+E is the box's mnemonic";

    SetFocus(item(ID_ALLOW));
    // An arrow moves the focus and the check mark together. The group has two buttons, so the
    // second Down wraps round to the first.
    key(VK_DOWN);
    EXPECT_EQ(focus_id(), ID_REFUSE);
    EXPECT_EQ(IsDlgButtonChecked(dialog, ID_REFUSE), (UINT)BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, ID_ALLOW), (UINT)BST_UNCHECKED);
    key(VK_DOWN);
    EXPECT_EQ(focus_id(), ID_ALLOW) << "arrows stay inside the group";
    click(ID_REFUSE);
    EXPECT_EQ(IsDlgButtonChecked(dialog, ID_REFUSE), (UINT)BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, ID_ALLOW), (UINT)BST_UNCHECKED);

    // A label's mnemonic moves to the field after it; a push button's clicks it.
    SetDlgItemTextA(dialog, ID_NAME, "abc");
    // The focus starts elsewhere, so that finding it on the name field proves the label's mnemonic
    // moved it.
    SetFocus(item(ID_LOGGING));
    key('N', USER_MOD_ALT);
    EXPECT_EQ(focus_id(), ID_NAME);
    EXPECT_EQ(selection(ID_NAME), std::make_pair(0, 3)) << "the field's text is selected";
    key('O', USER_MOD_ALT);
    EXPECT_EQ(focus_id(), ID_NOTES);
    g_dialog_log.clear();
    key('P', USER_MOD_ALT);
    EXPECT_EQ(g_dialog_log.count(ID_APPLY, BN_CLICKED), 1);

    // A letter two controls share moves the focus from one to the next, round and round, and
    // presses nothing.
    SetWindowTextA(item(ID_APPLY), "&Apply");
    SetFocus(item(ID_NAME));
    g_dialog_log.clear();
    std::vector<int> focus;
    for (int i = 0; i < 3; i++) {
        key('A', USER_MOD_ALT);
        focus.push_back(focus_id());
    }
    // The search begins after the focused control: from the name field it finds ID_ALLOW, then
    // ID_APPLY, then comes round to ID_ALLOW again.
    EXPECT_EQ(focus, (std::vector<int>{ID_ALLOW, ID_APPLY, ID_ALLOW}));
    EXPECT_EQ(g_dialog_log.count(ID_APPLY, BN_CLICKED), 0);
}

TEST_F(DialogTest, TypingSelectingAndTheClipboard)
{
    SetFocus(item(ID_NAME));
    g_dialog_log.clear();
    type("hello world");
    EXPECT_EQ(text_of(ID_NAME), "hello world");
    EXPECT_EQ(g_dialog_log.changes[ID_NAME], 11) << "one EN_CHANGE per character";
    EXPECT_TRUE(SendDlgItemMessageA(dialog, ID_NAME, EM_GETMODIFY, 0, 0));

    // The caret stands at 11 after the typing and stays the anchor there. Two steps left select 9
    // to 11, which is "ld".
    key(VK_LEFT, USER_MOD_SHIFT);
    key(VK_LEFT, USER_MOD_SHIFT);
    EXPECT_EQ(selection(ID_NAME), std::make_pair(9, 11));
    key('C', USER_MOD_CONTROL);
    EXPECT_EQ(clipboard_text(), "ld");
    // Extends from the same anchor, so the selection becomes 0 to 11 and not 0 to 9.
    key(VK_HOME, USER_MOD_SHIFT);
    EXPECT_EQ(selection(ID_NAME), std::make_pair(0, 11));
    key('X', USER_MOD_CONTROL);
    EXPECT_EQ(text_of(ID_NAME), "");
    EXPECT_EQ(clipboard_text(), "hello world");

    // The mouse selects by dragging, and Shift+click extends.
    SetDlgItemTextA(dialog, ID_NAME, "drag me");
    RECT r;
    GetClientRect(item(ID_NAME), &r);
    // The drag starts at the left edge and ends beyond the last character. The end is held at the
    // text's length, which is 7 for "drag me".
    headless_mouse(item(ID_NAME), WM_LBUTTONDOWN, 1, r.bottom / 2, 0);
    headless_mouse(item(ID_NAME), WM_MOUSEMOVE, r.right - 2, r.bottom / 2, USER_MOD_LBUTTON);
    headless_mouse(item(ID_NAME), WM_LBUTTONUP, r.right - 2, r.bottom / 2, 0);
    run();
    EXPECT_EQ(selection(ID_NAME), std::make_pair(0, 7));

    // Paste into the multi-line field, then the modification flag.
    SetFocus(item(ID_NOTES));
    // Pastes what the cut above left on the clipboard; selecting with the mouse in between must
    // not have changed it.
    key('V', USER_MOD_CONTROL);
    EXPECT_EQ(text_of(ID_NOTES), "hello world");
    SetDlgItemTextA(dialog, ID_NAME, "fresh");
    EXPECT_FALSE(SendDlgItemMessageA(dialog, ID_NAME, EM_GETMODIFY, 0, 0))
        << "setting the text clears it";
    g_dialog_log.clear();
    SendDlgItemMessageA(dialog, ID_NAME, EM_SETSEL, 0, 1);
    // Replaces the selected "f". Unlike setting the whole text, this counts as an edit: the
    // modification flag is set and one change is reported.
    SendDlgItemMessageA(dialog, ID_NAME, EM_REPLACESEL, 0, (LPARAM) "F");
    EXPECT_EQ(text_of(ID_NAME), "Fresh");
    EXPECT_TRUE(SendDlgItemMessageA(dialog, ID_NAME, EM_GETMODIFY, 0, 0));
    EXPECT_EQ(g_dialog_log.changes[ID_NAME], 1);
    SendDlgItemMessageA(dialog, ID_NAME, EM_SETMODIFY, FALSE, 0);
    EXPECT_FALSE(SendDlgItemMessageA(dialog, ID_NAME, EM_GETMODIFY, 0, 0));

    // The limit holds against typing.
    SetDlgItemTextA(dialog, ID_NAME, "");
    // With room for 5 of the 7 typed characters, "f" and "g" are refused, and the field reports
    // that with EN_MAXTEXT.
    SendDlgItemMessageA(dialog, ID_NAME, EM_LIMITTEXT, 5, 0);
    SetFocus(item(ID_NAME));
    type("abcdefg");
    EXPECT_EQ(text_of(ID_NAME), "abcde");
    EXPECT_GE(g_dialog_log.count(ID_NAME, EN_MAXTEXT), 1);
}

namespace {
void set_clipboard(HWND owner, const char *text)
{
    // The terminating zero is part of the block, since CF_TEXT marks the end of its text with it.
    size_t n = strlen(text) + 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, n);
    memcpy(GlobalLock(block), text, n);
    GlobalUnlock(block);
    ASSERT_TRUE(OpenClipboard(owner));
    EmptyClipboard();
    // From here on the clipboard owns the block, so it must not be freed or used again in this
    // function.
    SetClipboardData(CF_TEXT, block);
    CloseClipboard();
}

// The beep sink is a plain function without a context argument, so the count has to be global.
// Tests reset it or compare it with an earlier value.
int g_beeps;
void count_beep(UINT)
{
    g_beeps++;
}

// The ways a user or a program can ask for an undo. The table spreads its changes over them, so
// both shortcuts and both messages are covered.
enum undo_way { BY_CTRL_Z, BY_ALT_BACKSPACE, BY_EM_UNDO, BY_WM_UNDO };
} // namespace

// Each change is undone as a whole, the text it replaced comes back selected, and a second
// undo redoes the change.
TEST_F(DialogTest, UndoTakesBackTheLastChangeAndASecondUndoRedoesIt)
{
    struct row {
        const char *what;
        int id;
        const char *start;
        // The selection set before the change; equal values mean just a caret.
        int sel_a, sel_b;
        std::function<void()> change;
        undo_way way;
        const char *changed;
        // What is selected after the undo, normally the text that came back. The next field is the
        // same for the redo.
        std::pair<int, int> undone_selection;
        std::pair<int, int> redone_selection;
        // Needed when the undo takes back just the last part of what was typed, so that the text
        // does not return to start.
        const char *undone = nullptr; // the start unless given
    } rows[] = {
        {"a typing run",
         ID_NAME,
         "abc",
         3,
         3,
         [&] { type("def"); },
         BY_CTRL_Z,
         "abcdef",
         {3, 3},
         {3, 6}},
        {"typing with Backspace inside the run",
         ID_NAME,
         "abc",
         3,
         3,
         [&] {
             // The Backspace removes a character of the same run, so it belongs to that run. One
             // undo takes back all of "def", and the redo selects 3 to 6.
             type("dex");
             key(VK_BACK);
             type("f");
         },
         BY_ALT_BACKSPACE,
         "abcdef",
         {3, 3},
         {3, 6}},
        {"Backspace beyond the typed text",
         ID_NAME,
         "abc",
         3,
         3,
         [&] {
             // The first Backspace removes the typed "x", the second the original "c". The undo
             // brings back "abc" with "c" selected, 2 to 3, and the "x" does not reappear.
             type("x");
             key(VK_BACK);
             key(VK_BACK);
         },
         BY_EM_UNDO,
         "ab",
         {2, 3},
         {2, 2}},
        {"a Delete run",
         ID_NAME,
         "hello",
         0,
         0,
         [&] {
             // Two Deletes in a row make one change, so a single undo brings back "he" and selects
             // 0 to 2.
             key(VK_DELETE);
             key(VK_DELETE);
         },
         BY_WM_UNDO,
         "llo",
         {0, 2},
         {0, 0}},
        {"typing over a selection",
         ID_NAME,
         "hello",
         0,
         5,
         [&] { type("hi"); },
         BY_CTRL_Z,
         "hi",
         {0, 5},
         {0, 2}},
        {"a moved caret starts a change of its own",
         ID_NAME,
         "",
         0,
         0,
         [&] {
             // Left and Right bring the caret back to where it was, yet the move closes the run.
             // The undo removes just "c" and leaves "ab", which is why this row fills in undone.
             type("ab");
             key(VK_LEFT);
             key(VK_RIGHT);
             type("c");
         },
         BY_CTRL_Z,
         "abc",
         {2, 2},
         {2, 3},
         "ab"},
        {"cut",
         ID_NAME,
         "hello",
         1,
         3,
         [&] { key('X', USER_MOD_CONTROL); },
         BY_CTRL_Z,
         "hlo",
         {1, 3},
         {1, 1}},
        {"paste",
         ID_NAME,
         "hello",
         2,
         2,
         [&] {
             // Puts known text on the clipboard, so that the row does not depend on what the cut
             // row before it left there.
             set_clipboard(dialog, "XY");
             key('V', USER_MOD_CONTROL);
         },
         BY_CTRL_Z,
         "heXYllo",
         {2, 2},
         {2, 4}},
        {"EM_REPLACESEL that may be undone",
         ID_NAME,
         "hello",
         0,
         1,
         [&] { SendDlgItemMessageA(dialog, ID_NAME, EM_REPLACESEL, TRUE, (LPARAM) "J"); },
         BY_EM_UNDO,
         "Jello",
         {0, 1},
         {0, 1}},
        {"lines typed in the multi-line field",
         ID_NOTES,
         "x",
         1,
         1,
         [&] { type("\nab\ncd"); },
         BY_CTRL_Z,
         "x\r\nab\r\ncd",
         {1, 1},
         {1, 9}},
    };
    g_beeps = 0;
    platform_set_beep_sink(count_beep);
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        HWND field = item(r.id);
        SetFocus(field);
        SetWindowTextA(field, r.start);
        SendMessageA(field, EM_SETSEL, r.sel_a, r.sel_b);
        // Setting the text must have emptied the undo record; otherwise the change of the row
        // before could still be undone here.
        EXPECT_FALSE(SendMessageA(field, EM_CANUNDO, 0, 0));
        r.change();
        // Stops the test at once, because the undo checks that follow mean nothing if the change
        // itself went wrong.
        ASSERT_EQ(text_of(r.id), r.changed);
        EXPECT_TRUE(SendMessageA(field, EM_CANUNDO, 0, 0));
        // There is one level of undo and it swaps: round 0 takes the change back, round 1 puts it
        // in again.
        for (int round = 0; round < 2; round++) {
            g_dialog_log.clear();
            switch (r.way) {
            case BY_CTRL_Z:
                key('Z', USER_MOD_CONTROL);
                break;
            case BY_ALT_BACKSPACE:
                key(VK_BACK, USER_MOD_ALT);
                break;
            case BY_EM_UNDO:
                // The two messages report success through their result, whereas the shortcuts go
                // through the input queue and can be judged just by their effect.
                EXPECT_TRUE(SendMessageA(field, EM_UNDO, 0, 0));
                break;
            case BY_WM_UNDO:
                EXPECT_TRUE(SendMessageA(field, WM_UNDO, 0, 0));
                break;
            }
            bool undone = round == 0;
            const char *undone_text = r.undone ? r.undone : r.start;
            EXPECT_EQ(text_of(r.id), undone ? undone_text : r.changed) << "round " << round;
            EXPECT_EQ(selection(r.id), undone ? r.undone_selection : r.redone_selection)
                << "round " << round;
            EXPECT_EQ(g_dialog_log.changes[r.id], 1) << "round " << round;
            // This compares pointers, not characters. It works because undone_text is r.start
            // itself unless the row has its own undone string. Back at the text that was set, the
            // field counts as unmodified; after a partial undo or a redo it is modified.
            EXPECT_EQ(SendMessageA(field, EM_GETMODIFY, 0, 0), !(undone && undone_text == r.start))
                << "the text set last is the unmodified one";
            EXPECT_TRUE(SendMessageA(field, EM_CANUNDO, 0, 0));
        }
    }
    platform_set_beep_sink(nullptr);
    EXPECT_EQ(g_beeps, 0) << "Alt+Backspace is the field's key, not a missing mnemonic";
}

TEST_F(DialogTest, UndoIsForgottenWhenTheTextIsSetOrItCannotBeKept)
{
    HWND name = item(ID_NAME);
    SetFocus(name);
    // Each action must throw away the record of the "de" typed just before it.
    struct row {
        const char *what;
        std::function<void()> forget;
    } rows[] = {
        {"WM_SETTEXT", [&] { SetWindowTextA(name, "new"); }},
        {"EM_EMPTYUNDOBUFFER", [&] { SendMessageA(name, EM_EMPTYUNDOBUFFER, 0, 0); }},
        {"EM_REPLACESEL that may not be undone",
         [&] { SendMessageA(name, EM_REPLACESEL, FALSE, (LPARAM) "!"); }},
    };
    g_beeps = 0;
    platform_set_beep_sink(count_beep);
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetWindowTextA(name, "abc");
        SendMessageA(name, EM_SETSEL, 3, 3);
        type("de");
        ASSERT_TRUE(SendMessageA(name, EM_CANUNDO, 0, 0));
        r.forget();
        // Taken after the action, because two of the three change the text. The Ctrl+Z below must
        // leave that later text alone.
        std::string before = text_of(ID_NAME);
        EXPECT_FALSE(SendMessageA(name, EM_CANUNDO, 0, 0));
        EXPECT_FALSE(SendMessageA(name, EM_UNDO, 0, 0));
        // Compared with a fresh reading, so beeps from earlier rows do not count.
        int beeps = g_beeps;
        key('Z', USER_MOD_CONTROL);
        EXPECT_EQ(text_of(ID_NAME), before);
        EXPECT_EQ(g_beeps, beeps + 1) << "Ctrl+Z with nothing to undo beeps";
    }
    platform_set_beep_sink(nullptr);

    // A change that removes more than the record keeps cannot be undone, and the text before
    // it is not held on to.
    SendMessageA(name, EM_LIMITTEXT, 0, 0);
    std::string big(3u << 20, 'x');
    SetWindowTextA(name, big.c_str());
    // An end of -1 selects to the end of the text; WM_CLEAR then deletes it all without touching
    // the clipboard.
    SendMessageA(name, EM_SETSEL, 0, -1);
    SendMessageA(name, WM_CLEAR, 0, 0);
    EXPECT_EQ(GetWindowTextLengthA(name), 0);
    EXPECT_FALSE(SendMessageA(name, EM_CANUNDO, 0, 0));
}

// The file editor clears the modification flag when it saves: undoing back past the save makes
// the text modified again, and redoing returns to the saved text, unmodified.
TEST_F(DialogTest, UndoAfterTheFlagWasClearedLeavesTheFieldModified)
{
    HWND notes = item(ID_NOTES);
    SetFocus(notes);
    SetWindowTextA(notes, "saved");
    SendMessageA(notes, EM_SETSEL, 5, 5);
    type("!");
    // Stands for the save: "saved!" is now the unmodified text. Setting the text had left "saved"
    // unmodified too, so an undo that simply brought back the flag from before the typing would
    // report the wrong state.
    SendMessageA(notes, EM_SETMODIFY, FALSE, 0);
    ASSERT_TRUE(SendMessageA(notes, EM_UNDO, 0, 0));
    EXPECT_EQ(text_of(ID_NOTES), "saved");
    EXPECT_TRUE(SendMessageA(notes, EM_GETMODIFY, 0, 0));
    // The second undo is a redo and returns to the text at which the flag was cleared, so the flag
    // is off again.
    ASSERT_TRUE(SendMessageA(notes, EM_UNDO, 0, 0));
    EXPECT_EQ(text_of(ID_NOTES), "saved!");
    EXPECT_FALSE(SendMessageA(notes, EM_GETMODIFY, 0, 0));
}

namespace {
// The headless display, but with a blinking caret as a desktop has.
USER_DISPLAY_OPS g_blinking_display;
} // namespace

// Adds control over the clock to the dialog fixture. Time is moved by an offset, so the tests need
// not wait for a real blink.
class CaretBlinkTest : public DialogTest {
  protected:
    // The running total, since platform_set_tick_offset is given the whole offset and not a step.
    DWORD offset = 0;
    void TearDown() override
    {
        // Blink time, clock offset and display are shared by the whole process and have to be put
        // back for the next test. The dialog is destroyed before the headless display is opened
        // again.
        SetCaretBlinkTime(0);
        platform_set_tick_offset(0);
        DialogTest::TearDown();
        platform_display_open("headless");
    }
    // Leaves the queue alone, so a timer that has come due can still be seen by timer_pending.
    // advance() would already have handled it.
    void move_clock(DWORD ms)
    {
        offset += ms;
        platform_set_tick_offset(offset);
    }
    // Moves the clock on; the timers due run.
    void advance(DWORD ms)
    {
        move_clock(ms);
        run();
    }
    bool caret_shown(int id)
    {
        POINT p;
        GetCaretPos(&p);
        // Samples two pixels below the caret's top, inside the bar. The text colour there means
        // the caret is drawn, so the caret must not stand over a letter when this is used.
        POINT at = window_point(id, p.x, p.y + 2);
        return pixel_at(at.x, at.y) == GetSysColor(COLOR_WINDOWTEXT);
    }
    bool timer_pending()
    {
        MSG m;
        // Looks without removing, for any window of the thread, so asking does not change what
        // run() will handle later.
        return PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE) != 0;
    }
};

TEST_F(CaretBlinkTest, OnTheHeadlessDisplayTheCaretNeverBlinks)
{
    EXPECT_EQ(GetCaretBlinkTime(), 530u);
    SetFocus(item(ID_NAME));
    type("abc");
    for (int i = 0; i < 4; i++) {
        // One millisecond more than the blink time, four times over. A blinking caret would be
        // hidden in two of the four rounds.
        advance(GetCaretBlinkTime() + 1);
        EXPECT_TRUE(caret_shown(ID_NAME)) << i;
        EXPECT_FALSE(timer_pending()) << "no timer runs for it";
    }
}

TEST_F(CaretBlinkTest, OnAWatchedDisplayItBlinksAndEveryKeystrokeOrClickShowsItAgain)
{
    // A long period, so that only the moved clock makes it blink.
    SetCaretBlinkTime(60000);
    // Moves the focus off the field before the display changes, so that the caret is created under
    // the display that asks for blinking.
    SetFocus(item(IDOK));
    // A copy of the headless display's table with one setting changed; drawing and input go on as
    // before.
    g_blinking_display = *headless_display_ops();
    g_blinking_display.caret_blinks = 1;
    user_set_display(&g_blinking_display);
    SetFocus(item(ID_NAME));
    run();
    EXPECT_TRUE(caret_shown(ID_NAME));
    // Each step goes one millisecond past the period and so switches the caret once: hidden,
    // shown, hidden.
    advance(60001);
    EXPECT_FALSE(caret_shown(ID_NAME));
    advance(60001);
    EXPECT_TRUE(caret_shown(ID_NAME));
    advance(60001);
    // Must hold before the keystroke, or finding the caret shown afterwards would prove nothing.
    // The same goes for the two later checks of this kind.
    ASSERT_FALSE(caret_shown(ID_NAME));
    type("a");
    EXPECT_TRUE(caret_shown(ID_NAME)) << "a keystroke";
    advance(60001);
    ASSERT_FALSE(caret_shown(ID_NAME));
    key(VK_HOME);
    EXPECT_TRUE(caret_shown(ID_NAME)) << "a key that only moves the caret";
    advance(60001);
    ASSERT_FALSE(caret_shown(ID_NAME));
    click(ID_NAME);
    EXPECT_TRUE(caret_shown(ID_NAME)) << "a click";

    // Without the focus there is no caret and no timer.
    POINT p;
    // The position is read while the field still has its caret; the last check looks at the same
    // place once it is gone.
    GetCaretPos(&p);
    SetFocus(item(IDOK));
    // Uses move_clock and not advance, because a leftover timer must still be waiting in the queue
    // when timer_pending looks.
    move_clock(60001);
    EXPECT_FALSE(timer_pending());
    run();
    POINT at = window_point(ID_NAME, p.x, p.y + 2);
    EXPECT_EQ(pixel_at(at.x, at.y), GetSysColor(COLOR_WINDOW));
}

// The test dialog's bar is vertical; a horizontal one in the tab order is added here.
TEST_F(DialogTest, ScrollBarWithTheFocusScrollsByKeys)
{
    HWND vertical = item(ID_LEVEL);
    RECT r;
    GetClientRect(dialog, &r);
    // For a child window the menu argument carries the control's id, 120 here, which click() uses
    // further down.
    HWND horizontal =
        CreateWindowExA(0, "SCROLLBAR", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | SBS_HORZ, 10,
                        r.bottom - 20, 120, 16, dialog, (HMENU)(INT_PTR)120, nullptr, nullptr);
    ASSERT_TRUE(horizontal);
    // Needed before any key is tried: a bar whose range is 0 to 0 cannot scroll and sends nothing,
    // as the end of this test checks.
    SetScrollRange(horizontal, SB_CTL, 0, 10, TRUE);
    struct row {
        // The expected code for each key, the same on both bars. SB_LINELEFT and SB_LINERIGHT have
        // the same values as SB_LINEUP and SB_LINEDOWN, so Left also works on the vertical bar and
        // Down on the horizontal one.
        int key, code;
    } rows[] = {
        {VK_UP, SB_LINEUP},       {VK_DOWN, SB_LINEDOWN}, {VK_LEFT, SB_LINELEFT},
        {VK_RIGHT, SB_LINERIGHT}, {VK_PRIOR, SB_PAGEUP},  {VK_NEXT, SB_PAGEDOWN},
        {VK_HOME, SB_TOP},        {VK_END, SB_BOTTOM},
    };
    for (HWND bar : {vertical, horizontal}) {
        // Vertical and horizontal messages are logged apart, so a code sent as the wrong kind of
        // message is missing from the list that is checked.
        std::vector<int> &codes =
            bar == vertical ? g_dialog_log.scroll_codes : g_dialog_log.hscroll_codes;
        SetFocus(bar);
        for (const row &k : rows) {
            g_dialog_log.clear();
            key(k.key);
            EXPECT_EQ(codes, (std::vector<int>{k.code, SB_ENDSCROLL})) << "key " << k.key;
            EXPECT_EQ(GetFocus(), bar) << "the arrows stay with the bar";
        }
    }

    // A held key repeats; its release ends the scroll once.
    SetFocus(vertical);
    g_dialog_log.clear();
    // Raw key events are used because key() makes a complete press. Two downs followed by one up
    // are what a held key sends.
    headless_key_event(dialog, WM_KEYDOWN, VK_DOWN, 0);
    headless_key_event(dialog, WM_KEYDOWN, VK_DOWN, 0);
    headless_key_event(dialog, WM_KEYUP, VK_DOWN, 0);
    run();
    EXPECT_EQ(g_dialog_log.scroll_codes,
              (std::vector<int>{SB_LINEDOWN, SB_LINEDOWN, SB_ENDSCROLL}));

    // Other keys, and any key on a bar that cannot scroll, send nothing.
    g_dialog_log.clear();
    key('A');
    // Takes the range away, so that the Right key on the focused bar has nothing to scroll.
    SetScrollRange(horizontal, SB_CTL, 0, 0, TRUE);
    SetFocus(horizontal);
    key(VK_RIGHT);
    EXPECT_TRUE(g_dialog_log.scroll_codes.empty());
    EXPECT_TRUE(g_dialog_log.hscroll_codes.empty());

    // A click on a bar in the tab order gives it the focus.
    SetScrollRange(horizontal, SB_CTL, 0, 10, TRUE);
    SetFocus(item(ID_NAME));
    // The first 120 is the id. The point is 112 pixels along a bar 120 wide and half way down its
    // 16, inside the right arrow, hence SB_LINERIGHT.
    click(120, 116 - 4, 8);
    EXPECT_EQ(GetFocus(), horizontal);
    EXPECT_EQ(g_dialog_log.hscroll_codes, (std::vector<int>{SB_LINERIGHT, SB_ENDSCROLL}));
}

// The focused bar shows a solid inverted thumb: no blink, so pictures stay the same.
TEST_F(DialogTest, ScrollBarShowsItHasTheFocusOnItsThumb)
{
    HWND bar = item(ID_LEVEL);
    // At position 0 the thumb lies directly below the upper arrow, so the place to sample is
    // known.
    SetScrollPos(bar, SB_CTL, 0, TRUE);
    RECT r;
    GetClientRect(bar, &r);
    // The arrow buttons are square, so the bar's width is also the height of an arrow. Four pixels
    // further down is inside the thumb.
    int arrow = r.right;
    POINT thumb = window_point(ID_LEVEL, r.right / 2, arrow + 4);
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    EXPECT_EQ(pixel_at(thumb.x, thumb.y), face);
    SetFocus(bar);
    // Each colour channel is inverted by itself: a face channel of 192, for example, would become
    // 63.
    EXPECT_EQ(pixel_at(thumb.x, thumb.y),
              RGB(255 - GetRValue(face), 255 - GetGValue(face), 255 - GetBValue(face)));
    SetFocus(item(ID_NAME));
    EXPECT_EQ(pixel_at(thumb.x, thumb.y), face);
}

TEST_F(DialogTest, MultiLineFieldScrollsWithItsOwnScrollBars)
{
    std::string text;
    for (int i = 0; i < 30; i++)
        text += "line " + std::to_string(i) + "\r\n";
    text += "last";
    SetDlgItemTextA(dialog, ID_NOTES, text.c_str());
    // Thirty lines with a line end, plus "last", which has none.
    EXPECT_EQ(SendDlgItemMessageA(dialog, ID_NOTES, EM_GETLINECOUNT, 0, 0), 31);
    SetFocus(item(ID_NOTES));
    key(VK_END, USER_MOD_CONTROL);
    int first = (int)SendDlgItemMessageA(dialog, ID_NOTES, EM_GETFIRSTVISIBLELINE, 0, 0);
    EXPECT_GT(first, 20) << "the caret line came into view";
    SCROLLINFO info = {sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(item(ID_NOTES), SB_VERT, &info);
    // Lines are numbered from 0, so the highest position is 30. With the last line in view, the
    // first visible line plus the page gives the full 31.
    EXPECT_EQ(info.nMax, 30);
    EXPECT_EQ(info.nPos, first);
    EXPECT_EQ(first + (int)info.nPage, 31);

    // A click on the upper arrow of the frame's scroll bar scrolls one line up.
    RECT wr;
    GetWindowRect(item(ID_NOTES), &wr);
    // The scroll bar belongs to the field's frame, so the point is built from its window
    // rectangle: 2 pixels for the edge, then half a bar's width in from the right and 4 pixels
    // into the arrow. It is clicked through the dialog, in the dialog's coordinates.
    POINT up = {wr.right - 2 - GetSystemMetrics(SM_CXVSCROLL) / 2, wr.top + 2 + 4};
    ScreenToClient(dialog, &up);
    headless_click(dialog, up.x, up.y, 0);
    run();
    EXPECT_EQ(SendDlgItemMessageA(dialog, ID_NOTES, EM_GETFIRSTVISIBLELINE, 0, 0), first - 1);
    EXPECT_EQ(GetScrollPos(item(ID_NOTES), SB_VERT), first - 1);

    // Shift+Up selects across the line break; the stored text keeps CR LF.
    key(VK_UP, USER_MOD_SHIFT);
    std::pair<int, int> sel = selection(ID_NOTES);
    EXPECT_EQ(sel.second - sel.first, 9)
        << "\"line 29\\r\\n\" up to the caret column 4 of the next line";
    // With this format on, a wrapping field would add extra characters at its soft breaks when
    // read. The text must come back exactly as it was set.
    EXPECT_EQ(SendDlgItemMessageA(dialog, ID_NOTES, EM_FMTLINES, TRUE, 0), TRUE);
    EXPECT_EQ(text_of(ID_NOTES), text) << "no soft breaks in a field that does not wrap";
}

TEST_F(DialogTest, ScrollBarControlTellsItsOwner)
{
    HWND bar = item(ID_LEVEL);
    RECT r;
    GetClientRect(bar, &r);
    // The arrows are as high as the bar is wide, so the width locates them: half of it up from the
    // bottom is the middle of the lower arrow.
    int arrow = r.right;
    click(ID_LEVEL, r.right / 2, r.bottom - arrow / 2);
    EXPECT_EQ(g_dialog_log.scroll_codes, (std::vector<int>{SB_LINEDOWN, SB_ENDSCROLL}));
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), 1);
    g_dialog_log.scroll_codes.clear();
    // Three pixels above the lower arrow is the track below the thumb, which scrolls a page. The
    // page is 3, so position 1 becomes 4.
    click(ID_LEVEL, r.right / 2, r.bottom - arrow - 3);
    EXPECT_EQ(g_dialog_log.scroll_codes, (std::vector<int>{SB_PAGEDOWN, SB_ENDSCROLL}));
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), 4);

    // Drag the thumb to the bottom: tracking, then the final position (10 - 3 + 1).
    g_dialog_log.scroll_codes.clear();
    SCROLLINFO info = {sizeof info, SIF_POS, 0, 0, 0, 0, 0};
    // Brings the thumb back up under the arrow, where the press two pixels below it will catch it.
    SetScrollPos(bar, SB_CTL, 0, TRUE);
    headless_mouse(bar, WM_LBUTTONDOWN, r.right / 2, arrow + 2, 0);
    headless_mouse(bar, WM_MOUSEMOVE, r.right / 2, r.bottom / 2, USER_MOD_LBUTTON);
    // The pointer leaves the bar by 40 pixels with the button held. The drag must go on, and the
    // position must stop at its highest value, 8.
    headless_mouse(bar, WM_MOUSEMOVE, r.right / 2, r.bottom + 40, USER_MOD_LBUTTON);
    headless_mouse(bar, WM_LBUTTONUP, r.right / 2, r.bottom + 40, 0);
    run();
    // Protects the access to the last element but one, which would go out of bounds on a shorter
    // list.
    ASSERT_GE(g_dialog_log.scroll_codes.size(), 3u);
    EXPECT_EQ(g_dialog_log.scroll_codes.front(), SB_THUMBTRACK);
    EXPECT_EQ(g_dialog_log.scroll_codes[g_dialog_log.scroll_codes.size() - 2], SB_THUMBPOSITION);
    EXPECT_EQ(g_dialog_log.scroll_codes.back(), SB_ENDSCROLL);
    GetScrollInfo(bar, SB_CTL, &info);
    EXPECT_EQ(info.nPos, 8);

    g_dialog_log.scroll_codes.clear();
    EnableWindow(bar, FALSE);
    // Puts a second between this press and the previous one, so the two cannot be taken for a
    // double click.
    user_input_advance_time(1000);
    click(ID_LEVEL, r.right / 2, arrow / 2);
    EXPECT_TRUE(g_dialog_log.scroll_codes.empty()) << "a disabled bar takes no clicks";
}

TEST_F(DialogTest, CloseBoxCancelsAndTheCaptionMovesTheDialog)
{
    RECT wr;
    GetWindowRect(dialog, &wr);
    int frame = GetSystemMetrics(SM_CXDLGFRAME), caption = GetSystemMetrics(SM_CYCAPTION);
    // Drag the caption 30 pixels right and 20 down.
    POINT grab = {wr.left + 40, wr.top + frame + caption / 2};
    // user_input_mouse gets screen coordinates here, unlike headless_click, so the points are
    // built from the window's rectangle.
    user_input_mouse(dialog, WM_LBUTTONDOWN, grab.x, grab.y, 0);
    user_input_mouse(dialog, WM_MOUSEMOVE, grab.x + 30, grab.y + 20, USER_MOD_LBUTTON);
    user_input_mouse(dialog, WM_LBUTTONUP, grab.x + 30, grab.y + 20, 0);
    run();
    RECT moved;
    GetWindowRect(dialog, &moved);
    EXPECT_EQ(moved.left, wr.left + 30);
    EXPECT_EQ(moved.top, wr.top + 20);

    user_input_advance_time(1000);
    // Aims at the middle of the close box, which sits 2 pixels inside the frame and is 4 pixels
    // lower than the caption. With a frame of 3 and a caption of 18 that is 3 + 2 + 7 + 1 = 13
    // pixels from the right edge.
    POINT close = {moved.right - frame - 2 - (caption - 4) / 2 - 1,
                   moved.top + frame + caption / 2};
    user_input_mouse(dialog, WM_LBUTTONDOWN, close.x, close.y, 0);
    user_input_mouse(dialog, WM_LBUTTONUP, close.x, close.y, 0);
    run();
    EXPECT_EQ(g_dialog_log.count(IDCANCEL, BN_CLICKED), 1);
    EXPECT_EQ(g_dialog_log.ended, IDCANCEL);
}

// The look: caption, face, field and frame colours where they belong. The picture is kept
// under build/tests for people to look at.
TEST_F(DialogTest, SnapshotLooksLikeAClassicDialog)
{
    SetDlgItemTextA(dialog, ID_NAME, "Jane Example");
    SetDlgItemTextA(dialog, ID_NOTES, "First line\r\nSecond line\r\nThird line");
    CheckDlgButton(dialog, ID_LOGGING, BST_CHECKED);
    SetFocus(item(ID_NAME));
    // Selects the second word, characters 5 to 12, so the picture also shows a selection.
    SendDlgItemMessageA(dialog, ID_NAME, EM_SETSEL, 5, 12);
    run();
    ASSERT_TRUE(headless_snapshot(dialog, "ui_dialog.png"));
    GDI_SURFACE back;
    // Reads the file back to prove that it is a valid picture of the window's width. The surface
    // that was read has to be freed here.
    ASSERT_TRUE(gdi_read_png("ui_dialog.png", &back));
    RECT wr;
    GetWindowRect(dialog, &wr);
    EXPECT_EQ(back.width, wr.right - wr.left);
    gdi_free_surface(&back);

    int frame = GetSystemMetrics(SM_CXDLGFRAME);
    EXPECT_EQ(pixel_at(frame + 30, frame + 4), GetSysColor(COLOR_ACTIVECAPTION));
    POINT face = {0, 0};
    ClientToScreen(dialog, &face);
    EXPECT_EQ(pixel_at(face.x - wr.left + 2, face.y - wr.top + 2), GetSysColor(COLOR_BTNFACE));
    RECT er;
    GetClientRect(item(ID_NAME), &er);
    // Close to the lower right corner, clear of the text, so the pixel shows the field's
    // background.
    POINT in_field = window_point(ID_NAME, er.right - 3, er.bottom - 2);
    EXPECT_EQ(pixel_at(in_field.x, in_field.y), GetSysColor(COLOR_WINDOW));
    // One pixel to the left of the client area lies the field's edge, so -1 is intended.
    POINT edge = window_point(ID_NAME, -1, 0);
    EXPECT_EQ(pixel_at(edge.x, edge.y), GetSysColor(COLOR_3DDKSHADOW))
        << "the sunken edge's inner dark line";
    POINT white = window_point(ID_WHITE, 3, 3);
    EXPECT_EQ(pixel_at(white.x, white.y), GetSysColor(COLOR_BTNHIGHLIGHT));
    POINT border = window_point(ID_WHITE, -1, 3);
    EXPECT_EQ(pixel_at(border.x, border.y), GetSysColor(COLOR_WINDOWFRAME));
}

namespace {
// Shared with the dialog procedures below; a test has to set it before it starts a modal run.
HWND g_modal_owner;
bool g_owner_was_disabled;
// Wraps the ordinary test procedure. It looks at the owner at each EN_CHANGE, because those arrive
// while the modal loop is running, and then passes every message on.
INT_PTR CALLBACK modal_driver(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_COMMAND && HIWORD(wparam) == EN_CHANGE)
        g_owner_was_disabled = !IsWindowEnabled(g_modal_owner);
    if (message == WM_INITDIALOG) {
        // Queued now, handled by the dialog's own loop.
        headless_type(dialog, "typed");
        headless_key(dialog, VK_ESCAPE, 0);
    }
    return test_dialog_proc(dialog, message, wparam, lparam);
}

LRESULT CALLBACK plain_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(w, m, wp, lp);
}

HWND make_owner()
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = plain_proc;
    wc.lpszClassName = "modal_owner";
    // The result is not checked: on a later call the class of that name already exists and serves
    // just as well.
    RegisterClassA(&wc);
    return CreateWindowExA(0, "modal_owner", "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                           200, nullptr, nullptr, nullptr, nullptr);
}
} // namespace

TEST(ModalDialog, DisablesItsOwnerAndRunsItsOwnLoop)
{
    ASSERT_TRUE(platform_display_open("headless"));
    g_modal_owner = make_owner();
    g_dialog_log.clear();
    // Does not return until the queued Escape has ended the dialog, so the input had to be queued
    // from WM_INITDIALOG.
    INT_PTR result =
        DialogBoxIndirectParamA(nullptr, &k_test_dialog, g_modal_owner, modal_driver, 0);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(g_owner_was_disabled);
    EXPECT_TRUE(IsWindowEnabled(g_modal_owner));
    EXPECT_EQ(g_dialog_log.changes[ID_NAME], 5) << "the typing reached the first field";
    EXPECT_EQ(GetActiveWindow(), g_modal_owner);
    DestroyWindow(g_modal_owner);
}

namespace {
bool g_owner_disabled_after_inner;
INT_PTR CALLBACK inner_proc(HWND dialog, UINT m, WPARAM, LPARAM)
{
    // Ends during its own initialisation, which makes this the shortest possible inner run.
    if (m == WM_INITDIALOG)
        EndDialog(dialog, 5);
    return FALSE;
}
// Posts itself a message so that the inner dialog starts from the outer one's running loop, not
// from its initialisation. The end code 6 differs from the inner 5, so the two results cannot be
// mixed up.
INT_PTR CALLBACK outer_proc(HWND dialog, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_INITDIALOG)
        PostMessageA(dialog, WM_APP, 0, 0);
    if (m == WM_APP) {
        // A second modal dialog with the same owner, run from inside the first.
        DialogBoxIndirectParamA(nullptr, &k_test_dialog, g_modal_owner, inner_proc, 0);
        // Read straight after the inner run. The owner was already disabled when that run began,
        // so it must not be enabled by its end.
        g_owner_disabled_after_inner = !IsWindowEnabled(g_modal_owner);
        EndDialog(dialog, 6);
        return TRUE;
    }
    return FALSE;
}
} // namespace

TEST(ModalDialog, NestedRunsWithOneOwnerKeepItDisabledUntilTheOuterEnds)
{
    ASSERT_TRUE(platform_display_open("headless"));
    g_modal_owner = make_owner();
    ASSERT_TRUE(g_modal_owner);
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &k_test_dialog, g_modal_owner, outer_proc, 0), 6);
    EXPECT_TRUE(g_owner_disabled_after_inner);
    EXPECT_TRUE(IsWindowEnabled(g_modal_owner));
    DestroyWindow(g_modal_owner);
}

namespace {
// Nested modal runs driven by real clicks: the inner dialog ends by a click on its OK button, and
// then a click on the outer dialog's Apply button must reach the outer dialog, not the disabled
// owner.
struct nested_click_log {
    // Set by the dialog procedures and read by the test after the outer run has returned.
    bool inner_ended_by_click = false;
    bool outer_got_apply = false;
    HWND outer = nullptr;
    HWND active_after_inner = nullptr;
    bool owner_above_outer = false;
} g_nested;

// Just queues the click; the caller has to run the message loop before looking for its effect.
void click_button(HWND dialog, int id)
{
    RECT r;
    HWND button = GetDlgItem(dialog, id);
    GetClientRect(button, &r);
    headless_click(button, r.right / 2, r.bottom / 2, 0);
}

INT_PTR CALLBACK clicked_inner_proc(HWND dialog, UINT m, WPARAM wp, LPARAM)
{
    if (m == WM_INITDIALOG) {
        PostMessageA(dialog, WM_APP, 0, 0);
        return TRUE;
    }
    if (m == WM_APP) {
        click_button(dialog, IDOK);
        // Handles the queued click from inside WM_APP. The button's WM_COMMAND therefore re-enters
        // this procedure and ends the dialog before the visibility check below.
        headless_run_until_idle(dialog);
        if (IsWindowVisible(dialog))
            EndDialog(dialog,
                      -1); // the click was lost; end anyway so the test fails instead of waiting
        return TRUE;
    }
    if (m == WM_COMMAND && LOWORD(wp) == IDOK) {
        g_nested.inner_ended_by_click = true;
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK clicked_outer_proc(HWND dialog, UINT m, WPARAM wp, LPARAM)
{
    if (m == WM_INITDIALOG) {
        g_nested.outer = dialog;
        PostMessageA(dialog, WM_APP, 0, 0);
        return TRUE;
    }
    if (m == WM_APP) {
        DialogBoxIndirectParamA(nullptr, &k_test_dialog, g_modal_owner, clicked_inner_proc, 0);
        g_nested.active_after_inner = GetActiveWindow();
        POINT p = {1, 1};
        // Finds which window is on top just inside the outer dialog's client area. The dialog or
        // one of its children is right; anything else means it has been covered.
        ClientToScreen(dialog, &p);
        g_nested.owner_above_outer =
            WindowFromPoint(p) != dialog && !IsChild(dialog, WindowFromPoint(p));
        click_button(dialog, ID_APPLY);
        headless_run_until_idle(dialog);
        // Ends the dialog whether or not the click on Apply arrived, so a lost click shows up as
        // outer_got_apply being false and not as a test that hangs.
        EndDialog(dialog, 6);
        return TRUE;
    }
    if (m == WM_COMMAND && LOWORD(wp) == ID_APPLY && HIWORD(wp) == BN_CLICKED) {
        g_nested.outer_got_apply = true;
        return TRUE;
    }
    return FALSE;
}
} // namespace

TEST(ModalDialog, AfterANestedRunEndsTheOuterDialogIsActiveAndTakesClicks)
{
    ASSERT_TRUE(platform_display_open("headless"));
    g_modal_owner = make_owner();
    ASSERT_TRUE(g_modal_owner);
    // The owner lies under the whole of both dialogs, so a click that lands on it is lost.
    MoveWindow(g_modal_owner, 0, 0, 1000, 800, TRUE);
    // Clears what an earlier run in the same process may have left, such as when tests are
    // repeated.
    g_nested = nested_click_log();
    EXPECT_EQ(
        DialogBoxIndirectParamA(nullptr, &k_test_dialog, g_modal_owner, clicked_outer_proc, 0), 6);
    EXPECT_TRUE(g_nested.inner_ended_by_click);
    EXPECT_EQ(g_nested.active_after_inner, g_nested.outer);
    EXPECT_FALSE(g_nested.owner_above_outer);
    EXPECT_TRUE(g_nested.outer_got_apply);
    EXPECT_TRUE(IsWindowEnabled(g_modal_owner));
    EXPECT_EQ(GetActiveWindow(), g_modal_owner);
    DestroyWindow(g_modal_owner);
}

namespace {
HWND g_activated_inside;
INT_PTR CALLBACK activation_proc(HWND dialog, UINT m, WPARAM, LPARAM)
{
    if (m == WM_INITDIALOG) {
        PostMessageA(dialog, WM_APP, 0, 0);
        return TRUE;
    }
    if (m == WM_APP) {
        // Asked while the dialog is running, because the record will show the owner after the end.
        g_activated_inside = headless_activated_window();
        EndDialog(dialog, 3);
        return TRUE;
    }
    return FALSE;
}
} // namespace

// The desktop is told which window is active: when a dialog starts, when it ends (its owner
// takes the keyboard back), and on SetActiveWindow and SetForegroundWindow.
TEST(ModalDialog, TheDisplayIsToldToActivateTheOwnerWhenADialogEnds)
{
    ASSERT_TRUE(platform_display_open("headless"));
    g_modal_owner = make_owner();
    ASSERT_TRUE(g_modal_owner);
    HWND other = CreateWindowExA(0, "modal_owner", "Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 320,
                                 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    SetActiveWindow(g_modal_owner);
    // Asking also forgets the recorded window; the result is dropped here so that the activation
    // just above does not count for the dialog.
    headless_activated_window();
    g_activated_inside = nullptr;
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &k_test_dialog, g_modal_owner, activation_proc, 0),
              3);
    ASSERT_TRUE(g_activated_inside);
    EXPECT_NE(g_activated_inside, g_modal_owner) << "the dialog itself while it runs";
    EXPECT_EQ(headless_activated_window(), g_modal_owner) << "the owner once the dialog has ended";
    EXPECT_EQ(GetActiveWindow(), g_modal_owner);

    const struct {
        const char *what;
        // A plain function pointer, so both functions fit one table. SetActiveWindow returns a
        // window handle and is therefore wrapped in a lambda without captures; the loop ignores
        // the returned value.
        BOOL (*call)(HWND);
        HWND window;
        HWND expected;
    } cases[] = {
        {"SetActiveWindow to another", [](HWND w) { return (BOOL)(SetActiveWindow(w) != nullptr); },
         other, other},
        {"SetForegroundWindow back", SetForegroundWindow, g_modal_owner, g_modal_owner},
        {"SetForegroundWindow of the active window asks again", SetForegroundWindow, g_modal_owner,
         g_modal_owner},
        {"a hidden window is not handed to the desktop",
         [](HWND w) { return (BOOL)(SetActiveWindow(w) != nullptr); }, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        HWND target = c.window;
        // A null window marks the row for a hidden one. It has to come last, because the first row
        // needs "other" visible.
        if (!target) {
            ShowWindow(other, SW_HIDE);
            target = other;
        }
        // Empties the record after the hiding above, so anything that hiding itself reported is
        // not blamed on the call under test.
        headless_activated_window();
        c.call(target);
        EXPECT_EQ(headless_activated_window(), c.expected) << c.what;
    }
    DestroyWindow(other);
    DestroyWindow(g_modal_owner);
}

// A dialog centred over a small owner at an edge of the screen, or placed past it, stays whole
// on the screen.
TEST(ModalDialog, ADialogIsKeptOnTheScreen)
{
    ASSERT_TRUE(platform_display_open("headless"));
    RECT screen;
    GetWindowRect(GetDesktopWindow(), &screen);
    const struct {
        const char *what;
        // The owner's place on the screen. The first owner has its middle at x = 60, so a centred
        // dialog wider than 120 pixels would begin left of the screen if it were not moved back.
        RECT owner;
        DWORD extra_style;
        // The template's position in dialog units, not pixels; 3000 puts the dialog far past the
        // right edge.
        short x, y;
    } cases[] = {
        {"centred over an owner at the left edge", {0, 100, 120, 180}, DS_CENTER, 0, 0},
        {"centred over an owner at the bottom right",
         {screen.right - 100, screen.bottom - 60, screen.right, screen.bottom},
         DS_CENTER,
         0,
         0},
        {"placed past the right edge", {0, 0, 100, 100}, 0, 3000, 10},
    };
    for (const auto &c : cases) {
        HWND owner = make_owner();
        MoveWindow(owner, c.owner.left, c.owner.top, c.owner.right - c.owner.left,
                   c.owner.bottom - c.owner.top, TRUE);
        // Changes a copy, so that the shared template stays as it is for the other tests. The copy
        // still refers to the same list of controls.
        DIALOG_TEMPLATE t = k_test_dialog;
        t.style = (t.style & ~WS_VISIBLE) | c.extra_style;
        t.x = c.x;
        t.y = c.y;
        // Created without a modal loop, so the position can be read at once and no input is needed
        // to close the dialog.
        HWND dialog = CreateDialogIndirectParamA(nullptr, &t, owner, test_dialog_proc, 0);
        ASSERT_TRUE(dialog) << c.what;
        RECT r;
        GetWindowRect(dialog, &r);
        EXPECT_GE(r.left, screen.left) << c.what;
        EXPECT_GE(r.top, screen.top) << c.what;
        EXPECT_LE(r.right, screen.right) << c.what;
        EXPECT_LE(r.bottom, screen.bottom) << c.what;
        // The dialog goes before its owner, since destroying the owner first would destroy the
        // dialog with it and leave this handle dead.
        DestroyWindow(dialog);
        DestroyWindow(owner);
    }
}
