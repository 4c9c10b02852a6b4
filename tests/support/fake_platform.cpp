// Fakes of the platform edge for in-process tests.
#include "fake_platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The base device refuses every ioctl; its read reports end of file, its write accepts every byte,
// and its poll waits out the timeout with no events.
int FakeDevice::ioctl(unsigned long, void *)
{
    errno = ENOTTY;
    return -1;
}
ssize_t FakeDevice::read(void *, size_t) { return 0; }
ssize_t FakeDevice::write(const void *, size_t count) { return static_cast<ssize_t>(count); }
short FakeDevice::poll(short, int timeout_ms)
{
    // The real wait keeps a caller's poll loop paced as it would be on a quiet device.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return 0;
}

void FakeCan::script_init_status(std::vector<std::int32_t> answers)
{
    std::lock_guard lock(mu_);
    init_answers_ = std::move(answers);
    // Restarts at the first answer, so each script is played from its start.
    init_next_ = 0;
}

void FakeCan::push_rx(const CanFrame &frame)
{
    {
        std::lock_guard lock(mu_);
        rx_.push_back(frame);
    }
    // The notify follows the unlock, so a poll waiting for a frame wakes and can take the lock at
    // once.
    cv_.notify_all();
}

bool FakeCan::wait_written(std::size_t n, int timeout_ms)
{
    std::unique_lock lock(mu_);
    // Counts every frame written since construction, not since this call; returns false when the
    // timeout runs out first.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return written_.size() >= n; });
}

std::vector<CanFrame> FakeCan::written()
{
    std::lock_guard lock(mu_);
    return written_;
}

int FakeCan::init_requests()
{
    std::lock_guard lock(mu_);
    return init_requests_;
}

void FakeCan::hold_writes(bool hold)
{
    {
        std::lock_guard lock(mu_);
        hold_ = hold;
    }
    // Releasing the hold wakes writers blocked in write.
    cv_.notify_all();
}

void FakeCan::script_writes(std::vector<int> errors)
{
    std::lock_guard lock(mu_);
    // Each write takes one entry: 0 lets it through, any other value fails it with that errno;
    // once the list is empty every write succeeds.
    write_errors_.assign(errors.begin(), errors.end());
}

void FakeCan::set_empty_read_result(ssize_t result)
{
    std::lock_guard lock(mu_);
    empty_read_ = result;
}

int FakeCan::ioctl(unsigned long request, void *arg)
{
    std::lock_guard lock(mu_);
    // Every ioctl is counted, even a refused one.
    init_requests_++;
    if (request != CAN_READ_INIT_STATUS || init_answers_.empty()) {
        errno = ENOTTY;
        return -1;
    }
    const std::int32_t answer = init_answers_[init_next_];
    // The last answer repeats: a script of {1, 0} answers 1, then 0 from then on.
    if (init_next_ + 1 < init_answers_.size())
        init_next_++;
    std::memcpy(arg, &answer, sizeof answer);
    return 0;
}

ssize_t FakeCan::read(void *buf, size_t count)
{
    std::lock_guard lock(mu_);
    if (rx_.empty()) {
        // With no frame queued, empty_read_ is returned as it is and nothing is copied; only a
        // negative value sets errno.
        if (empty_read_ < 0)
            errno = EIO;
        return empty_read_;
    }
    // A buffer smaller than a frame is refused and the frame stays queued for the next read.
    if (count < sizeof(CanFrame)) {
        errno = EINVAL;
        return -1;
    }
    std::memcpy(buf, &rx_.front(), sizeof(CanFrame));
    rx_.pop_front();
    return static_cast<ssize_t>(sizeof(CanFrame));
}

ssize_t FakeCan::write(const void *buf, size_t count)
{
    std::unique_lock lock(mu_);
    // Blocks while hold_ is set, so a test can stall the transmitting thread at this point.
    cv_.wait(lock, [&] { return !hold_; });
    if (!write_errors_.empty()) {
        const int error = write_errors_.front();
        write_errors_.pop_front();
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    CanFrame frame = {};
    // Copies at most one frame, leaving the rest zero after a short write; the caller's full count
    // is still returned.
    std::memcpy(&frame, buf, count < sizeof frame ? count : sizeof frame);
    written_.push_back(frame);
    cv_.notify_all();
    return static_cast<ssize_t>(count);
}

short FakeCan::poll(short events, int timeout_ms)
{
    std::unique_lock lock(mu_);
    const bool ready =
        cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !rx_.empty(); });
    if (!ready)
        return 0;
    return static_cast<short>(events & POLLIN);
}

