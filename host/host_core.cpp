/*
 * Answers the calls a module makes of its host: stored values, rewriting a section of the settings
 * file, help, counters and path expansion. host_fill_services puts these entry functions into the
 * table through which the module reaches them, while the host itself sets the values and reads the
 * counters with direct calls. The settings directory is shared by most of this: relative paths and
 * the settings file are resolved against it, so host_set_settings_directory has to succeed before
 * those entries are used. Counters live in fixed arrays under one lock, and rewrites of the
 * settings file take turns under another.
 */
#include "host_core.h"
#include "platform/kernel/kernel.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "config/ini_reader.h"
#include "platform/user/display_backend.h"
#include "platform/user/user.h"
#include "support/host_services.h"

namespace {

// Absolute path, empty until host_set_settings_directory succeeds. Its address is handed out by
// host_entry_value, so it must stay a static buffer. No lock guards it; set it before other
// threads read it.
char settings_directory[HOST_SETTINGS_DIRECTORY_MAX + 1];

// ---- counters ---------------------------------------------------------------------------------
#define HOST_STATS_GROUPS 8
#define HOST_GROUP_COUNTERS 32
#define HOST_NAME_SIZE 64

// One named count within a group; id is the caller's own number and is unique in the group.
struct host_counter {
    int id;
    char name[HOST_NAME_SIZE];
    long long value;
};

// The first counter_count elements of counters are in use, in the order of registration; none is
// removed singly.
struct host_stats_group {
    char name[HOST_NAME_SIZE];
    int counter_count;
    host_counter counters[HOST_GROUP_COUNTERS];
};

// Counters are raised from the module's service and session threads at once.
std::mutex counter_lock;
// The first group_count groups are in use. Both variables are read and changed only with
// counter_lock held.
host_stats_group groups[HOST_STATS_GROUPS];
int group_count = 0;

// A handle is the array index plus 1, which leaves 0 free to mean failure: handle 1 is groups[0].
// The caller must hold counter_lock for as long as it uses the pointer.
host_stats_group *group_of(intptr_t stats)
{
    if (stats < 1 || stats > group_count)
        return nullptr;
    return &groups[stats - 1];
}

// Returns null for an id not registered in this group. The caller must hold counter_lock and pass
// a group that is not null.
host_counter *counter_of(host_stats_group *group, int id)
{
    for (int i = 0; i < group->counter_count; i++)
        if (group->counters[i].id == id)
            return &group->counters[i];
    return nullptr;
}

// ---- files ------------------------------------------------------------------------------------
int read_file(const char *path, std::string *out)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    // errno is left as open set it; ini_replace_section uses it to tell a missing file from one it
    // may not read.
    if (fd < 0)
        return 0;
    // Cleared only once the file is open, so a failed open leaves the caller's string as it was.
    out->clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return 0;
        }
        if (n == 0)
            break;
        out->append(buf, (size_t)n);
    }
    close(fd);
    return 1;
}

// The lines of a text, without their line ends (CR LF or LF). A last line without a line end
// counts; a text ending in a line end has no empty line after it.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Each turn takes one line and moves start past its line end. "a\r\n\nb" gives "a", "" and
    // "b"; an empty text gives no lines at all.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        size_t stop = end;
        // The test against start keeps an empty line from looking at a character of the line
        // before it. Only one CR is taken off.
        if (stop > start && text[stop - 1] == '\r')
            stop--;
        lines.push_back(text.substr(start, stop - start));
        start = next;
    }
    return lines;
}

// Strips spaces and tabs only, at both ends; a text of nothing else becomes empty, as a and b meet
// but never cross.
std::string trimmed(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        b--;
    return s.substr(a, b - a);
}

int is_blank(const std::string &line)
{
    return trimmed(line).empty();
}

