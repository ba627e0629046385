#include "tool_config.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text_blanks.h"

namespace {

// The line up to its comment; false when a quote is left open.
bool strip_comment(const std::string &line, std::string &out)
{
    bool quoted = false;
    size_t i = 0;
    for (; i < line.size(); i++) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == '#' && !quoted)
            break;
    }
    out = trim_blanks(line.substr(0, i));
    return !quoted;
}

} // namespace

bool tool_config_read_text(const std::string &text, const std::string &name,
                           const tool_config_setter &set, std::string &error)
{
    size_t pos = 0;
    int number = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string raw = text.substr(pos, end - pos);
        pos = end + 1;
        number++;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        auto fail = [&](const std::string &what) {
            error = name + ":" + std::to_string(number) + ": " + what;
            return false;
        };
        std::string l;
        if (!strip_comment(raw, l))
            return fail("a double quote is not closed");
        if (l.empty())
            continue;
        size_t eq = l.find('=');
        if (eq == std::string::npos)
            return fail("not a \"key = value\" line");
        std::string key = trim_blanks(l.substr(0, eq)), value = trim_blanks(l.substr(eq + 1));
        if (key.empty())
            return fail("no key before \"=\"");
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"' &&
            value.find('"', 1) == value.size() - 1)
            value = value.substr(1, value.size() - 2);
        std::string problem = set(key, value);
        if (!problem.empty())
            return fail(problem);
    }
    return true;
}

bool tool_config_read_file(const std::string &path, const tool_config_setter &set,
                           std::string &error)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = "cannot read " + path + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        error = "cannot read " + path + ": not a regular file";
        return false;
    }
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        // A settings file is small; a huge one is a mistake (a book named by accident).
        if (text.size() + (size_t)n > (1u << 20)) {
            close(fd);
            error = path + ": larger than 1 MiB, not a settings file";
            return false;
        }
        text.append(buf, (size_t)n);
    }
    close(fd);
    return tool_config_read_text(text, path, set, error);
}
