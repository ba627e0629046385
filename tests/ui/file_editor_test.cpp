// The file editor dialog on real files in a temporary folder: loading, editing through the
// keyboard and its buttons, saving with the ".BAK" backup, and Cancel; and its file helpers.
#include <gtest/gtest.h>

#include "../support/test_util.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dialogs/dialog_support.h"
#include "dialogs/file_editor.h"
#include "module_dialog_fixture.h"
#include "tab_walk.h"

namespace fx = module_dialog_fixture;

namespace {
using test_util::write_file;
// Any failure of stat counts as "not there", not just a missing name, and a symbolic link is
// judged by what it points to.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
// An absent file comes back as the marker "<missing>", so one string comparison can tell it apart
// from an empty file, which comes back as "". The qualified call inside reaches the helper of the
// same name in test_util.
std::string read_file(const std::string &path)
{
    return exists(path) ? test_util::read_file(path) : "<missing>";
}

// A global, because the beep sink is a plain function that gets no context to count into. The test
// that uses it sets it to 0 before each call it measures.
int g_beeps;
void count_beep(UINT)
{
    g_beeps++;
}

// googletest builds a new fixture object for each test, so every test starts with its own scratch
// folder and its own install and uninstall of the dialog support.
class FileEditorTest : public ::testing::Test {
  protected:
    test_util::temp_dir scratch{"file_editor"};
    std::string dir;
    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body. With an empty folder name,
        // path() would otherwise give names such as "/MOTD.TXT", in the root of the file system.
        ASSERT_FALSE(scratch.path().empty());
        dir = scratch.path();
        fx::install();
    }
    void TearDown() override { fx::uninstall(); }
    std::string path(const std::string &name) { return dir + "/" + name; }
    // Reads the edit field while the dialog is open; once it has closed there is no control left
    // to ask, so tests copy the result out of their callback. Text beyond 4095 characters would be
    // cut off by the buffer.
    std::string field_text(HWND d)
    {
        char buffer[4096];
        GetDlgItemTextA(d, FEDIT_TEXT, buffer, sizeof buffer);
        return buffer;
    }
    // Runs the editor on the file, with steps inside it before the closing button.
    int edit(const std::string &file, std::function<void(HWND)> steps, int close_with)
    {
        // The callback has to be registered before edit_text_file is called, because that call
        // returns only after the dialog has closed. The result is the editor's own: 1 after a
        // save, 0 after leaving without one.
        fx::when_open([&, steps, close_with](HWND d) {
            // An empty function is allowed, and tests pass nullptr to open the editor and close it
            // at once. A failed ASSERT inside the steps returns from the steps alone, so the
            // closing click below still happens and the dialog does not stay open.
            if (steps)
                steps(d);
            fx::click(d, close_with);
        });
        return edit_text_file(file.c_str());
    }
};
} // namespace

TEST_F(FileEditorTest, LoadsAndSavesLinesWithLineEnds)
{
    // The two lengths lie on either side of the limit of 255 characters a line: 300 is split into
    // 255 and 45, while exactly 255 must not be split or gain an empty line after it.
    const std::string long_line(300, 'a'), full_line(255, 'b');
    struct {
        const char *what;
        std::string before, loaded, after;
    } cases[] = {
        {"two lines come back as they were", "one\r\ntwo\r\n", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"a last line without a line end gets one", "one\r\ntwo", "one\r\ntwo\r\n",
         "one\r\ntwo\r\n"},
        {"bare line feeds are read as line ends", "one\ntwo\n", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"a line of 300 is split after 255", long_line + "\r\n",
         long_line.substr(0, 255) + "\r\n" + long_line.substr(255) + "\r\n",
         long_line.substr(0, 255) + "\r\n" + long_line.substr(255) + "\r\n"},
        {"a line of exactly 255 stays one line", full_line + "\r\nx\r\n", full_line + "\r\nx\r\n",
         full_line + "\r\nx\r\n"},
        {"an empty file stays empty", "", "", ""},
    };
    for (const auto &c : cases) {
        std::string file = path("MOTD.TXT");
        write_file(file, c.before);
        // The cases share one file name, so a backup left by the case before would hide whether
        // this one made its own.
        unlink(path("MOTD.BAK").c_str());
        // Filled inside the dialog and compared after it, which separates what loading did to the
        // text from what saving wrote.
        std::string loaded;
        EXPECT_EQ(edit(
                      file, [&](HWND d) { loaded = field_text(d); }, IDOK),
                  1)
            << c.what;
        EXPECT_EQ(loaded, c.loaded) << c.what;
        EXPECT_EQ(read_file(file), c.after) << c.what;
        // A file that already held the text is not written again, and gets no backup.
        EXPECT_EQ(read_file(path("MOTD.BAK")), c.before == c.after ? "<missing>" : c.before)
            << c.what;
    }
}

