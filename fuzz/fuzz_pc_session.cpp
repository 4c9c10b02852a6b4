// A whole PC session from one input: the PC connects, sends its bytes cut into pieces of any size, the
// server receives them in reads of up to one message as its socket hands them over, keep-alives go
// out, and the PC closes and connects again.
//
// Invariants, after every step:
// - every message to the PC is whole, has a valid checksum and the machine name, and nothing is sent
//   while no PC is connected;
// - the link closes on the PC's close request only, and only once the CPU node has sent its test
//   selection; a refused message is neither answered nor passed to the bus;
// - a receive queues at most one frame, a PC command to the CPU node, and no other step queues any;
// - the ring never loses or wraps frames; the display text and the family word stay the CPU node's.
//
// Input (FuzzedDataProvider): a scene byte (bit 0: the CPU node has sent its test selection; bit 1:
// verbose; bit 2: syslog), then steps, each a kind and its data. The PC's bytes come as raw pieces or
// as whole messages with an event from the protocol's list, so that both framing and commands are
// reached.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstring>

#include "harness.h"
#include "hub/core/core.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "hub/report/report.h"
#include "hub/wire/can_catalogue.h"

namespace {

// Bytes the PC sent that the server has not received yet: what the socket buffers. Bounded: a PC
// that sends far ahead of the server is only more of the same.
constexpr std::size_t PendingMax = 4096;
std::array<std::uint8_t, PendingMax> Pending;
std::size_t PendingFirst = 0;
std::size_t PendingCount = 0;

// The server's receive buffer outlives connections, as the server thread's own does.
std::uint8_t RxBuffer[PcToHubSize];
bool Connected = false;

void pc_sends(const std::uint8_t *bytes, std::size_t n)
{
    if (!Connected)
        return;
    if (PendingFirst + PendingCount + n > PendingMax) {
        std::memmove(Pending.data(), Pending.data() + PendingFirst, PendingCount);
        PendingFirst = 0;
    }
    n = n < PendingMax - PendingCount ? n : PendingMax - PendingCount;
    std::memcpy(Pending.data() + PendingFirst + PendingCount, bytes, n);
    PendingCount += n;
}

void check_image(std::uint16_t family)
{
    SemLock lock(TcpSem);
    fuzz_check_machine_name(G_HubToPc);
    for (std::size_t i = hubpc::Line0; i < hubpc::Line1 + hubpc::LineLength; i++)
        fuzz_check(G_HubToPc[i] == 0, "a PC message wrote the display text");
    fuzz_check(load_le16(G_HubToPc + hubpc::Family) == family, "a PC message changed the family");
}

void close_link()
{
    fuzz_detach_pc();
    verify_PCStatus(PcStatusIdle);
    Connected = false;
    PendingFirst = PendingCount = 0;
}

// One receive of the server: up to a message's worth of what is buffered, handed to the handler.
// Returns false when the link closed.
bool server_receives(bool initialized)
{
    const std::size_t n = PendingCount < PcToHubSize ? PendingCount : PcToHubSize;
    std::memcpy(RxBuffer, Pending.data() + PendingFirst, n);
    PendingFirst += n;
    PendingCount -= n;

    const std::uint32_t before = fuzz_ring_count();
    const std::uint16_t event = load_le16(RxBuffer);
    const int result = tcp_server_recive_message(RxBuffer);
    fuzz_check(result == 0 || result == -1, "handler result is neither 0 nor -1");
    fuzz_check((result == -1) == (initialized && event == PC_CLOSE_SOCKET),
               "the link closes on anything but the close request");
    const std::span<const HubMessage> sent = fuzz_take_sent();
    const std::uint32_t after = fuzz_ring_count();
    fuzz_check_ring(before);
    if (!initialized || !pc_event_valid(event)) {
        fuzz_check(sent.empty(), "a refused PC message was answered");
        fuzz_check(after == before, "a refused PC message reached the CAN bus");
    }
    fuzz_check(after <= before + 1, "one PC message queued more than one frame");
    if (after == before + 1) {
        const CanFrame &f = CanTxBuf[(fuzz_ring_write_index() - 1) & (CanTxSlots - 1)];
        fuzz_check(f.data[0] != CAN_CMD_ACKNOWLEDGE && f.data[0] != CAN_CMD_STATUS_REPORT &&
                       f.data[0] != CAN_CMD_HUB_VERSION,
                   "a PC message queued a frame of the hub's own");
    }
    if (result < 0) {
        close_link();
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::uint8_t scene = in.ConsumeIntegral<std::uint8_t>();
    const bool initialized = (scene & 1) != 0;
    fuzz_reset_daemon(initialized);
    Hub_Config.verbose = (scene & 2) != 0 ? 1 : 0;
    Hub_Config.syslog = (scene & 4) != 0 ? 1 : 0;
    const std::uint16_t family = initialized ? 1 : CpuNotInitializedFamily;
    std::memset(RxBuffer, 0, sizeof RxBuffer);
    Connected = true;
    PendingFirst = PendingCount = 0;

    while (in.remaining_bytes() > 0) {
        const std::uint32_t before = fuzz_ring_count();
        const int kind = in.ConsumeIntegralInRange<int>(0, 9);
        switch (kind) {
        case 0:
        case 1: { // a piece of any bytes
            std::uint8_t piece[2 * PcToHubSize];
            const std::size_t n =
                in.ConsumeData(piece, in.ConsumeIntegralInRange<std::size_t>(1, sizeof piece));
            pc_sends(piece, n);
            break;
        }
        case 2:
        case 3: { // a whole message with a known event
            std::array<std::uint8_t, PcToHubSize> m{};
            (void)in.ConsumeData(m.data(), m.size());
            store_le16(m.data() + pchub::Event,
                       PcEvents[in.ConsumeIntegralInRange<std::size_t>(0, std::size(PcEvents) - 1)].code);
            pc_sends(m.data(), m.size());
            break;
        }
        case 4:
        case 5:
        case 6: // the server's select finds data
            if (Connected && PendingCount > 0)
                (void)server_receives(initialized);
            break;
        case 7: // a keep-alive
        {
            SemLock lock(TcpSem);
            tcp_server_send_watchdog();
            break;
        }
        case 8: // the PC closes: the server reads what is left, then finds the end
            while (Connected && PendingCount > 0)
                (void)server_receives(initialized);
            if (Connected)
                close_link();
            break;
        default: // a PC connects
            if (!Connected) {
                fuzz_attach_pc();
                Connected = true;
            }
            break;
        }
        const std::span<const HubMessage> sent = fuzz_take_sent();
        fuzz_check(Connected || sent.empty(), "a message sent with no PC connected");
        fuzz_check(fuzz_platform().commands().empty(), "a PC message ran a shell command");
        check_image(family);
        // A receive checks the ring itself (and empties a ring that stayed full); any other step must
        // leave it as it was.
        const bool receives = (kind >= 4 && kind <= 6) || kind == 8;
        if (!receives) {
            fuzz_check(fuzz_ring_count() == before, "a frame queued with no PC message received");
            fuzz_check_ring(before);
        }
        fuzz_platform().clear_output();
    }
    return 0;
}
