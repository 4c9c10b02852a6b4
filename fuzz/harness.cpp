#include "harness.h"

#include <sanitizer/common_interface_defs.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hub/app/app.h"
#include "hub/core/core.h"
#include "hub/lifecycle/cpu_sm.h"
#include "hub/lifecycle/machine_facts.h"
#include "hub/machine/machine.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "hub/report/report.h"
#include "support/daemon_reset.h"

namespace {

// The descriptor the daemon holds as its PC connection: one end of a socket pair, so that whatever
// else the daemon does with it (a shutdown) acts on a real socket.
int HubEnd = -1;

// What the PC received, byte for byte, since the last take; capacity kept across inputs.
std::vector<std::uint8_t> Received;
std::vector<HubMessage> Taken;
// Per send: where the ring's write index stood, which orders each message against the frames queued.
std::vector<std::uint32_t> ReceivedAt;
std::vector<std::uint32_t> TakenAt;

void open_pc_link()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        std::perror("socketpair");
        std::abort();
    }
    HubEnd = ends[0];
    Received.reserve(1 << 16);
    Taken.reserve(1 << 12);
    ReceivedAt.reserve(1 << 12);
    TakenAt.reserve(1 << 12);
}

void empty_ring()
{
    SemLock lock(CanTxSem);
    CanTxBufId = 0;
    CanTxBufIdTx = 0;
}

} // namespace

// The daemon sends to the PC with send(); this definition takes the place of the C library's (and of
// the sanitizer's wrapper, which is weak) in the fuzz binaries only. Bytes for the PC's connection are
// kept in memory, which spares two system calls per message and per check; any other descriptor gets
// the real call.
extern "C" ssize_t send(int fd, const void *buf, std::size_t len, int flags)
{
    if (fd != HubEnd || HubEnd < 0)
        return ::syscall(SYS_sendto, fd, buf, len, flags, nullptr, 0);
    const auto *bytes = static_cast<const std::uint8_t *>(buf);
    Received.insert(Received.end(), bytes, bytes + len);
    ReceivedAt.push_back(CanTxBufId); // single threaded: no transmit thread moves it
    return static_cast<ssize_t>(len);
}

// Freed memory is held back from reuse (to catch a use after free) for a few megabytes, not the
// default quarter gigabyte: an input allocates a few kilobytes at most, and a large quarantine keeps
// every allocation on fresh pages, which costs page faults per input and grows the resident size.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=8"; }

FuzzPlatform::FuzzPlatform()
{
    out_.reserve(1 << 20);
    commands_.resize(64);
    for (std::string &c : commands_)
        c.reserve(128);
}

void FuzzPlatform::clear_output()
{
    out_.clear();
    syslog_records_ = 0;
    stderr_lines_ = 0;
    commands_used_ = 0;
}

int FuzzPlatform::open(const char *, int)
{
    errno = ENOENT;
    return -1;
}
int FuzzPlatform::close(int)
{
    errno = EBADF;
    return -1;
}
int FuzzPlatform::ioctl(int, unsigned long, void *)
{
    errno = EBADF;
    return -1;
}
ssize_t FuzzPlatform::read(int, void *, size_t)
{
    errno = EBADF;
    return -1;
}
ssize_t FuzzPlatform::write(int, const void *, size_t)
{
    errno = EBADF;
    return -1;
}
int FuzzPlatform::poll(struct pollfd *, nfds_t, int) { return 0; }
void FuzzPlatform::sleep_seconds(unsigned int seconds) { now_.tv_sec += static_cast<time_t>(seconds); }
struct timeval FuzzPlatform::time_of_day() { return now_; }
int FuzzPlatform::shell(const char *command)
{
    if (commands_used_ == commands_.size())
        commands_.emplace_back();
    commands_[commands_used_++].assign(command);
    return 0;
}
void FuzzPlatform::open_log(const char *, int, int) {}
void FuzzPlatform::write_stdout(std::string_view text) { out_.append(text); }
void FuzzPlatform::write_stderr(std::string_view text)
{
    stderr_lines_ += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}
void FuzzPlatform::write_syslog(std::string_view) { syslog_records_++; }

FuzzPlatform &fuzz_platform()
{
    static FuzzPlatform *platform = [] {
        auto *p = new FuzzPlatform(); // lives for the process, like the real platform
        bind_platform(p);
        open_pc_link();
        // The capture above must be the send the daemon links to, or every check of what the PC
        // received would pass on nothing.
        {
            SemLock lock(TcpSem);
            pc_link_attach(HubEnd);
            (void)tcpSendMessage();
            pc_link_detach();
        }
        if (Received.size() != HubToPcSize) {
            std::fprintf(stderr, "the daemon's sends to the PC bypass the fuzz harness\n");
            std::abort();
        }
        Received.clear();
        ReceivedAt.clear();
        return p;
    }();
    return *platform;
}