TEST_F(FileEditorTest, TypedTextIsSavedAndAMissingFileIsCreated)
{
    std::string file = path("NEW.TXT");
    // The handle is kept beyond the life of the dialog on purpose: the last check asks whether it
    // still names a font.
    HFONT font = nullptr;
    LOGFONTA lf = {};
    EXPECT_EQ(edit(
                  file,
                  [&](HWND d) {
                      EXPECT_EQ(field_text(d), "") << "opens empty, without a message";
                      EXPECT_EQ(GetDlgCtrlID(GetFocus()), FEDIT_TEXT);
                      font = (HFONT)SendDlgItemMessageA(d, FEDIT_TEXT, WM_GETFONT, 0, 0);
                      // The font's description must be fetched while the dialog is open, since the
                      // font is deleted on closing and the handle then describes nothing.
                      GetObjectA(font, sizeof lf, &lf);
                      // The line feed typed here ends the line as Enter would. Saving gives the
                      // last line its line end too, so the file holds "Hello\r\nworld\r\n".
                      headless_type(d, "Hello\nworld");
                      headless_run_until_idle(d);
                      ASSERT_TRUE(headless_snapshot(d, "file_editor.png"));
                  },
                  IDOK),
              1);
    EXPECT_STREQ(lf.lfFaceName, "Courier New");
    EXPECT_EQ(lf.lfHeight, 14);
    EXPECT_EQ(read_file(file), "Hello\r\nworld\r\n");
    // There was no earlier content to keep, so creating a file must not leave a backup.
    EXPECT_FALSE(exists(path("NEW.BAK")));
    // GetObjectType gives 0 for a handle that is no longer a graphics object.
    EXPECT_EQ(GetObjectType(font), 0u) << "the editor font is deleted when the dialog closes";
}

TEST_F(FileEditorTest, BackupBesideTheFileOnlyWhenTheNameHasAnExtension)
{
    // A folder with a dot in its name shows that the extension is looked for in the file name
    // alone. Taking the last dot of the whole path would turn "etc.d/MOTD" into the backup
    // "etc.BAK".
    mkdir(path("etc.d").c_str(), 0755);
    struct {
        // A null backup means none is expected. "OLD.BAK" belongs there because its backup would
        // have the same name as the file itself.
        const char *name, *backup;
    } cases[] = {
        {"MOTD.TXT", "MOTD.BAK"}, {"notes.md", "notes.BAK"}, {"MOTD", nullptr},
        {"etc.d/MOTD", nullptr},  {"OLD.BAK", nullptr},
    };
    for (const auto &c : cases) {
        std::string file = path(c.name);
        write_file(file, "old\r\n");
        // The older backup has different content, so finding "old\r\n" in it afterwards proves
        // that it was replaced and not merely left in place.
        if (c.backup)
            write_file(path(c.backup), "older backup\r\n");
        EXPECT_EQ(edit(
                      file,
                      [](HWND d) {
                          headless_type(d, "new");
                          headless_run_until_idle(d);
                      },
                      IDOK),
                  1);
        std::string saved = read_file(file);
        // Typing goes in front of the loaded text. For "OLD.BAK" this check also shows that no
        // backup step put the old text over the saved one.
        EXPECT_NE(saved.find("new"), std::string::npos) << c.name;
        if (c.backup) {
            EXPECT_EQ(read_file(path(c.backup)), "old\r\n")
                << "the older backup is replaced: " << c.name;
        }
    }
    EXPECT_FALSE(exists(path("etc.BAK")));
    EXPECT_FALSE(exists(path("etc.d/MOTD.BAK")));
}

