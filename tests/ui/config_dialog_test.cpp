// The configuration dialog on the headless display: what it shows, what Save and Cancel do to
// the running settings and the section written, the restriction and logging dialogs.
#include <sys/stat.h>

#include "config_dialog_fixture.h"
#include "tab_walk.h"

using namespace config_fixture;

namespace {

// Save writes the time-out even at its default of 30, while port 105 and absent texts give no
// line. This is therefore the whole section for untouched settings.
const std::string timeout_line = "Timeout : 30\r\n";

// A null text leaves the setting absent, which for the interface is not the same as an empty one:
// absent writes no line, empty writes "Interface : ".
struct initial_settings {
    const char *addressbook;
    const char *interface;
    int port;
    // The dialog shows it unsigned, so -5 appears as 4294967296 - 5 = 4294967291, while a port of
    // -1 appears as "-1".
    int timeout;
};

// Sets the running settings directly, before open(), because the dialog fills its fields from them
// as it is created. It leaves the MOTD, the administrator and the rules alone, so callers run
// settings_reset() first to drop what an earlier row left.
void apply(const initial_settings &s)
{
    settings_set_text(SETTING_ADDRESSBOOK, s.addressbook, 1);
    settings_set_text(SETTING_INTERFACE, s.interface, 1);
    settings_set_port(s.port);
    net_default_timeout = s.timeout;
}

} // namespace

TEST_F(ConfigDialog, FieldsShowTheRunningSettings)
{
    struct row {
        const char *name;
        initial_settings settings;
        const char *motd, *administrator;
        // expected[i] belongs to ids[i] below; the two orders must be changed together.
        std::vector<std::string> expected; // 101, 102, 104, 105, 106, 108
    } rows[] = {
        {"defaults", {nullptr, nullptr, 105, 30}, nullptr, nullptr, {"", "", "", "30", "105", ""}},
        {"every text",
         {"C:\\ph\\book.abk", "10.0.0.1", 1105, 12},
         "motd.txt",
         "ph@example.org",
         {"C:\\ph\\book.abk", "motd.txt", "ph@example.org", "12", "1105", "10.0.0.1"}},
        // As the settings file writes it, which the field takes back.
        {"negative time-out",
         {"", "", -1, -5},
         nullptr,
         nullptr,
         {"", "", "", "4294967291", "-1", ""}},
    };
    const int ids[] = {CONFIG_ADDRESSBOOK, CONFIG_MOTD, CONFIG_ADMINISTRATOR,
                       CONFIG_TIMEOUT,     CONFIG_PORT, CONFIG_INTERFACE};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        settings_reset();
        apply(r.settings);
        // These two are set outside apply() because the other tables do not vary them at the
        // start. A null here leaves the setting absent and the field empty.
        settings_set_text(SETTING_MOTD, r.motd, 1);
        settings_set_text(SETTING_ADMINISTRATOR, r.administrator, 1);
        open();
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(text_of(ids[i]), r.expected[i]) << "control " << ids[i];
        EXPECT_TRUE(IsWindowVisible(dialog));
        DestroyWindow(dialog);
        // TearDown destroys the dialog when this is not null, so it is cleared once the row has
        // destroyed its own.
        dialog = nullptr;
    }
}

