// The real system behind the Platform seam.
#include "hub/core/platform.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class RealPlatform final : public Platform {
  public:
    int open(const char *path, int flags) override { return ::open(path, flags); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void *arg) override { return ::ioctl(fd, request, arg); }
    ssize_t read(int fd, void *buf, size_t count) override { return ::read(fd, buf, count); }
    ssize_t write(int fd, const void *buf, size_t count) override { return ::write(fd, buf, count); }
    int poll(struct pollfd *fds, nfds_t nfds, int timeout_ms) override
    {
        return ::poll(fds, nfds, timeout_ms);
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
        // Anything buffered must reach a collector before the command's own output does.
        std::fflush(stdout);
        return std::system(command);
    }

    void open_log(const char *ident, int option, int facility) override { openlog(ident, option, facility); }
    void write_stdout(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stdout); }
    void write_stderr(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
    void write_syslog(std::string_view text) override
    {
        const std::string record(text);
        ::syslog(LOG_INFO, "%s", record.c_str());
    }
};

// Never destroyed: exit() runs static destructors while the worker threads still call sys() (the TCP
// server thread ends the daemon that way), and a destroyed platform would leave them a pure virtual call.
union NeverDestroyed {
    constexpr NeverDestroyed() : platform() {}
    ~NeverDestroyed() {}
    RealPlatform platform;
};
constinit NeverDestroyed real_holder;
Platform *bound = &real_holder.platform;

} // namespace

Platform &sys() { return *bound; }

void bind_platform(Platform *platform) { bound = platform != nullptr ? platform : &real_holder.platform; }

BoardPaths Paths = {
    "/mnt/nand/conf/hub.conf",
    "/dev/shm/temperature.log",
    "/dev/shm/temperature.log.1",
    "/sys/class/net/eth0/statistics/tx_packets",
    "/dev/shm/mac",
    "192.168.2.0",
    9930,
};