// Appends as much of text as fits, keeping one byte free for the terminator, which the caller
// writes. With size 4, three characters go in and the fourth sets cut. cut is never cleared here,
// so one flag can gather the result of several calls.
void append_bounded(char *out, size_t size, size_t *used, const char *text, size_t length, int *cut)
{
    for (size_t i = 0; i < length; i++) {
        if (*used + 1 >= size) {
            *cut = 1;
            return;
        }
        out[(*used)++] = text[i];
    }
}

// Together with is_name_char this gives the form of a variable name in a path: ASCII letters,
// digits and underscore, not starting with a digit. Plain comparisons keep it independent of the
// locale.
int is_name_start(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
int is_name_char(char c)
{
    return is_name_start(c) || (c >= '0' && c <= '9');
}

// ---- help -------------------------------------------------------------------------------------
const char help_configuration[] =
    "CorvaneH configuration\n"
    "  Address book   the address book file the server answers from.\n"
    "  MOTD           the text file sent to clients by the STATUS command.\n"
    "  Administrator  the address SITEINFO reports.\n"
    "  Interface      the local IPv4 address to listen on; empty for every address.\n"
    "  Port           the TCP port to listen on (105 unless set).\n"
    "  Time-out       how long, in seconds, a silent client is kept.\n"
    "  Restrictions   allow or refuse clients by IPv4 address; the first rule that matches\n"
    "                 decides, and a 0 in any place of a rule matches every value.\n"
    "Relative file names are taken from the settings directory. Save rewrites the CorvaneH\n"
    "section of CORVANE.INI (the previous file is kept as CORVANE.BAK); the new values apply\n"
    "to the running server at once, a new port or interface when the service is next started.\n";

const char help_logging[] =
    "CorvaneH logging\n"
    "  Log file       every connection, refusal and finished session is appended to it.\n"
    "  Transcripts    with session logging on, each connection's lines, sent and received,\n"
    "                 are written to a file of its own (TCPnnnn) in the transcript directory.\n"
    "Relative names are taken from the settings directory.\n";

} // namespace

// ---- settings directory -----------------------------------------------------------------------
int host_default_settings_directory(char *out, size_t size)
{
    const char *xdg = getenv("XDG_CONFIG_HOME");
    int n;
    // XDG's base directory rules ignore a relative XDG_CONFIG_HOME.
    if (xdg && xdg[0] == '/') {
        n = snprintf(out, size, "%s/corvane", xdg);
    } else {
        const char *home = getenv("HOME");
        if (!home || !home[0])
            return 0;
        n = snprintf(out, size, "%s/.config/corvane", home);
    }
    // snprintf returns the length the full text needs, so a value of size or more means the path
    // was cut. That counts as failure, and out is then not to be used.
    return n > 0 && (size_t)n < size;
}

int host_set_settings_directory(const char *dir, char *error, size_t error_size)
{
    char absolute[PATH_MAX];
    if (!dir || !dir[0]) {
        snprintf(error, error_size, "no settings directory given");
        return 0;
    }
    // realpath needs an existing path and resolves links and relative parts, so the stored
    // directory still holds after the process changes its working directory.
    if (!realpath(dir, absolute)) {
        snprintf(error, error_size, "settings directory %s: %s", dir, strerror(errno));
        return 0;
    }
    struct stat st;
    if (stat(absolute, &st) < 0 || !S_ISDIR(st.st_mode)) {
        snprintf(error, error_size, "settings directory %s is not a directory", absolute);
        return 0;
    }
    size_t length = strlen(absolute);
    // A path that is too long is refused, not cut, since a cut one would name another directory.
    if (length > HOST_SETTINGS_DIRECTORY_MAX) {
        snprintf(error, error_size,
                 "settings directory %s is %zu characters long; the module accepts at most %d",
                 absolute, length, HOST_SETTINGS_DIRECTORY_MAX);
        return 0;
    }
    // Reached only after every check, so a failed call keeps the former directory. The extra byte
    // is the terminator.
    memcpy(settings_directory, absolute, length + 1);
    return 1;
}

const char *host_settings_directory(void)
{
    return settings_directory;
}

