// Preloaded into the unmodified hub and mac: serves the CAN and GPIO device paths from the board
// simulator and lets every other path through. A test tool only: the programs keep their plain
// character-device code.
//
// The CAN descriptor is a real SOCK_SEQPACKET connection to the simulator, so poll and write on it are
// the kernel's own (poll really blocks until a frame waits); only read is changed, to return 0 instead of
// -1 when no frame waits, as the board's driver does. The GPIO descriptor is /dev/null opened for real,
// marked as the device; its requests, like the CAN status request, each get a short connection of their
// own, so concurrent requests from several threads never share an exchange.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/sim_protocol.h"

namespace {

constexpr int MaxFd = 4096;
enum Kind : unsigned char { KindNone = 0, KindCan = 1, KindGpio = 2 };
std::atomic<unsigned char> Kinds[MaxFd];

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const char *env_or(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

Kind kind_of_path(const char *path)
{
    if (path == nullptr)
        return KindNone;
    if (std::strcmp(path, env_or("BOARD_CAN_DEVICE", "/dev/can")) == 0)
        return KindCan;
    if (std::strcmp(path, env_or("BOARD_GPIO_DEVICE", "/dev/gpio")) == 0)
        return KindGpio;
    return KindNone;
}

Kind kind_of_fd(int fd)
{
    if (fd < 0 || fd >= MaxFd)
        return KindNone;
    return static_cast<Kind>(Kinds[fd].load(std::memory_order_acquire));
}

void mark(int fd, Kind kind)
{
    if (fd >= 0 && fd < MaxFd)
        Kinds[fd].store(kind, std::memory_order_release);
}

// Close-on-exec as the program asked for its device, as the kernel's own descriptor would be.
int connect_to(const char *name, bool close_on_exec)
{
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", env_or("BOARD_SIM_DIR", boardsim::DefaultDir),
                  name);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | (close_on_exec ? SOCK_CLOEXEC : 0), 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        const int saved = errno;
        next<int (*)(int)>("close")(fd);
        errno = saved == ECONNREFUSED ? ENODEV : saved;
        return -1;
    }
    return fd;
}

int open_device(Kind kind, int flags)
{
    int fd = -1;
    if (kind == KindCan) {
        fd = connect_to(boardsim::CanSocketName, (flags & O_CLOEXEC) != 0);
    } else {
        fd = next<int (*)(const char *, int, ...)>("open")("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    }
    mark(fd, kind);
    return fd;
}

int device_request(Kind kind, unsigned long request, void *arg)
{
    const std::uint32_t device = kind == KindCan ? boardsim::DeviceCan : boardsim::DeviceGpio;
    const std::uint32_t length = boardsim::argument_length(device, request);
    if (length == 0) {
        errno = ENOTTY;
        return -1;
    }
    boardsim::Request req = {};
    req.device = device;
    req.request = static_cast<std::uint32_t>(request);
    req.length = length;
    if (arg != nullptr)
        std::memcpy(req.data, arg, length);
    // A request's own connection never belongs to a child the program runs meanwhile.
    const int fd = connect_to(boardsim::RequestSocketName, true);
    if (fd < 0)
        return -1;
    boardsim::Reply reply = {};
    const bool exchanged = send(fd, &req, sizeof req, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof req) &&
                           recv(fd, &reply, sizeof reply, 0) == static_cast<ssize_t>(sizeof reply);
    next<int (*)(int)>("close")(fd);
    if (!exchanged) {
        errno = EIO;
        return -1;
    }
    if (reply.result != 0) {
        errno = reply.error;
        return reply.result;
    }
    if (arg != nullptr)
        std::memcpy(arg, reply.data, length);
    return 0;
}

ssize_t can_read(int fd, void *buf, size_t count)
{
    const ssize_t n = recv(fd, buf, count, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0; // the board's driver answers an empty queue with 0, never with an error
    return n;
}

mode_t mode_argument(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, unsigned int)) : 0;
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    if (const Kind kind = kind_of_path(path); kind != KindNone)
        return open_device(kind, flags);
    return next<int (*)(const char *, int, ...)>("open")(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    if (const Kind kind = kind_of_path(path); kind != KindNone)
        return open_device(kind, flags);
    return next<int (*)(const char *, int, ...)>("open64")(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    if (const Kind kind = kind_of_path(path); kind != KindNone)
        return open_device(kind, flags);
    return next<int (*)(int, const char *, int, ...)>("openat")(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    if (const Kind kind = kind_of_path(path); kind != KindNone)
        return open_device(kind, flags);
    return next<int (*)(int, const char *, int, ...)>("openat64")(dirfd, path, flags, mode);
}

// The fortified forms a build with _FORTIFY_SOURCE calls instead of open.
int __open_2(const char *path, int flags)
{
    if (const Kind kind = kind_of_path(path); kind != KindNone)
        return open_device(kind, flags);
    return next<int (*)(const char *, int)>("__open_2")(path, flags);
}
int __open64_2(const char *path, int flags)
{
    if (const Kind kind = kind_of_path(path); kind != KindNone)
        return open_device(kind, flags);
    return next<int (*)(const char *, int)>("__open64_2")(path, flags);
}
int __openat_2(int dirfd, const char *path, int flags)
{
    if (const Kind kind = kind_of_path(path); kind != KindNone)
        return open_device(kind, flags);
    return next<int (*)(int, const char *, int)>("__openat_2")(dirfd, path, flags);
}
int __openat64_2(int dirfd, const char *path, int flags)
{
    if (const Kind kind = kind_of_path(path); kind != KindNone)
        return open_device(kind, flags);
    return next<int (*)(int, const char *, int)>("__openat64_2")(dirfd, path, flags);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (const Kind kind = kind_of_fd(fd); kind != KindNone)
        return device_request(kind, request, arg);
    return next<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, arg);
}

ssize_t read(int fd, void *buf, size_t count)
{
    if (kind_of_fd(fd) == KindCan)
        return can_read(fd, buf, count);
    return next<ssize_t (*)(int, void *, size_t)>("read")(fd, buf, count);
}

ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen)
{
    if (count > buflen)
        std::abort(); // what the fortified original does on an overflowing read
    return read(fd, buf, count);
}

int close(int fd)
{
    mark(fd, KindNone);
    return next<int (*)(int)>("close")(fd);
}

} // extern "C"
