// What the fuzz targets share: the daemon bound to fakes, a PC whose received bytes are kept in memory,
// a known daemon state at the start of every input, and the invariants checked after every step.
//
// Nothing here allocates or makes a system call per input once warmed up: the targets run millions of
// inputs, and what the harness spends per input is what the fuzzer does not spend on the daemon.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hub/can/can.h"
#include "hub/core/platform.h"
#include "hub/wire/pc_frame.h"

using HubMessage = std::array<std::uint8_t, HubToPcSize>;

// The platform the targets run on: no device opens, the clock stands still, the shell only records,
// and standard output and the commands are kept in buffers that keep their capacity from input to
// input. An input that allocates more than it frees makes libFuzzer run it again under the leak
// checker, which costs more than the input itself. Single threaded, as the targets are.
class FuzzPlatform final : public Platform {
  public:
    FuzzPlatform();
    std::string_view out() const { return out_; }
    std::size_t syslog_records() const { return syslog_records_; }
    std::size_t stderr_lines() const { return stderr_lines_; }
    std::span<const std::string> commands() const { return {commands_.data(), commands_used_}; }
    void clear_output();

    // Serves `data` (not copied; it must outlive the reads) as the file at `path`: the settings target
    // gives its input this way, sparing the file system. Any other path goes to the real system.
    void serve_file(const char *path, const std::uint8_t *data, std::size_t size);
    int open_file(const char *path, int flags, mode_t mode) override;
    ssize_t read_file(int fd, void *buf, size_t count) override;
    int close_file(int fd) override;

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
    std::string out_;
    std::size_t syslog_records_ = 0;
    std::size_t stderr_lines_ = 0;
    std::vector<std::string> commands_;
    std::size_t commands_used_ = 0;
    struct timeval now_ = {1000000000, 0};
    const char *served_path_ = nullptr;
    const std::uint8_t *served_ = nullptr;
    std::size_t served_size_ = 0;
    std::size_t served_at_ = 0;
};

// The platform every target runs on: bound on first use, for the life of the process.
FuzzPlatform &fuzz_platform();

// Reports a broken invariant and aborts, which libFuzzer records as a crash with its input.
[[noreturn]] void fuzz_fail(const char *what);
inline void fuzz_check(bool ok, const char *what)
{
    if (!ok)
        fuzz_fail(what);
}

// A fresh daemon (the shared reset) with the PC connected, the family word "not initialised" unless
// cpu_initialized, and nothing sent or recorded yet.
void fuzz_reset_daemon(bool cpu_initialized);

// Connects the PC (a new connection on the same descriptor, with a new stream decoder) or drops it
// with the bytes of its unfinished message, as the TCP server does.
void fuzz_attach_pc();
void fuzz_detach_pc();

// One receive of the PC server: the bytes one recv returned go through the daemon's own receive path
// (the link's stream decoder and the handler of each whole message), so splits and merges are the
// daemon's. Checks, against the 20-byte messages the stream holds by the harness's own count:
// - the link closes exactly on a close request once the CPU node has sent its test selection, and
//   the decoder then holds the stream's unfinished message, no more, no less;
// - nothing is answered when no handled message is a known event the daemon may act on;
// - the frames queued are the commands of the whole messages, in order, each from its own message
//   (fewer only when the ring filled up); nothing else is queued and the ring loses nothing;
// - no shell command runs; the machine name, the family word and the display text stay as they were.
// When the PC's close request ended the link, the PC is dropped as the server drops it and false is
// returned: fuzz_attach_pc connects the next one.
bool fuzz_pc_receive(const std::uint8_t *bytes, std::size_t n);

// Every message the PC received since the last call, each checked for whole framing, its checksum and
// the machine name. Valid until the next call.
std::span<const HubMessage> fuzz_take_sent();

// For each message of the last take, the ring's write index when it was sent: a frame queued at ring
// position p was queued after the message if the message's index comes first counting from where the
// step began.
std::span<const std::uint32_t> fuzz_sent_ring_positions();
std::uint32_t fuzz_ring_write_index();

// Frames waiting in the transmit ring.
std::uint32_t fuzz_ring_count();

// Checks the ring after a step that started with `before` frames waiting: nothing was lost or wrapped
// over, and every waiting frame is a hub command. No transmit thread runs, so a ring that stayed full
// through a step is emptied here by moving the indices.
void fuzz_check_ring(std::uint32_t before);

// Takes up to `max` frames out of the ring in order, as the transmit thread does, into `out`; returns
// how many.
std::size_t fuzz_transmit(CanFrame *out, std::size_t max);

// The machine name in the image never changes: nothing from outside writes it.
void fuzz_check_machine_name(const std::uint8_t *image);
