// The standard dialog procedure: events to the callback and end codes, the initial focus, the
// host's dialog font, centring, and standard dialogs run one inside the other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/dialog_support.h"
#include "module_dialog_fixture.h"

namespace fx = module_dialog_fixture;

namespace {
// ID_HELP has the value of the standard IDHELP, and a press on it is expected as STDDLG_HELP with
// value 0, not as STDDLG_BUTTON with its id. ID_OWN_FONT must stay inside the id range whose
// controls keep the template's font.
enum { ID_FIELD = 101, ID_OTHER = 110, ID_HELP = 9, ID_LIST = 120, ID_OWN_FONT = 7001 };

const DWORD V = WS_VISIBLE;
// The order here is the tab order. ID_FIELD comes first among the tab stops, which is why it has
// the focus when the callback leaves the choice to the dialog, and OK is the default button, which
// the Enter case relies on.
const DIALOG_ITEM k_items[] = {
    {"EDIT", "", ID_FIELD, 8, 8, 100, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | V, 0},
    {"STATIC", "Own font", ID_OWN_FONT, 8, 24, 100, 8, SS_LEFT | V, 0},
    {"BUTTON", "OK", IDOK, 120, 6, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP | V, 0},
    {"BUTTON", "Cancel", IDCANCEL, 120, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP | V, 0},
    {"BUTTON", "Help", ID_HELP, 120, 42, 50, 14, BS_PUSHBUTTON | WS_TABSTOP | V, 0},
    {"BUTTON", "Other", ID_OTHER, 120, 60, 50, 14, BS_PUSHBUTTON | WS_TABSTOP | V, 0},
    {"LISTBOX", "", ID_LIST, 8, 40, 100, 30, V, 0},
};
// Not visible: the standard dialog procedure shows it.
const DIALOG_TEMPLATE k_dialog = {WS_POPUP | WS_CAPTION | DS_SETFONT,
                                  0,
                                  0,
                                  0,
                                  180,
                                  80,
                                  nullptr,
                                  "Standard",
                                  8,
                                  "MS Sans Serif",
                                  k_items,
                                  (int)(sizeof k_items / sizeof k_items[0])};

// One callback call without its window handle, so that whole sequences can be compared as vectors.
struct event {
    int code, value;
    bool operator==(const event &o) const { return code == o.code && value == o.value; }
};
// Lets gtest print the two numbers of each event when a comparison of sequences fails; otherwise
// it would show raw bytes.
std::ostream &operator<<(std::ostream &out, const event &e)
{
    return out << "{" << e.code << "," << e.value << "}";
}

// Filled by recording_callback and outer_callback in the order of their calls. A test that runs
// several dialogs has to clear it before each run.
std::vector<event> g_events;
int g_reply_event, g_reply; // the event answered with g_reply; every other gets 0
// Set to true by the test before each run, so that a callback that never gets STDDLG_INIT fails
// the check as well as a dialog shown too early.
bool g_visible_at_init;

// Logs the call first and then answers it. Since g_reply_event names one code, a row can change
// the answer to one event and still see the default handling of the others.
int recording_callback(HWND dialog, int code, int value)
{
    g_events.push_back({code, value});
    if (code == STDDLG_INIT)
        g_visible_at_init = IsWindowVisible(dialog);
    return code == g_reply_event ? g_reply : 0;
}

// Default handling is enough: the tests send the notifications to the dialog themselves, so this
// window never needs items or a selection.
LRESULT CALLBACK fake_list_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(w, m, wp, lp);
}

class StdDialogTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // SetUp runs before each test while the static outlives them all, so the class is
        // registered once per process.
        static bool registered = false;
        if (!registered) {
            // A list box stands in only as a sender of list notifications.
            WNDCLASSA wc = {};
            wc.lpfnWndProc = fake_list_proc;
            wc.lpszClassName = "LISTBOX";
            RegisterClassA(&wc);
            registered = true;
        }
        // Publishes the template under the name that the tests pass to std_dialog_run. k_dialog is
        // static, so the address stays valid for the whole run.
        fx::install({{RT_DIALOG, "STDTEST", &k_dialog, sizeof k_dialog}});
        g_events.clear();
        g_reply_event = g_reply = 0;
    }
    void TearDown() override { fx::uninstall(); }
};

// Builds the message a real list box would send: id in the low word, notification code in the high
// word, control handle in lParam. Code 1 is expected to reach the callback as STDDLG_SELECT and
// code 2 as STDDLG_LIST_DBLCLK.
void list_notification(HWND dialog, int code)
{
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(ID_LIST, code),
                 (LPARAM)GetDlgItem(dialog, ID_LIST));
}
} // namespace

