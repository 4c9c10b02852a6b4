// The daemon's lock.
#include "hub/app/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string system_error(const char *what, const char *path)
{
    char buf[128];
    return std::string(what) + " " + path + ": " + strerror_r(errno, buf, sizeof buf);
}

// /dev/shm is writable by everyone: a name planted there (a link into the system, a file of another
// user who could hold its lock and keep the daemon down) is not used but replaced by a file of ours.
int open_own_file(const char *path)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        struct stat st = {};
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
            return fd;
        if (fd >= 0)
            close(fd);
        else if (errno != ELOOP)
            return -1;
        if (unlink(path) != 0)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

HubLock take_hub_lock(const char *path, std::string &error)
{
    const int fd = open_own_file(path);
    if (fd < 0) {
        error = system_error("cannot open the lock", path);
        return HubLock::Unusable;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            error = system_error("cannot lock", path);
            close(fd);
            return HubLock::Unusable;
        }
        // The holder writes its pid right after taking the lock: an empty file is a daemon that has
        // only just started.
        char text[24] = {};
        const ssize_t n = pread(fd, text, sizeof text - 1, 0);
        close(fd);
        char *end = nullptr;
        const long pid = n > 0 ? std::strtol(text, &end, 10) : 0;
        if (pid > 0 && end != text && (*end == '\n' || *end == '\0'))
            error = "already running (pid " + std::to_string(pid) + ", " + path + "): not started";
        else
            error = std::string("already running (") + path + "): not started";
        return HubLock::Held;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // A lock that names nobody is let go: the daemon runs unguarded, as without /dev/shm.
        error = system_error("cannot write the pid into", path);
        close(fd);
        return HubLock::Unusable;
    }
    return HubLock::Taken; // fd stays open, and with it the lock, for the life of the process
}
