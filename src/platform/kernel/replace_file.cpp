// Replacing a file so that a failure or a crash at any moment leaves the old file (and its
// backup) whole: every new file is written beside its place and forced to the disk before any
// rename, and the old file is never truncated or written in place.
#include "platform/kernel/internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using kernel_internal::native_path;

namespace {

// The folder part of a native path, for the messages and for forcing the renames to disk.
std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string name_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder as a user finds it: a relative one is named from the current directory.
std::string folder_shown(const std::string &path)
{
    std::string folder = folder_of(path);
    if (folder[0] == '/')
        return folder;
    char current[4096];
    if (!getcwd(current, sizeof current))
        return folder;
    std::string whole = current;
    if (folder != ".")
        whole += (whole == "/" ? "" : "/") + folder;
    return whole;
}

bool say(char *why, size_t size, const std::string &file, const char *what, int error)
{
    if (why && size)
        snprintf(why, size, "%s %s in %s: %s", name_of(file).c_str(), what,
                 folder_shown(file).c_str(), strerror(error));
    return false;
}

// Writes data whole to temporary (created afresh), with the given permissions, and forces it
// to the disk; on failure nothing of it is left.
bool write_beside(const std::string &temporary, const std::string &shown, const void *data,
                  size_t size, mode_t mode, char *why, size_t why_size)
{
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return say(why, why_size, shown, "cannot be written", errno);
    const char *at = (const char *)data;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, at + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int error = n < 0 ? errno : ENOSPC;
            close(fd);
            unlink(temporary.c_str());
            return say(why, why_size, shown, "cannot be written", error);
        }
        done += (size_t)n;
    }
    // The replacement keeps the permissions of the file it replaces (open applied the umask).
    fchmod(fd, mode);
    if (fsync(fd) < 0) {
        int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return say(why, why_size, shown, "cannot be written", error);
    }
    if (close(fd) < 0) {
        int error = errno;
        unlink(temporary.c_str());
        return say(why, why_size, shown, "cannot be written", error);
    }
    return true;
}

// The whole of a regular file; false with errno set when it cannot be read.
bool read_whole(const std::string &path, std::string *out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return false;
    }
    char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            errno = error;
            return false;
        }
        if (n == 0)
            break;
        out->append(buffer, (size_t)n);
    }
    close(fd);
    return true;
}

} // namespace

BOOL platform_replace_file(LPCSTR path, const void *data, size_t size, LPCSTR backup_path,
                           char *why, size_t why_size)
{
    if (why && why_size)
        why[0] = '\0';
    if (!path || !*path || (!data && size)) {
        if (why && why_size)
            snprintf(why, why_size, "no file to write");
        return FALSE;
    }
    std::string target = native_path(path).c_str();
    std::string backup = backup_path && *backup_path ? native_path(backup_path).c_str() : "";
    if (target.empty() || (backup_path && *backup_path && backup.empty()))
        return say(why, why_size, path, "cannot be written", ENAMETOOLONG);

    mode_t mode = 0644;
    struct stat st;
    bool exists = stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return say(why, why_size, target, "cannot be read", errno);
    if (exists)
        mode = st.st_mode & 07777;

    // The backup is a checked copy of the old file, made before anything is renamed.
    std::string old_text;
    bool keep_backup = exists && !backup.empty();
    if (keep_backup && !read_whole(target, &old_text))
        return say(why, why_size, target, "cannot be read", errno);
    std::string new_temporary = target + ".new", backup_temporary = backup + ".new";
    if (!write_beside(new_temporary, target, data, size, mode, why, why_size))
        return FALSE;
    if (keep_backup && !write_beside(backup_temporary, backup, old_text.data(), old_text.size(),
                                     mode, why, why_size)) {
        unlink(new_temporary.c_str());
        return FALSE;
    }
    if (keep_backup && rename(backup_temporary.c_str(), backup.c_str()) < 0) {
        int error = errno;
        unlink(backup_temporary.c_str());
        unlink(new_temporary.c_str());
        return say(why, why_size, backup, "cannot be replaced", error);
    }
    if (rename(new_temporary.c_str(), target.c_str()) < 0) {
        int error = errno;
        unlink(new_temporary.c_str());
        return say(why, why_size, target, "cannot be replaced", error);
    }
    // The renames themselves reach the disk; a folder that cannot be synced is no failure.
    int fd = open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return TRUE;
}