TEST_F(StdDialogTest, EventsRepliesAndEndCodes)
{
    // Every case ends by pressing Cancel in case the dialog is still open by then; a dialog
    // that has ended sees nothing more.
    struct {
        const char *what;
        int reply_event, reply;
        std::function<void(HWND)> act;
        std::vector<event> events; // after STDDLG_INIT
        // Expected return value: 1 after OK, 2 after Cancel, the control's id when the callback
        // ends the dialog through that control, or whatever was passed to EndDialog.
        INT_PTR result;
    } cases[] = {
        {"OK ends with 1", 0, 0, [](HWND d) { fx::click(d, IDOK); }, {{STDDLG_OK, 0}}, 1},
        {"Enter presses the default OK",
         0,
         0,
         [](HWND d) { fx::key(d, VK_RETURN); },
         {{STDDLG_OK, 0}},
         1},
        {"OK answered 65535 keeps the dialog",
         STDDLG_OK,
         STDDLG_SPECIAL,
         [](HWND d) { fx::click(d, IDOK); },
         {{STDDLG_OK, 0}, {STDDLG_CANCEL, 0}},
         2},
        {"Cancel answered 0 closes",
         STDDLG_CANCEL,
         0,
         [](HWND d) { fx::click(d, IDCANCEL); },
         {{STDDLG_CANCEL, 0}},
         2},
        // The callback asked and stayed (the editor with unsaved text); it may end the dialog
        // itself.
        {"Cancel answered 65535 keeps the dialog",
         STDDLG_CANCEL,
         STDDLG_SPECIAL,
         [](HWND d) {
             fx::click(d, IDCANCEL);
             // The refused Cancel must leave the dialog open. It is then ended with 7, a value
             // neither OK nor Cancel gives, so the result shows which call closed it.
             EXPECT_TRUE(IsWindowVisible(d));
             EndDialog(d, 7);
         },
         {{STDDLG_CANCEL, 0}},
         7},
        {"Escape is Cancel", 0, 0, [](HWND d) { fx::key(d, VK_ESCAPE); }, {{STDDLG_CANCEL, 0}}, 2},
        {"another button stays open",
         0,
         0,
         [](HWND d) { fx::click(d, ID_OTHER); },
         {{STDDLG_BUTTON, ID_OTHER}, {STDDLG_CANCEL, 0}},
         2},
        {"another button answered 65535 ends with its id",
         STDDLG_BUTTON,
         STDDLG_SPECIAL,
         [](HWND d) { fx::click(d, ID_OTHER); },
         {{STDDLG_BUTTON, ID_OTHER}},
         ID_OTHER},
        {"help",
         STDDLG_HELP,
         STDDLG_SPECIAL,
         [](HWND d) { fx::click(d, ID_HELP); },
         {{STDDLG_HELP, 0}, {STDDLG_CANCEL, 0}},
         2},
        {"typing changes the field",
         0,
         0,
         [](HWND d) {
             SetFocus(GetDlgItem(d, ID_FIELD));
             // Two characters are two changes, so the row expects STDDLG_EDIT_CHANGE twice, before
             // the Cancel that closes the dialog.
             headless_type(d, "ab");
             headless_run_until_idle(d);
         },
         {{STDDLG_EDIT_CHANGE, ID_FIELD}, {STDDLG_EDIT_CHANGE, ID_FIELD}, {STDDLG_CANCEL, 0}},
         2},
        {"list selection and a double click",
         0,
         0,
         [](HWND d) {
             list_notification(d, 1);
             list_notification(d, 2);
         },
         {{STDDLG_SELECT, ID_LIST}, {STDDLG_LIST_DBLCLK, ID_LIST}, {STDDLG_CANCEL, 0}},
         2},
        {"a double click answered 65535 ends with the list's id",
         STDDLG_LIST_DBLCLK,
         STDDLG_SPECIAL,
         [](HWND d) { list_notification(d, 2); },
         {{STDDLG_LIST_DBLCLK, ID_LIST}},
         ID_LIST},
        {"a command from no control does nothing",
         0,
         0,
         [](HWND d) { SendMessageA(d, WM_COMMAND, MAKEWPARAM(ID_OTHER, 0), 0); },
         {{STDDLG_CANCEL, 0}},
         2},
    };
    for (const auto &c : cases) {
        g_events.clear();
        g_reply_event = c.reply_event;
        g_reply = c.reply;
        g_visible_at_init = true;
        // The action has to be handed over before the run, because std_dialog_run does not return
        // until the dialog has ended. For the same reason the captured references are still alive
        // when it is called.
        fx::when_open([&](HWND d) {
            c.act(d);
            // An ended dialog is hidden, so visibility tells whether the row's own action closed
            // it. Without this fallback a row that keeps the dialog open would wait for ever.
            if (IsWindowVisible(d))
                fx::click(d, IDCANCEL);
        });
        INT_PTR result = std_dialog_run("STDTEST", recording_callback);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_FALSE(g_visible_at_init) << "shown after the callback's initialisation: " << c.what;
        // STDDLG_INIT comes first in each run, so it is added here and the rows list just what
        // follows it.
        std::vector<event> expected = {{STDDLG_INIT, 0}};
        expected.insert(expected.end(), c.events.begin(), c.events.end());
        EXPECT_EQ(g_events, expected) << c.what;
    }
}