// ---- the table's entries ----------------------------------------------------------------------
// The fonts and the owner window the host made; read by any thread of the module.
static std::atomic<intptr_t> host_values[HOST_VALUE_DIALOG_FONT + 1];

// Accepts just the two fonts and the dialog owner. Any other index is ignored, which also keeps
// unknown numbers from reaching outside host_values.
void host_set_value(int index, intptr_t value)
{
    if (index == HOST_VALUE_LIST_FONT || index == HOST_VALUE_DIALOG_OWNER ||
        index == HOST_VALUE_DIALOG_FONT)
        host_values[index].store(value);
}

// The module's way to read a value by index. An unknown index gives 0, the same as a value not yet
// set.
intptr_t host_entry_value(int index)
{
    switch (index) {
    case HOST_VALUE_SETTINGS_DIRECTORY:
        // The directory is text, so the result is its address; it points to the static buffer and
        // must not be freed.
        return (intptr_t)settings_directory;
    case HOST_VALUE_LIST_FONT:
    case HOST_VALUE_DIALOG_FONT:
    case HOST_VALUE_DIALOG_OWNER:
        return host_values[index].load();
    default:
        return 0;
    }
}

// Replaces one section of the settings file with the contents of the file named by path. Returns 1
// on success and 0 on failure, as ini_replace_section does.
int host_entry_update_section(const char *section, const char *path)
{
    if (!section || !path)
        return 0;
    std::string ini = std::string(settings_directory) + "/" HOST_SETTINGS_FILE;
    std::string backup = std::string(settings_directory) + "/" HOST_SETTINGS_BACKUP;
    // The module names its file relative to the settings directory or absolutely.
    // The module builds that path in Windows syntax (the directory and the name joined with a
    // backslash); the host reads it natively.
    char body[HOST_EXPANDED_PATH_SIZE], native[HOST_EXPANDED_PATH_SIZE];
    // host_entry_expand_path is given no size and may fill HOST_EXPANDED_PATH_SIZE bytes, so body
    // must have that size.
    host_entry_expand_path(body, path);
    platform_native_path(body, native, sizeof native);
    return ini_replace_section(ini.c_str(), backup.c_str(), section, native);
}

namespace {
enum { HELP_TEXT_ID = 100 };

// The help window: the text in a read-only field of a fixed font, so its columns stay lined up,
// with a scroll bar for what does not fit.
INT_PTR CALLBACK help_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        // A negative height asks for the height of the characters rather than of the whole cell.
        HFONT fixed = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0,
                                  FIXED_PITCH, "Courier New");
        // Kept with the window so that WM_DESTROY can find the font and delete it.
        SetWindowLongPtrA(window, DWLP_USER, (LONG_PTR)fixed);
        HWND field = GetDlgItem(window, HELP_TEXT_ID);
        // If the font could not be made, the field keeps the dialog's own font.
        if (fixed)
            SendMessageA(field, WM_SETFONT, (WPARAM)fixed, FALSE);
        // lparam is the text show_help_window passed when it opened the dialog.
        SetWindowTextA(field, (const char *)lparam);
        SetFocus(GetDlgItem(window, IDOK));
        // FALSE tells the dialog manager that the focus has been set here; TRUE would let it
        // choose the first control itself.
        return FALSE;
    }
    case WM_COMMAND:
        // IDCANCEL is what Escape and the close box send, so they close the window as OK does.
        if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
            EndDialog(window, IDOK);
            return TRUE;
        }
        break;
    case WM_DESTROY:
        if (HGDIOBJ fixed = (HGDIOBJ)GetWindowLongPtrA(window, DWLP_USER))
            DeleteObject(fixed);
        break;
    }
    return FALSE;
}

