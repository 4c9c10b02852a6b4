// The real system behind the Platform seam.
#include "hub/core/platform.h"

#include "hub/core/log_channel.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

extern char **environ;

namespace {

// Held while a socket is made and marked close-on-exec, and while a command is started. SOCK_CLOEXEC and
// accept4 are younger than the board's kernel: the flag comes by fcntl after the socket exists, and a
// command started by another thread in between would inherit it (the PC's socket, or the self-test's).
// Files need none of this: O_CLOEXEC is as old as the board's kernel.
std::mutex DescriptorGuard;

int close_on_exec(int fd)
{
    if (fd >= 0)
        (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// system(), but the command gets the default SIGPIPE back: the daemon ignores it for itself only, and an
// ignored SIGPIPE would survive exec into every command it runs.
int run_shell(const char *command)
{
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return -1;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    (void)posix_spawnattr_setsigdefault(&attributes, &defaults);
    (void)posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char sh[] = "sh";
    char dash_c[] = "-c";
    std::string text(command);
    char *argv[] = {sh, dash_c, text.data(), nullptr};
    pid_t child = -1;
    int failed = 0;
    {
        // The child's descriptor table is copied inside posix_spawn: no socket may be half made then.
        std::lock_guard guard(DescriptorGuard);
        failed = posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv, environ);
    }
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        errno = failed;
        return -1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// Writes as much of `text` to a descriptor as it takes, waiting while it is full (a descriptor left
// non-blocking says so with EAGAIN); what a broken channel refuses is lost. Returns the bytes written.
std::size_t write_all(int fd, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        struct pollfd writable = {fd, POLLOUT, 0};
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ::poll(&writable, 1, -1) >= 0)
            continue;
        break;
    }
    return done;
}

std::string drop_note(std::uint64_t count, bool mid_line)
{
    return std::string(mid_line ? "\n" : "") + "LOG: " + std::to_string(count) + " lines dropped\n";
}

// Room for bursts of diagnostics while a collector is slow, small beside the board's memory: all the
// memory a channel's backlog takes.
constexpr std::size_t LogBacklogBytes = std::size_t{64} * 1024;
// What the channels together get to write out what they hold, before a command or the end.
constexpr std::chrono::milliseconds FlushLimit{1000};

class RealPlatform final : public Platform {
  public:
    int open(const char *path, int flags) override
    {
        // A device path absent from the settings is null; the kernel would refuse it with EFAULT, but
        // handing null to open() is undefined behaviour, so it is refused here the same way.
        if (path == nullptr) {
            errno = EFAULT;
            return -1;
        }
        return ::open(path, flags | O_CLOEXEC);
    }
    int open_file(const char *path, int flags, mode_t mode) override
    {
        return ::open(path, flags | O_CLOEXEC, mode);
    }
    ssize_t read_file(int fd, void *buf, size_t count) override { return ::read(fd, buf, count); }
    int close_file(int fd) override { return ::close(fd); }
    int rename(const char *from, const char *to) override { return ::rename(from, to); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void *arg) override { return ::ioctl(fd, request, arg); }
    ssize_t read(int fd, void *buf, size_t count) override { return ::read(fd, buf, count); }
    ssize_t write(int fd, const void *buf, size_t count) override { return ::write(fd, buf, count); }
    int poll(struct pollfd *fds, nfds_t nfds, int timeout_ms) override
    {
        return ::poll(fds, nfds, timeout_ms);
    }

    int socket(int domain, int type, int protocol) override
    {
        std::lock_guard guard(DescriptorGuard);
        return close_on_exec(::socket(domain, type, protocol));
    }
    int setsockopt(int fd, int level, int name, const void *value, socklen_t length) override
    {
        return ::setsockopt(fd, level, name, value, length);
    }
    int fcntl(int fd, int command, int arg) override { return ::fcntl(fd, command, arg); }
    int bind(int fd, const struct sockaddr *address, socklen_t length) override
    {
        return ::bind(fd, address, length);
    }
    int listen(int fd, int backlog) override { return ::listen(fd, backlog); }
    int select(int nfds, fd_set *readable, struct timeval *timeout) override
    {
        return ::select(nfds, readable, nullptr, nullptr, timeout);
    }
    int accept(int fd, struct sockaddr *address, socklen_t *length) override
    {
        // The daemon accepts only when select said a connection waits, on a non-blocking socket: the
        // guard is never held through a wait.
        std::lock_guard guard(DescriptorGuard);
        return close_on_exec(::accept(fd, address, length));
    }
    ssize_t recv(int fd, void *buf, size_t count, int flags) override
    {
        return ::recv(fd, buf, count, flags);
    }
    ssize_t send(int fd, const void *buf, size_t count, int flags) override
    {
        return ::send(fd, buf, count, flags);
    }
    ssize_t sendto(int fd, const void *buf, size_t count, int flags, const struct sockaddr *to,
                   socklen_t length) override
    {
        return ::sendto(fd, buf, count, flags, to, length);
    }
    int shutdown(int fd, int how) override { return ::shutdown(fd, how); }
    int close_socket(int fd) override { return ::close(fd); }

    int create_thread(pthread_t *thread, void *(*entry)(void *), void *arg) override
    {
        return pthread_create(thread, nullptr, entry, arg);
    }

