#include "harness.h"

#include <sanitizer/common_interface_defs.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
#include "hub/wire/can_catalogue.h"
#include "hub/wire/pc_stream.h"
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

// The PC link's decoder, as the server thread keeps one per connection.
PcStreamDecoder Decoder;

// The harness's own count of the PC's stream on this connection: the bytes of the unfinished message,
// and the whole messages of the receive under way.
std::array<std::uint8_t, PcToHubSize> Partial;
std::size_t PartialCount = 0;
std::vector<std::array<std::uint8_t, PcToHubSize>> Whole;
std::vector<CanFrame> Expected;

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
    Whole.reserve(1 << 8);
    Expected.reserve(1 << 8);
    ReceivedAt.reserve(1 << 12);
    TakenAt.reserve(1 << 12);
}

void end_stream()
{
    Decoder.discard();
    PartialCount = 0;
}

// The frame a whole PC message asks the CPU node for, once that node has sent its test selection;
// false for the events that queue none. What a frame carries comes from this message and no other.
bool command_of(const std::uint8_t *message, CanFrame &frame)
{
    const PcMessage m = decode_pc_message(message);
    switch (m.event) {
    case PC_CHANGE_EXAM:
    case PC_CHANGE_FAMILY:
        frame = can_change_exam(m.family, m.exam);
        return true;
    case PC_CHANGE_KV_MA:
        frame = can_change_kv_ma(m.kv, m.ma);
        return true;
    case PC_CHANGE_PAT_TYPE:
        frame = can_command_only(CAN_CMD_CHANGE_PAT_TYPE);
        return true;
    case PC_CHANGE_PAT_SIZE:
        frame = can_command_only(CAN_CMD_CHANGE_PAT_SIZE);
        return true;
    case PC_CHANGE_PAT_DENT:
        frame = can_command_only(CAN_CMD_CHANGE_PAT_DENT);
        return true;
    case PC_LOCK_KEYBORD:
        frame = can_lock_kbd(1);
        return true;
    case PC_UNLOCK_KEYBORD:
        frame = can_lock_kbd(0);
        return true;
    case PC_DEBUG_SET_ON_OFF_TIME:
        frame = can_set_on_off_time(message + pchub::OnOffTime);
        return true;
    case PC_DEBUG_GET_ON_OFF_TIME:
        frame = can_command_only(CAN_CMD_REQ_ON_OFF_TIME);
        return true;
    default:
        return false;
    }
}

// A ring slot keeps older bytes beyond its frame's length: only what the frame carries counts.
bool same_frame(const CanFrame &a, const CanFrame &b)
{
    return a.id == b.id && a.length == b.length && a.length <= sizeof a.data &&
           std::memcmp(a.data, b.data, a.length) == 0;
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

// The served file's descriptor: no real one is ever this large.
constexpr int ServedFd = 1 << 30;

void FuzzPlatform::serve_file(const char *path, const std::uint8_t *data, std::size_t size)
{
    served_path_ = path;
    served_ = data;
    served_size_ = size;
}

int FuzzPlatform::open_file(const char *path, int flags, mode_t mode)
{
    if (served_path_ == nullptr || path == nullptr || std::strcmp(path, served_path_) != 0)
        return Platform::open_file(path, flags, mode);
    served_at_ = 0;
    return ServedFd;
}

ssize_t FuzzPlatform::read_file(int fd, void *buf, size_t count)
{
    if (fd != ServedFd)
        return Platform::read_file(fd, buf, count);
    const std::size_t n = std::min(count, served_size_ - served_at_);
    if (n > 0)
        std::memcpy(buf, served_ + served_at_, n);
    served_at_ += n;
    return static_cast<ssize_t>(n);
}

int FuzzPlatform::close_file(int fd) { return fd == ServedFd ? 0 : Platform::close_file(fd); }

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
    (void)std::fflush(stderr);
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
    end_stream();
    SemLock lock(TcpSem);
    pc_link_attach(HubEnd);
}

void fuzz_detach_pc()
{
    end_stream();
    SemLock lock(TcpSem);
    pc_link_detach();
}

bool fuzz_pc_receive(const std::uint8_t *bytes, std::size_t n)
{
    std::uint16_t family = 0;
    // Both display lines, which follow each other in the image.
    constexpr std::size_t TextLength = hubpc::Line1 + hubpc::LineLength - hubpc::Line0;
    std::array<std::uint8_t, TextLength> text{};
    {
        SemLock lock(TcpSem);
        family = load_le16(G_HubToPc + hubpc::Family);
        std::memcpy(text.data(), G_HubToPc + hubpc::Line0, TextLength);
    }
    const bool initialized = family != CpuNotInitializedFamily;

    // The whole messages this receive completes; the handler sees them up to the first close request.
    Whole.clear();
    for (std::size_t at = 0; at < n;) {
        const std::size_t take = std::min(n - at, PcToHubSize - PartialCount);
        std::memcpy(Partial.data() + PartialCount, bytes + at, take);
        PartialCount += take;
        at += take;
        if (PartialCount == PcToHubSize) {
            Whole.push_back(Partial);
            PartialCount = 0;
        }
    }
    bool closes = false;
    bool answerable = false;
    Expected.clear();
    for (const auto &m : Whole) {
        const std::uint16_t event = load_le16(m.data() + pchub::Event);
        if (!initialized || !pc_event_valid(event))
            continue;
        answerable = true;
        CanFrame frame{};
        if (command_of(m.data(), frame))
            Expected.push_back(frame);
        if (event == PC_CLOSE_SOCKET) {
            closes = true;
            break;
        }
    }

    const std::uint32_t before = fuzz_ring_count();
    const std::uint32_t start = fuzz_ring_write_index();
    const bool kept = handle_received(Decoder, bytes, n);
    fuzz_check(kept == !closes, closes ? "the close request left the link open"
                                       : "the link closes on anything but the close request");
    if (kept)
        fuzz_check(Decoder.held() == PartialCount,
                   "the decoder holds other bytes than the stream's unfinished message");

    const std::span<const HubMessage> sent = fuzz_take_sent();
    fuzz_check(answerable || sent.empty(), "a refused PC message was answered");
    const std::uint32_t queued = (fuzz_ring_write_index() - start) & (CanTxSlots - 1);
    fuzz_check(queued <= Expected.size(), "a frame queued that no whole PC message asks for");
    for (std::uint32_t i = 0; i < queued; i++)
        fuzz_check(same_frame(CanTxBuf[(start + i) & (CanTxSlots - 1)], Expected[i]),
                   "a queued frame is not the command of its whole PC message, in order");
    fuzz_check(queued == Expected.size() || fuzz_ring_count() == CanTxSlots - 1,
               "a PC command was dropped with room in the ring");
    fuzz_check_ring(before);
    fuzz_check(fuzz_platform().commands().empty(), "a PC message ran a shell command");
    {
        SemLock lock(TcpSem);
        fuzz_check_machine_name(G_HubToPc);
        fuzz_check(load_le16(G_HubToPc + hubpc::Family) == family, "a PC message changed the family");
        fuzz_check(std::memcmp(text.data(), G_HubToPc + hubpc::Line0, TextLength) == 0,
                   "a PC message wrote the display text");
    }
    if (!kept) {
        fuzz_detach_pc();
        verify_PCStatus(PcStatusIdle);
    }
    return kept;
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