void show_help_window(HWND owner, const char *text)
{
    // The field wants CR LF line ends.
    std::string lines;
    // Expects plain LF line ends, as the help texts have; a CR already there would be doubled.
    for (const char *p = text; *p; p++) {
        if (*p == '\n')
            lines += '\r';
        lines += *p;
    }
    static const DIALOG_ITEM items[] = {
        {"EDIT", "", HELP_TEXT_ID, 4, 4, 372, 110,
         WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL |
             WS_TABSTOP,
         0},
        {"BUTTON", "OK", IDOK, 165, 119, 50, 14,
         WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON | WS_GROUP, 0},
    };
    const DIALOG_TEMPLATE t = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT |
                                   DS_CENTER | WS_VISIBLE,
                               0,
                               0,
                               0,
                               380,
                               137,
                               nullptr,
                               "CorvaneH Help",
                               8,
                               "MS Sans Serif",
                               items,
                               (int)(sizeof items / sizeof items[0])};
    // The dialog is modal: the call returns once the window is closed, so lines outlives the use
    // of its pointer.
    DialogBoxIndirectParamA(nullptr, &t, owner, help_window_proc, (LPARAM)lines.c_str());
}
} // namespace

// Shows the text of a topic, or a notice that there is none. The result is 1 only for a known
// topic, although something is shown in both cases.
int host_entry_help(int command, int topic, int reserved)
{
    const char *text = host_help_text(topic);
    char missing[64];
    if (!text) {
        snprintf(missing, sizeof missing, "No help is available for topic %d.\n", topic);
    }
    // On a desktop the help shows in a window owned by the dialog that asked for it; with no
    // one to see a window it goes to standard output.
    if (user_get_display()->interactive) {
        // The active window at this moment is taken as the owner.
        show_help_window(GetActiveWindow(), text ? text : missing);
    } else {
        fputs(text ? text : missing, stdout);
        fflush(stdout);
    }
    return text != nullptr;
}

// Returns the handle of the group with this name, making the group if needed. Registering a name
// again gives the same handle, so its counters go on; a null name counts as an empty one.
intptr_t host_entry_stats_register(const char *display_name)
{
    std::lock_guard<std::mutex> guard(counter_lock);
    const char *name = display_name ? display_name : "";
    for (int i = 0; i < group_count; i++)
        if (strcmp(groups[i].name, name) == 0)
            return i + 1;
    // No room left: 0 is a handle that group_of rejects, so later calls with it fail without
    // touching a group.
    if (group_count == HOST_STATS_GROUPS)
        return 0;
    host_stats_group *g = &groups[group_count];
    memset(g, 0, sizeof *g);
    snprintf(g->name, sizeof g->name, "%s", name);
    // The raised count is also the handle of the new group: the first one registered gets 1.
    return ++group_count;
}

// Adds a counter to a group, or renames the one that already has this id and keeps its value.
// Returns 0 for an unknown handle or a full group.
int host_entry_counter_register(intptr_t stats, const char *name, int id, int a, int b, int c)
{
    std::lock_guard<std::mutex> guard(counter_lock);
    host_stats_group *g = group_of(stats);
    if (!g)
        return 0;
    host_counter *counter = counter_of(g, id);
    if (!counter) {
        // Checked only for a new id, so renaming still works in a full group.
        if (g->counter_count == HOST_GROUP_COUNTERS)
            return 0;
        counter = &g->counters[g->counter_count++];
        counter->id = id;
        counter->value = 0;
    }
    snprintf(counter->name, sizeof counter->name, "%s", name ? name : "");
    return 1;
}

// Changes a registered counter by amount, which may be negative. An unknown handle or id returns 0
// and creates nothing.
int host_entry_counter_add(intptr_t stats, int id, int amount)
{
    std::lock_guard<std::mutex> guard(counter_lock);
    host_stats_group *g = group_of(stats);
    host_counter *counter = g ? counter_of(g, id) : nullptr;
    if (!counter)
        return 0;
    counter->value += amount;
    return 1;
}