    void sleep_seconds(unsigned int seconds) override
    {
        // A signal that is caught cuts sleep() short; the daemon's cadences assume the full time.
        unsigned int left = seconds;
        while (left > 0)
            left = ::sleep(left);
    }
    struct timeval time_of_day() override
    {
        struct timeval tv = {};
        gettimeofday(&tv, nullptr);
        return tv;
    }

    int shell(const char *command) override
    {
        // Anything logged must reach a collector before the command's own output does, unless the
        // collector stopped reading.
        flush_logs();
        std::fflush(stdout);
        return run_shell(command);
    }

    void open_log(const char *ident, int option, int facility) override { openlog(ident, option, facility); }
    void write_stdout(std::string_view text) override { stdout_.put(text); }
    void write_stderr(std::string_view text) override { stderr_.put(text); }
    void write_syslog(std::string_view text) override { syslog_.put(text); }
    void flush_logs() override
    {
        // Up to what each channel had when the flush began, and one second for the three together.
        const auto deadline = std::chrono::steady_clock::now() + FlushLimit;
        const std::uint64_t out = stdout_.mark();
        const std::uint64_t err = stderr_.mark();
        const std::uint64_t log = syslog_.mark();
        (void)stdout_.wait_written(out, deadline);
        (void)stderr_.wait_written(err, deadline);
        (void)syslog_.wait_written(log, deadline);
    }

  private:
    // Their writers start here, when the platform is made at the first call of sys(): before anything
    // can be logged.
    LogChannel stdout_{[](std::string_view text) { return write_all(STDOUT_FILENO, text); }, drop_note,
                       LogBacklogBytes};
    LogChannel stderr_{[](std::string_view text) { return write_all(STDERR_FILENO, text); }, drop_note,
                       LogBacklogBytes};
    LogChannel syslog_{[](std::string_view text) {
                           const std::string record(text);
                           ::syslog(LOG_INFO, "%s", record.c_str());
                           return text.size();
                       },
                       drop_note, LogBacklogBytes, LogChannel::Framing::Records};
};

// Never destroyed: exit() runs static destructors while the worker threads still call sys() (a process
// may end that way while they run), and a destroyed platform would leave them a pure virtual call and
// its log channels' writers a dead backlog.
union NeverDestroyed {
    NeverDestroyed() : platform() {}
    ~NeverDestroyed() {}
    RealPlatform platform;
};

// Made at the first call from whatever thread (static objects of other units may log before main).
RealPlatform &real_holder()
{
    static NeverDestroyed holder;
    return holder.platform;
}

// Another platform bound by a test, or nullptr for the real one. Written only while no daemon thread
// runs.
Platform *bound = nullptr;

} // namespace

Platform &sys()
{
    if (bound != nullptr)
        return *bound;
    return real_holder();
}

Platform &real_platform() { return real_holder(); }

int Platform::open_file(const char *path, int flags, mode_t mode)
{
    return real_platform().open_file(path, flags, mode);
}
ssize_t Platform::read_file(int fd, void *buf, size_t count)
{
    return real_platform().read_file(fd, buf, count);
}
int Platform::close_file(int fd) { return real_platform().close_file(fd); }
int Platform::rename(const char *from, const char *to) { return real_platform().rename(from, to); }
int Platform::socket(int domain, int type, int protocol)
{
    return real_platform().socket(domain, type, protocol);
}
int Platform::setsockopt(int fd, int level, int name, const void *value, socklen_t length)
{
    return real_platform().setsockopt(fd, level, name, value, length);
}
int Platform::fcntl(int fd, int command, int arg) { return real_platform().fcntl(fd, command, arg); }
int Platform::bind(int fd, const struct sockaddr *address, socklen_t length)
{
    return real_platform().bind(fd, address, length);
}
int Platform::listen(int fd, int backlog) { return real_platform().listen(fd, backlog); }
int Platform::select(int nfds, fd_set *readable, struct timeval *timeout)
{
    return real_platform().select(nfds, readable, timeout);
}
int Platform::accept(int fd, struct sockaddr *address, socklen_t *length)
{
    return real_platform().accept(fd, address, length);
}
ssize_t Platform::recv(int fd, void *buf, size_t count, int flags)
{
    return real_platform().recv(fd, buf, count, flags);
}
ssize_t Platform::send(int fd, const void *buf, size_t count, int flags)
{
    return real_platform().send(fd, buf, count, flags);
}
ssize_t Platform::sendto(int fd, const void *buf, size_t count, int flags, const struct sockaddr *to,
                         socklen_t length)
{
    return real_platform().sendto(fd, buf, count, flags, to, length);
}
int Platform::shutdown(int fd, int how) { return real_platform().shutdown(fd, how); }
int Platform::close_socket(int fd) { return real_platform().close_socket(fd); }
int Platform::create_thread(pthread_t *thread, void *(*entry)(void *), void *arg)
{
    return real_platform().create_thread(thread, entry, arg);
}

void bind_platform(Platform *platform) { bound = platform; }

BoardPaths Paths = {
    "/mnt/nand/conf/hub.conf",
    "/dev/shm/temperature.log",
    "/dev/shm/temperature.log.1",
    "/sys/class/net/eth0/statistics/tx_packets",
    "/dev/shm/mac",
    "192.168.2.0",
    9930,
};
