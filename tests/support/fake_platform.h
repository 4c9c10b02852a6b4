// Fakes of the platform edge for in-process tests: devices served from memory, captured log channels,
// a settable clock, sleeps that need not sleep, and a shell that only records.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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
    // Blocks up to timeout_ms (real time) for readiness; returns the events to report, or -1 with
    // errno set for a poll that fails.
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
    // The next writes, in turn: 0 takes the record, anything else refuses it with that errno.
    void script_writes(std::vector<int> errors);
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
    std::deque<int> write_errors_;
};

// The calls of the platform edge that pass through to the real system unless a fault is scripted.
enum class Call {
    OpenFile,
    ReadFile,
    Rename,
    Socket,
    Setsockopt,
    Fcntl,
    Bind,
    Listen,
    Select,
    Accept,
    Recv,
    Send,
    Sendto,
    CreateThread,
};

// What a scripted call does instead of its real work. After `skip` calls that pass, the next `times`
// calls fail with `error` (create_thread returns it), or, with `short_count` >= 0, a recv or send moves
// at most that many bytes for real. `stall_ms` delays each of them first.
struct Fault {
    int error = 0;
    unsigned skip = 0;
    unsigned times = 1;
    long short_count = -1;
    int stall_ms = 0;
};

// Everything the daemon asks of the system, answered from memory (devices, log channels, clock, shell)
// or by the real system with scripted faults (files, sockets, threads). Thread-safe.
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
    // What interface_address answers for every interface; until set, that it has no address.
    void set_interface_address(std::uint32_t address, std::uint32_t netmask);
    // Also writes standard error to the process's own (death tests match it there).
    void echo_stderr(bool echo);
    // Also writes each system log record to the process's standard error, after "syslog: ".
    void echo_syslog(bool echo);

    // Runs after every rename that took place (to play whoever acts in the moment after it).
    void on_rename(std::function<void()> after);
    // Runs at every sleep, on the sleeping thread, before the sleep (to change what the daemon finds
    // when it wakes, as a packet counter that moves while the self-test sleeps).
    void on_sleep(std::function<void()> during);

    // Faults of the pass-through calls, in the order scripted for each call.
    void inject(Call call, Fault fault);
    void clear_faults();
    unsigned calls(Call call); // how many times the daemon made the call
    // The port of the last socket bound through the fake (0 before any): a server given port 0 binds
    // one the system picks, which no other process can be handed in the meantime.
    unsigned short bound_port();

    int open_file(const char *path, int flags, mode_t mode) override;
    ssize_t read_file(int fd, void *buf, size_t count) override;
    int rename(const char *from, const char *to) override;
    int socket(int domain, int type, int protocol) override;
    int setsockopt(int fd, int level, int name, const void *value, socklen_t length) override;
    int fcntl(int fd, int command, int arg) override;
    int bind(int fd, const struct sockaddr *address, socklen_t length) override;
    int listen(int fd, int backlog) override;
    int select(int nfds, fd_set *readable, struct timeval *timeout) override;
    int accept(int fd, struct sockaddr *address, socklen_t *length) override;
    ssize_t recv(int fd, void *buf, size_t count, int flags) override;
    ssize_t send(int fd, const void *buf, size_t count, int flags) override;
    ssize_t sendto(int fd, const void *buf, size_t count, int flags, const struct sockaddr *to,
                   socklen_t length) override;
    int create_thread(pthread_t *thread, void *(*entry)(void *), void *arg) override;
    int interface_address(const char *name, std::uint32_t *address, std::uint32_t *netmask) override;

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
    // Counts the call; true (and the fault) when a scripted fault applies to it now. Stalls first.
    bool faulted(Call call, Fault &fault);
    // The common path of the pass-through calls that return -1 and errno.
    template <typename Real>
    auto pass(Call call, Real real) -> decltype(real());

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
    bool has_address_ = false;
    std::uint32_t address_ = 0;
    std::uint32_t netmask_ = 0;
    bool echo_stderr_ = false;
    bool echo_syslog_ = false;
    std::map<Call, std::deque<Fault>> faults_;
    std::map<Call, unsigned> calls_;
    std::function<void()> after_rename_;
    std::function<void()> during_sleep_;
    unsigned short bound_port_ = 0;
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
