// Drives the CAN character device from the driver tests in the board's virtual machine: one call per
// step, one line of output per result, so a test script compares lines.
//
//   candev-tool DEV read [TIMEOUT_MS]     poll, then read one record: "frame ID LEN B0 .. B7 spare S0 S1 S2"
//                                          (the spare bytes as the driver left them, pre-filled with a5),
//                                          "timeout" when poll gave nothing, "empty" when read gave 0
//   candev-tool DEV write ID LEN [BYTES]  one record: "wrote 16" or "error NAME"
//   candev-tool DEV open2                 a second open while the first is held: "error EBUSY" expected
//   candev-tool DEV status                request 0: "status N"
//   candev-tool DEV bad                   the records and calls the driver must refuse, one line each
//   candev-tool DEV readbad               poll, then read into a bad address: "error EFAULT" expected
//   candev-tool DEV follow N TIMEOUT_MS [WRITE_MS]
//                                          reads as the hub does (poll, then read until 0) until N
//                                          frames came or a poll timed out: "frames F timeouts T";
//                                          with WRITE_MS, a second thread writes 287 [2] 16 00 on the
//                                          same descriptor that often meanwhile, as the hub's
//                                          transmit thread does ("writes W failed E" follows)
//   candev-tool DEV drain MS SLEEP_MS     reads slowly for MS: "frames N", also when frames were lost
//   candev-tool DEV gone UNBIND ADDRESS   the card taken away while the device is open: with a poll
//                                          waiting (up to 5 s), writes ADDRESS to the sysfs file UNBIND,
//                                          then one line per call on the device still open: "poll: ..."
//                                          (the waiting poll's events, "timeout" if it was not woken),
//                                          "read: ...", "write: ...", "ioctl 0: ..."
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "hub/can/can.h"

namespace {

// A numeric argument; anything else ends the tool, since a test that passed it is broken.
int number(const char *text)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 1000000) {
        std::fprintf(stderr, "candev-tool: not a number: %s\n", text);
        std::exit(2);
    }
    return static_cast<int>(value);
}

const char *error_name(int e)
{
    switch (e) {
    case EBUSY:
        return "EBUSY";
    case EINVAL:
        return "EINVAL";
    case EFAULT:
        return "EFAULT";
    case ETIMEDOUT:
        return "ETIMEDOUT";
    case ENETDOWN:
        return "ENETDOWN";
    case ENOTTY:
        return "ENOTTY";
    case ENODEV:
        return "ENODEV";
    default:
        return std::strerror(e);
    }
}

void print_frame(const CanFrame &f)
{
    std::printf("frame %03x %u", f.id, f.length);
    for (std::uint8_t b : f.data)
        std::printf(" %02x", b);
    std::printf(" spare %02x %02x %02x\n", f.spare[0], f.spare[1], f.spare[2]);
}

int read_one(int fd, int timeout_ms)
{
    pollfd p = {fd, POLLIN, 0};
    const int n = poll(&p, 1, timeout_ms);
    if (n < 0) {
        std::printf("error %s\n", error_name(errno));
        return 1;
    }
    if (n == 0) {
        std::printf("timeout\n");
        return 0;
    }
    CanFrame f;
    std::memset(&f, 0xa5, sizeof f);
    const ssize_t got = read(fd, &f, sizeof f);
    if (got < 0)
        std::printf("error %s\n", error_name(errno));
    else if (got == 0)
        std::printf("empty\n");
    else if (got != static_cast<ssize_t>(sizeof f))
        std::printf("short %zd\n", got);
    else
        print_frame(f);
    return 0;
}

int write_one(int fd, int argc, char **argv)
{
    CanFrame f = {};
    f.id = static_cast<std::uint32_t>(std::strtoul(argv[0], nullptr, 16));
    f.length = static_cast<std::uint8_t>(std::strtoul(argv[1], nullptr, 0));
    for (int i = 2; i < argc && i < 10; i++)
        f.data[i - 2] = static_cast<std::uint8_t>(std::strtoul(argv[i], nullptr, 16));
    const ssize_t n = write(fd, &f, sizeof f);
    if (n < 0)
        std::printf("error %s\n", error_name(errno));
    else
        std::printf("wrote %zd\n", n);
    return 0;
}

// An address no process has mapped, handed straight to the kernel: the driver's copy must fail.
constexpr std::uintptr_t BadAddress = 16;

ssize_t write_bad(int fd) { return syscall(SYS_write, fd, BadAddress, sizeof(CanFrame)); }
ssize_t read_bad(int fd) { return syscall(SYS_read, fd, BadAddress, sizeof(CanFrame)); }

void report(const char *what, ssize_t result)
{
    if (result < 0)
        std::printf("%s: error %s\n", what, error_name(errno));
    else
        std::printf("%s: %zd\n", what, result);
}

// Every record and call the driver refuses, and how: the test compares the whole list.
void bad_calls(int fd)
{
    CanFrame f = {};
    f.id = 0x100;
    f.length = 9;
    report("length 9", write(fd, &f, sizeof f));
    f.length = 15;
    report("length 15", write(fd, &f, sizeof f));
    f.length = 1;
    f.id = 0x800;
    report("id 800", write(fd, &f, sizeof f));
    f.id = 0xFFFFFFFF;
    report("id ffffffff", write(fd, &f, sizeof f));
    f.id = 0x100;
    report("write 15 bytes", write(fd, &f, sizeof f - 1));
    unsigned char big[17] = {};
    std::memcpy(big, &f, sizeof f);
    report("write 17 bytes", write(fd, big, sizeof big));
    report("write bad buffer", write_bad(fd));
    report("read 15 bytes", read(fd, &f, sizeof f - 1));
    report("ioctl 1", ioctl(fd, 1, &f));
}