TEST_F(FileEditorTest, CancelLeavesFileAndBackupAlone)
{
    std::string file = path("MOTD.TXT");
    write_file(file, "keep\r\n");
    write_file(path("MOTD.BAK"), "backup\r\n");
    // Asked whether to save the changed text, the user says No.
    platform_set_message_box_hook(
        [](HWND, const char *, const char *, UINT, void *) { return (int)IDNO; }, nullptr);
    EXPECT_EQ(edit(
                  file,
                  [](HWND d) {
                      headless_type(d, "changed");
                      headless_run_until_idle(d);
                  },
                  IDCANCEL),
              0);
    platform_set_message_box_hook(nullptr, nullptr);
    EXPECT_EQ(read_file(file), "keep\r\n");
    EXPECT_EQ(read_file(path("MOTD.BAK")), "backup\r\n");
}

// Each selection is counted in the text the step before left behind, so the steps cannot be
// reordered. "alpha beta" becomes "beta" after the cut, "betaalpha " after the first paste and,
// with "beta" copied and pasted at the start, "betabetaalpha ".
TEST_F(FileEditorTest, CutCopyAndPasteButtonsActOnTheSelection)
{
    std::string file = path("CLIP.TXT");
    write_file(file, "alpha beta\r\n");
    std::string after_cut, after_paste;
    int focus_after_cut = 0;
    edit(
        file,
        [&](HWND d) {
            HWND field = GetDlgItem(d, FEDIT_TEXT);
            SendMessageA(field, EM_SETSEL, 0, 6); // "alpha "
            fx::click(d, FEDIT_CUT);
            after_cut = field_text(d);
            // Clicking a button takes the focus away from the field. The editor has to hand it
            // back, or the next key typed would miss the text.
            focus_after_cut = GetDlgCtrlID(GetFocus());
            SendMessageA(field, EM_SETSEL, 4, 4); // after "beta"
            fx::click(d, FEDIT_PASTE);
            SendMessageA(field, EM_SETSEL, 0, 4); // "beta"
            fx::click(d, FEDIT_COPY);
            SendMessageA(field, EM_SETSEL, 0, 0);
            fx::click(d, FEDIT_PASTE);
            after_paste = field_text(d);
        },
        IDOK);
    EXPECT_EQ(after_cut, "beta\r\n");
    EXPECT_EQ(focus_after_cut, FEDIT_TEXT) << "the field has the focus back";
    EXPECT_EQ(after_paste, "betabetaalpha \r\n");
    EXPECT_EQ(read_file(file), "betabetaalpha \r\n");
}

TEST_F(FileEditorTest, NoPathBeepsAndShowsNothing)
{
    platform_set_beep_sink(count_beep);
    // The cast gives both elements the same type, without which the braced list could not be
    // deduced. A null and an empty path must behave alike: one beep, result 0, no dialog.
    for (const char *p : {(const char *)nullptr, ""}) {
        g_beeps = 0;
        EXPECT_EQ(edit_text_file(p), 0);
        EXPECT_EQ(g_beeps, 1);
    }
    platform_set_beep_sink(nullptr);
}