// In the first row Other and Help are pressed before OK. Had either of them ended the dialog, the
// result would not be 1.
TEST_F(StdDialogTest, WithoutACallbackOnlyOkAndCancelAct)
{
    struct {
        std::vector<int> buttons;
        INT_PTR result;
    } cases[] = {{{ID_OTHER, ID_HELP, IDOK}, 1}, {{IDCANCEL}, 2}};
    for (const auto &c : cases) {
        fx::when_open([&](HWND d) {
            for (int id : c.buttons)
                fx::click(d, id);
        });
        EXPECT_EQ(std_dialog_run("STDTEST", nullptr), c.result);
    }
}

namespace {
int g_focus_at_open;
// Moves the focus to Cancel during STDDLG_INIT and returns g_reply. A reply of 1 keeps that focus;
// a reply of 0 lets the dialog put it on its first tab stop, ID_FIELD.
int focus_taking_callback(HWND dialog, int code, int)
{
    if (code == STDDLG_INIT)
        SetFocus(GetDlgItem(dialog, IDCANCEL));
    return code == STDDLG_INIT ? g_reply : 0;
}
} // namespace

TEST_F(StdDialogTest, InitialFocusFollowsTheInitReply)
{
    struct {
        int reply, focus_id;
    } cases[] = {{1, IDCANCEL}, {0, ID_FIELD}};
    for (const auto &c : cases) {
        g_reply = c.reply;
        fx::when_open([](HWND d) {
            // Read before the click, which would move the focus and close the dialog.
            g_focus_at_open = GetDlgCtrlID(GetFocus());
            fx::click(d, IDCANCEL);
        });
        std_dialog_run("STDTEST", focus_taking_callback);
        EXPECT_EQ(g_focus_at_open, c.focus_id) << c.reply;
    }
}