FakePlatform::FakePlatform() = default;
FakePlatform::~FakePlatform() = default;

void FakePlatform::add_device(const std::string &path, FakeDevice *device)
{
    std::lock_guard lock(mu_);
    // Only the pointer is stored, so the device must outlive every descriptor opened on it; adding
    // the same path again replaces it.
    paths_[path] = device;
}

std::string FakePlatform::out()
{
    std::lock_guard lock(mu_);
    return out_;
}
std::string FakePlatform::err()
{
    std::lock_guard lock(mu_);
    return err_;
}
std::vector<std::string> FakePlatform::syslog()
{
    std::lock_guard lock(mu_);
    return syslog_;
}
std::vector<std::string> FakePlatform::commands()
{
    std::lock_guard lock(mu_);
    return commands_;
}
std::vector<unsigned> FakePlatform::sleeps()
{
    std::lock_guard lock(mu_);
    return sleeps_;
}
std::string FakePlatform::log_ident()
{
    std::lock_guard lock(mu_);
    return ident_;
}
// Leaves the log ident, the clock, the faults and the call counts as they are.
void FakePlatform::clear_output()
{
    std::lock_guard lock(mu_);
    out_.clear();
    err_.clear();
    syslog_.clear();
    commands_.clear();
    sleeps_.clear();
}
void FakePlatform::set_time(struct timeval tv)
{
    std::lock_guard lock(mu_);
    now_ = tv;
}
void FakePlatform::set_sleep_scale(double real_seconds_per_second)
{
    std::lock_guard lock(mu_);
    sleep_scale_ = real_seconds_per_second;
}
void FakePlatform::set_shell_result(int result)
{
    std::lock_guard lock(mu_);
    shell_result_ = result;
}

void FakePlatform::set_interface_address(std::uint32_t address, std::uint32_t netmask)
{
    std::lock_guard lock(mu_);
    has_address_ = true;
    address_ = address;
    netmask_ = netmask;
}

// Ignores the interface name; until set_interface_address is called it fails with EADDRNOTAVAIL.
int FakePlatform::interface_address(const char *, std::uint32_t *address, std::uint32_t *netmask)
{
    std::lock_guard lock(mu_);
    if (!has_address_) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    *address = address_;
    *netmask = netmask_;
    return 0;
}

FakeDevice *FakePlatform::device_of(int fd)
{
    std::lock_guard lock(mu_);
    const auto it = fds_.find(fd);
    return it == fds_.end() ? nullptr : it->second;
}

