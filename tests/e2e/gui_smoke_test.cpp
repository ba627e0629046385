// corvane-host --gui under a virtual X server: the host's window appears with the module's
// title, the port answers, Alt+S stops and starts the service, Space and Tab reach the Pause box
// and the buttons, and SIGTERM closes the window and ends the host cleanly (the final QUIT is
// answered only when the keys left the service running and unpaused). Dragging the frame's
// corner stops at the status window's size, and a display that goes away ends the host.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <string>

#include "service_fixture.h"

namespace {

std::string run(const std::string &command, int *status)
{
    FILE *child = popen(command.c_str(), "r");
    std::string output;
    if (!child)
        return output;
    char line[512];
    while (fgets(line, sizeof line, child))
        output += line;
    int raw = pclose(child);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}
} // namespace

TEST(GuiSmoke, WindowAppearsAndThePortAnswers)
{
    REQUIRE_PROGRAMS("xvfb-run", "xdotool", "nc");
    temp_dir dir;
    int port = free_port();
    dir.write("CORVANE.INI",
              "[CorvaneH]\nInterface : 127.0.0.1\nPort : " + std::to_string(port) + "\n");
    std::string p = std::to_string(port);
    std::string script =
        "env -u CORVANE_DISPLAY '" + bin_dir() + "/corvane-host' --gui --settings '" + dir.path() +
        "' > '" + dir.file("host.log") +
        "' 2>&1 & host=$!\n"
        "i=0; until nc -z 127.0.0.1 " +
        p +
        "; do i=$((i+1)); [ $i -gt 400 ] && break; sleep 0.05; done\n"
        "w=$(timeout 20 xdotool search --sync --onlyvisible --name 'Corvane PH Server' | head -n "
        "1)\n"
        "[ -n \"$w\" ] && echo window shown\n"
        // Alt+S is the Stop/Start button's key: the port closes, and opens again.
        "xdotool windowfocus --sync \"$w\"; xdotool key alt+s\n"
        "i=0; while nc -z 127.0.0.1 " +
        p +
        "; do i=$((i+1)); [ $i -gt 100 ] && break; sleep 0.05; done\n"
        "nc -z 127.0.0.1 " +
        p +
        " || echo stopped by key\n"
        "xdotool key alt+s\n"
        "i=0; until nc -z 127.0.0.1 " +
        p +
        "; do i=$((i+1)); [ $i -gt 100 ] && break; sleep 0.05; done\n"
        // The focus starts on Pause: Space ticks it; Shift+Tab goes round to Stop, and back.
        "xdotool key space; sleep 0.3\n"
        "printf 'status\\r\\n' | timeout 5 nc -q 1 127.0.0.1 " +
        p +
        " | head -n 1\n"
        "xdotool key shift+Tab space\n"
        "i=0; while nc -z 127.0.0.1 " +
        p +
        "; do i=$((i+1)); [ $i -gt 100 ] && break; sleep 0.05; done\n"
        "nc -z 127.0.0.1 " +
        p +
        " || echo stopped from the keyboard\n"
        "xdotool key Tab space shift+Tab space\n"
        "i=0; until nc -z 127.0.0.1 " +
        p +
        "; do i=$((i+1)); [ $i -gt 100 ] && break; sleep 0.05; done\n"
        "printf 'quit\\r\\n' | timeout 10 nc -q 2 127.0.0.1 " +
        p +
        "\n"
        "kill -TERM $host; wait $host; echo host exit $?\n";
    dir.write("smoke.sh", script);
    int status = -1;
    std::string output = run("xvfb-run -a sh '" + dir.file("smoke.sh") + "' 2>&1", &status);
    std::string log = dir.read("host.log");
    EXPECT_EQ(status, 0) << output << log;
    EXPECT_NE(output.find("window shown"), std::string::npos) << output << log;
    EXPECT_NE(output.find("stopped by key"), std::string::npos) << output << log;
    EXPECT_NE(output.find("510:Service temporarily unavailable."), std::string::npos)
        << output << log;
    EXPECT_NE(output.find("stopped from the keyboard"), std::string::npos) << output << log;
    EXPECT_NE(log.find("stop requested; state word was"), std::string::npos) << log;
    EXPECT_NE(log.find("start requested; state word was"), std::string::npos) << log;
    EXPECT_NE(output.find("200:Closing connection."), std::string::npos) << output << log;
    EXPECT_NE(output.find("host exit 0"), std::string::npos) << output << log;
    EXPECT_NE(log.find("the status window is shown"), std::string::npos) << log;
    EXPECT_NE(log.find("Counters of CorvaneH PH Server:"), std::string::npos) << log;
}