TEST_F(StdDialogTest, HostDialogFontGoesToEveryControlButTheOwnFontRange)
{
    // Bold and with its own height, so that its handle cannot be mistaken for the font made from
    // the template.
    HFONT host_font = CreateFontA(-14, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    struct {
        HFONT host;
        bool field_gets_host_font;
    } cases[] = {{host_font, true}, {nullptr, false}};
    for (const auto &c : cases) {
        fx::dialog_font = c.host;
        HFONT template_font = nullptr, field = nullptr, own = nullptr, ok = nullptr;
        fx::when_open([&](HWND d) {
            // The handles are fetched while the dialog is open, since its windows can no longer be
            // asked after the run. The dialog's own font serves as the reference for the
            // template's font in both rows.
            template_font = (HFONT)SendMessageA(d, WM_GETFONT, 0, 0);
            field = (HFONT)SendDlgItemMessageA(d, ID_FIELD, WM_GETFONT, 0, 0);
            ok = (HFONT)SendDlgItemMessageA(d, IDOK, WM_GETFONT, 0, 0);
            own = (HFONT)SendDlgItemMessageA(d, ID_OWN_FONT, WM_GETFONT, 0, 0);
            fx::click(d, IDCANCEL);
        });
        std_dialog_run("STDTEST", recording_callback);
        EXPECT_EQ(field, c.field_gets_host_font ? host_font : template_font);
        EXPECT_EQ(ok, c.field_gets_host_font ? host_font : template_font);
        EXPECT_EQ(own, template_font) << "id 7001 keeps its own font";
    }
    // Taken away from the fixture before it is deleted, so that no later dialog is given a dead
    // handle.
    fx::dialog_font = nullptr;
    DeleteObject(host_font);
}

TEST_F(StdDialogTest, CentredOverTheOwnerOrTheScreenAndAtLeastFivePixelsIn)
{
    const int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
    RECT owner_window;
    GetWindowRect(fx::owner_window, &owner_window);
    RECT owner_client;
    GetClientRect(fx::owner_window, &owner_client);
    // The odd size 201 by 101 fixes the rounding: half of 201 is 100, so the window starts at
    // screen_w / 2 - 100. With an owner the expected corner is the owner's window corner plus half
    // its client size less half the popup. The oversized window would centre at -20 across and -50
    // down on a screen of even size, and is held at 5 instead.
    struct {
        const char *what;
        HWND owner;
        DWORD style;
        int w, h;
        int left, top; // screen position of the window afterwards
    } cases[] = {
        {"no owner: the screen", nullptr, WS_POPUP, 201, 101, screen_w / 2 - 100,
         screen_h / 2 - 50},
        {"over the owner", fx::owner_window, WS_POPUP, 100, 60,
         owner_window.left + owner_client.right / 2 - 50,
         owner_window.top + owner_client.bottom / 2 - 30},
        {"larger than the screen", nullptr, WS_POPUP, screen_w + 40, screen_h + 100, 5, 5},
    };
    for (const auto &c : cases) {
        HWND w = CreateWindowExA(0, "module_dialog_owner", "w", c.style, 0, 0, c.w, c.h, c.owner,
                                 nullptr, nullptr, nullptr);
        center_window(w);
        RECT r;
        GetWindowRect(w, &r);
        EXPECT_EQ(r.left, c.left) << c.what;
        EXPECT_EQ(r.top, c.top) << c.what;
        // Centring may move the window but must not resize it, even when it is larger than the
        // screen.
        EXPECT_EQ(r.right - r.left, c.w) << c.what;
        DestroyWindow(w);
    }

    // A child is centred in its parent's client area, in the parent's coordinates.
    HWND child = CreateWindowExA(0, "module_dialog_owner", "", WS_CHILD | WS_VISIBLE, 0, 0, 40, 20,
                                 fx::owner_window, nullptr, nullptr, nullptr);
    center_window(child);
    RECT r;
    GetWindowRect(child, &r);
    POINT p = {r.left, r.top};
    // GetWindowRect answers in screen coordinates, so the corner is converted back before it is
    // compared with the parent's client area.
    ScreenToClient(fx::owner_window, &p);
    EXPECT_EQ(p.x, owner_client.right / 2 - 20);
    EXPECT_EQ(p.y, owner_client.bottom / 2 - 10);
    // A null window must be tolerated; the check is that the call returns.
    center_window(nullptr);
}

namespace {
std::vector<event> g_inner_events;
// Presses OK by a posted message, not a sent one, so that the press is handled after the
// initialisation has finished.
int inner_callback(HWND dialog, int code, int value)
{
    g_inner_events.push_back({code, value});
    if (code == STDDLG_INIT)
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     (LPARAM)GetDlgItem(dialog, IDOK));
    return 0;
}
INT_PTR g_inner_result;
// Starts a second standard dialog from inside the first one's callback. Anything std_dialog_run
// keeps about the running dialog must be put back before it returns here.
int outer_callback(HWND dialog, int code, int value)
{
    g_events.push_back({code, value});
    if (code == STDDLG_BUTTON && value == ID_OTHER)
        g_inner_result = std_dialog_run("STDTEST", inner_callback);
    return 0;
}
} // namespace

TEST_F(StdDialogTest, AnInnerStandardDialogHandsTheOuterCallbackBack)
{
    g_inner_events.clear();
    // Real clicks: after each inner run the outer dialog, not the shared owner, is on top and
    // active.
    fx::when_open([](HWND d) {
        // The casts give the list one element type: ID_OTHER is an enumerator of an unnamed enum,
        // while IDCANCEL is a plain int.
        for (int id : {(int)ID_OTHER, (int)ID_OTHER, IDCANCEL})
            fx::click(d, id);
        if (IsWindow(d) && IsWindowVisible(d))
            EndDialog(d, -1); // a click went astray: end here so the test fails instead of waiting
    });
    EXPECT_EQ(std_dialog_run("STDTEST", outer_callback), 2);
    EXPECT_EQ(g_inner_result, 1);
    // The second STDDLG_BUTTON and the STDDLG_CANCEL both arrive after an inner run has ended.
    // They would be missing here, or land in g_inner_events, if the inner callback had stayed in
    // place.
    EXPECT_EQ(g_events, (std::vector<event>{{STDDLG_INIT, 0},
                                            {STDDLG_BUTTON, ID_OTHER},
                                            {STDDLG_BUTTON, ID_OTHER},
                                            {STDDLG_CANCEL, 0}}));
    EXPECT_EQ(
        g_inner_events,
        (std::vector<event>{{STDDLG_INIT, 0}, {STDDLG_OK, 0}, {STDDLG_INIT, 0}, {STDDLG_OK, 0}}));
}