TEST_F(ConfigDialog, SaveTakesTheFieldsAndWritesTheSection)
{
    // One field to retype. The edits of a row run in order and may name a field twice, as the row
    // that types into the interface and then empties it does.
    struct edit {
        int id;
        std::string text;
    };
    struct row {
        const char *name;
        initial_settings settings;
        std::vector<edit> edits;
        // The exact bytes of the file handed to the host. The "[CorvaneH]" heading reaches the
        // host as a separate argument and is not part of them. The lines have a fixed order:
        // texts, time-out, then port.
        std::string section;
        // As setting() returns them: "<absent>" for no value, "" for a value that is there but
        // empty. An emptied address book becomes absent. The interface keeps an empty value when
        // its field was not touched, and becomes absent when the user typed and emptied it.
        std::string addressbook, interface;
    } rows[] = {
        {"untouched defaults",
         {nullptr, nullptr, 105, 30},
         {},
         timeout_line,
         "<absent>",
         "<absent>"},
        {"every field",
         {nullptr, nullptr, 105, 30},
         {{CONFIG_ADDRESSBOOK, "C:\\ph\\book.abk"},
          {CONFIG_MOTD, "motd.txt"},
          {CONFIG_ADMINISTRATOR, "ph@example.org"},
          {CONFIG_TIMEOUT, "12"},
          {CONFIG_PORT, "1105"},
          {CONFIG_INTERFACE, "127.0.0.1"}},
         "Addressbook : C:\\ph\\book.abk\r\nMOTD : motd.txt\r\nAdministrator : ph@example.org\r\n"
         "Interface : 127.0.0.1\r\nTimeout : 12\r\nPort : 1105\r\n",
         "C:\\ph\\book.abk",
         "127.0.0.1"},
        {"cleared address book",
         {"book.abk", nullptr, 105, 30},
         {{CONFIG_ADDRESSBOOK, ""}},
         timeout_line,
         "<absent>",
         "<absent>"},
        {"interface not edited stays, also empty",
         {nullptr, "", 105, 30},
         {},
         "Interface : \r\n" + timeout_line,
         "<absent>",
         ""},
        {"interface typed and emptied goes",
         {nullptr, "10.0.0.1", 105, 30},
         {{CONFIG_INTERFACE, "1"}, {CONFIG_INTERFACE, ""}},
         timeout_line,
         "<absent>",
         "<absent>"},
        {"numbers between blanks and after a sign",
         {nullptr, nullptr, 105, 30},
         {{CONFIG_TIMEOUT, " +45 "}, {CONFIG_PORT, "65535"}},
         "Timeout : 45\r\nPort : 65535\r\n",
         "<absent>",
         "<absent>"},
        {"no time-out, and the largest",
         {nullptr, nullptr, 105, 30},
         {{CONFIG_TIMEOUT, "4294967295"}},
         "Timeout : 4294967295\r\n",
         "<absent>",
         "<absent>"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        settings_reset();
        // The host record is made anew once per test, not per row, so a section from the row
        // before would upset the count below.
        host.sections.clear();
        apply(r.settings);
        open();
        for (const edit &e : r.edits)
            enter(e.id, e.text);
        press(IDOK);
        // Must be an ASSERT: the next line indexes the first section, which does not exist if Save
        // never reached the host.
        ASSERT_EQ(host.sections.size(), 1u);
        EXPECT_EQ(host.sections[0], r.section);
        EXPECT_EQ(setting(SETTING_ADDRESSBOOK), r.addressbook);
        EXPECT_EQ(setting(SETTING_INTERFACE), r.interface);
        // The fixture runs the dialog modeless, so there is no return value to look at; the window
        // no longer being visible is the sign that it ended.
        EXPECT_FALSE(IsWindowVisible(dialog)) << "Save ends the dialog";
        // The settings directory must be left without this working file. The host stub copies the
        // text during its call, so the section can still be compared after the file has gone.
        EXPECT_FALSE(test_util::file_exists(dir.file("CHCONFIG.$$$")));
        DestroyWindow(dialog);
        dialog = nullptr;
    }
}

// A number the dialog cannot take is refused on Save with a message naming the field and its
// range: nothing is saved or changed, the dialog stays open with the field focused.
TEST_F(ConfigDialog, NumbersTheFieldsCannotTakeAreRefusedAndKeepTheDialog)
{
    // Static because the hook below is a lambda without captures, which can reach a static but not
    // an ordinary local.
    static std::vector<std::string> boxes;
    // Takes the place of the message box and answers OK at once, so press() returns without anyone
    // having to close a box.
    platform_set_message_box_hook(
        [](HWND, const char *text, const char *, UINT, void *) {
            boxes.push_back(text);
            return IDOK;
        },
        nullptr);
    // Each row has one wrong field and one good one, so the message and the focus can be tied to
    // the field at fault. 4294967296 is one past the largest time-out, and port 0 is refused
    // although a time-out of 0 has a meaning.
    struct row {
        const char *timeout, *port;
        int focused;
        const char *message;
    } rows[] = {
        {"abc", "1105", CONFIG_TIMEOUT,
         "TCP/IP timeout: \"abc\" is not a whole number of seconds from 1 to 4294967295 (0: no "
         "time-out)."},
        {"4294967296", "1105", CONFIG_TIMEOUT,
         "TCP/IP timeout: \"4294967296\" is not a whole number of seconds from 1 to 4294967295 (0: "
         "no time-out)."},
        {"-1", "1105", CONFIG_TIMEOUT,
         "TCP/IP timeout: \"-1\" is not a whole number of seconds from 1 to 4294967295 (0: no "
         "time-out)."},
        {"2s", "1105", CONFIG_TIMEOUT,
         "TCP/IP timeout: \"2s\" is not a whole number of seconds from 1 to 4294967295 (0: no "
         "time-out)."},
        {"45", "99999", CONFIG_PORT,
         "Listen on TCP/IP port: \"99999\" is not a whole number from 1 to 65535."},
        {"45", "0", CONFIG_PORT,
         "Listen on TCP/IP port: \"0\" is not a whole number from 1 to 65535."},
        {"45", "", CONFIG_PORT,
         "Listen on TCP/IP port: \"\" is not a whole number from 1 to 65535."},
        {"45", "x1", CONFIG_PORT,
         "Listen on TCP/IP port: \"x1\" is not a whole number from 1 to 65535."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.timeout) + " / " + r.port);
        settings_reset();
        // The time-out of 12 differs from the default of 30 and from the 45 typed in the port
        // rows, so either a reset or a partly taken save would show in the checks at the end.
        apply({nullptr, nullptr, 1105, 12});
        host.sections.clear();
        boxes.clear();
        open();
        // A good value in another field, which must not be taken either: the setting is still
        // absent at the end of the row.
        enter(CONFIG_ADDRESSBOOK, "new.abk");
        enter(CONFIG_TIMEOUT, r.timeout);
        enter(CONFIG_PORT, r.port);
        press(IDOK);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0],
                  std::string(r.message) + "\n\nNothing was saved; correct the field or cancel.");
        EXPECT_TRUE(host.sections.empty());
        EXPECT_TRUE(IsWindowVisible(dialog)) << "the dialog stays open";
        // The port was the last field typed into, so in the time-out rows the refusal itself must
        // have moved the focus back to the time-out.
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, r.focused));
        // In the port rows the typed 45 is acceptable, yet 12 remains: both numbers have to pass
        // before either is stored.
        EXPECT_EQ(net_default_timeout.load(), 12) << "nothing changed";
        EXPECT_EQ(settings_port(), 1105);
        EXPECT_EQ(setting(SETTING_ADDRESSBOOK), "<absent>");
        DestroyWindow(dialog);
        dialog = nullptr;
    }
    // The hook outlives the test's window, so it is taken out here for the tests that follow.
    platform_set_message_box_hook(nullptr, nullptr);
}

