// Dialog templates and cursors as module resources, child dialogs of a class of their own,
// message boxes.
#include <gtest/gtest.h>

#include <string>

#include "platform/display/headless/headless_display.h"
#include "platform/user/user.h"

namespace {
// Only item 103 has WS_TABSTOP, which decides where the focus goes when the dialog is created.
const DIALOG_ITEM k_child_items[] = {
    {"STATIC", "Current status:", 101, 6, 13, 49, 8, SS_RIGHT | WS_VISIBLE, 0},
    {"STATIC", "Ready", 102, 58, 13, 95, 8, SS_LEFT | WS_VISIBLE, 0},
    {"BUTTON", "Pause", 103, 170, 11, 34, 10, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 0},
};
// The template names a window class, so that class has to be registered before the dialog can be
// created.
const DIALOG_TEMPLATE k_child = {
    WS_CHILD | DS_SETFONT, 0, 0, 0, 215, 60, "child_dialog_class", nullptr, 8, "MS Sans Serif",
    k_child_items,         3};
const DIALOG_ITEM k_modal_items[] = {
    {"BUTTON", "OK", IDOK, 10, 10, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0},
};
const DIALOG_TEMPLATE k_modal = {WS_POPUP | WS_CAPTION | DS_SETFONT | WS_VISIBLE,
                                 0,
                                 0,
                                 0,
                                 80,
                                 40,
                                 nullptr,
                                 "Modal",
                                 8,
                                 "MS Sans Serif",
                                 k_modal_items,
                                 1};
const char *const k_arrow_rows[] = {"X.", "XX"};
const CURSOR_RESOURCE k_cursor = {2, 2, 1, 0, k_arrow_rows};
// An entry of nulls ends the table. The size of the string counts its closing zero: 17 characters
// and one more make 18, while LoadStringA reports 17. Entries point at the objects above and do
// not hold copies of them.
const PLATFORM_RESOURCE k_resources[] = {
    {RT_DIALOG, "CHILD", &k_child, sizeof k_child},
    {RT_DIALOG, "MODAL", &k_modal, sizeof k_modal},
    {RT_CURSOR, "RSZ", &k_cursor, sizeof k_cursor},
    {RT_STRING, MAKEINTRESOURCEA(1), "Corvane PH Server", 18},
    {nullptr, nullptr, nullptr, 0},
};

std::vector<UINT> g_child_messages;
// DefDlgProcA does the dialog work for this class, so the procedure only notes the control id from
// the low word of WM_COMMAND and passes everything on.
LRESULT CALLBACK child_class_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_COMMAND)
        g_child_messages.push_back(LOWORD(wp));
    return DefDlgProcA(w, m, wp, lp);
}

// Ends the dialog while it is still being initialised and hands back the creation parameter, so
// the caller's 42 travels in through lp and out as the result.
INT_PTR CALLBACK end_at_once(HWND dialog, UINT m, WPARAM, LPARAM lp)
{
    if (m == WM_INITDIALOG) {
        EndDialog(dialog, lp);
        return TRUE;
    }
    return FALSE;
}

LRESULT CALLBACK frame_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(w, m, wp, lp);
}

class ResourceTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        platform_display_open("headless");
        platform_set_program_resources(k_resources);
        instance = GetModuleHandleA(nullptr);
    }
    // The table is taken away after each test, so resources set here do not leak into other tests
    // of the same process.
    void TearDown() override { platform_set_program_resources(nullptr); }
    HINSTANCE instance = nullptr;
};
} // namespace

TEST_F(ResourceTest, ModalDialogFromANamedTemplate)
{
    EXPECT_EQ(DialogBoxParamA(instance, "modal", nullptr, end_at_once, 42), 42)
        << "names ignore case";
    // A missing template gives -1, which differs from the 42 that a dialog that ran would return.
    EXPECT_EQ(DialogBoxParamA(instance, "MISSING", nullptr, end_at_once, 42), -1);
    char title[80];
    EXPECT_EQ(LoadStringA(instance, 1, title, 80), 17);
}

