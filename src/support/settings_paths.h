// Paths beside the host's settings (CORVANE.INI, "CHCONFIG.$$$", the sockets library).
#pragma once

// Size of every path buffer these operations fill (127 characters and a terminator).
#define SETTINGS_PATH_SIZE 128

// Joins name to the host's settings directory (host_value 8, at most 127 characters used).
// out holds at least 128 characters; returns out.
char *settings_file_path(char *out, const char *name);
// Writes directory and name with no separator when the directory is empty or ends in "\", "/"
// or ":", and with one backslash otherwise. out holds at least 128 characters; a longer result
// is cut to 127 characters. out may not overlap name; it may be directory itself. Returns out.
char *join_path(char *out, const char *directory, const char *name);