// A path longer than the settings reader keeps cannot be typed: what Save writes reads back
// byte for byte, and the lines written after it (the time-out, the rules) are not lost.
TEST_F(ConfigDialog, TextFieldsTakeNoMoreThanReadsBack)
{
    // 197 characters with "[" as the 166th.
    const std::string path = std::string(165, 'p') + "[" + std::string(31, 'q');
    // An address is held with its first number in the lowest byte: 0x0000010A is 0A, 01, 00, 00,
    // that is 10.1.0.0. The leading 1 makes it a refusal.
    settings_rules_append(1, 0x0000010A, 1);
    open();
    // Entered as key strokes on purpose: the length limit of an edit field holds for typing, not
    // for text set by a program.
    for (int id : {CONFIG_ADDRESSBOOK, CONFIG_MOTD, CONFIG_ADMINISTRATOR})
        enter(id, path);
    enter(CONFIG_TIMEOUT, "45");
    // The strokes go to the logging dialog: the path into the log file field, Tab to the directory
    // field, "/" and the path there, then Return for OK.
    press(CONFIG_LOGGING, {{path, VK_TAB, 0}, {"/" + path, 0, 0}, {"", VK_RETURN, 0}});
    press(IDOK);
    ASSERT_EQ(host.sections.size(), 1u);
    // What the field keeps of the 197 characters: typing past the limit is dropped at the end, not
    // refused as a whole.
    const std::string kept = path.substr(0, SETTINGS_VALUE_MAX);
    EXPECT_EQ(setting(SETTING_ADDRESSBOOK), kept);
    EXPECT_EQ(setting(SETTING_LOGFILE), kept);

    // Both calls empty what Save left in memory, so the values checked below have come through the
    // file.
    settings_reset();
    net_transcript_set("", "CH", 0);
    // The host stub only records the section, so the test builds the settings file itself, putting
    // back the heading that the recorded text lacks.
    FILE *ini = fopen(dir.file("CORVANE.INI").c_str(), "wb");
    ASSERT_NE(ini, nullptr);
    fputs(("[CorvaneH]\r\n" + host.sections[0]).c_str(), ini);
    fclose(ini);
    ASSERT_EQ(settings_read(), 1);
    for (int which : {SETTING_ADDRESSBOOK, SETTING_MOTD, SETTING_ADMINISTRATOR, SETTING_LOGFILE})
        EXPECT_EQ(setting(which), kept) << which;
    char directory[128];
    net_transcript_get(directory);
    // The leading "/" counts towards the limit, so one character less of the path fits than in the
    // other fields.
    EXPECT_EQ(std::string(directory), std::string("/").append(path, 0, SETTINGS_VALUE_MAX - 1));
    EXPECT_EQ(net_default_timeout.load(), 45);
    EXPECT_EQ(rules_now(), (std::vector<std::string>{"refuse 10.1.0.0"}));
}

// A Save the host could not write says so in a status line and a message box, and the dialog
// stays open with the edits for another try.
TEST_F(ConfigDialog, FailedSaveIsShownAndKeepsTheDialogOpen)
{
    struct box {
        std::string text, caption;
    };
    static std::vector<box> boxes;
    boxes.clear();
    platform_set_message_box_hook(
        [](HWND, const char *text, const char *caption, UINT, void *) {
            boxes.push_back({text, caption});
            return IDOK;
        },
        nullptr);
    // The fixture does not clear the status lines, and the whole list is compared below, so lines
    // from earlier tests have to go first.
    status_lines_reset();
    // The stub then reports failure, but only after recording the section, so this attempt counts
    // in host.sections as well.
    host.update_result = 0;
    open();
    enter(CONFIG_ADDRESSBOOK, "new.abk");
    press(IDOK);
    // Removed before the ASSERT that follows, which would leave the test at once and the hook in
    // place.
    platform_set_message_box_hook(nullptr, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The settings were not saved: CORVANE.INI could not be updated.");
    EXPECT_EQ(boxes[0].caption, "Corvane PH Query Server Configuration");
    EXPECT_EQ(status_texts(),
              (std::vector<std::string>{
                  "Error: the settings were not saved: CORVANE.INI could not be updated."}));
    EXPECT_TRUE(IsWindowVisible(dialog)) << "the dialog stays open";
    EXPECT_EQ(text_of(CONFIG_ADDRESSBOOK), "new.abk");
    EXPECT_FALSE(test_util::file_exists(dir.file("CHCONFIG.$$$")));

    // The same dialog is saved again without retyping anything, as a user would after the cause
    // has gone.
    host.update_result = 1;
    press(IDOK);
    EXPECT_FALSE(IsWindowVisible(dialog)) << "a Save that works ends the dialog";
    // Two, because the failed attempt was recorded too.
    EXPECT_EQ(host.sections.size(), 2u);
}

// The modal run: its end code, and that Cancel leaves the typed values unused.
TEST_F(ConfigDialog, ModalRunEndsWithOneAfterSaveAndTwoAfterCancel)
{
    // A plain window to hold the focus before the dialog runs, so that the test can see the focus
    // return to it.
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "config_test_owner";
    RegisterClassA(&wc);
    HWND owner = CreateWindowExA(0, "config_test_owner", "Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    // Return stands for Save and gives IDOK (1); Escape stands for Cancel and gives IDCANCEL (2).
    struct row {
        int key;
        int result;
        size_t sections;
        std::string addressbook;
    } rows[] = {
        {VK_RETURN, IDOK, 1, "typed.abk"},
        {VK_ESCAPE, IDCANCEL, 0, "old.abk"},
    };
    for (const row &r : rows) {
        // Set again for each row, since the Save row leaves "typed.abk" behind and the Cancel row
        // must find "old.abk" unchanged.
        settings_set_text(SETTING_ADDRESSBOOK, "old.abk", 1);
        host.sections.clear();
        SetFocus(owner);
        // The first field has the focus, its text selected, when the dialog opens.
        headless_type(owner, "typed.abk");
        // The keys are queued before the dialog exists: config_dialog_run() does not return until
        // the dialog has ended, so nothing could be sent afterwards.
        headless_key(owner, r.key, 0);
        EXPECT_EQ(config_dialog_run(), r.result);
        EXPECT_EQ(host.sections.size(), r.sections);
        EXPECT_EQ(setting(SETTING_ADDRESSBOOK), r.addressbook);
        EXPECT_EQ(GetFocus(), owner) << "the focus goes back where it was";
    }
    // The fixture destroys only its own dialog member, so this window is the test's to remove.
    DestroyWindow(owner);
}

// The dialog treats its two kinds of edit differently. Field texts wait for Save, so Cancel drops
// them; the list works on the running rules themselves, so a Remove has already happened and
// Cancel does not bring the rule back.
TEST_F(ConfigDialog, CancelUndoesNothingAndWritesNothing)
{
    settings_rules_append(0, 0x0000000A, 1);
    open();
    enter(CONFIG_PORT, "99");
    select_rules({1});
    press(CONFIG_REMOVE);
    press(IDCANCEL);
    EXPECT_FALSE(IsWindowVisible(dialog));
    EXPECT_TRUE(host.sections.empty());
    EXPECT_EQ(settings_port(), 105) << "the fields are taken only on Save";
    EXPECT_TRUE(rules_now().empty()) << "a removed rule stays removed";
}

// The request goes through the host's help service, where the stub records the command and topic.
// Configure stays open behind it.
TEST_F(ConfigDialog, HelpAsksTheHostForTopic101)
{
    open();
    press(CONFIG_HELP);
    EXPECT_EQ(host.help, (std::vector<std::pair<int, int>>{{512, 101}}));
    EXPECT_TRUE(IsWindowVisible(dialog));
}

TEST_F(ConfigDialog, AddedRestrictionsComeLastInTheOrderAdded)
{
    open();
    // A stroke types its text before it presses its key, so the address goes in first, then Alt+R
    // chooses Refuse, and Return accepts.
    press(CONFIG_ADD, {{"10.1.0.0", 'R', USER_MOD_ALT}, {"", VK_RETURN, 0}});
    press(CONFIG_ADD, {{"", VK_RETURN, 0}}); // the fresh rule, 0.0.0.0 allow, as shown
    EXPECT_EQ(rules_now(), (std::vector<std::string>{"refuse 10.1.0.0", "allow 0.0.0.0"}));
    press(IDOK);
    ASSERT_EQ(host.sections.size(), 1u);
    // Rules follow the time-out in the section, one line each, in list order.
    EXPECT_EQ(host.sections[0], timeout_line + "Refuse : 10.1.0.0\r\nAllow : 0.0.0.0\r\n");
    // From the lowest byte, 0x0505010A reads 0A, 01, 05, 05. Both rules match it, since a 0 in a
    // rule matches any number, and the refusal, which stands first, decides. No restart or reading
    // back was needed.
    EXPECT_EQ(settings_rules_admit(0x0505010A), 0) << "10.1.5.5 is refused at once";
}

// The rule just added is the selected row: Change then edits it and Remove takes it away.
TEST_F(ConfigDialog, AddedRestrictionIsSelectedForChangeAndRemove)
{
    open();
    press(CONFIG_ADD, {{"10.1.0.0", 0, 0}, {"", VK_RETURN, 0}});
    press(CONFIG_ADD, {{"10.2.0.0", 0, 0}, {"", VK_RETURN, 0}});
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, CONFIG_LIST));
    // No select_rules() here: the test relies on the selection the dialog made. The second rule
    // turning to "refuse" proves that the row added last was the selected one.
    press(CONFIG_CHANGE, {{"", 'R', USER_MOD_ALT}, {"", VK_RETURN, 0}});
    EXPECT_EQ(rules_now(), (std::vector<std::string>{"allow 10.1.0.0", "refuse 10.2.0.0"}));
    // Acts on the same row, so Change must have left the selection where it was.
    press(CONFIG_REMOVE);
    EXPECT_EQ(rules_now(), (std::vector<std::string>{"allow 10.1.0.0"}));
}

