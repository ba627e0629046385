// The C runtime's stream files with its text and binary modes, over stdio.
//
// A text stream stores each "\n" as CR LF and gives CR LF back as "\n"; a CR not followed by LF
// is kept. The translation is done here, above stdio, so positions (fseek, ftell) stay byte
// offsets in the file as the C runtime has them.
#include "platform/kernel/internal.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

using namespace kernel_internal;

struct crt_file {
    FILE *stream;
    bool text;
    crt_file *previous, *next; // the list of open streams, for flushing them all
};

namespace {

// Parses a C-runtime mode into the stdio one; false for a mode the runtime refuses.
bool parse_mode(const char *mode, char *native, bool *text)
{
    if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a'))
        return false;
    bool plus = false, saw_text = false, saw_binary = false;
    for (const char *p = mode + 1; *p; p++) {
        switch (*p) {
        case '+':
            plus = true;
            break;
        case 't':
            saw_text = true;
            break;
        case 'b':
            saw_binary = true;
            break;
        default: // the runtime's other letters (commit, sequential ...) change nothing here
            break;
        }
    }
    if (saw_text && saw_binary)
        return false;
    *text = !saw_binary;
    size_t n = 0;
    native[n++] = mode[0];
    if (plus)
        native[n++] = '+';
    native[n++] = 'e'; // not inherited by programs this process starts
    native[n] = '\0';
    return true;
}

// One character in the caller's terms; the stream is locked by the caller.
int text_getc(FILE *stream)
{
    int c = getc_unlocked(stream);
    if (c != '\r')
        return c;
    int next = getc_unlocked(stream);
    if (next == '\n')
        return '\n';
    if (next != EOF)
        ungetc(next, stream);
    else if (!ferror_unlocked(stream))
        clearerr_unlocked(stream); // the end is reported by the next read, after this CR
    return '\r';
}

// Writes length bytes with "\n" stored as CR LF; returns the bytes of the caller's text that
// were written. The stream is locked by the caller.
size_t text_write(FILE *stream, const char *data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const char *newline = static_cast<const char *>(memchr(data + done, '\n', length - done));
        size_t run = newline ? (size_t)(newline - (data + done)) : length - done;
        if (run > 0) {
            size_t written = fwrite_unlocked(data + done, 1, run, stream);
            done += written;
            if (written < run)
                return done;
        }
        if (!newline)
            break;
        if (fwrite_unlocked("\r\n", 1, 2, stream) != 2)
            return done;
        done++;
    }
    return done;
}

size_t write_bytes(CRT_FILE *file, const char *data, size_t length)
{
    if (!file->text)
        return fwrite(data, 1, length, file->stream);
    flockfile(file->stream);
    size_t done = text_write(file->stream, data, length);
    funlockfile(file->stream);
    return done;
}

// Open streams. fflush(NULL) would also wait for the lock of every other stdio stream, and a
// thread blocked reading the console holds that of stdin, so the runtime's own list is kept.
std::mutex open_lock;
crt_file *open_files = nullptr;

void link_open(CRT_FILE *file)
{
    std::lock_guard<std::mutex> guard(open_lock);
    file->previous = nullptr;
    file->next = open_files;
    if (open_files)
        open_files->previous = file;
    open_files = file;
}

void unlink_open(CRT_FILE *file)
{
    std::lock_guard<std::mutex> guard(open_lock);
    if (file->previous)
        file->previous->next = file->next;
    else
        open_files = file->next;
    if (file->next)
        file->next->previous = file->previous;
}

int flush_open_files()
{
    std::lock_guard<std::mutex> guard(open_lock);
    int result = 0;
    for (crt_file *f = open_files; f; f = f->next)
        if (fflush(f->stream) != 0)
            result = EOF;
    return result;
}

bool valid(CRT_FILE *file)
{
    if (file && file->stream)
        return true;
    errno = EINVAL;
    return false;
}

} // namespace

// The runtime's file around an open stream, known to the list of open files; null (the stream
// closed) when there is no memory for it.
static CRT_FILE *wrap_stream(FILE *stream, bool text)
{
    CRT_FILE *file = static_cast<CRT_FILE *>(malloc(sizeof(CRT_FILE)));
    if (!file) {
        fclose(stream);
        errno = ENOMEM;
        return nullptr;
    }
    file->stream = stream;
    file->text = text;
    link_open(file);
    return file;
}

CRT_FILE *crt_fopen(const char *path, const char *mode)
{
    char native_mode[8];
    bool text = true;
    if (!path || !parse_mode(mode, native_mode, &text)) {
        errno = EINVAL;
        return nullptr;
    }
    native_path native(path);
    FILE *stream = fopen(native.c_str(), native_mode);
    if (!stream)
        return nullptr;
    return wrap_stream(stream, text);
}

// A descriptor opened without waiting, as a stream: only a regular file (anything else closes it
// with EINVAL). Reads and writes of a regular file never wait; the flag is cleared all the same,
// as fopen leaves it.
static CRT_FILE *wrap_regular(int fd, const char *native_mode, bool text)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *stream = fdopen(fd, native_mode);
    if (!stream) {
        close(fd);
        return nullptr;
    }
    return wrap_stream(stream, text);
}

CRT_FILE *crt_fopen_regular(const char *path, const char *mode)
{
    char native_mode[8];
    bool text = true;
    if (!path || !parse_mode(mode, native_mode, &text) || native_mode[0] != 'r' ||
        strchr(native_mode, '+')) {
        errno = EINVAL;
        return nullptr;
    }
    native_path native(path);
    int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return wrap_regular(fd, native_mode, text);
}

