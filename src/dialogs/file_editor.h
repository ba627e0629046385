// The file editor dialog (template FEDIT): edits a plain text file, such as the message of the
// day, in a multi-line field with a fixed-pitch font; Save keeps the old file as ".BAK".
#pragma once

#include "platform/user/user.h"

// The template's controls.
#define FEDIT_TEXT 101
#define FEDIT_CUT 102
#define FEDIT_COPY 103
#define FEDIT_PASTE 104

// Runs the editor on path, owned by owner (the dialog that opens it; the host's owner window
// without one): 1 when the user saved, 0 otherwise (a missing or empty path beeps and shows
// nothing). path must stay valid while the dialog runs.
int edit_text_file(const char *path, HWND owner = nullptr);

// The editor's callback for std_dialog_run; replies 0 to every event.
int file_editor_callback(HWND dialog, int event, int value);

// The text of edit control id of window (the window itself for id 0). Without a buffer the text
// comes in a new tagged block (null on failure) that the caller frees with ama_free; a given
// buffer holds length + 1 bytes. With convert_line_ends the text is as stored in files: no
// carriage returns, and a multi-line field's text ends with a line feed unless it is empty.
char *get_edit_text(HWND window, int id, char *buffer, int length, int convert_line_ends);

// Copies source to destination (binary, replacing it): 1 when copied, 0 otherwise, also when
// both name the same file.
int copy_file(const char *destination, const char *source);
// 1 when a and b name the same existing file: the same file name (ignoring case), size and
// last-access time.
int same_file(const char *a, const char *b);
// The part of path after its last ":", "\" or "/" (all of it when there is none).
const char *file_name_part(const char *path);
// The last "." of the file-name part, or null.
const char *file_extension(const char *path);