// Each letter names one control of Configure: a label's moves the focus to its field, a
// button's presses it.
TEST_F(ConfigDialog, EachMnemonicReachesItsOwnControl)
{
    open();
    const struct {
        char letter;
        int focus;
    } fields[] = {
        {'B', CONFIG_ADDRESSBOOK}, {'M', CONFIG_MOTD}, {'D', CONFIG_ADMINISTRATOR},
        {'T', CONFIG_TIMEOUT},     {'L', CONFIG_PORT}, {'I', CONFIG_INTERFACE},
    };
    for (const auto &f : fields) {
        // The focus starts on Save each time, so a letter that did nothing would leave it there
        // and fail, instead of passing on the focus of the letter before.
        SetFocus(item(IDOK));
        headless_key(dialog, f.letter, USER_MOD_ALT);
        run();
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), f.focus) << "Alt+" << f.letter;
    }
    headless_key(dialog, 'H', USER_MOD_ALT);
    run();
    EXPECT_EQ(host.help, (std::vector<std::pair<int, int>>{{512, 101}})) << "Alt+H is Help";
    // The click on the address book field is just a harmless start: press() is used because it
    // queues Alt+A and the address together before running. The rule dialog is modal, so its
    // strokes must already be waiting when Alt+A opens it.
    press(CONFIG_ADDRESSBOOK, {{"", 'A', USER_MOD_ALT}, {"10.0.0.0", VK_RETURN, 0}});
    EXPECT_EQ(rules_now(), (std::vector<std::string>{"allow 10.0.0.0"})) << "Alt+A adds";
    headless_key(dialog, 'S', USER_MOD_ALT);
    run();
    EXPECT_EQ(host.sections.size(), 1u) << "Alt+S saves";
}

// The rule dialog takes only a whole address; anything else is refused with a message naming
// the field, and the dialog stays open (Escape then leaves the rules as they were).
TEST_F(ConfigDialog, RuleDialogTakesOnlyAWholeAddress)
{
    static std::vector<std::string> boxes;
    platform_set_message_box_hook(
        [](HWND, const char *text, const char *, UINT, void *) {
            boxes.push_back(text);
            return IDOK;
        },
        nullptr);
    struct row {
        const char *typed;
        // Whether the script presses Alt+R. A fresh rule starts as Allow, so without it the rule
        // is an allowing one.
        bool refuse;
        const char *rule; // null: refused
    } rows[] = {
        {"10.1.0.0", true, "refuse 10.1.0.0"},
        {" 192.168.0.255 ", false, "allow 192.168.0.255"},
        {"0.0.0.0", false, "allow 0.0.0.0"},
        {"10.1", true, nullptr},
        {"300.2.3.4", false, nullptr},
        {"300.1.x", false, nullptr},
        {"1..2.3.4", true, nullptr},
        {"1.2.3.4.5", true, nullptr},
        {"1.2.3.256", true, nullptr},
        {"1.2.3.-4", true, nullptr},
        {"a.b.c.d", true, nullptr},
        {"", true, nullptr},
    };
    // One Configure dialog serves all rows, so the accepted rules pile up; each row is compared
    // with the list as it was before, not with a fixed one.
    open();
    for (const row &r : rows) {
        SCOPED_TRACE(r.typed);
        boxes.clear();
        std::vector<std::string> before = rules_now();
        std::vector<stroke> script;
        if (*r.typed)
            script.push_back({r.typed, 0, 0});
        else
            script.push_back({"", VK_DELETE, 0});
        if (r.refuse)
            script.push_back({"", 'R', USER_MOD_ALT});
        script.push_back({"", VK_RETURN, 0});
        // A refused address keeps the dialog; Escape closes it.
        if (!r.rule)
            script.push_back({"", VK_ESCAPE, 0});
        press(CONFIG_ADD, script);
        if (r.rule) {
            EXPECT_TRUE(boxes.empty());
            ASSERT_EQ(rules_now().size(), before.size() + 1);
            EXPECT_EQ(rules_now().back(), r.rule);
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            // The message quotes the field exactly as typed, which for the emptied field is a pair
            // of quotes with nothing between.
            std::string shown = r.typed;
            EXPECT_EQ(boxes[0], "IP Address: \"" + shown +
                                    "\" is not an address of four numbers from 0 to 255 (a 0 "
                                    "matches any number).\n\nNothing was changed; correct the "
                                    "field or cancel.");
            EXPECT_EQ(rules_now(), before) << "nothing added";
        }
        // Configure is disabled while the rule dialog runs, so being enabled shows that the script
        // closed it, by Return or by Escape.
        EXPECT_TRUE(IsWindowEnabled(dialog)) << "the rule dialog has closed";
    }
    platform_set_message_box_hook(nullptr, nullptr);
}