// Expands a leading ~ and variables, then puts the settings directory before a relative result.
// out must hold HOST_EXPANDED_PATH_SIZE bytes. Returns 1 if everything fitted and 0 if something
// was cut; out is terminated in both cases. A null path is treated as an empty one.
int host_entry_expand_path(char *out, const char *path)
{
    if (!out)
        return 0;
    if (!path)
        path = "";
    // Expand into a larger buffer first; only the final result is cut to 128 bytes.
    char work[1024];
    size_t used = 0;
    int cut = 0;
    const char *p = path;
    // Only a ~ alone or before a separator stands for HOME; "~bob/x" stays as it is.
    if (p[0] == '~' && (p[1] == '\0' || p[1] == '/' || p[1] == '\\')) {
        const char *home = getenv("HOME");
        if (home)
            append_bounded(work, sizeof work, &used, home, strlen(home), &cut);
        p++;
    }
    while (*p) {
        // Takes $NAME and ${NAME}. A $ before anything else, as in "$5", is copied as it stands.
        // p[2] is read only after p[1] proved to be a brace, so the test never passes the
        // terminator.
        if (p[0] == '$' && (is_name_start(p[1]) || (p[1] == '{' && is_name_start(p[2])))) {
            int braced = p[1] == '{';
            const char *name = p + 1 + braced;
            const char *end = name;
            while (is_name_char(*end))
                end++;
            // For "${HOME" without the closing brace, only the $ is copied here; the following
            // turns copy the rest as ordinary characters.
            if (braced && *end != '}') {
                append_bounded(work, sizeof work, &used, p, 1, &cut); // not a reference: literal
                p++;
                continue;
            }
            std::string variable(name, (size_t)(end - name));
            const char *value = getenv(variable.c_str());
            // A variable that is not set expands to nothing.
            if (value)
                append_bounded(work, sizeof work, &used, value, strlen(value), &cut);
            // braced is 1 or 0, so this also steps over the closing brace when there is one.
            p = end + braced;
            continue;
        }
        append_bounded(work, sizeof work, &used, p, 1, &cut);
        p++;
    }
    work[used] = '\0';
    // Tested after expansion, so "$HOME/x" counts as absolute when HOME does. The bit 0x20 turns a
    // capital ASCII letter into a small one: 'C' (0x43) becomes 'c' (0x63), and "C:" is taken as a
    // drive.
    int absolute = work[0] == '/' || work[0] == '\\' ||
                   (((work[0] | 0x20) >= 'a' && (work[0] | 0x20) <= 'z') && work[1] == ':');
    size_t out_used = 0;
    if (!absolute) {
        append_bounded(out, HOST_EXPANDED_PATH_SIZE, &out_used, settings_directory,
                       strlen(settings_directory), &cut);
        // An empty path yields the settings directory itself, without a slash at its end.
        if (work[0])
            append_bounded(out, HOST_EXPANDED_PATH_SIZE, &out_used, "/", 1, &cut);
    }
    append_bounded(out, HOST_EXPANDED_PATH_SIZE, &out_used, work, used, &cut);
    out[out_used] = '\0';
    // The flag covers both stages, the work buffer and the final copy.
    return !cut;
}

void host_fill_services(unsigned char *table)
{
    // Entries not filled below stay zero. table must have room for HOST_SERVICES_SIZE bytes.
    memset(table, 0, HOST_SERVICES_SIZE);
    // Each entry assigned to its declared type first, so that a mismatch fails to compile.
    host_value_fn value = host_entry_value;
    host_update_section_fn update_section = host_entry_update_section;
    host_help_fn help = host_entry_help;
    host_stats_register_fn stats_register = host_entry_stats_register;
    host_counter_register_fn counter_register = host_entry_counter_register;
    host_counter_add_fn counter_add = host_entry_counter_add;
    host_expand_path_fn expand_path = host_entry_expand_path;
    host_services_put(table, HOST_SERVICE_VALUE, (void *)value);
    host_services_put(table, HOST_SERVICE_UPDATE_SECTION, (void *)update_section);
    host_services_put(table, HOST_SERVICE_HELP, (void *)help);
    host_services_put(table, HOST_SERVICE_STATS_REGISTER, (void *)stats_register);
    host_services_put(table, HOST_SERVICE_COUNTER_REGISTER, (void *)counter_register);
    host_services_put(table, HOST_SERVICE_COUNTER_ADD, (void *)counter_add);
    host_services_put(table, HOST_SERVICE_EXPAND_PATH, (void *)expand_path);
}

