// The operating-system edge of the daemon: devices, files, sockets, threads, time, sleeps, the shell and
// the log channels.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string_view>

// Production binds the real system; tests bind fakes that can fail on demand. Every call here has the
// result convention of the system call it stands for (-1 and errno on failure), so code written
// against it reads like code written against the system.
//
// Every descriptor the real system hands out here is close-on-exec from the moment a command could see
// it: the commands the daemon runs through the shell must not inherit the CAN device (single opener), the
// GPIO device or the PC's socket. (Where the flag cannot be set atomically, making the descriptor and
// starting a command exclude each other; accept is for a connection that waits, never to wait for one.)
//
// Thread safety: an implementation must accept calls from every daemon thread at once.
class Platform {
  public:
    Platform() = default;
    Platform(const Platform &) = delete;
    Platform &operator=(const Platform &) = delete;
    virtual ~Platform() = default;

    // Character devices.
    virtual int open(const char *path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void *arg) = 0;
    virtual ssize_t read(int fd, void *buf, size_t count) = 0;
    virtual ssize_t write(int fd, const void *buf, size_t count) = 0;
    virtual int poll(struct pollfd *fds, nfds_t nfds, int timeout_ms) = 0;

    // Files, sockets and threads. A fake that does not script one of these passes it to the real
    // system (real_platform()), which is what these defaults do.
    //
    // open_file creates with `mode` when the flags ask for it. select waits for readability only and,
    // as Linux does, leaves the time still to go in `timeout`. create_thread is pthread_create with
    // the programs' small stack (ThreadStackBytes): 0 or the error number.
    virtual int open_file(const char *path, int flags, mode_t mode);
    virtual ssize_t read_file(int fd, void *buf, size_t count);
    virtual int close_file(int fd);
    virtual int rename(const char *from, const char *to);
    // lstat() of a path (a symbolic link is described, not followed) and fstat() of a descriptor.
    virtual int lstat(const char *path, struct stat *status);
    virtual int fstat(int fd, struct stat *status);
    virtual int socket(int domain, int type, int protocol);
    virtual int setsockopt(int fd, int level, int name, const void *value, socklen_t length);
    virtual int fcntl(int fd, int command, int arg);
    virtual int bind(int fd, const struct sockaddr *address, socklen_t length);
    virtual int listen(int fd, int backlog);
    virtual int select(int nfds, fd_set *readable, struct timeval *timeout);
    virtual int accept(int fd, struct sockaddr *address, socklen_t *length);
    virtual ssize_t recv(int fd, void *buf, size_t count, int flags);
    virtual ssize_t send(int fd, const void *buf, size_t count, int flags);
    virtual ssize_t sendto(int fd, const void *buf, size_t count, int flags, const struct sockaddr *to,
                           socklen_t length);
    virtual int shutdown(int fd, int how);
    virtual int close_socket(int fd);
    virtual int create_thread(pthread_t *thread, void *(*entry)(void *), void *arg);
    // The IPv4 address and netmask of a network interface, most significant byte first (as MyIp holds
    // them): 0, or -1 and errno (EADDRNOTAVAIL: it has none).
    virtual int interface_address(const char *name, std::uint32_t *address, std::uint32_t *netmask);

    // Time. Sleeps block the calling thread only.
    virtual void sleep_seconds(unsigned int seconds) = 0;
    virtual struct timeval time_of_day() = 0;

    // Runs a command through the shell and waits for it, CommandLimit at most; the shell's status as
    // system() returns it, or -1. The command's output goes into the log channels below (standard
    // output and error each to its own), never straight to the daemon's: a command cannot block on a
    // channel that stopped taking text. At its limit the command and whatever it started are ended and
    // that is logged on standard error.
    virtual int shell(const char *command) = 0;

    // Log channels. Text is written as given: no line end is added.
    virtual void open_log(const char *ident, int option, int facility) = 0;
    virtual void write_stdout(std::string_view text) = 0;
    virtual void write_stderr(std::string_view text) = 0;
    virtual void write_syslog(std::string_view text) = 0; // one record at LOG_INFO
    // Waits, one second at most for all channels together, until they have written out what they were
    // given before the call (before the process ends, and before a command's own output follows); a
    // channel that wrote nothing through the whole of the last such wait is not waited for until it
    // moves. The writes above never wait for a channel that stopped taking text: past a bounded backlog
    // they drop, and say so later.
    virtual void flush_logs() {}
};

// The platform every part of the daemon uses. Starts bound to the real system.
Platform &sys();

// Binds another platform (tests); nullptr restores the real one. Call while no daemon thread runs.
void bind_platform(Platform *platform);

// The real system, whatever is bound: fakes pass through to it the calls they do not script.
Platform &real_platform();

// Why a file in a place everyone can write (/dev/shm) is not to be trusted as `owner`'s, or nullptr: a
// symbolic link or anything but a regular file, a file with more than one name (any user may link any
// file on the board's kernel, a root-owned program included, to a free name there), or another owner's.
// The temperature log and the MAC tool are held to it alike; the tool, run as root, must also be
// writable by its owner alone.
const char *shared_place_refusal(const struct stat &status, uid_t owner);

// Fixed places of the board. Tests point them elsewhere; the daemon never changes them.
struct BoardPaths {
    const char *config_file;      // the settings file
    const char *temperature_log;  // temperature log in RAM
    const char *temperature_old;  // where a full temperature log is moved
    const char *tx_packets;       // transmitted-packet counter of eth0
    const char *mac_tool;         // the MAC address tool run during a recovery
    const char *eth_test_address; // destination of the Ethernet self-test datagram
    unsigned short eth_test_port;
    const char *can_counts; // the CAN module's counts of lost frames and bus-off events
};
extern BoardPaths Paths;

// How long a command run through the shell may take before it is ended. The slowest is the MAC tool: up
// to ten attempts a second apart at the address, three commands a second apart and its last flush, about
// fifteen seconds on a failing device; a command at the limit stalls the thread that runs it (the CAN
// receive thread for an address from the CPU node, the TCP server thread for a recovery) that long, and
// about two seconds more while it is ended. Tests shorten it; the daemon never changes it.
extern std::chrono::milliseconds CommandLimit;
