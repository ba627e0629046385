#include "dialogs/file_editor.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "dialogs/dialog_support.h"
#include "support/tagged_alloc.h"

#define COPY_BUFFER_SIZE 20480
#define EDITOR_LINE_SIZE 256 // a line of at most 255 characters and its terminator

// The file the running editor works on; the caller's text, valid while the dialog runs.
static const char *edited_file = nullptr;
// The editor's fixed-pitch font, alive exactly as long as the dialog.
static HFONT editor_font = nullptr;

const char *file_name_part(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == ':' || *p == '\\' || *p == '/')
            name = p + 1;
    return name;
}

const char *file_extension(const char *path)
{
    return strrchr(file_name_part(path), '.');
}

static int file_status(const char *path, struct stat *status)
{
    char native[MAX_PATH];
    platform_native_path(path, native, sizeof native);
    return stat(native, status) == 0;
}

int same_file(const char *a, const char *b)
{
    if (strcasecmp(file_name_part(a), file_name_part(b)) != 0)
        return 0;
    struct stat sa, sb;
    if (!file_status(a, &sa) || !file_status(b, &sb))
        return 0;
    return sa.st_size == sb.st_size && sa.st_atim.tv_sec == sb.st_atim.tv_sec &&
           sa.st_atim.tv_nsec == sb.st_atim.tv_nsec;
}

int copy_file(const char *destination, const char *source)
{
    if (destination && same_file(destination, source))
        return 0;
    char *buffer = (char *)ama_alloc(COPY_BUFFER_SIZE, AMA_TAG_EDITOR_COPY_BUFFER);
    if (!buffer)
        return 0;
    int copied = 0;
    CRT_FILE *in = crt_fopen(source, "rb");
    CRT_FILE *out = in && destination ? crt_fopen(destination, "wb") : nullptr;
    if (in && out) {
        for (;;) {
            size_t n = crt_fread(buffer, 1, COPY_BUFFER_SIZE, in);
            if (crt_ferror(in))
                break;
            if (n > 0 && crt_fwrite(buffer, 1, n, out) != n)
                break;
            if (n < COPY_BUFFER_SIZE) {
                copied = 1;
                break;
            }
        }
    }
    if (out)
        crt_fclose(out);
    if (in)
        crt_fclose(in);
    ama_free(buffer);
    return copied;
}

char *get_edit_text(HWND window, int id, char *buffer, int length, int convert_line_ends)
{
    HWND control = id ? GetDlgItem(window, id) : window;
    int capacity = length + 1;
    if (!buffer) {
        if (convert_line_ends)
            SendMessageA(control, EM_FMTLINES, TRUE, 0);
        length = GetWindowTextLengthA(control);
        buffer = (char *)ama_alloc((uint32_t)length + 4, AMA_TAG_EDITOR_TEXT);
        if (!buffer)
            return nullptr;
        capacity = length + 4;
    }
    buffer[0] = 0;
    GetWindowTextA(control, buffer, length + 1);
    if (!convert_line_ends)
        return buffer;
    int n = 0;
    for (const char *p = buffer; *p; p++)
        if (*p != '\r')
            buffer[n++] = *p;
    // The file's last line ends with a line break like every other (when it still fits).
    int multi_line = (GetWindowLongA(control, GWL_STYLE) & ES_MULTILINE) != 0;
    if (multi_line && n > 0 && buffer[n - 1] != '\n' && n + 2 <= capacity)
        buffer[n++] = '\n';
    buffer[n] = 0;
    return buffer;
}

static void release_editor_font(HWND dialog)
{
    SendDlgItemMessageA(dialog, FEDIT_TEXT, WM_SETFONT, 0, FALSE);
    if (editor_font)
        DeleteObject(editor_font);
    editor_font = nullptr;
}

static void load_file(HWND edit)
{
    CRT_FILE *file = crt_fopen(edited_file, "r");
    if (!file)
        return;
    char line[EDITOR_LINE_SIZE];
    int previous_cut = 0;
    while (crt_fgets(line, sizeof line, file)) {
        size_t n = strlen(line);
        int has_end = n > 0 && line[n - 1] == '\n';
        // A line exactly as long as the buffer leaves only its line end for the next read;
        // that is the end of the piece before, not an empty line of its own.
        if (previous_cut && n == 1 && has_end) {
            previous_cut = 0;
            continue;
        }
        previous_cut = !has_end && n == sizeof line - 1;
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = 0;
        SendMessageA(edit, EM_REPLACESEL, FALSE, (LPARAM)line);
        SendMessageA(edit, EM_REPLACESEL, FALSE, (LPARAM) "\r\n");
    }
    crt_fclose(file);
}

static void on_open(HWND dialog)
{
    HWND edit = GetDlgItem(dialog, FEDIT_TEXT);
    editor_font =
        CreateFontA(14, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, FIXED_PITCH, "Courier New");
    SendMessageA(edit, WM_SETFONT, (WPARAM)editor_font, TRUE);
    load_file(edit);
    // The text as loaded is the file's: only the user's edits make it changed.
    SendMessageA(edit, EM_SETMODIFY, FALSE, 0);
    SetFocus(edit);
    SendMessageA(edit, EM_SETSEL, 0, 0);
    // The title says which file is open.
    char title[300];
    snprintf(title, sizeof title, "File Editor - %s", edited_file);
    SetWindowTextA(dialog, title);
}