// These helpers work on the string alone, so the test needs neither the fixture nor real files.
TEST(FileNameParts, NameAndExtension)
{
    // Backslash, slash and colon all end the folder part, so "C:MOTD" gives "MOTD". A path ending
    // in a separator has an empty name, not a null one. The extension starts at the last dot of
    // the name and includes it: "c.tar.gz" gives ".gz".
    struct {
        const char *path, *name, *extension;
    } cases[] = {
        {"C:\\data\\MOTD.TXT", "MOTD.TXT", ".TXT"},
        {"C:MOTD", "MOTD", nullptr},
        {"dir.d/MOTD", "MOTD", nullptr},
        {"a/b\\c.tar.gz", "c.tar.gz", ".gz"},
        {"plain", "plain", nullptr},
        {"folder/", "", nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(file_name_part(c.path), c.name) << c.path;
        const char *e = file_extension(c.path);
        // No extension is reported as a null pointer rather than an empty string, so callers must
        // test the pointer before using it.
        if (c.extension)
            EXPECT_STREQ(e, c.extension) << c.path;
        else
            EXPECT_EQ(e, nullptr) << c.path;
    }
}

// Both helpers return 1 or 0, and copy_file takes the destination first and the source second.
// Swapping the arguments would overwrite the source.
TEST_F(FileEditorTest, CopyFileInPiecesAndNeverOntoItself)
{
    struct {
        size_t size;
    } cases[] = {{0}, {20480}, {50001}};
    for (const auto &c : cases) {
        std::string data(c.size, '\0');
        // The pattern runs through all 256 byte values before it repeats: 3, 10, 17 and so on,
        // with a zero byte at index 219 (219 * 7 + 3 = 1536 = 6 * 256). A copy that stopped at a
        // zero byte or altered line ends would show.
        for (size_t i = 0; i < c.size; i++)
            data[i] = (char)(i * 7 + 3);
        write_file(path("src.bin"), data);
        // The old destination is longer than any of the sources, so a copy that failed to shorten
        // it would leave a tail of 'x'.
        write_file(path("dst.bin"), std::string(70000, 'x'));
        EXPECT_EQ(copy_file(path("dst.bin").c_str(), path("src.bin").c_str()), 1) << c.size;
        EXPECT_EQ(read_file(path("dst.bin")), data)
            << "replaced, not overwritten in part: " << c.size;
    }
    // Two spellings of one path must be recognised as the same file, so comparing the strings is
    // not enough. copy_file relies on the same distinction to refuse: emptying the destination
    // before reading would destroy the source.
    EXPECT_EQ(same_file(path("src.bin").c_str(), path("./src.bin").c_str()), 1);
    EXPECT_EQ(copy_file(path("src.bin").c_str(), path("./src.bin").c_str()), 0);
    EXPECT_EQ(copy_file(path("out.bin").c_str(), path("missing.bin").c_str()), 0);
    // After the loop both files hold the same 50001 bytes, so this shows that same_file judges
    // identity and not content.
    EXPECT_EQ(same_file(path("src.bin").c_str(), path("dst.bin").c_str()), 0) << "other names";
    // Equal names do not make a match when there is no file behind them.
    EXPECT_EQ(same_file(path("missing.bin").c_str(), path("missing.bin").c_str()), 0)
        << "no such file";
}

// A dialog normally selects all the text of an edit field when it gives it the focus. With that
// selection left in place, the first key typed would replace the whole file's text.
TEST_F(FileEditorTest, OpensWithTheCaretAtTheStartAndNothingSelected)
{
    std::string file = path("MOTD.TXT");
    write_file(file, "Welcome\r\nto the server\r\n");
    // Starting from 99 keeps the checks for 0 from passing if the message left the variables
    // unfilled.
    DWORD start = 99, end = 99;
    EXPECT_EQ(edit(
                  file,
                  [&](HWND d) {
                      SendDlgItemMessageA(d, FEDIT_TEXT, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
                      // The first key goes in front of the text instead of replacing it.
                      headless_type(d, "X");
                      headless_run_until_idle(d);
                  },
                  IDOK),
              1);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(read_file(file), "XWelcome\r\nto the server\r\n");
}

TEST_F(FileEditorTest, WheelScrollsTheTextThreeLinesANotchAndLeavesTheCaret)
{
    std::string file = path("LONG.TXT"), text;
    // Sixty lines are meant to be more than the field can show, since a text that fits would not
    // scroll.
    for (int i = 1; i <= 60; i++)
        text += "line " + std::to_string(i) + "\r\n";
    write_file(file, text);
    int after_down = -1, after_up = -1;
    DWORD caret = 0;
    edit(
        file,
        [&](HWND d) {
            HWND field = GetDlgItem(d, FEDIT_TEXT);
            headless_wheel(field, 20, 20, -2 * WHEEL_DELTA, 0);
            headless_run_until_idle(d);
            after_down = (int)SendMessageA(field, EM_GETFIRSTVISIBLELINE, 0, 0);
            headless_wheel(field, 20, 20, WHEEL_DELTA, 0);
            headless_run_until_idle(d);
            after_up = (int)SendMessageA(field, EM_GETFIRSTVISIBLELINE, 0, 0);
            // The caret must still be at 0 although the first line has been scrolled out of view:
            // the wheel moves the view, not the selection.
            SendMessageA(field, EM_GETSEL, (WPARAM)&caret, 0);
        },
        IDCANCEL);
    EXPECT_EQ(after_down, 6);
    EXPECT_EQ(after_up, 3);
    EXPECT_EQ(caret, 0u);
}

// A Save the disk cannot take (a 40-byte file-size limit for a 101-byte text) changes neither the
// file nor its backup, says why, and keeps the editor open with the text; Save then works once
// the disk takes it.
TEST_F(FileEditorTest, FailedSaveKeepsFileBackupAndEditorAndSaysWhy)
{
    // The old file is 99 + 2 = 101 bytes and the edited text, with "new " in front, 105. Both are
    // above the limit of 40, so neither could be written in full while it holds.
    std::string file = path("MOTD.TXT"), old_text = std::string(99, 'o') + "\r\n";
    write_file(file, old_text);
    write_file(path("MOTD.BAK"), "older\r\n");
    // Static, so that the hook can reach it: the hook is a plain function pointer, and its lambda
    // may not capture locals. Being static it also outlives the test, hence the clear before use.
    static std::vector<std::string> boxes;
    boxes.clear();
    platform_set_message_box_hook(
        [](HWND, const char *text, const char *, UINT type, void *) {
            boxes.push_back(text);
            // The mask picks the icon out of the message box type and ignores which buttons it
            // has.
            EXPECT_EQ(type & 0xF0u, (UINT)MB_ICONEXCLAMATION);
            return IDOK;
        },
        nullptr);
    bool open_after_failure = false;
    std::string text_after_failure;
    rlimit before;
    getrlimit(RLIMIT_FSIZE, &before);
    // Writing past the file-size limit raises SIGXFSZ, which ends the process by default. Once it
    // is ignored, the write fails with an error instead, and that error is the "File too large" in
    // the message.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    int result = edit(
        file,
        [&](HWND d) {
            headless_type(d, "new ");
            headless_run_until_idle(d);
            // Only the soft limit is lowered and the hard one is copied unchanged, because a
            // process without privileges can raise its soft limit again only up to the hard one.
            rlimit limit = before;
            limit.rlim_cur = 40;
            setrlimit(RLIMIT_FSIZE, &limit);
            fx::click(d, IDOK);
            // The limit applies to every file this process writes, so it is lifted directly after
            // the failing click. The closing click made by edit() is then the Save that succeeds.
            setrlimit(RLIMIT_FSIZE, &before);
            open_after_failure = IsWindow(d) && IsWindowVisible(d);
            text_after_failure = field_text(d);
            // File and backup are checked while the editor is still open, because the second Save
            // is about to change both.
            EXPECT_EQ(read_file(file), old_text);
            EXPECT_EQ(read_file(path("MOTD.BAK")), "older\r\n");
        },
        IDOK);
    signal(SIGXFSZ, old_handler);
    platform_set_message_box_hook(nullptr, nullptr);
    EXPECT_TRUE(open_after_failure);
    EXPECT_EQ(text_after_failure, "new " + old_text);
    // One box in all means the second Save succeeded silently. The fatal check also guards the
    // access to the first element below.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "The file was not saved: MOTD.TXT cannot be written in " + dir +
                  ": File too large.\n\nThe text is still here; save it again or cancel.");
    EXPECT_EQ(result, 1) << "the second Save";
    EXPECT_EQ(read_file(file), "new " + old_text);
    // The failed attempt did not use up the backup: it now holds the text from before the
    // successful Save.
    EXPECT_EQ(read_file(path("MOTD.BAK")), old_text);
    EXPECT_FALSE(exists(file + ".new"));
}

