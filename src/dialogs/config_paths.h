// Directory helpers of the logging options: what a path names, and creating a directory with
// every missing parent.
#pragma once

enum { PATH_NOTHING = 0, PATH_FILE = 1, PATH_DIRECTORY = 2 };

// What a path names. A bare drive root ("C:\" or "C:/") is a directory when that drive can be
// made current; any other path is decided by a search for its first match.
int path_kind(const char *path);

// Creates every missing directory along path (at most 127 characters; a longer path is cut
// there). A network path "\\server\share\..." keeps its server and share; a drive root or a
// leading separator is kept too. Returns 0 for a network path with no separator after the
// server name, 1 otherwise (also when some directory could not be made).
int make_directory_path(const char *path);