// Flags are ignored. Descriptors come from a counter and are never reused, so two opens of one
// path give two descriptors on the same device.
int FakePlatform::open(const char *path, int)
{
    std::lock_guard lock(mu_);
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    const auto it = paths_.find(path);
    if (it == paths_.end()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = next_fd_++;
    fds_[fd] = it->second;
    return fd;
}

int FakePlatform::close(int fd)
{
    std::lock_guard lock(mu_);
    if (fds_.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int FakePlatform::ioctl(int fd, unsigned long request, void *arg)
{
    // The device is looked up under mu_ but called without it, so a device that blocks, such as a
    // held CAN write, does not block the platform.
    FakeDevice *d = device_of(fd);
    if (d == nullptr) {
        errno = EBADF;
        return -1;
    }
    return d->ioctl(request, arg);
}

ssize_t FakePlatform::read(int fd, void *buf, size_t count)
{
    FakeDevice *d = device_of(fd);
    if (d == nullptr) {
        errno = EBADF;
        return -1;
    }
    return d->read(buf, count);
}

ssize_t FakePlatform::write(int fd, const void *buf, size_t count)
{
    FakeDevice *d = device_of(fd);
    if (d == nullptr) {
        errno = EBADF;
        return -1;
    }
    return d->write(buf, count);
}

int FakePlatform::poll(struct pollfd *fds, nfds_t nfds, int timeout_ms)
{
    // One entry is all the daemon ever polls on a device.
    if (nfds != 1) {
        errno = EINVAL;
        return -1;
    }
    FakeDevice *d = device_of(fds[0].fd);
    if (d == nullptr) {
        // As the kernel does for a negative descriptor: the entry is ignored and the wait runs out.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        fds[0].revents = 0;
        return 0;
    }
    // A negative answer becomes -1 with errno left to the device; any nonzero event set counts as
    // one ready entry.
    const short events = d->poll(fds[0].events, timeout_ms);
    if (events < 0) {
        fds[0].revents = 0;
        return -1;
    }
    fds[0].revents = events;
    return events != 0 ? 1 : 0;
}

// Records the sleep and advances the fake clock by the same seconds, then runs the on_sleep hook
// outside the lock. It waits for real only when the scale is positive: with scale 0.01,
// sleep_seconds(1) waits 10 ms.
void FakePlatform::sleep_seconds(unsigned int seconds)
{
    double scale = 0;
    std::function<void()> during;
    {
        std::lock_guard lock(mu_);
        sleeps_.push_back(seconds);
        now_.tv_sec += static_cast<time_t>(seconds);
        scale = sleep_scale_;
        during = during_sleep_;
    }
    if (during)
        during();
    if (scale > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(scale * seconds));
}

struct timeval FakePlatform::time_of_day()
{
    std::lock_guard lock(mu_);
    return now_;
}

int FakePlatform::shell(const char *command)
{
    std::lock_guard lock(mu_);
    commands_.emplace_back(command);
    return shell_result_;
}

void FakePlatform::open_log(const char *ident, int, int)
{
    std::lock_guard lock(mu_);
    ident_ = ident;
}
void FakePlatform::write_stdout(std::string_view text)
{
    std::lock_guard lock(mu_);
    out_.append(text);
}
void FakePlatform::write_stderr(std::string_view text)
{
    std::lock_guard lock(mu_);
    err_.append(text);
    // Optional echo to the real standard error; the write's result is ignored.
    if (echo_stderr_)
        (void)!::write(STDERR_FILENO, text.data(), text.size());
}

void FakePlatform::echo_stderr(bool echo)
{
    std::lock_guard lock(mu_);
    echo_stderr_ = echo;
}
void FakePlatform::write_syslog(std::string_view text)
{
    std::lock_guard lock(mu_);
    syslog_.emplace_back(text);
    if (echo_syslog_) {
        // The echo carries a prefix so syslog lines can be told from standard error in the output.
        const std::string echo = "syslog: " + std::string(text);
        (void)!::write(STDERR_FILENO, echo.data(), echo.size());
    }
}
void FakePlatform::echo_syslog(bool echo)
{
    std::lock_guard lock(mu_);
    echo_syslog_ = echo;
}

void FakePlatform::inject(Call call, Fault fault)
{
    std::lock_guard lock(mu_);
    faults_[call].push_back(fault);
}

void FakePlatform::clear_faults()
{
    std::lock_guard lock(mu_);
    faults_.clear();
}

unsigned FakePlatform::calls(Call call)
{
    std::lock_guard lock(mu_);
    return calls_[call];
}

// Counts every call, faulted or not. The front fault first lets `skip` calls pass, then applies
// for `times` calls before it is removed: skip 2 and times 1 fault only the third call. The stall
// happens after the lock is released.
bool FakePlatform::faulted(Call call, Fault &fault)
{
    {
        std::lock_guard lock(mu_);
        calls_[call]++;
        std::deque<Fault> &queue = faults_[call];
        if (queue.empty())
            return false;
        Fault &next = queue.front();
        if (next.skip > 0) {
            next.skip--;
            return false;
        }
        fault = next;
        if (--next.times == 0)
            queue.pop_front();
    }
    if (fault.stall_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.stall_ms));
    return true;
}

template <typename Real>
auto FakePlatform::pass(Call call, Real real) -> decltype(real())
{
    // A fault with error 0 only stalls; the real call still runs. A nonzero error returns -1 and
    // skips the real call.
    Fault fault;
    if (faulted(call, fault) && fault.error != 0) {
        errno = fault.error;
        return -1;
    }
    return real();
}

int FakePlatform::open_file(const char *path, int flags, mode_t mode)
{
    return pass(Call::OpenFile, [&] { return real_platform().open_file(path, flags, mode); });
}
ssize_t FakePlatform::read_file(int fd, void *buf, size_t count)
{
    return pass(Call::ReadFile, [&] { return real_platform().read_file(fd, buf, count); });
}
int FakePlatform::rename(const char *from, const char *to)
{
    const int result = pass(Call::Rename, [&] { return real_platform().rename(from, to); });
    std::function<void()> after;
    {
        std::lock_guard lock(mu_);
        after = after_rename_;
    }
    // The hook runs only after a successful rename.
    if (result == 0 && after)
        after();
    return result;
}

void FakePlatform::on_sleep(std::function<void()> during)
{
    std::lock_guard lock(mu_);
    during_sleep_ = std::move(during);
}

void FakePlatform::on_rename(std::function<void()> after)
{
    std::lock_guard lock(mu_);
    after_rename_ = std::move(after);
}
int FakePlatform::socket(int domain, int type, int protocol)
{
    return pass(Call::Socket, [&] { return real_platform().socket(domain, type, protocol); });
}
int FakePlatform::setsockopt(int fd, int level, int name, const void *value, socklen_t length)
{
    return pass(Call::Setsockopt, [&] { return real_platform().setsockopt(fd, level, name, value, length); });
}
int FakePlatform::fcntl(int fd, int command, int arg)
{
    return pass(Call::Fcntl, [&] { return real_platform().fcntl(fd, command, arg); });
}
int FakePlatform::bind(int fd, const struct sockaddr *address, socklen_t length)
{
    // The port the kernel chose is recorded for IPv4 sockets only, so a test that binds port 0 can
    // read it through bound_port.
    const int result = pass(Call::Bind, [&] { return real_platform().bind(fd, address, length); });
    struct sockaddr_in bound = {};
    socklen_t bound_length = sizeof bound;
    if (result == 0 && ::getsockname(fd, reinterpret_cast<struct sockaddr *>(&bound), &bound_length) == 0 &&
        bound.sin_family == AF_INET) {
        std::lock_guard lock(mu_);
        bound_port_ = ntohs(bound.sin_port);
    }
    return result;
}

unsigned short FakePlatform::bound_port()
{
    std::lock_guard lock(mu_);
    return bound_port_;
}
int FakePlatform::listen(int fd, int backlog)
{
    return pass(Call::Listen, [&] { return real_platform().listen(fd, backlog); });
}
int FakePlatform::select(int nfds, fd_set *readable, struct timeval *timeout)
{
    return pass(Call::Select, [&] { return real_platform().select(nfds, readable, timeout); });
}
int FakePlatform::accept(int fd, struct sockaddr *address, socklen_t *length)
{
    return pass(Call::Accept, [&] { return real_platform().accept(fd, address, length); });
}
ssize_t FakePlatform::recv(int fd, void *buf, size_t count, int flags)
{
    Fault fault;
    // A negative short_count fails the call with the fault's error; otherwise the count is capped,
    // so a fault with short_count 3 on a 10-byte recv asks the socket for at most 3 bytes.
    if (faulted(Call::Recv, fault)) {
        if (fault.short_count < 0) {
            errno = fault.error;
            return -1;
        }
        count = std::min(count, static_cast<size_t>(fault.short_count));
    }
    return real_platform().recv(fd, buf, count, flags);
}
ssize_t FakePlatform::send(int fd, const void *buf, size_t count, int flags)
{
    Fault fault;
    // Same shaping as recv: a negative short_count fails the send, otherwise at most short_count
    // bytes are passed to the real send.
    if (faulted(Call::Send, fault)) {
        if (fault.short_count < 0) {
            errno = fault.error;
            return -1;
        }
        count = std::min(count, static_cast<size_t>(fault.short_count));
    }
    return real_platform().send(fd, buf, count, flags);
}
ssize_t FakePlatform::sendto(int fd, const void *buf, size_t count, int flags, const struct sockaddr *to,
                             socklen_t length)
{
    return pass(Call::Sendto, [&] { return real_platform().sendto(fd, buf, count, flags, to, length); });
}
int FakePlatform::create_thread(pthread_t *thread, void *(*entry)(void *), void *arg)
{
    Fault fault;
    // The fault's error is returned as the result, as pthread functions report errors, without
    // touching errno, and the real call is skipped.
    if (faulted(Call::CreateThread, fault))
        return fault.error;
    return real_platform().create_thread(thread, entry, arg);
}

CanFrame can_frame(std::uint32_t id, std::vector<std::uint8_t> data)
{
    CanFrame f = {};
    f.id = id;
    // The length is the full size given, while only as many bytes as data holds are copied.
    f.length = static_cast<std::uint8_t>(data.size());
    for (std::size_t i = 0; i < data.size() && i < sizeof f.data; i++)
        f.data[i] = data[i];
    return f;
}

// Splits on newlines and drops them, so a trailing newline adds no empty last line: "a\nb\n" gives
// {"a", "b"}, while "a\n\nb" keeps the empty middle line.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}