// The template makes no button the default: Save is drawn as a plain button while the text has
// the focus (the configuration dialog's Save, which its template names, keeps the look).
TEST_F(FileEditorTest, SaveIsNotDrawnAsTheDefaultButton)
{
    std::string file = path("MOTD.TXT");
    write_file(file, "text\r\n");
    // 0xFF lies outside the values the type mask can yield, so a style that was not read cannot
    // pass for a plain button.
    DWORD save_type = 0xFF, cancel_type = 0xFF;
    edit(
        file,
        [&](HWND d) {
            save_type = (DWORD)GetWindowLongA(GetDlgItem(d, IDOK), GWL_STYLE) & BS_TYPEMASK;
            cancel_type = (DWORD)GetWindowLongA(GetDlgItem(d, IDCANCEL), GWL_STYLE) & BS_TYPEMASK;
            EXPECT_EQ(GetDlgCtrlID(GetFocus()), FEDIT_TEXT);
            // The reply 0 means that the dialog has no default button at all, which goes further
            // than the drawn style of the two buttons.
            EXPECT_EQ(SendMessageA(d, DM_GETDEFID, 0, 0), 0);
        },
        IDCANCEL);
    EXPECT_EQ(save_type, (DWORD)BS_PUSHBUTTON);
    EXPECT_EQ(cancel_type, (DWORD)BS_PUSHBUTTON);
}