int follow(int fd, long want, int timeout_ms, int write_ms)
{
    std::atomic<bool> done{false};
    long writes = 0;
    long write_errors = 0;
    std::thread writer;
    if (write_ms > 0)
        writer = std::thread([&] {
            CanFrame out = {};
            out.id = 0x287;
            out.length = 2;
            out.data[0] = 0x16;
            while (!done) {
                if (write(fd, &out, sizeof out) != static_cast<ssize_t>(sizeof out))
                    write_errors++;
                writes++;
                std::this_thread::sleep_for(std::chrono::milliseconds(write_ms));
            }
        });
    long frames = 0;
    int timeouts = 0;
    while (frames < want && timeouts == 0) {
        pollfd p = {fd, POLLIN, 0};
        const int n = poll(&p, 1, timeout_ms);
        if (n == 0)
            timeouts++;
        CanFrame f;
        while (n > 0 && read(fd, &f, sizeof f) == static_cast<ssize_t>(sizeof f))
            frames++;
    }
    done = true;
    std::printf("frames %ld timeouts %d\n", frames, timeouts);
    if (writer.joinable()) {
        writer.join();
        std::printf("writes %ld failed %ld\n", writes, write_errors);
    }
    return 0;
}

int drain(int fd, int ms, int sleep_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    long frames = 0;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            CanFrame f;
            if (read(fd, &f, sizeof f) == static_cast<ssize_t>(sizeof f))
                frames++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    }
    std::printf("frames %ld\n", frames);
    return 0;
}

// The events of a poll, by name: "POLLIN POLLERR POLLHUP", "none".
std::string poll_events(short revents)
{
    static constexpr struct {
        short bit;
        const char *name;
    } Names[] = {{POLLIN, "POLLIN"},
                 {POLLOUT, "POLLOUT"},
                 {POLLERR, "POLLERR"},
                 {POLLHUP, "POLLHUP"},
                 {POLLNVAL, "POLLNVAL"}};
    std::string out;
    for (const auto &n : Names) {
        if ((revents & n.bit) != 0)
            out += out.empty() ? n.name : std::string(" ") + n.name;
    }
    return out.empty() ? "none" : out;
}

// The card taken away (sysfs unbind) while this descriptor is open and a second thread waits in poll.
void card_gone(int fd, const char *unbind, const char *address)
{
    // What waits is read first, so that the poll sleeps until the removal wakes it.
    CanFrame f = {};
    while (read(fd, &f, sizeof f) > 0) {
    }
    int polled = 0;
    short revents = 0;
    std::thread poller([&] {
        pollfd p = {fd, POLLIN, 0};
        polled = poll(&p, 1, 5000);
        revents = p.revents;
    });
    // Long enough for the poller to be asleep in the driver.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int u = open(unbind, O_WRONLY);
    if (u < 0 || write(u, address, std::strlen(address)) < 0)
        std::printf("unbind: error %s\n", error_name(errno));
    if (u >= 0)
        close(u);
    poller.join();
    if (polled == 0)
        std::printf("poll: timeout\n");
    else if (polled < 0)
        std::printf("poll: error %s\n", error_name(errno));
    else
        std::printf("poll: %s\n", poll_events(revents).c_str());
    report("read", read(fd, &f, sizeof f));
    f.id = 0x287;
    f.length = 1;
    report("write", write(fd, &f, sizeof f));
    std::uint32_t status = 0;
    report("ioctl 0", ioctl(fd, 0, &status));
}

// A second open while the first is held.
void open_second(const char *device)
{
    const int second = open(device, O_RDWR);
    if (second >= 0) {
        std::printf("opened\n");
        close(second);
    } else {
        std::printf("error %s\n", error_name(errno));
    }
}

// Request 0: the controller's status word.
void print_status(int fd)
{
    std::uint32_t status = 0xFFFFFFFF;
    if (ioctl(fd, 0, &status) != 0)
        std::printf("error %s\n", error_name(errno));
    else
        std::printf("status %u\n", status);
}

// A read into a bad buffer once a frame waits (up to 2 s).
void read_bad_when_ready(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1)
        std::printf("timeout\n");
    else
        report("read bad buffer", read_bad(fd));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: candev-tool DEV read|write|open2|status|bad|follow|drain|gone ...\n");
        return 2;
    }
    const std::string cmd = argv[2];
    const int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        std::printf("open: error %s\n", error_name(errno));
        return 1;
    }
    int rc = 0;
    if (cmd == "read") {
        rc = read_one(fd, argc > 3 ? number(argv[3]) : 1000);
    } else if (cmd == "write" && argc >= 5) {
        rc = write_one(fd, argc - 3, argv + 3);
    } else if (cmd == "open2") {
        open_second(argv[1]);
    } else if (cmd == "status") {
        print_status(fd);
    } else if (cmd == "readbad") {
        read_bad_when_ready(fd);
    } else if (cmd == "bad") {
        bad_calls(fd);
    } else if (cmd == "follow" && argc >= 5) {
        rc = follow(fd, number(argv[3]), number(argv[4]), argc > 5 ? number(argv[5]) : 0);
    } else if (cmd == "drain" && argc >= 5) {
        rc = drain(fd, number(argv[3]), number(argv[4]));
    } else if (cmd == "gone" && argc >= 5) {
        card_gone(fd, argv[3], argv[4]);
    } else {
        std::fprintf(stderr, "candev-tool: unknown command %s\n", cmd.c_str());
        rc = 2;
    }
    close(fd);
    return rc;
}