// Help in the rule dialog shows the configuration's help, as Configure's own Help does.
TEST_F(ConfigDialog, RuleDialogHelpShowsTheConfigurationTopic)
{
    open();
    // Three Tabs lead from the address past the Allow and Refuse pair, one stop together, and OK
    // to Help. Space presses it, and Escape then leaves without adding a rule.
    press(
        CONFIG_ADD,
        {{"", VK_TAB, 0}, {"", VK_TAB, 0}, {"", VK_TAB, 0}, {"", VK_SPACE, 0}, {"", VK_ESCAPE, 0}});
    EXPECT_EQ(host.help, (std::vector<std::pair<int, int>>{{512, 101}}));
    EXPECT_TRUE(rules_now().empty());
}

// Change and Remove are disabled while no rule is selected (an empty list); Remove selects the
// rule that takes the removed one's place, so the buttons stay usable until the list is empty.
TEST_F(ConfigDialog, ChangeAndRemoveNeedASelectedRule)
{
    open();
    // The states of Change and Remove, in that order. The comparison with 0 turns each BOOL into a
    // bool, so the pair has the type of the expected one.
    auto enabled = [&]() {
        return std::make_pair(IsWindowEnabled(item(CONFIG_CHANGE)) != 0,
                              IsWindowEnabled(item(CONFIG_REMOVE)) != 0);
    };
    EXPECT_EQ(enabled(), std::make_pair(false, false)) << "an empty list";
    press(CONFIG_ADD, {{"10.1.0.0", VK_RETURN, 0}});
    press(CONFIG_ADD, {{"10.2.0.0", VK_RETURN, 0}});
    press(CONFIG_ADD, {{"10.3.0.0", VK_RETURN, 0}});
    EXPECT_EQ(enabled(), std::make_pair(true, true));
    // Marks the middle rule and clears the mark that the last Add left on the third.
    select_rules({2});
    press(CONFIG_REMOVE);
    EXPECT_EQ(rules_now(), (std::vector<std::string>{"allow 10.1.0.0", "allow 10.3.0.0"}));
    EXPECT_EQ(enabled(), std::make_pair(true, true)) << "10.3.0.0 took its place";
    press(CONFIG_REMOVE);
    press(CONFIG_REMOVE);
    EXPECT_TRUE(rules_now().empty());
    EXPECT_EQ(enabled(), std::make_pair(false, false));
    // Removing the last rule disables the very button that was clicked, so the dialog has to put
    // the focus elsewhere for the keyboard to go on working.
    EXPECT_EQ(GetFocus(), item(CONFIG_LIST)) << "the focus left the disabled button";
}

// The dialogs Configure opens are owned by Configure, which they keep disabled while they run.
TEST_F(ConfigDialog, DialogsOpenedFromConfigureAreOwnedByIt)
{
    open();
    // Help is asked for from inside the rule dialog because the help stub notes the owner of the
    // window active at that moment.
    press(CONFIG_ADD, {{"", 'H', USER_MOD_ALT}, {"", VK_ESCAPE, 0}});
    press(CONFIG_LOGGING, {{"", 'H', USER_MOD_ALT}, {"", VK_ESCAPE, 0}});
    EXPECT_EQ(host.help_owners, (std::vector<HWND>{dialog, dialog}));

    static HWND asked_over = nullptr;
    static bool configure_disabled = false;
    platform_set_message_box_hook(
        [](HWND owner, const char *, const char *, UINT, void *) {
            // The box belongs to the editor, so one step further up is the editor's owner, which
            // should be Configure. Both facts are noted here because they hold only while the
            // editor is open.
            asked_over = GetWindow(owner, GW_OWNER);
            configure_disabled = !IsWindowEnabled(asked_over);
            // No lets the Escape close the editor, which the check for an enabled Configure at the
            // end depends on.
            return (int)IDNO;
        },
        nullptr);
    enter(CONFIG_MOTD, dir.file("MOTD.TXT"));
    // The typed word leaves the editor with unsaved text, so Escape brings up the question and
    // with it the hook.
    press(CONFIG_EDIT_MOTD, {{"changed", VK_ESCAPE, 0}});
    platform_set_message_box_hook(nullptr, nullptr);
    EXPECT_EQ(asked_over, dialog) << "the editor's owner";
    EXPECT_TRUE(configure_disabled);
    EXPECT_TRUE(IsWindowEnabled(dialog)) << "enabled again";
}