// Tab takes the field and then the buttons as they stand, from the left: Save first.
TEST_F(FileEditorTest, TabFollowsTheButtonsFromTheLeft)
{
    write_file(path("MOTD.TXT"), "hello\r\n");
    // The second list collects the stops whose look does not change when they get the focus. It
    // must stay empty, as a keyboard user could not see where they are.
    std::vector<int> order, unseen;
    fx::when_open([&](HWND d) {
        order = tab_walk_fixture::tab_walk(d, FEDIT_TEXT, &unseen);
        fx::click(d, IDCANCEL);
    });
    edit_text_file(path("MOTD.TXT").c_str());
    EXPECT_EQ(order,
              (std::vector<int>{FEDIT_TEXT, IDOK, FEDIT_CUT, FEDIT_COPY, FEDIT_PASTE, IDCANCEL}));
    EXPECT_EQ(unseen, std::vector<int>{}) << "stops that look the same with the focus";
}

namespace {
// The question hook is a plain function without a test object, so the texts it saw and the answers
// it is to give are kept here. Both are set afresh for each case.
std::vector<std::string> g_questions;
std::vector<int> g_answers; // taken from the front
// Records the question and hands out the next prepared answer, so a case can answer differently
// each time it tries to leave.
int answer_question(HWND, const char *text, const char *, UINT type, void *)
{
    g_questions.push_back(text);
    EXPECT_EQ(type & 0xFu, (UINT)MB_YESNOCANCEL);
    // Taking the front of an empty vector is undefined. An unexpected question is therefore
    // answered with Cancel, and the count of questions exposes it.
    if (g_answers.empty())
        return IDCANCEL;
    int answer = g_answers.front();
    g_answers.erase(g_answers.begin());
    return answer;
}
} // namespace

