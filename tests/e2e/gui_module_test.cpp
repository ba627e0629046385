// The real module loaded into this test program, with its status window in a frame of the
// test's on the headless display: the Pause box turns new connections away, sessions already
// open carry on, and the connections list holds a row for each open session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "host_core.h"
#include "module/cpmi.h"
#include "platform/display/headless/headless_display.h"
#include "service_fixture.h"
#include "support/host_services.h"

namespace {

// Each test gets a fixture that writes a scratch settings directory, loads the module, resolves
// its entry points and waits until the service is up. The windows belong to the thread running the
// test, so their messages are handled only while that thread pumps. Conversations with the server
// that could block therefore run on a helper thread while the test thread keeps pumping. The tests
// then check the window's controls against what a client sees on the port.
LRESULT CALLBACK frame_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(w, m, wp, lp);
}

class GuiModule : public ::testing::Test {
  protected:
    temp_dir dir;
    int port = 0;
    HMODULE module = nullptr;
    HWND frame = nullptr;
    HWND status = nullptr;
    // Stays null until SetUp has resolved the exports. TearDown also runs after a failed ASSERT in
    // SetUp, hence its null checks.
    cpmi_shutdown_fn shutdown = nullptr;

    void SetUp() override
    {
        platform_display_open("headless");
        port = free_port();
        write_address_book(dir.file("people.abk"),
                           {{"Alice Example", "", "", "", "", "", "", "alice@example.org"}});
        dir.write("CORVANE.INI", "[CorvaneH]\nInterface : 127.0.0.1\nPort : " +
                                     std::to_string(port) + "\nAddressbook : people.abk\n");
        char error[512];
        ASSERT_TRUE(host_set_settings_directory(dir.path().c_str(), error, sizeof error)) << error;
        ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
        module = LoadLibraryA((bin_dir() + "/corvaneh.so").c_str());
        ASSERT_TRUE(module) << platform_load_error();
        auto init = (cpmi_init_fn)GetProcAddress(module, "_cpmi_init");
        auto startup = (cpmi_startup_fn)GetProcAddress(module, "_cpmi_startup");
        auto create = (cpmi_create_dialog_fn)GetProcAddress(module, "_cpmi_create_dialog");
        shutdown = (cpmi_shutdown_fn)GetProcAddress(module, "_cpmi_shutdown");
        ASSERT_TRUE(init && startup && create && shutdown);
        ASSERT_TRUE(GetProcAddress(module, "hcore_proc")) << "exported under its plain name";

        // Static storage outlives SetUp, so both buffers stay valid while the module runs; the
        // tests share them.
        static unsigned char services[HOST_SERVICES_SIZE];
        static unsigned char record[CPMI_MODULE_RECORD_SIZE];
        host_fill_services(services);
        ASSERT_EQ(init("", services, record), 1);
        startup(record);

        WNDCLASSA wc = {};
        wc.lpfnWndProc = frame_proc;
        wc.lpszClassName = "gui_test_frame";
        RegisterClassA(&wc);
        frame = CreateWindowExA(0, "gui_test_frame", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                400, 380, nullptr, nullptr, nullptr, nullptr);
        status = (HWND)create(frame);
        ASSERT_TRUE(status);
        ShowWindow(status, SW_SHOW);
        ASSERT_TRUE(pump_until([&] { return status_text() == "Ready" && port_open(port); }));
    }
    void TearDown() override
    {
        // The module is unloaded only after its shutdown has run and the frame holding its status
        // window is gone, since both may still need its code.
        if (shutdown)
            shutdown();
        if (frame)
            DestroyWindow(frame);
        if (module)
            FreeLibrary(module);
        // A class can't be unregistered while a window of it exists, and the next SetUp registers
        // the same name again.
        UnregisterClassA("gui_test_frame", nullptr);
    }

    std::string status_text()
    {
        char text[32] = "";
        GetDlgItemTextA(status, 102, text, sizeof text);
        return text;
    }
    // Handles this thread's messages (the module's threads send them to the status window)
    // until done() holds; false when it does not within a generous limit.
    bool pump_until(const std::function<bool()> &done)
    {
        // 2000 rounds with a 5 ms sleep give at least 10 seconds. Messages are handled before each
        // check, so done() sees their effects.
        for (int i = 0; i < 2000; i++) {
            headless_run_until_idle(status);
            if (done())
                return true;
            usleep(5000);
        }
        return false;
    }
    // Runs a client on a thread of its own while this thread answers the window's messages.
    void client(const std::function<void()> &work)
    {
        // Atomic because the helper thread sets it while this thread polls it.
        std::atomic<bool> finished{false};
        std::thread t([&] {
            work();
            finished = true;
        });
        pump_until([&] { return finished.load(); });
        // Joined even when the pump gave up, because the thread refers to locals here and in the
        // caller. The join also makes what work() wrote visible to the caller.
        t.join();
    }
    void click_pause()
    {
        HWND pause = GetDlgItem(status, 103);
        RECT r;
        GetClientRect(pause, &r);
        // A client rectangle starts at 0,0, so half of right and bottom is the middle of the box.
        headless_click(pause, r.right / 2, r.bottom / 2, 0);
        headless_run_until_idle(status);
    }
};

TEST_F(GuiModule, PauseTurnsNewConnectionsAwayAndOpenSessionsCarryOn)
{
    ph_client open_session(port);
    ASSERT_TRUE(open_session.connected());
    std::vector<std::string> reply;
    // A full exchange before the pause proves this session is already being served, not merely
    // connected. The comma operator sends first, then yields the reply.
    client([&] { reply = (open_session.send_line("status"), open_session.reply()); });
    ASSERT_FALSE(reply.empty());

    click_pause();
    ASSERT_EQ(IsDlgButtonChecked(status, 103), (UINT)BST_CHECKED);
    std::string turned_away;
    client([&] {
        ph_client late(port);
        // Nothing is sent first: the refusal has to arrive on connecting alone.
        late.read_line(&turned_away);
    });
    EXPECT_EQ(turned_away, "510:Service temporarily unavailable.");

    client([&] { reply = (open_session.send_line("quit"), open_session.reply()); });
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back(), "200:Closing connection.") << "the open session carried on";

    click_pause();
    client([&] {
        ph_client again(port);
        again.send_line("quit");
        reply = again.reply();
    });
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back(), "200:Closing connection.")
        << "with Pause cleared, connections are served";
}

TEST_F(GuiModule, StatusTextFollowsTheRunSwitch)
{
    auto state = (cpmi_state_fn)GetProcAddress(module, "_cpmi_state");
    state(1, CPMI_REQUEST_STOP);
    // EXPECT rather than ASSERT, so the start request below is still made if stopping fails. Text
    // and port are polled together, as they need not change at the same moment.
    EXPECT_TRUE(pump_until([&] { return status_text() == "Offline" && !port_open(port); }))
        << status_text();
    state(1, CPMI_REQUEST_START);
    EXPECT_TRUE(pump_until([&] { return status_text() == "Ready" && port_open(port); }))
        << status_text();
}

} // namespace