// Configure sized larger gives the list and the paths the room and keeps its buttons at the
// right edge and under the list; it cannot be made smaller than its template.
TEST_F(ConfigDialog, LargerConfigureGrowsItsListAndKeepsItsButtonsAtTheEdges)
{
    settings_rules_append(1, 0x0000010A, 1);
    open();
    // Positions are in screen coordinates. The resizing below does not move the window's corner,
    // so any difference between two places comes from the new size alone.
    auto place = [&](int id) {
        RECT r;
        GetWindowRect(item(id), &r);
        return r;
    };
    RECT window, list = place(CONFIG_LIST), save = place(IDOK), add = place(CONFIG_ADD),
                 book = place(CONFIG_ADDRESSBOOK), port = place(CONFIG_PORT);
    GetWindowRect(dialog, &window);
    int rows = list_state_of(item(CONFIG_LIST))->visible_rows;
    MINMAXINFO mm = {};
    // Asks the dialog for its smallest size, which must be the size it opened with.
    SendMessageA(dialog, WM_GETMINMAXINFO, 0, (LPARAM)&mm);
    EXPECT_EQ(mm.ptMinTrackSize.x, window.right - window.left);
    EXPECT_EQ(mm.ptMinTrackSize.y, window.bottom - window.top);

    // Two different amounts, so a control that followed the height where it should follow the
    // width would be found out.
    const int dx = 120, dy = 90;
    SetWindowPos(dialog, nullptr, 0, 0, window.right - window.left + dx,
                 window.bottom - window.top + dy, SWP_NOMOVE | SWP_NOZORDER);
    run();
    RECT now = place(CONFIG_LIST);
    EXPECT_EQ(now.right - now.left, list.right - list.left + dx);
    EXPECT_EQ(now.bottom - now.top, list.bottom - list.top + dy);
    EXPECT_GT(list_state_of(item(CONFIG_LIST))->visible_rows, rows);
    // Save moves right and keeps its height on the window; Add moves down and keeps its left edge.
    EXPECT_EQ(place(IDOK).left - save.left, dx);
    EXPECT_EQ(place(IDOK).top, save.top);
    EXPECT_EQ(place(CONFIG_ADD).top - add.top, dy);
    EXPECT_EQ(place(CONFIG_ADD).left, add.left);
    EXPECT_EQ(place(CONFIG_ADDRESSBOOK).right - book.right, dx);
    EXPECT_EQ(place(CONFIG_PORT).right, port.right) << "a port needs no more room";
    ASSERT_TRUE(headless_snapshot(dialog, "config_dialog_larger.png"));

    // Back to its size: every control where it started.
    SetWindowPos(dialog, nullptr, 0, 0, window.right - window.left, window.bottom - window.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    run();
    // EqualRect needs the address of a rectangle, and the result of place() has none until it is
    // stored in now.
    EXPECT_TRUE(EqualRect(&list, &(now = place(CONFIG_LIST))));
    EXPECT_TRUE(EqualRect(&save, &(now = place(IDOK))));
}

TEST_F(ConfigDialog, ChangeAndRemoveActOnTheFirstSelectedRule)
{
    struct row {
        const char *name;
        // 1-based positions. Where two are given, only the first may be acted on: with {2, 3},
        // Change turns rule 2 to "refuse" and leaves rule 3 alone.
        std::vector<int> selected;
        int command;
        std::vector<stroke> script;
        std::vector<std::string> rules;
    } rows[] = {
        {"change keeps the place",
         {2, 3},
         CONFIG_CHANGE,
         {{"", 'R', USER_MOD_ALT}, {"", VK_RETURN, 0}},
         {"allow 1.0.0.0", "refuse 2.0.0.0", "allow 3.0.0.0"}},
        {"change shows the rule as it is",
         {3},
         CONFIG_CHANGE,
         {{"", VK_RETURN, 0}},
         {"allow 1.0.0.0", "allow 2.0.0.0", "allow 3.0.0.0"}},
        {"change to another address",
         {1},
         CONFIG_CHANGE,
         {{"7.7.0.0", VK_RETURN, 0}},
         {"allow 7.7.0.0", "allow 2.0.0.0", "allow 3.0.0.0"}},
        {"change cancelled",
         {1},
         CONFIG_CHANGE,
         {{"7.7.0.0", VK_ESCAPE, 0}},
         {"allow 1.0.0.0", "allow 2.0.0.0", "allow 3.0.0.0"}},
        {"change without a selection",
         {},
         CONFIG_CHANGE,
         {},
         {"allow 1.0.0.0", "allow 2.0.0.0", "allow 3.0.0.0"}},
        {"remove", {2, 3}, CONFIG_REMOVE, {}, {"allow 1.0.0.0", "allow 3.0.0.0"}},
        {"remove without a selection",
         {},
         CONFIG_REMOVE,
         {},
         {"allow 1.0.0.0", "allow 2.0.0.0", "allow 3.0.0.0"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        settings_reset();
        for (uint32_t first = 1; first <= 3; first++)
            settings_rules_append(0, first, 1);
        open();
        // Has to come after open(), which selects row 1. It sets the marks in the rules directly,
        // so an empty list of positions really leaves nothing selected.
        select_rules(r.selected);
        press(r.command, r.script);
        EXPECT_EQ(rules_now(), r.rules);
        EXPECT_TRUE(IsWindowVisible(dialog));
        DestroyWindow(dialog);
        dialog = nullptr;
    }
}

TEST_F(ConfigDialog, LoggingOptionsSetTheLogFileAndTheTranscripts)
{
    // An ordinary file, for the row where the typed directory names something that cannot be one.
    const std::string file = dir.file("plain.txt");
    FILE *f = fopen(file.c_str(), "w");
    fclose(f);
    struct row {
        const char *name;
        std::string directory; // typed into the field
        bool enable;
        std::string expected_directory;
        int expected_mode;
        // Whether the directory exists afterwards. It is made, with its parents, when transcripts
        // are enabled; otherwise its path is stored and nothing is made.
        bool created;
    } rows[] = {
        {"new nested directory, enabled", dir.file("logs/day"), true, dir.file("logs/day"), 1,
         true},
        {"new directory, not enabled", dir.file("later"), false, dir.file("later"), 0, false},
        {"existing file keeps what was set", file, true, "/tmp/before", 0, false},
        {"empty directory", "", true, "", 1, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // A known earlier state with transcripts off. It lets the file row show that directory and
        // mode were kept, and it leaves the Enable box unchecked so that Alt+E turns it on.
        net_transcript_set("/tmp/before", "CH", 0);
        settings_set_text(SETTING_LOGFILE, "old.log", 1);
        open();
        std::vector<stroke> script = {{"ph.log", VK_TAB, 0}};
        script.push_back(r.directory.empty() ? stroke{"", VK_DELETE, 0}
                                             : stroke{r.directory, 0, 0});
        if (r.enable)
            script.push_back({"", 'E', USER_MOD_ALT});
        script.push_back({"", VK_RETURN, 0});
        // Return in the logging dialog puts the options into effect at once; Configure's own Save
        // is not pressed in this test.
        press(CONFIG_LOGGING, script);
        // Taken in each row, even where the directory is turned down.
        EXPECT_EQ(setting(SETTING_LOGFILE), "ph.log");
        char directory[128];
        EXPECT_EQ(net_transcript_get(directory), r.expected_mode);
        EXPECT_EQ(test_util::native(directory), r.expected_directory);
        struct stat st;
        // The empty path has nothing to look up, and the plain file exists whatever the dialog
        // does.
        if (!r.directory.empty() && r.directory != file) {
            EXPECT_EQ(stat(r.directory.c_str(), &st) == 0, r.created);
        }
        EXPECT_TRUE(IsChild(dialog, GetFocus())) << "the focus is back in the configuration dialog";
        DestroyWindow(dialog);
        dialog = nullptr;
    }
}

// OK stores whatever the fields hold. That the directory, the mode of 1 and the log file survive
// an OK without typing therefore also shows that the dialog was filled from them when it opened.
TEST_F(ConfigDialog, LoggingDialogShowsTheSettingsAndCancelKeepsThem)
{
    net_transcript_set(dir.path().c_str(), "CH", 1);
    settings_set_text(SETTING_LOGFILE, "ph.log", 1);
    open();
    // OK with the fields as shown changes nothing; Help asks for topic 12 and stays open.
    press(CONFIG_LOGGING, {{"", 'H', USER_MOD_ALT}, {"", VK_RETURN, 0}});
    char directory[128];
    EXPECT_EQ(net_transcript_get(directory), 1);
    EXPECT_EQ(std::string(directory), dir.path());
    EXPECT_EQ(setting(SETTING_LOGFILE), "ph.log");
    EXPECT_EQ(host.help, (std::vector<std::pair<int, int>>{{512, 12}}));

    press(CONFIG_LOGGING, {{"other.log", VK_ESCAPE, 0}});
    EXPECT_EQ(setting(SETTING_LOGFILE), "ph.log");
}

// Pictures for people to look at, under build/tests.
TEST_F(ConfigDialog, SnapshotsOfTheDialogs)
{
    settings_set_text(SETTING_ADDRESSBOOK, "C:\\CORVANE\\PH\\BOOK.ABK", 1);
    settings_set_text(SETTING_MOTD, "C:\\CORVANE\\PH\\MOTD.TXT", 1);
    settings_set_text(SETTING_ADMINISTRATOR, "postmaster@example.org", 1);
    settings_rules_append(1, 0x0000010A, 1);
    settings_rules_append(0, 0, 1);
    open();
    ASSERT_TRUE(headless_snapshot(dialog, "config_dialog.png"));

    // Made straight from its template with the general dialog procedure, not through Configure.
    // Nothing fills it in, so the test supplies the address and the choice, and destroys it
    // itself.
    HWND rule = CreateDialogParamA(nullptr, "CONFIG2E", nullptr, stddlg_proc, 0);
    ASSERT_TRUE(rule);
    SetDlgItemTextA(rule, RULE_ADDRESS, "10.1.0.0");
    CheckRadioButton(rule, RULE_ALLOW, RULE_REFUSE, RULE_REFUSE);
    // Lets the new dialog paint before its picture is taken.
    headless_run_until_idle(rule);
    ASSERT_TRUE(headless_snapshot(rule, "config_rule_dialog.png"));
    DestroyWindow(rule);

    HWND logging = CreateDialogParamA(nullptr, "CFGLOG", nullptr, stddlg_proc, 0);
    ASSERT_TRUE(logging);
    headless_run_until_idle(logging);
    ASSERT_TRUE(headless_snapshot(logging, "config_logging_dialog.png"));
    DestroyWindow(logging);
}

namespace {
// The colour of a point of a control, as the dialog's window shows it.
COLORREF pixel_of(HWND dialog, HWND control, int x, int y)
{
    // Painting still waiting is done first; otherwise the surface could show the state before the
    // last change.
    user_flush_painting();
    POINT p = {x, y};
    ClientToScreen(control, &p);
    RECT wr;
    GetWindowRect(dialog, &wr);
    const GDI_SURFACE *s = user_window_pixels(dialog);
    // The surface covers the whole window with its frame, so the screen point is taken relative to
    // the window's corner. The stride counts pixels, not bytes. Nothing checks the range: the
    // point must lie inside the window.
    return gdi_color_from_pixel(s->pixels[(size_t)(p.y - wr.top) * s->stride + (p.x - wr.left)]);
}
} // namespace

// Tab takes the controls as a reader does: the fields of the left column top to bottom, the
// restriction list with its buttons, then the buttons on the right; every stop shows that it
// has the focus.
TEST_F(ConfigDialog, TabFollowsTheReadingOrderAndEveryStopShowsItsFocus)
{
    using tab_walk_fixture::tab_walk;
    settings_set_text(SETTING_MOTD, "motd.txt", 1);
    // Change and Remove are disabled on an empty list and Tab passes over disabled controls, so
    // rules are needed for both to appear in the walk.
    settings_rules_append(1, 0x0000010A, 1);
    settings_rules_append(0, 0, 1);
    open();
    // Receives the stops whose picture did not change when they got the focus; it should stay
    // empty.
    std::vector<int> unseen;
    EXPECT_EQ(tab_walk(dialog, CONFIG_ADDRESSBOOK, &unseen),
              (std::vector<int>{CONFIG_ADDRESSBOOK, CONFIG_MOTD, CONFIG_EDIT_MOTD,
                                CONFIG_ADMINISTRATOR, CONFIG_TIMEOUT, CONFIG_PORT, CONFIG_INTERFACE,
                                CONFIG_HEADER, CONFIG_LIST, CONFIG_ADD, CONFIG_CHANGE,
                                CONFIG_REMOVE, IDOK, CONFIG_LOGGING, CONFIG_HELP, IDCANCEL}));
    EXPECT_EQ(unseen, std::vector<int>{}) << "stops that look the same with the focus";

    HWND rule = CreateDialogParamA(nullptr, "CONFIG2E", nullptr, stddlg_proc, 0);
    ASSERT_TRUE(rule);
    SetDlgItemTextA(rule, RULE_ADDRESS, "10.1.0.0");
    // Two radio buttons make one Tab stop, at the checked one, so with Allow checked the walk
    // lists RULE_ALLOW and not RULE_REFUSE.
    CheckRadioButton(rule, RULE_ALLOW, RULE_REFUSE, RULE_ALLOW);
    unseen.clear();
    EXPECT_EQ(tab_walk(rule, RULE_ADDRESS, &unseen),
              (std::vector<int>{RULE_ADDRESS, RULE_ALLOW, IDOK, 9, IDCANCEL}));
    EXPECT_EQ(unseen, std::vector<int>{});
    DestroyWindow(rule);

    HWND logging = CreateDialogParamA(nullptr, "CFGLOG", nullptr, stddlg_proc, 0);
    ASSERT_TRUE(logging);
    SetDlgItemTextA(logging, LOGGING_FILE, "ph.log");
    SetDlgItemTextA(logging, LOGGING_DIRECTORY, "logs");
    unseen.clear();
    EXPECT_EQ(
        tab_walk(logging, LOGGING_FILE, &unseen),
        (std::vector<int>{LOGGING_FILE, LOGGING_DIRECTORY, LOGGING_ENABLE, IDOK, 25, IDCANCEL}));
    EXPECT_EQ(unseen, std::vector<int>{});
    DestroyWindow(logging);
}

TEST_F(ConfigDialog, ListShowsEachRuleWithItsDotAndTheMouseChoosesTheRow)
{
    settings_rules_append(1, 0x0000010A, 1); // refuse 10.1.0.0
    settings_rules_append(0, 0, 1);          // allow 0.0.0.0
    settings_rules_append(0, 0x0000000B, 1); // allow 11.0.0.0
    open();
    HWND list = item(CONFIG_LIST), header = item(CONFIG_HEADER);
    ASSERT_TRUE(list && header && item(CONFIG_FRAME));
    const list_state *state = list_state_of(list);
    ASSERT_TRUE(state);
    // Compares the lock itself, not a behaviour: rules can be changed while the list is drawing
    // them, so both sides must hold the same one.
    EXPECT_EQ(state->lock, (void *)settings_rules_lock())
        << "the list walks the rules under their lock";
    EXPECT_EQ(state->style, LDUS_PRESSSELECT | LDUS_FIXEDFONT);
    int h = state->row_height;
    // The colour is read 5 pixels below the top of a row, which has to fall inside that row.
    ASSERT_GT(h, 8);

    // Row 1 is selected when the list opens: white dot on the highlight in the Refuse column.
    // Row 2: a black dot in the Allow column and none in the Refuse column.
    struct row {
        int position, column;
        COLORREF dot, elsewhere;
    } rows[] = {
        {1, 2, RGB(255, 255, 255), GetSysColor(COLOR_HIGHLIGHT)},
        {2, 1, RGB(0, 0, 0), GetSysColor(COLOR_WINDOW)},
    };
    for (const row &r : rows) {
        // Position 2 with a row height of 14, for example, covers 14 to 28 from the top of the
        // list.
        RECT line = {0, (r.position - 1) * h, 300, r.position * h};
        RECT cell = header_cell_rect(header, r.column, &line);
        // Allow is column 1 and Refuse column 2, so 3 - column gives the other one.
        RECT other = header_cell_rect(header, 3 - r.column, &line);
        int centre = cell.left + (cell.right - cell.left) / 2,
            other_centre = other.left + (other.right - other.left) / 2;
        EXPECT_EQ(pixel_of(dialog, list, centre - 1, line.top + 5), r.dot) << "row " << r.position;
        EXPECT_EQ(pixel_of(dialog, list, other_centre - 1, line.top + 5), r.elsewhere)
            << "row " << r.position;
    }

    // A click on row 3, then Change to Refuse: the rule changes in its place.
    headless_click(list, 20, 2 * h + h / 2, 0);
    run();
    press(CONFIG_CHANGE, {{"", 'R', USER_MOD_ALT}, {"", VK_RETURN, 0}});
    EXPECT_EQ(rules_now(),
              (std::vector<std::string>{"refuse 10.1.0.0", "allow 0.0.0.0", "refuse 11.0.0.0"}));
    EXPECT_EQ(GetFocus(), list);

    headless_click(list, 20, h + h / 2, 0);
    run();
    press(CONFIG_REMOVE);
    EXPECT_EQ(rules_now(), (std::vector<std::string>{"refuse 10.1.0.0", "refuse 11.0.0.0"}));
    EXPECT_EQ(GetFocus(), list);
    // Typed without Alt+R, so it is an allowing rule, and it goes to the end whatever row was
    // selected before.
    press(CONFIG_ADD, {{"12.0.0.0", VK_RETURN, 0}});
    EXPECT_EQ(rules_now().back(), "allow 12.0.0.0");
    EXPECT_EQ(GetFocus(), list);
    ASSERT_TRUE(headless_snapshot(dialog, "config_dialog_rules.png"));
}

namespace {
int g_beeps = 0;
// Stands in for the system's beep; the kind of beep does not matter, only that there was one.
void count_beep(UINT)
{
    g_beeps++;
}
} // namespace

// The Edit button opens the file editor on the path in the field, saved or not.
TEST_F(ConfigDialog, EditOpensTheEditorOnThePathAsTyped)
{
    platform_set_beep_sink(count_beep);
    g_beeps = 0;
    open();
    // The Escape is meant for an editor. With an empty path none opens, so the key goes to
    // Configure and cancels it, which is what the check on the window looks for.
    press(CONFIG_EDIT_MOTD, {{"", VK_ESCAPE, 0}});
    EXPECT_EQ(g_beeps, 0) << "an empty field does not even ask the editor";
    EXPECT_FALSE(IsWindowVisible(dialog)) << "no editor took the Escape: it cancelled this dialog";
    DestroyWindow(dialog);
    // A new dialog, because the Escape above ended the first one.
    open();

    const std::string motd = dir.file("MOTD.TXT");
    enter(CONFIG_MOTD, motd);
    // In the editor: type, then Tab to Save, the first button.
    press(CONFIG_EDIT_MOTD, {{"Welcome", VK_TAB, 0}, {"", VK_SPACE, 0}});
    // The file did not exist before, and the editor ends the last line with CR LF although no
    // Return was typed.
    EXPECT_EQ(test_util::read_file(motd), "Welcome\r\n");
    EXPECT_EQ(setting(SETTING_MOTD), "<absent>") << "the field is not saved by the editor";
    platform_set_beep_sink(nullptr);
}
