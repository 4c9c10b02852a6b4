#include "harness.h"

#include <sanitizer/common_interface_defs.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hub/app/app.h"
#include "hub/core/core.h"
#include "hub/lifecycle/cpu_sm.h"
#include "hub/lifecycle/machine_facts.h"
#include "hub/machine/machine.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "hub/report/report.h"

namespace {

// hub_end is the daemon's connection to the PC; pc_end is what the PC reads.
int HubEnd = -1;
int PcEnd = -1;

void open_pc_link()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        std::perror("socketpair");
        std::abort();
    }
    HubEnd = ends[0];
    PcEnd = ends[1];
}

// Drains the PC's end without waiting.
std::vector<std::uint8_t> read_available()
{
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(PcEnd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

void empty_ring()
{
    SemLock lock(CanTxSem);
    CanTxBufId = 0;
    CanTxBufIdTx = 0;
    std::memset(CanTxBuf, 0, sizeof CanTxBuf);
}

} // namespace

FakePlatform &fuzz_platform()
{
    static FakePlatform *platform = [] {
        auto *p = new FakePlatform(); // lives for the process, like the real platform
        bind_platform(p);
        open_pc_link();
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
    __sanitizer_report_error_summary(text.c_str());
    __sanitizer_print_stack_trace();
    std::abort();
}

void fuzz_reset_daemon(bool cpu_initialized)
{
    FakePlatform &fake = fuzz_platform();
    Hub_Config = HubConfigDefaults;
    hub_route_can_nodes();
    Cpu_data.state.store(CPU_INIT);
    Cpu_data.kbdLock.store(0);
    Cpu_data.reserved.store(0);
    Cpu_data.request.store(0);
    Cpu_data.tempWarning.store(0);
    CPU_hw_major_revision.store(0);
    CPU_hw_minor_revision.store(0);
    CPU_sw_major_revision.store(0);
    CPU_sw_minor_revision.store(0);
    CPU_sw_revision.store(0);
    Start_Time.store(DateTime{});
    MachineCfg.store(0);
    MyIp.store(0);
    MyNm.store(0);
    Calibration_Time = {};
    LocalPcStatus = 0;
    {
        SemLock lock(TcpSem);
        pc_link_attach(HubEnd);
        tvLogIndex = 0;
    }
    // A display clear that asks for acknowledgement completes both lines, which leaves the per-line
    // acknowledgement state of the previous input at "nothing asked".
    clear_display_lines(1);
    (void)read_available();
    empty_ring();
    {
        SemLock lock(TcpSem);
        std::memset(G_HubToPc, 0, sizeof G_HubToPc);
        std::memcpy(G_HubToPc + hubpc::MachineName, HubMachineName, hubpc::MachineNameLength);
        store_le16(G_HubToPc + hubpc::Family, cpu_initialized ? 1 : CpuNotInitializedFamily);
    }
    fake.clear_output();
}

std::vector<HubMessage> fuzz_take_sent()
{
    const std::vector<std::uint8_t> bytes = read_available();
    fuzz_check(bytes.size() % HubToPcSize == 0, "a message to the PC was cut short");
    std::vector<HubMessage> messages(bytes.size() / HubToPcSize);
    for (std::size_t i = 0; i < messages.size(); i++) {
        std::memcpy(messages[i].data(), bytes.data() + i * HubToPcSize, HubToPcSize);
        const HubMessage &m = messages[i];
        fuzz_check(load_be16(m.data() + hubpc::Checksum) == hub_to_pc_checksum(m.data()),
                   "checksum of a sent message");
        fuzz_check_machine_name(m.data());
    }
    return messages;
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

void fuzz_check_machine_name(const std::uint8_t *image)
{
    fuzz_check(std::memcmp(image + hubpc::MachineName, HubMachineName, hubpc::MachineNameLength) == 0,
               "machine name overwritten");
}
