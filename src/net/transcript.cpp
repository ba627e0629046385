#include "net/transcript.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "net/net_conn_record.h"
#include "platform/kernel/kernel.h"
#include "support/module_locks.h"

namespace {

const size_t DIRECTORY_SIZE = 128;
const size_t DIRECTORY_KEEP = 125;
const size_t MESSAGE_SIZE = 1100;

char transcript_directory[DIRECTORY_SIZE];
char transcript_extension[64];
std::atomic<LONG> session_logging_mode{0};
std::atomic<LONG> transcript_counter{0};
net_transcript_reporter reporter = nullptr;
std::atomic<LONG> transcript_failing{0};

// The settings change on the host's thread while connection threads name their files; a small
// lock keeps a reader from seeing a half-written directory.
void lock_settings()
{
    EnterCriticalSection(module_lock(LOCK_TRANSCRIPT));
}

void unlock_settings()
{
    LeaveCriticalSection(module_lock(LOCK_TRANSCRIPT));
}

// Names the connection's file on its first line. Returns false while there is no directory,
// so that a later line tries again.
bool name_transcript_file(net_conn *conn)
{
    lock_settings();
    if (transcript_directory[0] == 0) {
        unlock_settings();
        return false;
    }
    // Taking the number and advancing the counter is one atomic step.
    uint32_t number = (uint32_t)transcript_counter.fetch_add(1);
    // The name keeps its historical format: the precision gives the 4 digits, the 0 flag is
    // then ignored by printf. A directory near 125 characters would cut the name.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
    snprintf(conn->transcript_file, sizeof conn->transcript_file, "%sTCP%04.4X.%s",
             transcript_directory, number, transcript_extension);
#pragma GCC diagnostic pop
    unlock_settings();
    return true;
}

// A transcript that cannot be written is told once, and again only after a line was written.
int transcript_failed(const net_conn *conn, int reason)
{
    if (transcript_failing.exchange(1) == 0) {
        net_transcript_reporter tell = reporter;
        if (tell)
            tell(conn->transcript_file, reason == EINVAL ? "not a regular file" : strerror(reason));
    }
    return 0;
}

} // namespace

void net_transcript_set(const char *directory, const char *extension, int mode)
{
    lock_settings();
    if (directory) {
        size_t length = strnlen(directory, DIRECTORY_KEEP);
        memcpy(transcript_directory, directory, length);
        transcript_directory[length] = 0;
        if (length > 0 && directory[length - 1] != '\\' && directory[length - 1] != '/') {
            transcript_directory[length] = '\\';
            transcript_directory[length + 1] = 0;
        }
    }
    if (extension)
        snprintf(transcript_extension, sizeof transcript_extension, "%s", extension);
    if (mode != -1)
        session_logging_mode.store(mode);
    unlock_settings();
}

int net_transcript_get(char *out)
{
    lock_settings();
    size_t length = strlen(transcript_directory);
    memcpy(out, transcript_directory, length + 1);
    unlock_settings();
    if (length > 3 && (out[length - 1] == '\\' || out[length - 1] == '/'))
        out[length - 1] = 0;
    return net_transcript_mode();
}

int net_transcript_mode(void)
{
    return session_logging_mode.load();
}

uint32_t net_transcript_next_number(void)
{
    return (uint32_t)transcript_counter.load();
}

void net_transcript_set_reporter(net_transcript_reporter tell)
{
    reporter = tell;
}

int net_transcript_vline(net_conn *conn, const char *format, va_list args)
{
    if (!conn || !conn->transcript_on)
        return 0;
    if (conn->transcript_file[0] == 0 && !name_transcript_file(conn))
        return 0;
    // A regular file only, opened without waiting: a FIFO put in a transcript's place would
    // otherwise hold the session.
    CRT_FILE *file = crt_fopen_regular_append(conn->transcript_file, "at");
    if (!file)
        return transcript_failed(conn, errno);
    errno = 0;
    SYSTEMTIME t;
    GetLocalTime(&t);
    crt_fprintf(file, "%02d:%02d:%02d.%03ld: ", t.wHour, t.wMinute, t.wSecond,
                (long)(GetTickCount() % 1000));
    char message[MESSAGE_SIZE];
    vsnprintf(message, sizeof message, format, args);
    for (const char *c = message; *c; c++) {
        if (*c == '\r')
            crt_fputs("<cr>", file);
        else if (*c == '\n')
            crt_fputs("<lf>", file);
        else
            crt_fputc((unsigned char)*c, file);
    }
    crt_fputc('\n', file);
    // A full disk shows at the flush or the close; the line is then lost and told.
    int reason = crt_fflush(file) != 0 || crt_ferror(file) ? (errno ? errno : EIO) : 0;
    if (crt_fclose(file) != 0 && !reason)
        reason = errno ? errno : EIO;
    if (reason)
        return transcript_failed(conn, reason);
    transcript_failing.store(0);
    return (int)strlen(message);
}

int net_transcript_line(net_conn *conn, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = net_transcript_vline(conn, format, args);
    va_end(args);
    return result;
}