// The editor's title names its file and it has a close box. Leaving it with changed text by
// Escape, the close box's Alt+F4 or Cancel asks first: Yes saves, No throws the edits away,
// Cancel goes back to them. Unchanged text leaves without a question.
TEST_F(FileEditorTest, LeavingChangedTextAsksFirst)
{
    const std::string file = path("MOTD.TXT"), before = "hello\r\n";
    const std::string question = "The text of MOTD.TXT has changed.\n\nSave the changes?";
    struct close_by {
        int key;
        UINT modifiers;
        int button; // clicked when key is 0
    };
    const struct {
        const char *name;
        bool type;
        close_by how;
        // One answer for each attempt to leave. An unchanged text has no answers, since it must
        // not ask.
        std::vector<int> answers;
        int result;
        std::string after;
        size_t questions;
    } cases[] = {
        {"escape, unchanged", false, {VK_ESCAPE, 0, 0}, {}, 0, before, 0},
        {"escape, then no", true, {VK_ESCAPE, 0, 0}, {IDNO}, 0, before, 1},
        {"escape, then yes", true, {VK_ESCAPE, 0, 0}, {IDYES}, 1, "new " + before, 1},
        {"alt+f4, then cancel, then no",
         true,
         {VK_F4, USER_MOD_ALT, 0},
         {IDCANCEL, IDNO},
         0,
         before,
         2},
        {"cancel button, then yes", true, {0, 0, IDCANCEL}, {IDYES}, 1, "new " + before, 1},
    };
    platform_set_message_box_hook(answer_question, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file, before);
        g_questions.clear();
        g_answers = c.answers;
        bool titled = false, close_box = false, kept_open = false;
        fx::when_open([&](HWND d) {
            char title[300];
            GetWindowTextA(d, title, sizeof title);
            // The title shows the path as it was passed in, whereas the question names only the
            // file.
            titled = std::string(title) == "File Editor - " + file;
            close_box = (GetWindowLongA(d, GWL_STYLE) & WS_SYSMENU) != 0;
            if (c.type) {
                headless_type(d, "new ");
                headless_run_until_idle(d);
            }
            // Each answer needs its own key press or click, and the "i == 0" gives a case without
            // answers its single attempt. For {IDCANCEL, IDNO} the first Alt+F4 is refused by
            // Cancel and the second one closes the editor.
            for (size_t i = 0; i < c.answers.size() || i == 0; i++) {
                if (c.how.key)
                    fx::key(d, c.how.key, c.how.modifiers);
                else
                    fx::click(d, c.how.button);
                // The window is examined only between attempts, when the answer given should have
                // kept it open. After the last one the dialog is expected to be gone.
                if (i + 1 < c.answers.size())
                    kept_open =
                        IsWindow(d) && IsWindowVisible(d) && field_text(d) == "new " + before;
            }
        });
        int result = edit_text_file(file.c_str());
        EXPECT_TRUE(titled);
        EXPECT_TRUE(close_box);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(read_file(file), c.after);
        // Fatal, because the code below indexes the list by the expected count. It also catches a
        // question asked about unchanged text.
        ASSERT_EQ(g_questions.size(), c.questions);
        if (c.questions) {
            EXPECT_EQ(g_questions[0], question);
        }
        if (c.answers.size() > 1) {
            EXPECT_TRUE(kept_open) << "Cancel in the question goes back to the text";
        }
    }
    platform_set_message_box_hook(nullptr, nullptr);
}

// Save with the text the file already holds writes nothing: the file and its backup stay
// untouched. A file that was not there is still made.
TEST_F(FileEditorTest, SavingUnchangedTextWritesNothing)
{
    write_file(path("MOTD.TXT"), "same\r\n");
    write_file(path("MOTD.BAK"), "older\r\n");
    struct stat before;
    ASSERT_EQ(stat(path("MOTD.TXT").c_str(), &before), 0);
    EXPECT_EQ(edit(path("MOTD.TXT"), nullptr, IDOK), 1);
    struct stat after;
    ASSERT_EQ(stat(path("MOTD.TXT").c_str(), &after), 0);
    // The inode number tells a file that was left alone from a new one with equal content put in
    // its place, which comparing the text could not.
    EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(read_file(path("MOTD.BAK")), "older\r\n");

    // Here the field is as empty as the missing file, yet Save must still create it, with no line
    // end added to the empty text.
    EXPECT_EQ(edit(path("EMPTY.TXT"), nullptr, IDOK), 1);
    EXPECT_EQ(read_file(path("EMPTY.TXT")), "");
}

