// Fakes of the platform edge for in-process tests: devices served from memory, captured log channels,
// a settable clock, sleeps that need not sleep, and a shell that only records.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hub/can/can.h"
#include "hub/core/platform.h"

// One simulated character device. Defaults: every request fails, reads find nothing, writes succeed.
class FakeDevice {
  public:
    virtual ~FakeDevice() = default;
    virtual int ioctl(unsigned long request, void *arg);
    virtual ssize_t read(void *buf, size_t count);
    virtual ssize_t write(const void *buf, size_t count);
    // Blocks up to timeout_ms (real time) for readiness; returns the events to report.
    virtual short poll(short events, int timeout_ms);
};

// The CAN device: a scripted controller status, a receive queue and a record of written frames.
class FakeCan final : public FakeDevice {
  public:
    // Answers of CAN_READ_INIT_STATUS in turn; the last one repeats. Empty: the request fails and the
    // word is left alone.
    void script_init_status(std::vector<std::int32_t> answers);
    void push_rx(const CanFrame &frame);
    // Waits (real time) until at least n frames have been written; false on timeout.
    bool wait_written(std::size_t n, int timeout_ms = 5000);
    std::vector<CanFrame> written();
    int init_requests();
    // Holds every write until released (to fill the transmit ring).
    void hold_writes(bool hold);
    // Makes read return this (e.g. -1) once the queue is empty, instead of 0.
    void set_empty_read_result(ssize_t result);

    int ioctl(unsigned long request, void *arg) override;
    ssize_t read(void *buf, size_t count) override;
    ssize_t write(const void *buf, size_t count) override;
    short poll(short events, int timeout_ms) override;

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::int32_t> init_answers_;
    std::size_t init_next_ = 0;
    int init_requests_ = 0;
    std::deque<CanFrame> rx_;
    std::vector<CanFrame> written_;
    bool hold_ = false;
    ssize_t empty_read_ = 0;
};

// Everything the daemon asks of the system, answered from memory. Thread-safe.
class FakePlatform final : public Platform {
  public:
    FakePlatform();
    ~FakePlatform() override;

    // Serves `path` from `device` (not owned) from the next open on.
    void add_device(const std::string &path, FakeDevice *device);

    std::string out();                   // everything written to standard output
    std::string err();                   // everything written to standard error
    std::vector<std::string> syslog();   // one entry per record
    std::vector<std::string> commands(); // shell commands in order
    std::vector<unsigned> sleeps();      // sleep_seconds arguments in order
    std::string log_ident();
    void clear_output();

    // Clock: starts at 1000000000.000000 and advances with every sleep.
    void set_time(struct timeval tv);
    // Real time slept per requested second (0: sleeps return at once).
    void set_sleep_scale(double real_seconds_per_second);
    void set_shell_result(int result);

    int open(const char *path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void *arg) override;
    ssize_t read(int fd, void *buf, size_t count) override;
    ssize_t write(int fd, const void *buf, size_t count) override;
    int poll(struct pollfd *fds, nfds_t nfds, int timeout_ms) override;
    void sleep_seconds(unsigned int seconds) override;
    struct timeval time_of_day() override;
    int shell(const char *command) override;
    void open_log(const char *ident, int option, int facility) override;
    void write_stdout(std::string_view text) override;
    void write_stderr(std::string_view text) override;
    void write_syslog(std::string_view text) override;

  private:
    FakeDevice *device_of(int fd);

    std::mutex mu_;
    std::map<std::string, FakeDevice *> paths_;
    std::map<int, FakeDevice *> fds_;
    int next_fd_ = 100;
    std::string out_;
    std::string err_;
    std::vector<std::string> syslog_;
    std::vector<std::string> commands_;
    std::vector<unsigned> sleeps_;
    std::string ident_;
    struct timeval now_ = {1000000000, 0};
    double sleep_scale_ = 0.0;
    int shell_result_ = 0;
};

// Binds a FakePlatform for a scope and restores the real system after.
class ScopedFakePlatform {
  public:
    ScopedFakePlatform() { bind_platform(&fake); }
    ~ScopedFakePlatform() { bind_platform(nullptr); }
    ScopedFakePlatform(const ScopedFakePlatform &) = delete;
    ScopedFakePlatform &operator=(const ScopedFakePlatform &) = delete;
    FakePlatform fake;
};

// Builds a frame (tests).
CanFrame can_frame(std::uint32_t id, std::vector<std::uint8_t> data);

// Splits text into lines (without their line ends).
std::vector<std::string> lines_of(const std::string &text);