static bool text_changed(HWND dialog)
{
    return SendDlgItemMessageA(dialog, FEDIT_TEXT, EM_GETMODIFY, 0, 0) != 0;
}

// The file as saved: each line ends in CR LF, as a text-mode write would give it.
static std::string file_text_of(const char *text)
{
    std::string out;
    for (const char *p = text; *p; p++) {
        if (*p == '\n')
            out += '\r';
        out += *p;
    }
    return out;
}

// 1 when the file exists and holds exactly data.
static bool file_holds(const char *path, const std::string &data)
{
    struct stat status;
    if (!file_status(path, &status) || !S_ISREG(status.st_mode) ||
        (uint64_t)status.st_size != data.size())
        return false;
    CRT_FILE *file = crt_fopen(path, "rb");
    if (!file)
        return false;
    char block[4096];
    size_t at = 0;
    bool same = true;
    while (same) {
        size_t n = crt_fread(block, 1, sizeof block, file);
        if (n == 0)
            break;
        same = at + n <= data.size() && memcmp(block, data.data() + at, n) == 0;
        at += n;
    }
    same = same && !crt_ferror(file) && at == data.size();
    crt_fclose(file);
    return same;
}

// The old file stays whole until the new one is, and is kept as NAME.BAK (a name without an
// extension, or one that is already ".BAK", keeps no backup). False with the editor left open
// and a message that says why.
static bool on_save(HWND dialog)
{
    char *text = get_edit_text(dialog, FEDIT_TEXT, nullptr, 0, 1);
    if (!text) {
        MessageBoxA(dialog, "The file was not saved: there is not enough memory for its text.",
                    "File Editor", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    std::string data = file_text_of(text);
    ama_free(text);
    // The file holds these bytes already: nothing is written, and its backup stays as it is.
    if (file_holds(edited_file, data)) {
        release_editor_font(dialog);
        return true;
    }
    std::string backup;
    if (const char *extension = file_extension(edited_file)) {
        backup.assign(edited_file, (size_t)(extension - edited_file));
        backup += ".BAK";
        if (same_file(backup.c_str(), edited_file) || strcasecmp(extension, ".BAK") == 0)
            backup.clear();
    }
    char why[512];
    if (!platform_replace_file(edited_file, data.data(), data.size(),
                               backup.empty() ? nullptr : backup.c_str(), why, sizeof why)) {
        char message[640];
        snprintf(message, sizeof message,
                 "The file was not saved: %s.\n\nThe text is still here; save it again "
                 "or cancel.",
                 why);
        MessageBoxA(dialog, message, "File Editor", MB_OK | MB_ICONEXCLAMATION);
        SetFocus(GetDlgItem(dialog, FEDIT_TEXT));
        return false;
    }
    release_editor_font(dialog);
    return true;
}

// A larger editor is a larger text: the buttons stay below it, Cancel at the right.
static const dialog_anchor editor_anchors[] = {
    {FEDIT_TEXT, ANCHOR_GROW_X | ANCHOR_GROW_Y},
    {IDOK, ANCHOR_MOVE_Y},
    {FEDIT_CUT, ANCHOR_MOVE_Y},
    {FEDIT_COPY, ANCHOR_MOVE_Y},
    {FEDIT_PASTE, ANCHOR_MOVE_Y},
    {IDCANCEL, ANCHOR_MOVE_X | ANCHOR_MOVE_Y},
};

int file_editor_callback(HWND dialog, int event, int value)
{
    switch (event) {
    case STDDLG_INIT:
        on_open(dialog);
        dialog_layout_start(dialog, editor_anchors,
                            (int)(sizeof editor_anchors / sizeof editor_anchors[0]));
        break;
    case STDDLG_BUTTON: {
        HWND edit = GetDlgItem(dialog, FEDIT_TEXT);
        if (value == FEDIT_CUT)
            SendMessageA(edit, WM_CUT, 0, 0);
        else if (value == FEDIT_COPY)
            SendMessageA(edit, WM_COPY, 0, 0);
        else if (value == FEDIT_PASTE)
            SendMessageA(edit, WM_PASTE, 0, 0);
        SetFocus(edit);
        break;
    }
    case STDDLG_OK:
        if (!on_save(dialog))
            return STDDLG_SPECIAL;
        break;
    case STDDLG_CANCEL:
        // Escape, the close box and Alt+F4 come here too: edits are not lost without asking.
        if (text_changed(dialog)) {
            char question[400];
            snprintf(question, sizeof question, "The text of %s has changed.\n\nSave the changes?",
                     file_name_part(edited_file));
            int answer =
                MessageBoxA(dialog, question, "File Editor", MB_YESNOCANCEL | MB_ICONQUESTION);
            if (answer == IDCANCEL)
                return STDDLG_SPECIAL;
            if (answer == IDYES) {
                // Saved, the editor ends as Save ends it; not saved, it stays with the text.
                if (on_save(dialog))
                    EndDialog(dialog, IDOK);
                return STDDLG_SPECIAL;
            }
        }
        release_editor_font(dialog);
        break;
    }
    return 0;
}

int edit_text_file(const char *path, HWND owner)
{
    if (!path || !*path) {
        MessageBeep(MB_OK);
        return 0;
    }
    edited_file = path;
    INT_PTR result = std_dialog_run("FEDIT", file_editor_callback, owner);
    edited_file = nullptr;
    return result == 1;
}