CRT_FILE *crt_fopen_regular_append(const char *path, const char *mode)
{
    char native_mode[8];
    bool text = true;
    if (!path || !parse_mode(mode, native_mode, &text) || native_mode[0] != 'a' ||
        strchr(native_mode, '+')) {
        errno = EINVAL;
        return nullptr;
    }
    native_path native(path);
    int fd = open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0666);
    if (fd < 0) {
        // A FIFO that nobody reads (or a device that is not there): not a regular file either.
        if (errno == ENXIO)
            errno = EINVAL;
        return nullptr;
    }
    return wrap_regular(fd, native_mode, text);
}

int crt_fclose(CRT_FILE *file)
{
    if (!valid(file))
        return EOF;
    unlink_open(file);
    int result = fclose(file->stream);
    free(file);
    return result;
}

char *crt_fgets(char *buffer, int size, CRT_FILE *file)
{
    if (!valid(file) || !buffer || size <= 0)
        return nullptr;
    if (!file->text)
        return fgets(buffer, size, file->stream);
    if (size == 1) {
        buffer[0] = '\0';
        return buffer;
    }
    flockfile(file->stream);
    int n = 0;
    while (n < size - 1) {
        int c = text_getc(file->stream);
        if (c == EOF)
            break;
        buffer[n++] = (char)c;
        if (c == '\n')
            break;
    }
    bool failed = n == 0 || ferror_unlocked(file->stream);
    funlockfile(file->stream);
    if (failed)
        return nullptr;
    buffer[n] = '\0';
    return buffer;
}

int crt_fgetc(CRT_FILE *file)
{
    if (!valid(file))
        return EOF;
    if (!file->text)
        return getc(file->stream);
    flockfile(file->stream);
    int c = text_getc(file->stream);
    funlockfile(file->stream);
    return c;
}

size_t crt_fread(void *buffer, size_t size, size_t count, CRT_FILE *file)
{
    if (!valid(file) || !buffer || size == 0 || count == 0)
        return 0;
    if (!file->text)
        return fread(buffer, size, count, file->stream);
    size_t total = size * count;
    if (total / size != count)
        return 0;
    unsigned char *out = static_cast<unsigned char *>(buffer);
    size_t n = 0;
    flockfile(file->stream);
    while (n < total) {
        int c = text_getc(file->stream);
        if (c == EOF)
            break;
        out[n++] = (unsigned char)c;
    }
    funlockfile(file->stream);
    return n / size;
}

int crt_fputs(const char *text, CRT_FILE *file)
{
    if (!valid(file) || !text)
        return EOF;
    size_t length = strlen(text);
    return write_bytes(file, text, length) == length ? 0 : EOF;
}

int crt_fputc(int c, CRT_FILE *file)
{
    if (!valid(file))
        return EOF;
    char byte = (char)c;
    return write_bytes(file, &byte, 1) == 1 ? (unsigned char)byte : EOF;
}

size_t crt_fwrite(const void *buffer, size_t size, size_t count, CRT_FILE *file)
{
    if (!valid(file) || !buffer || size == 0 || count == 0)
        return 0;
    size_t total = size * count;
    if (total / size != count)
        return 0;
    return write_bytes(file, static_cast<const char *>(buffer), total) / size;
}

int crt_vfprintf(CRT_FILE *file, const char *format, va_list args)
{
    if (!valid(file) || !format)
        return -1;
    char small[1024];
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return -1;
    }
    char *text = small;
    if ((size_t)length >= sizeof small) {
        text = static_cast<char *>(malloc((size_t)length + 1));
        if (!text) {
            va_end(again);
            errno = ENOMEM;
            return -1;
        }
        vsnprintf(text, (size_t)length + 1, format, again);
    }
    va_end(again);
    size_t written = write_bytes(file, text, (size_t)length);
    if (text != small)
        free(text);
    return written == (size_t)length ? length : -1;
}

int crt_fprintf(CRT_FILE *file, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = crt_vfprintf(file, format, args);
    va_end(args);
    return result;
}

int crt_fseek(CRT_FILE *file, long offset, int origin)
{
    if (!valid(file))
        return -1;
    int whence = origin == CRT_SEEK_CUR ? SEEK_CUR : origin == CRT_SEEK_END ? SEEK_END : SEEK_SET;
    if (origin != CRT_SEEK_SET && origin != CRT_SEEK_CUR && origin != CRT_SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    return fseek(file->stream, offset, whence);
}

long crt_ftell(CRT_FILE *file)
{
    return valid(file) ? ftell(file->stream) : -1L;
}
int crt_feof(CRT_FILE *file)
{
    return valid(file) ? feof(file->stream) : 0;
}
int crt_ferror(CRT_FILE *file)
{
    return valid(file) ? ferror(file->stream) : 0;
}

int crt_fflush(CRT_FILE *file)
{
    if (!file)
        return flush_open_files(); // as the runtime: every open stream
    return valid(file) ? fflush(file->stream) : EOF;
}

void kernel_internal::flush_all_streams()
{
    flush_open_files();
    // The standard streams only when no other thread is inside them.
    for (FILE *stream : {stdout, stderr}) {
        if (ftrylockfile(stream) == 0) {
            fflush_unlocked(stream);
            funlockfile(stream);
        }
    }
}

int crt_fsync(CRT_FILE *file)
{
    if (!valid(file))
        return -1;
    if (fflush(file->stream) != 0)
        return -1;
    return fsync(fileno(file->stream));
}

int crt_remove(const char *path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    native_path native(path);
    return remove(native.c_str());
}

int crt_rename(const char *from, const char *to)
{
    if (!from || !to) {
        errno = EINVAL;
        return -1;
    }
    native_path source(from), target(to);
    // The runtime's rename does not replace an existing file.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the no-replace rename: check, then rename.
    if (access(target.c_str(), F_OK) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(source.c_str(), target.c_str());
}