// A file named without a folder is saved in the current directory; a failure names that
// directory, not ".".
TEST_F(FileEditorTest, FailedSaveOfARelativePathNamesItsFolder)
{
    // The current directory belongs to the whole process, so it is remembered here and restored
    // before the checks that could end the test early.
    char previous[4096];
    ASSERT_TRUE(getcwd(previous, sizeof previous));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    char here[4096];
    // Asked for again after the change instead of reusing dir, because getcwd gives the path with
    // symbolic links resolved and may therefore differ from the name used to get there.
    ASSERT_TRUE(getcwd(here, sizeof here));
    write_file(path("MOTD.TXT"), "old\r\n");
    static std::vector<std::string> boxes;
    boxes.clear();
    platform_set_message_box_hook(
        [](HWND, const char *text, const char *, UINT, void *) {
            boxes.push_back(text);
            return IDOK;
        },
        nullptr);
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    edit(
        "MOTD.TXT",
        [&](HWND d) {
            // The 60 characters typed plus "old\r\n" make 65 bytes, above the limit of 40 set for
            // the Save.
            headless_type(d, std::string(60, 'x').c_str());
            headless_run_until_idle(d);
            rlimit small = limit;
            small.rlim_cur = 40;
            setrlimit(RLIMIT_FSIZE, &small);
            fx::click(d, IDOK);
            setrlimit(RLIMIT_FSIZE, &limit);
        },
        IDCANCEL);
    signal(SIGXFSZ, old_handler);
    platform_set_message_box_hook(nullptr, nullptr);
    EXPECT_EQ(chdir(previous), 0);
    // At least one and not exactly one: the text is still changed when Cancel closes the editor,
    // so the question about saving can reach the same hook. Only the first box is the failure
    // message.
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The file was not saved: MOTD.TXT cannot be written in " +
                            std::string(here) +
                            ": File too large.\n\nThe text is still here; save it again or "
                            "cancel.");
}

// A larger editor is a larger text field, the buttons kept below it and Cancel at the right;
// it cannot be made smaller than its template.
TEST_F(FileEditorTest, LargerEditorGrowsItsText)
{
    write_file(path("MOTD.TXT"), "hello\r\n");
    // All rectangles are in screen coordinates. They can be compared before and after because the
    // window is resized without being moved.
    RECT text_before = {}, text_after = {}, cancel_before = {}, cancel_after = {}, save_after = {},
         save_before = {};
    MINMAXINFO mm = {};
    RECT window = {};
    fx::when_open([&](HWND d) {
        GetWindowRect(d, &window);
        GetWindowRect(GetDlgItem(d, FEDIT_TEXT), &text_before);
        GetWindowRect(GetDlgItem(d, IDCANCEL), &cancel_before);
        GetWindowRect(GetDlgItem(d, IDOK), &save_before);
        // Sent before the resize, so the smallest size reported can be compared with the size the
        // editor opened in.
        SendMessageA(d, WM_GETMINMAXINFO, 0, (LPARAM)&mm);
        SetWindowPos(d, nullptr, 0, 0, window.right - window.left + 100,
                     window.bottom - window.top + 50, SWP_NOMOVE | SWP_NOZORDER);
        headless_run_until_idle(d);
        GetWindowRect(GetDlgItem(d, FEDIT_TEXT), &text_after);
        GetWindowRect(GetDlgItem(d, IDCANCEL), &cancel_after);
        GetWindowRect(GetDlgItem(d, IDOK), &save_after);
        fx::click(d, IDCANCEL);
    });
    edit_text_file(path("MOTD.TXT").c_str());
    EXPECT_EQ(mm.ptMinTrackSize.x, window.right - window.left);
    EXPECT_EQ(mm.ptMinTrackSize.y, window.bottom - window.top);
    // The text field takes the entire growth, 100 across and 50 down; a smaller gain would mean
    // that the space went into gaps.
    EXPECT_EQ(text_after.right - text_after.left, text_before.right - text_before.left + 100);
    EXPECT_EQ(text_after.bottom - text_after.top, text_before.bottom - text_before.top + 50);
    EXPECT_EQ(cancel_after.left - cancel_before.left, 100);
    EXPECT_EQ(cancel_after.top - cancel_before.top, 50);
    // Save keeps its distance from the left edge and only moves down with the bottom, while Cancel
    // follows the right edge as well.
    EXPECT_EQ(save_after.left, save_before.left);
    EXPECT_EQ(save_after.top - save_before.top, 50);
}
