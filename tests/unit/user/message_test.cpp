// Message queues: sending within and across threads, posting, the loop calls, modal loops.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/user/user.h"

namespace {
const UINT MSG_COUNT = WM_USER + 1;
const UINT MSG_PING = WM_USER + 2;
const UINT MSG_DONE = WM_USER + 3;

const int SENDERS = 8;
const int PER_SENDER = 1000;

// Sent messages run on the thread that owns the window, so only that thread writes here while the
// senders are at work, and plain integers are enough. next[s] is the sequence number expected from
// sender s.
struct receiver_state {
    int next[SENDERS] = {};
    int out_of_order = 0;
    int total = 0;
    HWND dialog = nullptr;
} g_receiver;

LRESULT CALLBACK receiver_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == MSG_COUNT) {
        int sender = (int)wp, seq = (int)lp;
        // A gap is counted once and the count then goes on from what arrived: if 5 comes while 4
        // is expected, out_of_order rises by one and 6 is expected next.
        if (g_receiver.next[sender] != seq)
            g_receiver.out_of_order++;
        g_receiver.next[sender] = seq + 1;
        // The last of the 8 * 1000 messages ends the modal loop, and the 7 given here is what
        // DialogBoxIndirectParamA returns to the test.
        if (++g_receiver.total == SENDERS * PER_SENDER && g_receiver.dialog)
            EndDialog(g_receiver.dialog, 7);
        // The answer depends on the sequence number, so a reply that reached the wrong call would
        // usually show: message 3 must give 6.
        return seq * 2;
    }
    return DefWindowProcA(w, m, wp, lp);
}

HANDLE g_start_event;

INT_PTR CALLBACK modal_proc(HWND dialog, UINT m, WPARAM, LPARAM)
{
    if (m == WM_INITDIALOG) {
        // The handle must be stored before the event is set. The senders start on that event, and
        // receiver_proc needs the handle to end the dialog on the final message.
        g_receiver.dialog = dialog;
        SetEvent(g_start_event);
        return TRUE;
    }
    return FALSE;
}

void register_class(const char *name, WNDPROC proc)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClassA(&wc);
}
} // namespace

// Eight threads send to a window whose thread sits in a modal dialog's loop: every message
// arrives, in order per sender, and every sender gets its own answer back.
TEST(SendMessage, EightSendersReachAWindowWhoseThreadIsInAModalDialog)
{
    register_class("receiver_class", receiver_proc);
    HWND owner = CreateWindowExA(0, "receiver_class", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
    HWND target = CreateWindowExA(0, "receiver_class", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    // A manual-reset event, so the one SetEvent in modal_proc releases all eight senders and also
    // lets through a thread that starts waiting later.
    g_start_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> wrong_answers{0};
    std::vector<std::thread> senders;
    // s is captured by value because it changes with the loop. The other names are captured by
    // reference and outlive the threads, which are joined below.
    for (int s = 0; s < SENDERS; s++)
        senders.emplace_back([&, s] {
            WaitForSingleObject(g_start_event, INFINITE);
            for (int i = 0; i < PER_SENDER; i++)
                if (SendMessageA(target, MSG_COUNT, (WPARAM)s, i) != i * 2)
                    wrong_answers++;
        });
    DIALOG_ITEM items[] = {
        {"BUTTON", "OK", IDOK, 10, 10, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0}};
    DIALOG_TEMPLATE t = {WS_POPUP | WS_CAPTION | DS_SETFONT | WS_VISIBLE,
                         0,
                         10,
                         10,
                         100,
                         40,
                         nullptr,
                         "modal",
                         8,
                         "MS Sans Serif",
                         items,
                         1};
    // Blocks in the dialog's own message loop on this thread, which also owns the target window,
    // so the sent messages are handled in here.
    INT_PTR result = DialogBoxIndirectParamA(nullptr, &t, owner, modal_proc, 0);
    // By now the handler has run for the final message, so no sender still needs this thread and
    // joining cannot hang.
    for (std::thread &sender : senders)
        sender.join();
    EXPECT_EQ(result, 7);
    EXPECT_EQ(g_receiver.total, SENDERS * PER_SENDER);
    EXPECT_EQ(g_receiver.out_of_order, 0);
    EXPECT_EQ(wrong_answers.load(), 0);
    EXPECT_TRUE(IsWindowEnabled(owner)) << "the owner is enabled again after the modal run";
    CloseHandle(g_start_event);
    DestroyWindow(target);
    DestroyWindow(owner);
}

namespace {
std::atomic<int> g_pings{0};
LRESULT CALLBACK ping_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == MSG_PING) {
        g_pings++;
        // Answer by sending back to the other thread's window while it waits for us.
        HWND other = (HWND)lp;
        // wp counts the hops still to go and lp names the window to answer. A send with 3 goes
        // through handlers with 3, 2, 1 and 0 and comes back as 1 + 1 + 1 + 1 = 4.
        if (wp > 0)
            return 1 + SendMessageA(other, MSG_PING, wp - 1, (LPARAM)w);
        return 1;
    }
    return DefWindowProcA(w, m, wp, lp);
}
} // namespace

