// The tools' "key = value" files (ph.conf, ph-web.conf, sync.conf): one setting a line, blank
// lines and comments. "#" starts a comment anywhere outside double quotes, as in CORVANE.INI; a
// value wholly in double quotes loses them (to keep a "#" or blanks at its ends). Every problem
// is told as "FILE:LINE: what", the form editors jump to.
#pragma once

#include <functional>
#include <string>

// Called for each setting; returns an empty text when it is good, else what is wrong with it.
using tool_config_setter =
    std::function<std::string(const std::string &key, const std::string &value)>;

// Reads text as the file named name; false with error set at the first bad line.
bool tool_config_read_text(const std::string &text, const std::string &name,
                           const tool_config_setter &set, std::string &error);

// Reads the file at path; a file that cannot be read is an error naming it.
bool tool_config_read_file(const std::string &path, const tool_config_setter &set,
                           std::string &error);
