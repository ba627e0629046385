/*
 * Replaces stdout and stderr with custom stdio streams when their descriptors match the journal's.
 * Text goes from stdio to stream_write, which gathers it into lines, then through emit, which
 * picks the prefix, to write_all and the original descriptor. Each stream keeps its unfinished
 * line between calls.
 */
#include "journal/journal_stream.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <systemd/sd-daemon.h>

namespace {

// Whether descriptor fd is the stream JOURNAL_STREAM names ("DEVICE:INODE").
bool is_journal(int fd)
{
    const char *named = getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    if (!named || sscanf(named, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat info;
    // The variable is inherited, so it can be set while this descriptor has been redirected
    // elsewhere; only a match of both numbers counts.
    return fstat(fd, &info) == 0 && (unsigned long long)info.st_dev == device &&
           (unsigned long long)info.st_ino == inode;
}

struct journal_stream {
    int fd;
    bool is_error;
    std::string pending; // the line begun but not yet ended
};

bool write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0)
            return false;
        data += n;
        size -= (size_t)n;
    }
    return true;
}

// On the error stream "Warning: x" goes out as "<4>Warning: x", and "x" as "<3>x".
void emit(journal_stream *stream, const std::string &line)
{
    int priority = journal_line_priority(line.c_str(), stream->is_error);
    const char *prefix = priority == 3 ? SD_ERR : priority == 4 ? SD_WARNING : SD_INFO;
    std::string out = prefix + line;
    write_all(stream->fd, out.data(), out.size());
}

ssize_t stream_write(void *cookie, const char *data, size_t size)
{
    journal_stream *stream = (journal_stream *)cookie;
    for (size_t i = 0; i < size; i++) {
        stream->pending += data[i];
        if (data[i] == '\n') {
            emit(stream, stream->pending);
            stream->pending.clear();
        }
    }
    // Bytes after the last newline count as taken too, since pending holds them.
    return (ssize_t)size;
}

int stream_close(void *cookie)
{
    journal_stream *stream = (journal_stream *)cookie;
    // A last line without a newline gets one here, so it still goes out prefixed.
    if (!stream->pending.empty())
        emit(stream, stream->pending + "\n");
    delete stream;
    return 0;
}

// The standard stream over fd, prefixing its lines, when fd is the journal's.
FILE *journal_file(FILE *standard, int fd, bool is_error)
{
    if (!is_journal(fd))
        return standard;
    cookie_io_functions_t functions = {nullptr, stream_write, nullptr, stream_close};
    journal_stream *stream = new journal_stream{fd, is_error, std::string()};
    FILE *file = fopencookie(stream, "w", functions);
    if (!file) {
        // No FILE exists to call stream_close, so the cookie is freed here.
        delete stream;
        return standard;
    }
    // Line buffering passes each line on at its newline, not when the buffer fills.
    setvbuf(file, nullptr, _IOLBF, 0);
    return file;
}

} // namespace

int journal_line_priority(const char *line, bool is_error)
{
    // The module's own warnings begin "Warning: "; the host's and the tools' say "warning:" in
    // the line.
    for (const char *p = line; *p; p++)
        if (strncasecmp(p, "warning:", 8) == 0)
            return 4;
    // Reached only without "warning:" in the line, so a warning on either stream gives 4.
    return is_error ? 3 : 6;
}

void journal_streams(void)
{
    stdout = journal_file(stdout, STDOUT_FILENO, false);
    stderr = journal_file(stderr, STDERR_FILENO, true);
}