// Two threads send to each other's windows at the same time, and each handler sends back:
// a waiting sender handles what is sent to it, so neither waits for ever.
TEST(SendMessage, TwoThreadsSendingToEachOtherDoNotDeadlock)
{
    register_class("ping_class", ping_proc);
    std::atomic<HWND> windows[2] = {nullptr, nullptr};
    HANDLE ready[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr),
                       CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<long> sum{0};
    const int ROUNDS = 200;
    auto body = [&](int me) {
        HWND w = CreateWindowExA(0, "ping_class", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
        // The handle is published before the ready event is set, so the other thread finds it once
        // both have been released by go.
        windows[me] = w;
        SetEvent(ready[me]);
        // Neither thread may read the other's handle until both windows exist; the test sets go
        // only after it has waited for both ready events.
        WaitForSingleObject(go, INFINITE);
        HWND other = windows[1 - me];
        for (int i = 0; i < ROUNDS; i++)
            sum += SendMessageA(other, MSG_PING, 3, (LPARAM)w);
        // Keep answering until the other side is done too: its last send comes before its
        // posted word that it is done.
        PostMessageA(other, MSG_DONE, 0, 0);
        MSG msg;
        // Waiting in GetMessageA also lets this thread handle sends from the other side. The null
        // window filter takes MSG_DONE along with whatever else is posted to this thread.
        while (GetMessageA(&msg, nullptr, 0, 0) && msg.message != MSG_DONE)
            DispatchMessageA(&msg);
    };
    ResetEvent(ready[0]);
    std::thread a(body, 0), b(body, 1);
    WaitForSingleObject(ready[0], INFINITE);
    WaitForSingleObject(ready[1], INFINITE);
    ResetEvent(ready[0]);
    ResetEvent(ready[1]);
    SetEvent(go);
    a.join();
    b.join();
    // Two threads, 200 rounds each, four handlers per send: 1600 in the answers, and the same
    // number counted by the handlers themselves.
    EXPECT_EQ(sum.load(), 2L * ROUNDS * 4) << "each send comes back through four handlers";
    EXPECT_EQ(g_pings.load(), 2 * ROUNDS * 4);
    for (HANDLE h : ready)
        CloseHandle(h);
    CloseHandle(go);
}

namespace {
std::vector<UINT> g_seen;
// Starts as true so that the false expected after the send proves that the handler ran and stored
// a value.
bool g_in_send_seen = true;
LRESULT CALLBACK log_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m >= WM_USER) {
        g_seen.push_back(m);
        g_in_send_seen = InSendMessage() != 0;
        // The answer is the offset from WM_USER, so a reply can be traced to its message: WM_USER
        // + 5 gives 5.
        return (LRESULT)(m - WM_USER);
    }
    return DefWindowProcA(w, m, wp, lp);
}
} // namespace

TEST(MessageLoop, PostedMessagesComeInOrderAndSentOnesAreCalls)
{
    register_class("log_class", log_proc);
    HWND w = CreateWindowExA(0, "log_class", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
    g_seen.clear();
    EXPECT_EQ(SendMessageA(w, WM_USER + 5, 0, 0), 5);
    EXPECT_FALSE(g_in_send_seen) << "a send within the thread is a plain call";
    PostMessageA(w, WM_USER + 1, 0, 0);
    PostMessageA(w, WM_USER + 2, 0, 0);
    PostMessageA(w, WM_USER + 3, 0, 0);
    MSG msg;
    // Lowest and highest message are the same, so only the second post matches. The first and
    // third stay queued in their order.
    ASSERT_TRUE(PeekMessageA(&msg, w, WM_USER + 2, WM_USER + 2, PM_REMOVE))
        << "a filter takes a later message";
    EXPECT_EQ(msg.message, (UINT)WM_USER + 2);
    // Asked for while two posts are still waiting, to show that the quit does not overtake them.
    PostQuitMessage(3);
    std::vector<UINT> order;
    // The messages are collected and not dispatched, so log_proc is not called for them.
    // GetMessageA returns zero on WM_QUIT and ends the loop, but it has filled msg, whose wParam
    // carries the exit code 3.
    while (GetMessageA(&msg, nullptr, 0, 0))
        order.push_back(msg.message);
    EXPECT_EQ(msg.wParam, 3u) << "WM_QUIT comes after the posted messages";
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 3}));
    // Taking the quit message used it up, so the queue is empty and later tests on this thread do
    // not meet it.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(w);
}

TEST(MessageLoop, SendingToAThreadThatEndedAnswersZero)
{
    register_class("gone_class", log_proc);
    HWND w = nullptr;
    std::thread t([&] {
        w = CreateWindowExA(0, "gone_class", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                            nullptr);
    });
    // The window goes with the thread that created it. The join also makes it safe to read w here,
    // as the other thread wrote it.
    t.join();
    // log_proc would have answered 9, so zero shows that it was not called.
    EXPECT_EQ(SendMessageA(w, WM_USER + 9, 0, 0), 0);
}