// The X server goes away under a running --gui host: the host ends as on SIGTERM (the service
// stops, the counters are printed) but with a failure status that says the display was lost,
// instead of spinning for ever with its port open.
TEST(GuiSmoke, ALostDisplayEndsTheHost)
{
    REQUIRE_PROGRAMS("Xvfb", "xdotool", "nc");
    temp_dir dir;
    int port = free_port();
    dir.write("CORVANE.INI",
              "[CorvaneH]\nInterface : 127.0.0.1\nPort : " + std::to_string(port) + "\n");
    std::string p = std::to_string(port);
    // Xvfb picks a free display itself and writes its number.
    std::string script = "Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>'" +
                         dir.file("display") +
                         "' 2>/dev/null & xvfb=$!\n"
                         "i=0; until [ -s '" +
                         dir.file("display") +
                         "' ]; do i=$((i+1)); [ $i -gt 200 ] && break; sleep 0.05; done\n"
                         "export DISPLAY=:$(cat '" +
                         dir.file("display") +
                         "')\n"
                         "env -u CORVANE_DISPLAY '" +
                         bin_dir() + "/corvane-host' --gui --settings '" + dir.path() + "' > '" +
                         dir.file("host.log") +
                         "' 2>&1 & host=$!\n"
                         "i=0; until nc -z 127.0.0.1 " +
                         p +
                         "; do i=$((i+1)); [ $i -gt 400 ] && break; sleep 0.05; done\n"
                         "timeout 20 xdotool search --sync --onlyvisible --name 'Corvane PH "
                         "Server' >/dev/null && echo window shown\n"
                         "kill -TERM $xvfb; wait $xvfb\n"
                         "i=0; while kill -0 $host 2>/dev/null; do i=$((i+1));\n"
                         "  if [ $i -gt 200 ]; then echo host still running; kill -KILL $host; "
                         "break; fi; sleep 0.05; done\n"
                         "wait $host; echo host exit $?\n"
                         "nc -z 127.0.0.1 " +
                         p +
                         " && echo port still open\n"
                         "exit 0\n";
    dir.write("lost.sh", script);
    int status = -1;
    std::string output = run("sh '" + dir.file("lost.sh") + "' 2>&1", &status);
    std::string log = dir.read("host.log");
    EXPECT_EQ(status, 0) << output << log;
    EXPECT_NE(output.find("window shown"), std::string::npos) << output << log;
    EXPECT_EQ(output.find("host still running"), std::string::npos) << output << log;
    EXPECT_NE(output.find("host exit 1"), std::string::npos) << output << log;
    EXPECT_EQ(output.find("port still open"), std::string::npos) << output << log;
    // One line says what happened.
    EXPECT_NE(log.find("corvane-host: the display was lost; shutting down\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("shutting down"), log.rfind("shutting down")) << log;
    EXPECT_EQ(log.find("was lost"), log.rfind("was lost")) << log;
    EXPECT_NE(log.find("Counters of CorvaneH PH Server:"), std::string::npos) << log;
}

// Dragging the frame's corner far up and left makes it smaller than it opened, down to the
// status window's smallest size (the layout test shows nothing is moved onto anything there),
// and a second drag further in changes nothing.
TEST(GuiSmoke, ShrinkingTheFrameStopsAtTheStatusWindowsSmallestSize)
{
    REQUIRE_PROGRAMS("xvfb-run", "xdotool");
    temp_dir dir;
    int port = free_port();
    dir.write("CORVANE.INI",
              "[CorvaneH]\nInterface : 127.0.0.1\nPort : " + std::to_string(port) + "\n");
    std::string script =
        "env -u CORVANE_DISPLAY '" + bin_dir() + "/corvane-host' --gui --settings '" + dir.path() +
        "' > '" + dir.file("host.log") +
        "' 2>&1 & host=$!\n"
        "w=$(timeout 20 xdotool search --sync --onlyvisible --name 'Corvane PH Server' | head -n "
        "1)\n"
        "eval $(xdotool getwindowgeometry --shell \"$w\"); echo before $WIDTH $HEIGHT\n"
        "x=$((X + WIDTH - 2)); y=$((Y + HEIGHT - 2))\n"
        "xdotool mousemove $x $y sleep 0.2 mousedown 1 sleep 0.2 mousemove $((x - 150)) $((y - "
        "150)) sleep 0.2 "
        "mousemove $((x - 300)) $((y - 300)) sleep 0.3 mouseup 1 sleep 0.5\n"
        "eval $(xdotool getwindowgeometry --shell \"$w\"); echo after $WIDTH $HEIGHT\n"
        "x=$((X + WIDTH - 2)); y=$((Y + HEIGHT - 2))\n"
        "xdotool mousemove $x $y sleep 0.2 mousedown 1 sleep 0.2 mousemove $((x - 100)) $((y - "
        "100)) sleep 0.3 "
        "mouseup 1 sleep 0.5\n"
        "eval $(xdotool getwindowgeometry --shell \"$w\"); echo again $WIDTH $HEIGHT\n"
        "kill -TERM $host; wait $host; echo host exit $?\n";
    dir.write("shrink.sh", script);
    int status = -1;
    std::string output = run("xvfb-run -a sh '" + dir.file("shrink.sh") + "' 2>&1", &status);
    std::string log = dir.read("host.log");
    int before_w = 0, before_h = 0, after_w = 0, after_h = 0;
    size_t b = output.find("before "), a = output.find("after ");
    ASSERT_NE(b, std::string::npos) << output << log;
    ASSERT_NE(a, std::string::npos) << output << log;
    ASSERT_EQ(sscanf(output.c_str() + b, "before %d %d", &before_w, &before_h), 2) << output;
    ASSERT_EQ(sscanf(output.c_str() + a, "after %d %d", &after_w, &after_h), 2) << output;
    int again_w = 0, again_h = 0;
    size_t g = output.find("again ");
    ASSERT_NE(g, std::string::npos) << output << log;
    ASSERT_EQ(sscanf(output.c_str() + g, "again %d %d", &again_w, &again_h), 2) << output;
    EXPECT_LT(after_w, before_w) << output;
    EXPECT_LT(after_h, before_h) << output;
    EXPECT_GE(after_w, 323) << output;
    EXPECT_GE(after_h, 240) << output;
    EXPECT_EQ(again_w, after_w) << output;
    EXPECT_EQ(again_h, after_h) << output;
    EXPECT_NE(output.find("host exit 0"), std::string::npos) << output << log;
}

// The start of a script that runs under openbox: the manager up (its check window seen), the
// host with its window, and $w the status window's id once it shows. $wm and $host are the pids.
static std::string under_openbox(const temp_dir &dir)
{
    return "openbox >/dev/null 2>&1 & wm=$!\n"
           "i=0; until xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; do i=$((i+1)); "
           "[ $i -gt 200 ] && break; sleep 0.05; done\n"
           "env -u CORVANE_DISPLAY '" +
           bin_dir() + "/corvane-host' --gui --settings '" + dir.path() + "' > '" +
           dir.file("host.log") +
           "' 2>&1 & host=$!\n"
           "w=$(timeout 20 xdotool search --sync --onlyvisible --name '^Corvane PH Server$' | "
           "head -n 1)\n";
}

// Under a window manager the configuration dialog, and a message box over it, are transient for
// the window that opened them and modal: a click on the status window leaves the dialog above it.
TEST(GuiSmoke, DialogsAreModalAndStayAboveTheirOwnerUnderAWindowManager)
{
    REQUIRE_PROGRAMS("xvfb-run", "xdotool", "openbox", "xprop");
    temp_dir dir;
    int port = free_port();
    dir.write("CORVANE.INI",
              "[CorvaneH]\nInterface : 127.0.0.1\nPort : " + std::to_string(port) + "\n");
    std::string script =
        under_openbox(dir) +
        "xdotool windowactivate --sync \"$w\" key alt+c\n"
        "c=$(timeout 20 xdotool search --sync --onlyvisible --name '^Corvane PH Query Server "
        "Configuration$' | head -n 1)\n"
        "printf 'frame %d\\n' \"$w\"; printf 'config %d\\n' \"$c\"\n"
        "xprop -id \"$c\" WM_TRANSIENT_FOR _NET_WM_STATE\n"
        "eval $(xdotool getwindowgeometry --shell \"$w\")\n"
        // The frame's caption, which the dialog over it leaves uncovered.
        "xdotool mousemove $((X + 20)) $((Y + 4)) click 1 sleep 0.5\n"
        "xprop -root _NET_CLIENT_LIST_STACKING\n"
        // A port the dialog refuses brings up its message box, owned by the dialog.
        "xdotool windowactivate --sync \"$c\" key alt+l type 99999\n"
        "xdotool key Return\n"
        "i=0; m=; while [ -z \"$m\" ] && [ $i -lt 200 ]; do i=$((i+1)); sleep 0.05; "
        "m=$(xdotool search --onlyvisible --name '^Corvane PH Query Server Configuration$' | grep "
        "-vx \"$c\" | "
        "head -n 1); done\n"
        "printf 'box %d\\n' \"$m\"\n"
        "xprop -id \"$m\" WM_TRANSIENT_FOR _NET_WM_STATE\n"
        "xdotool key Return sleep 0.3 key Escape sleep 0.3\n"
        "kill -TERM $host; wait $host; echo host exit $?\n"
        "kill $wm\n";
    dir.write("wm.sh", script);
    int status = -1;
    std::string output = run("xvfb-run -a sh '" + dir.file("wm.sh") + "' 2>&1", &status);
    std::string log = dir.read("host.log");
    unsigned long frame = 0, config = 0, box = 0;
    size_t f = output.find("frame "), c = output.find("config "), b = output.find("box ");
    ASSERT_NE(f, std::string::npos) << output << log;
    ASSERT_NE(c, std::string::npos) << output << log;
    ASSERT_NE(b, std::string::npos) << output << log;
    sscanf(output.c_str() + f, "frame %lu", &frame);
    sscanf(output.c_str() + c, "config %lu", &config);
    sscanf(output.c_str() + b, "box %lu", &box);
    ASSERT_NE(frame, 0u) << output;
    ASSERT_NE(config, 0u) << output;
    char hex[64];
    snprintf(hex, sizeof hex, "WM_TRANSIENT_FOR(WINDOW): window id # 0x%lx", frame);
    EXPECT_NE(output.find(hex), std::string::npos) << "the dialog is transient for the frame\n"
                                                   << output;
    snprintf(hex, sizeof hex, "window id # 0x%lx, 0x%lx", frame, config);
    EXPECT_NE(output.find(hex), std::string::npos) << "the dialog stays above the clicked frame\n"
                                                   << output;
    snprintf(hex, sizeof hex, "WM_TRANSIENT_FOR(WINDOW): window id # 0x%lx", config);
    EXPECT_NE(output.find(hex), std::string::npos)
        << "the message box is transient for the dialog\n"
        << output;
    size_t first_modal = output.find("_NET_WM_STATE(ATOM) = _NET_WM_STATE_MODAL");
    ASSERT_NE(first_modal, std::string::npos) << output;
    EXPECT_NE(output.find("_NET_WM_STATE(ATOM) = _NET_WM_STATE_MODAL", first_modal + 1),
              std::string::npos)
        << "both are modal\n"
        << output;
    EXPECT_NE(output.find("host exit 0"), std::string::npos) << output << log;
}

// Without a window manager: Alt+F4 closes the frame as its close box does, and the wheel over
// the connection history scrolls it (the picture changes, and turning back restores it).
TEST(GuiSmoke, AltF4ClosesAndTheWheelScrollsWithoutAWindowManager)
{
    REQUIRE_PROGRAMS("xvfb-run", "xdotool", "nc", "xwd");
    temp_dir dir;
    int port = free_port();
    std::string p = std::to_string(port);
    dir.write("CORVANE.INI", "[CorvaneH]\nInterface : 127.0.0.1\nPort : " + p + "\n");
    std::string script = "env -u CORVANE_DISPLAY '" + bin_dir() +
                         "/corvane-host' --gui --settings '" + dir.path() + "' > '" +
                         dir.file("host.log") +
                         "' 2>&1 & host=$!\n"
                         "i=0; until nc -z 127.0.0.1 " +
                         p +
                         "; do i=$((i+1)); [ $i -gt 400 ] && break; sleep 0.05; done\n"
                         "w=$(timeout 20 xdotool search --sync --onlyvisible --name '^Corvane PH "
                         "Server$' | head -n 1)\n"
                         // Enough history lines that the list scrolls.
                         "for n in $(seq 12); do printf 'quit\\r\\n' | timeout 5 nc -N 127.0.0.1 " +
                         p +
                         " >/dev/null; done\n"
                         "sleep 0.5\n"
                         "eval $(xdotool getwindowgeometry --shell \"$w\")\n"
                         "xdotool mousemove $((X + 60)) $((Y + HEIGHT - 90)) sleep 0.3\n"
                         "before=$(xwd -silent -id \"$w\" | md5sum)\n"
                         "xdotool click 4 sleep 0.5\n"
                         "up=$(xwd -silent -id \"$w\" | md5sum)\n"
                         "xdotool click 5 sleep 0.5\n"
                         "down=$(xwd -silent -id \"$w\" | md5sum)\n"
                         "[ \"$before\" != \"$up\" ] && echo wheel up scrolled\n"
                         "[ \"$before\" = \"$down\" ] && echo wheel down came back\n"
                         "xdotool key alt+F4\n"
                         "i=0; while kill -0 $host 2>/dev/null; do i=$((i+1)); [ $i -gt 200 ] && { "
                         "echo host still running; "
                         "kill -TERM $host; break; }; sleep 0.05; done\n"
                         "wait $host; echo host exit $?\n";
    dir.write("keys.sh", script);
    int status = -1;
    std::string output = run("xvfb-run -a sh '" + dir.file("keys.sh") + "' 2>&1", &status);
    std::string log = dir.read("host.log");
    EXPECT_NE(output.find("wheel up scrolled"), std::string::npos) << output << log;
    EXPECT_NE(output.find("wheel down came back"), std::string::npos) << output << log;
    EXPECT_EQ(output.find("host still running"), std::string::npos) << output << log;
    EXPECT_NE(output.find("host exit 0"), std::string::npos) << output << log;
    EXPECT_NE(log.find("corvane-host: shutting down"), std::string::npos) << log;
}

// Under a window manager the frame and Configure tell it their smallest size (the layout's, the
// one dragging their own edge stops at) and no largest, so the manager can size them: asked
// for less it gives the smallest size, asked for more it gives that.
TEST(GuiSmoke, WindowManagerSizesTheWindowsDownToTheirSmallestSize)
{
    REQUIRE_PROGRAMS("xvfb-run", "xdotool", "openbox", "xprop");
    temp_dir dir;
    int port = free_port();
    dir.write("CORVANE.INI",
              "[CorvaneH]\nInterface : 127.0.0.1\nPort : " + std::to_string(port) + "\n");
    std::string script =
        under_openbox(dir) +
        "size() { eval $(xdotool getwindowgeometry --shell \"$1\"); echo \"$2 $WIDTH $HEIGHT\"; }\n"
        "xprop -id \"$w\" WM_NORMAL_HINTS | sed -n 's/.*minimum size: \\(.*\\) by \\(.*\\)/"
        "frame-min \\1 \\2/p; s/.*maximum size: \\(.*\\) by \\(.*\\)/frame-max \\1 \\2/p'\n"
        "xdotool windowsize \"$w\" 100 100 sleep 0.5; size \"$w\" frame-small\n"
        "xdotool windowsize \"$w\" 700 550 sleep 0.5; size \"$w\" frame-large\n"
        "xdotool windowactivate --sync \"$w\" key alt+c\n"
        "c=$(timeout 20 xdotool search --sync --onlyvisible --name '^Corvane PH Query Server "
        "Configuration$' | head -n 1)\n"
        "size \"$c\" config-open\n"
        "xprop -id \"$c\" WM_NORMAL_HINTS | sed -n 's/.*minimum size: \\(.*\\) by \\(.*\\)/"
        "config-min \\1 \\2/p'\n"
        "xdotool windowsize \"$c\" 100 100 sleep 0.5; size \"$c\" config-small\n"
        "xdotool windowsize \"$c\" 640 480 sleep 0.5; size \"$c\" config-large\n"
        "xdotool key Escape sleep 0.3\n"
        "kill -TERM $host; wait $host; echo host exit $?\n"
        "kill $wm\n";
    dir.write("sizes.sh", script);
    int status = -1;
    std::string output = run("xvfb-run -a sh '" + dir.file("sizes.sh") + "' 2>&1", &status);
    std::string log = dir.read("host.log");
    auto pair_of = [&](const char *name) {
        std::pair<long, long> v = {-1, -1};
        size_t at = output.find(std::string(name) + " ");
        if (at != std::string::npos)
            sscanf(output.c_str() + at + strlen(name), " %ld %ld", &v.first, &v.second);
        return v;
    };
    auto frame_min = pair_of("frame-min"), config_min = pair_of("config-min");
    ASSERT_GT(frame_min.first, 0) << output << log;
    EXPECT_GE(frame_min.first, 323) << "the status window's own smallest width, and the frame's";
    EXPECT_GE(frame_min.second, 240) << output;
    EXPECT_GT(pair_of("frame-max").first, 10000) << "no largest size\n" << output;
    EXPECT_EQ(pair_of("frame-small"), frame_min) << output;
    EXPECT_EQ(pair_of("frame-large"), (std::pair<long, long>{700, 550})) << output;
    EXPECT_EQ(config_min, pair_of("config-open")) << "Configure opens at its smallest\n" << output;
    EXPECT_EQ(pair_of("config-small"), config_min) << output;
    EXPECT_EQ(pair_of("config-large"), (std::pair<long, long>{640, 480})) << output;
    EXPECT_NE(output.find("host exit 0"), std::string::npos) << output << log;
}