TEST_F(ResourceTest, ChildDialogOfItsOwnClassInsideAFrame)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = child_class_proc;
    // A dialog class of the program's own must reserve this much extra memory, because DefDlgProcA
    // keeps its state for each dialog there.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = "child_dialog_class";
    ASSERT_TRUE(RegisterClassA(&wc));
    // The same structure is reused for the frame, which is an ordinary window and needs no dialog
    // memory.
    wc.lpfnWndProc = frame_proc;
    wc.cbWndExtra = 0;
    wc.lpszClassName = "host_frame";
    RegisterClassA(&wc);
    HWND frame = CreateWindowExA(0, "host_frame", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
                                 300, nullptr, nullptr, instance, nullptr);
    // No dialog procedure is passed, so messages are handled by the class procedure and
    // DefDlgProcA alone.
    HWND status = CreateDialogParamA(instance, "CHILD", frame, nullptr, 0);
    ASSERT_TRUE(status);
    char cls[32];
    GetClassNameA(status, cls, sizeof cls);
    EXPECT_STREQ(cls, "child_dialog_class");
    EXPECT_EQ(GetParent(status), frame);
    EXPECT_FALSE(IsWindowVisible(status)) << "the template has no WS_VISIBLE";
    // The address serves only as a pointer-sized value; a slot of 32 bits would cut it on a 64-bit
    // platform.
    SetWindowLongPtrA(status, DWLP_USER, (LONG_PTR)&wc);
    EXPECT_EQ(GetWindowLongPtrA(status, DWLP_USER), (LONG_PTR)&wc)
        << "dialog slots are pointer-wide";
    EXPECT_EQ(GetFocus(), GetDlgItem(status, 103))
        << "no dialog procedure: the first tab stop gets the focus";
    ShowWindow(status, SW_SHOW);
    // Lets the pending messages from showing the window run before the click is made.
    headless_run_until_idle(status);
    RECT r;
    // The click goes to the middle of the check box, in its own client coordinates.
    GetClientRect(GetDlgItem(status, 103), &r);
    headless_click(GetDlgItem(status, 103), r.right / 2, r.bottom / 2, 0);
    headless_run_until_idle(status);
    EXPECT_EQ(IsDlgButtonChecked(status, 103), (UINT)BST_CHECKED);
    // Exactly one command is expected, so creating the dialog and giving the button the focus must
    // not have sent one.
    EXPECT_EQ(g_child_messages, (std::vector<UINT>{103}));
    SetDlgItemTextA(status, 102, "Offline");
    char text[16];
    GetDlgItemTextA(status, 102, text, sizeof text);
    EXPECT_STREQ(text, "Offline");
    // The dialog is a child of the frame and is destroyed with it.
    DestroyWindow(frame);
    EXPECT_FALSE(IsWindow(status));
}

TEST_F(ResourceTest, CursorFromAModuleResourceFollowsThePointer)
{
    HCURSOR resize = LoadCursorA(instance, "RSZ");
    ASSERT_TRUE(resize);
    // The second load returns the same handle instead of building another cursor.
    EXPECT_EQ(LoadCursorA(instance, "RSZ"), resize) << "one cursor per resource";
    const CURSOR_RESOURCE *picture = nullptr;
    EXPECT_EQ(user_cursor_info(resize, &picture), 0);
    // Compares addresses: the cursor refers to the table's own picture and not to a copy of it.
    EXPECT_EQ(picture, &k_cursor);
    EXPECT_FALSE(LoadCursorA(instance, "NONE"));

    WNDCLASSA wc = {};
    wc.lpfnWndProc = frame_proc;
    wc.hCursor = resize;
    wc.lpszClassName = "resize_cursor_class";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "resize_cursor_class", "", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                             nullptr, nullptr, nullptr, nullptr);
    // Sets a different cursor first, so that finding the resize cursor afterwards proves that the
    // mouse move changed it.
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    headless_mouse(w, WM_MOUSEMOVE, 10, 10, 0);
    headless_run_until_idle(nullptr);
    EXPECT_EQ(GetCursor(), resize) << "the class cursor is set over the client area";
    DestroyWindow(w);
}

namespace {
std::string g_box_seen;
// A nonzero return is taken as the user's answer, and zero leaves the box to the display. Only a
// plain MB_OK box is answered here.
int box_hook(HWND, const char *text, const char *caption, UINT type, void *)
{
    g_box_seen = std::string(caption) + "|" + text;
    return type == MB_OK ? IDOK : 0;
}
} // namespace

TEST_F(ResourceTest, MessageBoxesReachTheHookAndAnswerWithoutAPerson)
{
    platform_set_message_box_hook(box_hook, nullptr);
    // The hook joins caption and text with a bar, so one string checks that both arrive and are
    // not swapped.
    EXPECT_EQ(MessageBoxA(nullptr, "Dialog registration failed.", "CorvaneH", MB_OK), IDOK);
    EXPECT_EQ(g_box_seen, "CorvaneH|Dialog registration failed.");
    // The hook passes (0); the headless display takes the default button.
    EXPECT_EQ(MessageBoxA(nullptr, "Continue?", "CorvaneH", MB_YESNO | MB_DEFBUTTON2), IDNO);
    // The hook is global to the process and would otherwise go on answering boxes in later tests.
    platform_set_message_box_hook(nullptr, nullptr);
}