// ---- the settings file ------------------------------------------------------------------------
namespace {

// lines with the section under the header wanted replaced by body, or with the section added
// at the end when there is none.
std::vector<std::string> spliced_section(const std::vector<std::string> &lines,
                                         const std::string &wanted,
                                         const std::vector<std::string> &body)
{
    // The section the module reads: found and ended by the configuration layer's reader, so a
    // Save replaces the very lines the module takes, and never a header it does not see.
    std::string name = wanted.substr(1, wanted.size() - 2);
    // The number of lines stands for "not found". The first matching header wins; later ones of
    // the same name are left alone.
    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); i++)
        if (ini_is_header(lines[i].c_str(), name.c_str())) {
            header = i;
            break;
        }

    std::vector<std::string> result;
    if (header < lines.size()) {
        size_t end = header + 1;
        while (end < lines.size() && !ini_ends_section(lines[end].c_str()))
            end++;
        // Blank lines before the next header separate the sections; they stay.
        size_t keep = end;
        // With "[A]", "x=1", "", "[B]" and the body "x=2", end is 3 and keep is 2, so the blank
        // line stays before "[B]". In the last section there is no next header, and its trailing
        // blank lines are replaced with the rest.
        if (end < lines.size())
            while (keep > header + 1 && is_blank(lines[keep - 1]))
                keep--;
        // The header line is kept exactly as the file has it; only what follows it is replaced.
        result.assign(lines.begin(), lines.begin() + (long)header + 1);
        result.insert(result.end(), body.begin(), body.end());
        result.insert(result.end(), lines.begin() + (long)keep, lines.end());
    } else {
        result = lines;
        // Sets the new section apart with one blank line, unless the file is empty or already ends
        // in one.
        if (!result.empty() && !is_blank(result.back()))
            result.push_back("");
        result.push_back(wanted);
        result.insert(result.end(), body.begin(), body.end());
    }
    return result;
}

} // namespace

// Builds the whole new text in memory from the old file and the body, then has
// platform_replace_file put it in place. Every failure before that step leaves the settings file
// untouched. Returns 1 on success, 0 on failure.
int ini_replace_section(const char *ini_path, const char *backup_path, const char *section,
                        const char *body_path)
{
    std::string body_text;
    if (!read_file(body_path, &body_text))
        return 0;
    // One rewrite at a time, whichever thread asks.
    static std::mutex rewrite_lock;
    std::lock_guard<std::mutex> guard(rewrite_lock);
    std::string old_text;
    int had_file = read_file(ini_path, &old_text);
    // A missing file is treated as empty and will be created. Any other read failure stops here,
    // since going on would replace settings that were never read.
    if (!had_file && errno != ENOENT)
        return 0;
    // One line end is used for the whole result: CR LF for a new or empty file or one that has it
    // anywhere, LF otherwise. A file with mixed ends therefore comes out with CR LF throughout.
    const char *eol = (!had_file || old_text.find("\r\n") != std::string::npos || old_text.empty())
                          ? "\r\n"
                          : "\n";
    // The header as the module passes it, "[CorvaneH]"; a bare name is taken as that header.
    std::string wanted = trimmed(section);
    if (wanted.empty())
        return 0;
    if (wanted[0] != '[')
        wanted = "[" + wanted + "]";
    // spliced_section takes off the first and last character as the brackets, so there must be at
    // least two.
    if (wanted.size() < 2)
        return 0;

    std::string new_text;
    // Every line gets a line end, the last one too, even if the old file lacked it there.
    for (const std::string &line :
         spliced_section(split_lines(old_text), wanted, split_lines(body_text))) {
        new_text += line;
        new_text += eol;
    }
    // Both files are written whole before either is renamed into place: a full disk or a
    // read-only directory leaves CORVANE.INI and CORVANE.BAK as they were, and a crash at any
    // moment leaves each of them either the old file or the new one.
    return platform_replace_file(ini_path, new_text.data(), new_text.size(),
                                 had_file ? backup_path : nullptr, nullptr, 0)
               ? 1
               : 0;
}

