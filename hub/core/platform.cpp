// The real system behind the Platform seam.
#include "hub/core/platform.h"

#include "hub/core/log_channel.h"
#include "hub/core/threads.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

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

// A pipe whose ends are close-on-exec from the start (pipe2 is younger than the board's kernel: the
// caller holds DescriptorGuard). False when the kernel refused one.
bool cloexec_pipe(int ends[2])
{
    if (::pipe(ends) != 0)
        return false;
    (void)close_on_exec(ends[0]);
    (void)close_on_exec(ends[1]);
    return true;
}

// One of a command's output streams, cut into lines for one of the daemon's log channels. A line longer
// than LineBytes is passed on in pieces of that size, each ended: the command cannot make the daemon
// hold more than that for it.
class CommandOutput {
  public:
    static constexpr std::size_t LineBytes = 256;

    CommandOutput(int fd, void (Platform::*channel)(std::string_view), Platform &platform)
        : fd_(fd), channel_(channel), platform_(platform)
    {
        (void)::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    CommandOutput(const CommandOutput &) = delete;
    CommandOutput &operator=(const CommandOutput &) = delete;
    ~CommandOutput() { close(); }

    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Takes what the pipe holds now; at its end (or an error) passes on the unfinished line and closes.
    void drain()
    {
        char buf[512];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                take(std::string_view(buf, static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            close();
            return;
        }
    }

    void close()
    {
        if (fd_ < 0)
            return;
        if (!line_.empty())
            pass_on();
        (void)::close(fd_);
        fd_ = -1;
    }

  private:
    void take(std::string_view text)
    {
        for (const char c : text) {
            line_ += c;
            if (c == '\n' || line_.size() >= LineBytes)
                pass_on();
        }
    }
    void pass_on()
    {
        if (line_.back() != '\n')
            line_ += '\n';
        (platform_.*channel_)(line_);
        line_.clear();
    }

    int fd_;
    void (Platform::*channel_)(std::string_view);
    Platform &platform_;
    std::string line_;
};

// Children ended by the time limit that had not gone even after SIGKILL (a command asleep in the kernel):
// reaped when they go, at a later command.
std::mutex LingeringGuard;
std::vector<pid_t> Lingering;

void reap_lingering()
{
    std::lock_guard guard(LingeringGuard);
    std::erase_if(Lingering, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

using Clock = std::chrono::steady_clock;

// Waits for `child` while passing on its output, until `deadline`; true with its status once it ended.
bool wait_for_child(pid_t child, int &status, Clock::time_point deadline, CommandOutput &out,
                    CommandOutput &err)
{
    for (;;) {
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done < 0 && errno != EINTR) {
            status = -1;
            done = child;
        }
        if (done == child) {
            // What it wrote last is in the pipes already; a child of its own that still holds them
            // is not waited for.
            if (out.open())
                out.drain();
            if (err.open())
                err.drain();
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // The end of a command shows only through waitpid: the pipes are looked at in short slices.
        const int slice = static_cast<int>(std::min<long long>(left.count(), 20));
        struct pollfd fds[2] = {{out.fd(), POLLIN, 0}, {err.fd(), POLLIN, 0}};
        if (::poll(fds, 2, slice) > 0) {
            if (fds[0].revents != 0)
                out.drain();
            if (fds[1].revents != 0)
                err.drain();
        }
    }
}

// system(), on a leash. The command's standard output and error come back through pipes into the
// daemon's own channels, line by line, so a collector that stopped reading can no more stall it than it
// can stall the daemon. It runs in a process group of its own, so that the time limit ends the shell and
// whatever it started: SIGTERM, then SIGKILL a second later. The command gets the default SIGPIPE back:
// the daemon ignores it for itself only, and an ignored SIGPIPE would survive exec into every command.
// Returns the status as system() does, or -1 when the command could not start or did not end.
int run_shell(Platform &platform, const char *command, std::chrono::milliseconds limit)
{
    reap_lingering();
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return -1;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    (void)posix_spawnattr_setsigdefault(&attributes, &defaults);
    (void)posix_spawnattr_setpgroup(&attributes, 0);
    (void)posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attributes);
        return -1;
    }
    char sh[] = "sh";
    char dash_c[] = "-c";
    std::string text(command);
    char *argv[] = {sh, dash_c, text.data(), nullptr};
    pid_t child = -1;
    int failed = 0;
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    {
        // The child's descriptor table is copied inside posix_spawn: no socket may be half made then.
        std::lock_guard guard(DescriptorGuard);
        if (!cloexec_pipe(out_pipe) || !cloexec_pipe(err_pipe)) {
            failed = errno;
        } else {
            (void)posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            (void)posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
            (void)posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
            failed = posix_spawn(&child, "/bin/sh", &actions, &attributes, argv, environ);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (const int fd : {out_pipe[1], err_pipe[1]}) {
        if (fd >= 0)
            (void)::close(fd);
    }
    CommandOutput out(out_pipe[0], &Platform::write_stdout, platform);
    CommandOutput err(err_pipe[0], &Platform::write_stderr, platform);
    if (failed != 0) {
        errno = failed;
        return -1;
    }

    const std::string shown(text.substr(0, text.find_last_not_of('\n') + 1));
    int status = 0;
    if (wait_for_child(child, status, Clock::now() + limit, out, err))
        return status;
    (void)::kill(-child, SIGTERM);
    if (wait_for_child(child, status, Clock::now() + std::chrono::seconds(1), out, err)) {
        platform.write_stderr("Command \"" + shown + "\" ended after its limit of " +
                              std::to_string(limit.count()) + " ms\n");
        return status;
    }
    (void)::kill(-child, SIGKILL);
    if (wait_for_child(child, status, Clock::now() + std::chrono::seconds(1), out, err)) {
        platform.write_stderr("Command \"" + shown + "\" killed after its limit of " +
                              std::to_string(limit.count()) + " ms\n");
        return status;
    }
    {
        std::lock_guard guard(LingeringGuard);
        Lingering.push_back(child);
    }
    platform.write_stderr("Command \"" + shown + "\" did not end after its limit of " +
                          std::to_string(limit.count()) + " ms, even when killed\n");
    errno = ETIMEDOUT;
    return -1;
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
    int lstat(const char *path, struct stat *status) override { return ::lstat(path, status); }
    int fstat(int fd, struct stat *status) override { return ::fstat(fd, status); }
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
        return start_small_thread(thread, entry, arg);
    }

    int interface_address(const char *name, std::uint32_t *address, std::uint32_t *netmask) override
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return -1;
        struct ifreq request = {};
        std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
        int result = ::ioctl(fd, SIOCGIFADDR, &request);
        if (result == 0)
            *address = ntohl(reinterpret_cast<const sockaddr_in *>(&request.ifr_addr)->sin_addr.s_addr);
        if (result == 0)
            result = ::ioctl(fd, SIOCGIFNETMASK, &request);
        if (result == 0)
            *netmask = ntohl(reinterpret_cast<const sockaddr_in *>(&request.ifr_netmask)->sin_addr.s_addr);
        const int error = errno;
        (void)::close(fd);
        errno = error;
        return result;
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
        return run_shell(*this, command, CommandLimit);
    }

    void open_log(const char *ident, int option, int facility) override { openlog(ident, option, facility); }
    void write_stdout(std::string_view text) override { stdout_.put(text); }
    void write_stderr(std::string_view text) override { stderr_.put(text); }
    void write_syslog(std::string_view text) override { syslog_.put(text); }
    void flush_logs() override
    {
        // Up to what each channel had when the flush began, and one second for the three together. A
        // channel that wrote nothing through the whole of an earlier flush is not waited for again
        // until it has written something since: a log daemon that stopped reading would otherwise cost
        // every command a second.
        const auto deadline = std::chrono::steady_clock::now() + FlushLimit;
        Flush flushes[] = {{stdout_, stalls_[0]}, {stderr_, stalls_[1]}, {syslog_, stalls_[2]}};
        for (Flush &flush : flushes) {
            flush.mark = flush.channel.mark();
            flush.before = flush.channel.written();
            const std::uint64_t stalled_at = flush.stall.load();
            flush.skip = stalled_at != NotStalled && stalled_at == flush.before;
        }
        for (Flush &flush : flushes) {
            if (flush.skip)
                continue;
            const bool done = flush.channel.wait_written(flush.mark, deadline);
            const std::uint64_t after = flush.channel.written();
            flush.stall.store(!done && after == flush.before ? after : NotStalled);
        }
    }

  private:
    static constexpr std::uint64_t NotStalled = ~std::uint64_t{0};
    struct Flush {
        LogChannel &channel;
        std::atomic<std::uint64_t> &stall;
        std::uint64_t mark = 0;
        std::uint64_t before = 0;
        bool skip = false;
    };
    // Per channel: how many texts it had written when a flush found it stalled, or NotStalled.
    std::atomic<std::uint64_t> stalls_[3] = {NotStalled, NotStalled, NotStalled};

    // Their writers start here, when the platform is made at the first call of sys(): before anything
    // can be logged.
    LogChannel stdout_{[](std::string_view text) { return write_all(STDOUT_FILENO, text); },
                       drop_note,
                       LogBacklogBytes,
                       LogChannel::Framing::Stream,
                       LogChannel::start_thread,
                       "log-stdout"};
    LogChannel stderr_{[](std::string_view text) { return write_all(STDERR_FILENO, text); },
                       drop_note,
                       LogBacklogBytes,
                       LogChannel::Framing::Stream,
                       LogChannel::start_thread,
                       "log-stderr"};
    LogChannel syslog_{[](std::string_view text) {
                           const std::string record(text);
                           ::syslog(LOG_INFO, "%s", record.c_str());
                           return text.size();
                       },
                       drop_note,
                       LogBacklogBytes,
                       LogChannel::Framing::Records,
                       LogChannel::start_thread,
                       "log-syslog"};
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
int Platform::lstat(const char *path, struct stat *status) { return real_platform().lstat(path, status); }
int Platform::fstat(int fd, struct stat *status) { return real_platform().fstat(fd, status); }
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

int Platform::interface_address(const char *name, std::uint32_t *address, std::uint32_t *netmask)
{
    return real_platform().interface_address(name, address, netmask);
}

const char *shared_place_refusal(const struct stat &status, uid_t owner)
{
    if (!S_ISREG(status.st_mode))
        return "is not a regular file";
    if (status.st_nlink != 1)
        return "has more than one link";
    if (status.st_uid != owner)
        return owner == 0 ? "is not owned by root" : "is not owned by the daemon's user";
    return nullptr;
}

void bind_platform(Platform *platform) { bound = platform; }

std::chrono::milliseconds CommandLimit{20000};

BoardPaths Paths = {
    "/mnt/nand/conf/hub.conf",
    "/dev/shm/temperature.log",
    "/dev/shm/temperature.log.1",
    "/sys/class/net/eth0/statistics/tx_packets",
    "/dev/shm/mac",
    "192.168.2.0",
    9930,
    "/proc/sjacan",
};
