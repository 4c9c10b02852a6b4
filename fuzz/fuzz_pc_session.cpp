// A whole PC session from one input: the PC connects, sends its bytes cut into pieces of any size, the
// server receives them in reads of up to one message as its socket hands them over, keep-alives go
// out, and the PC closes and connects again.
//
// Every receive goes through the daemon's own stream decoder and command handler and is checked by the
// harness's receive step (fuzz_pc_receive: the link closes on the close request only, refused
// messages are neither answered nor passed on, every queued frame is the command of a whole message,
// in order, the ring loses nothing). After every step besides: every message to the PC is whole, has a
// valid checksum and the machine name, and nothing is sent while no PC is connected; no step but a
// receive queues a frame.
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

namespace {

// Bytes the PC sent that the server has not received yet: what the socket buffers. Bounded: a PC
// that sends far ahead of the server is only more of the same.
constexpr std::size_t PendingMax = 4096;
std::array<std::uint8_t, PendingMax> Pending;
std::size_t PendingFirst = 0;
std::size_t PendingCount = 0;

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

void close_link()
{
    fuzz_detach_pc();
    verify_PCStatus(PcStatusIdle);
    Connected = false;
    PendingFirst = PendingCount = 0;
}

// One receive of the server: up to a message's worth of what is buffered, as its recv asks for.
void server_receives()
{
    const std::size_t n = PendingCount < PcToHubSize ? PendingCount : PcToHubSize;
    const std::uint8_t *bytes = Pending.data() + PendingFirst;
    PendingFirst += n;
    PendingCount -= n;
    if (!fuzz_pc_receive(bytes, n)) {
        Connected = false;
        PendingFirst = PendingCount = 0;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::uint8_t scene = in.ConsumeIntegral<std::uint8_t>();
    fuzz_reset_daemon((scene & 1) != 0);
    Hub_Config.verbose = (scene & 2) != 0 ? 1 : 0;
    Hub_Config.syslog = (scene & 4) != 0 ? 1 : 0;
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
                server_receives();
            break;
        case 7: // a keep-alive
        {
            SemLock lock(TcpSem);
            tcp_server_send_watchdog();
            break;
        }
        case 8: // the PC closes: the server reads what is left, then finds the end
            while (Connected && PendingCount > 0)
                server_receives();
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