void fuzz_fail(const char *what)
{
    // Through the sanitizers' report channel as well: libFuzzer keeps that one when it silences the
    // target's own standard error (-close_fd_mask).
    const std::string text = std::string("fuzz invariant broken: ") + what;
    std::fprintf(stderr, "%s\n", text.c_str());
#if defined(__has_feature) && __has_feature(address_sanitizer)
    __sanitizer_report_error_summary(text.c_str());
    __sanitizer_print_stack_trace();
#endif
    std::abort();
}

void fuzz_reset_daemon(bool cpu_initialized)
{
    FuzzPlatform &fake = fuzz_platform();
    reset_daemon_globals();
    fuzz_attach_pc();
    if (cpu_initialized) {
        SemLock lock(TcpSem);
        store_le16(G_HubToPc + hubpc::Family, 1);
    }
    Received.clear();
    ReceivedAt.clear();
    fake.clear_output();
}

void fuzz_attach_pc()
{
    SemLock lock(TcpSem);
    pc_link_attach(HubEnd);
}

void fuzz_detach_pc()
{
    SemLock lock(TcpSem);
    pc_link_detach();
}

std::span<const HubMessage> fuzz_take_sent()
{
    fuzz_check(Received.size() % HubToPcSize == 0, "a message to the PC was cut short");
    Taken.resize(Received.size() / HubToPcSize);
    for (std::size_t i = 0; i < Taken.size(); i++) {
        std::memcpy(Taken[i].data(), Received.data() + i * HubToPcSize, HubToPcSize);
        const HubMessage &m = Taken[i];
        fuzz_check(load_be16(m.data() + hubpc::Checksum) == hub_to_pc_checksum(m.data()),
                   "checksum of a sent message");
        fuzz_check_machine_name(m.data());
    }
    fuzz_check(ReceivedAt.size() == Taken.size(), "a message to the PC was sent in pieces");
    TakenAt.assign(ReceivedAt.begin(), ReceivedAt.end());
    Received.clear();
    ReceivedAt.clear();
    return {Taken.data(), Taken.size()};
}

std::span<const std::uint32_t> fuzz_sent_ring_positions() { return {TakenAt.data(), TakenAt.size()}; }

std::uint32_t fuzz_ring_write_index()
{
    SemLock lock(CanTxSem);
    return CanTxBufId;
}

std::uint32_t fuzz_ring_count()
{
    SemLock lock(CanTxSem);
    return (CanTxBufId - CanTxBufIdTx) & (CanTxSlots - 1);
}

void fuzz_check_ring(std::uint32_t before)
{
    std::uint32_t id = 0;
    std::uint32_t id_tx = 0;
    {
        SemLock lock(CanTxSem);
        id = CanTxBufId;
        id_tx = CanTxBufIdTx;
    }
    fuzz_check(id < CanTxSlots && id_tx < CanTxSlots, "ring index out of range");
    const std::uint32_t after = (id - id_tx) & (CanTxSlots - 1);
    // With no transmit thread, the count only grows; a full ring that took one more frame would show
    // up as a count that went down (the ring wrapped over its oldest frames).
    fuzz_check(after >= before, "transmit ring lost frames");
    fuzz_check(after <= CanTxSlots - 1, "transmit ring holds more than 31 frames");
    for (std::uint32_t i = id_tx; i != id; i = (i + 1) & (CanTxSlots - 1)) {
        const CanFrame &f = CanTxBuf[i];
        fuzz_check(f.id == CAN_ID_HUB_COMMAND, "a queued frame not addressed to the CPU node");
        fuzz_check(f.length >= 1 && f.length <= 6, "a queued frame of a length no command has");
    }
    if (before == CanTxSlots - 1 && after == CanTxSlots - 1)
        empty_ring();
}

std::size_t fuzz_transmit(CanFrame *out, std::size_t max)
{
    SemLock lock(CanTxSem);
    std::size_t n = 0;
    while (n < max && CanTxBufIdTx != CanTxBufId) {
        out[n++] = CanTxBuf[CanTxBufIdTx];
        CanTxBufIdTx = (CanTxBufIdTx + 1) & (CanTxSlots - 1);
    }
    return n;
}

void fuzz_check_machine_name(const std::uint8_t *image)
{
    fuzz_check(std::memcmp(image + hubpc::MachineName, HubMachineName, hubpc::MachineNameLength) == 0,
               "machine name overwritten");
}