// Gives the static text of a topic, or null for an unknown one; the caller must not free it.
const char *host_help_text(int topic)
{
    switch (topic) {
    case 101:
        return help_configuration;
    case 12:
        return help_logging;
    default:
        return nullptr;
    }
}

void host_print_counters(FILE *out)
{
    // Held while printing, so the figures belong to one moment; threads that raise counters wait
    // until the output is done.
    std::lock_guard<std::mutex> guard(counter_lock);
    for (int i = 0; i < group_count; i++) {
        fprintf(out, "Counters of %s:\n", groups[i].name);
        for (int k = 0; k < groups[i].counter_count; k++)
            fprintf(out, "  %s (%d): %lld\n", groups[i].counters[k].name, groups[i].counters[k].id,
                    groups[i].counters[k].value);
    }
    fflush(out);
}

// Copies the counters of all groups into one flat list, in the order of registration, stopping at
// max. Returns the number copied; a result equal to max may mean that more exist.
int host_copy_counters(host_counter_view *out, int max)
{
    std::lock_guard<std::mutex> guard(counter_lock);
    int n = 0;
    for (int i = 0; i < group_count; i++)
        for (int k = 0; k < groups[i].counter_count && n < max; k++, n++) {
            // The copies take HOST_NAME_SIZE bytes each, so a change of either size in the view
            // has to fail at compile time.
            static_assert(sizeof out[n].group == HOST_NAME_SIZE &&
                          sizeof out[n].name == HOST_NAME_SIZE);
            memcpy(out[n].group, groups[i].name, HOST_NAME_SIZE);
            memcpy(out[n].name, groups[i].counters[k].name, HOST_NAME_SIZE);
            out[n].group[HOST_NAME_SIZE - 1] = out[n].name[HOST_NAME_SIZE - 1] = '\0';
            out[n].id = groups[i].counters[k].id;
            out[n].value = groups[i].counters[k].value;
        }
    return n;
}

// Makes all handles given out before invalid. Groups and counters must be registered again,
// because an old number may then belong to another group.
void host_reset_counters(void)
{
    std::lock_guard<std::mutex> guard(counter_lock);
    memset(groups, 0, sizeof groups);
    group_count = 0;
}

// Gives -1 for an unknown handle or id.
long long host_counter_value(intptr_t stats, int id)
{
    std::lock_guard<std::mutex> guard(counter_lock);
    host_stats_group *g = group_of(stats);
    host_counter *counter = g ? counter_of(g, id) : nullptr;
    return counter ? counter->value : -1;
}

// ---- status lines -----------------------------------------------------------------------------
void host_debug_sink(const char *text, void *context)
{
    FILE *out = context ? (FILE *)context : stdout;
    // The platform calls the sink under its own lock, so lines of different threads never mix.
    std::string line;
    auto emit = [&](std::string &l) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        // A line starting with the byte 1 is shown as a rule of dashes; the rest of that line is
        // not printed.
        if (!l.empty() && l[0] == '\x01')
            fputs("----------------------------------------\n", out);
        else {
            fputs(l.c_str(), out);
            fputc('\n', out);
        }
        l.clear();
    };
    const char *p = text;
    for (; *p; p++) {
        if (*p == '\n')
            emit(line);
        else
            line += *p;
    }
    // Prints a last line that has no line end. p equals text only for an empty text, which comes
    // out as one blank line; "a\n" gives one line and no blank line after it.
    if (!line.empty() || p == text)
        emit(line);
    // Lets a reader at the other end of a pipe or file see the status at once.
    fflush(out);
}
