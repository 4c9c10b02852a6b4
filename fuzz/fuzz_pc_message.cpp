// The PC's bytes: a stream of reads of up to 20 bytes into the receive buffer, each handed to the
// command handler. As on the link, a short read overwrites only the start of the buffer and the rest
// keeps the previous message's bytes.
//
// Input: byte 0 sets the scene (bit 0: the CPU node has sent its test selection; bit 1: simulator;
// bit 2: verbose; bit 3: syslog). Then records of a length byte (1 + value % 20 bytes read) followed by
// those bytes (fewer when the input ends).
#include <cstring>

#include "harness.h"
#include "hub/core/core.h"
#include "hub/lifecycle/cpu_sm.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"

namespace {

// The receive buffer outlives connections, as the server thread's own does.
std::uint8_t RxBuffer[PcToHubSize];

void check_image_after_pc_step(std::uint16_t family_before)
{
    SemLock lock(TcpSem);
    fuzz_check_machine_name(G_HubToPc);
    // Only the CPU node's messages write the display lines and the family word.
    for (std::size_t i = hubpc::Line0; i < hubpc::Line1 + hubpc::LineLength; i++)
        fuzz_check(G_HubToPc[i] == 0, "a PC message wrote the display text");
    fuzz_check(load_le16(G_HubToPc + hubpc::Family) == family_before, "a PC message changed the family");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t scene = data[0];
    const bool initialized = (scene & 1) != 0;
    fuzz_reset_daemon(initialized);
    Hub_Config.simulator = (scene & 2) != 0 ? 1 : 0;
    Hub_Config.verbose = (scene & 4) != 0 ? 1 : 0;
    Hub_Config.syslog = (scene & 8) != 0 ? 1 : 0;
    std::memset(RxBuffer, 0, sizeof RxBuffer);
    const std::uint16_t family = initialized ? 1 : CpuNotInitializedFamily;

    std::size_t at = 1;
    while (at < size) {
        const std::size_t wanted = 1 + data[at++] % PcToHubSize;
        const std::size_t n = wanted < size - at ? wanted : size - at;
        if (n == 0)
            break;
        std::memcpy(RxBuffer, data + at, n);
        at += n;

        const std::uint32_t queued_before = fuzz_ring_count();
        const std::uint16_t event = load_le16(RxBuffer);
        const int result = tcp_server_recive_message(RxBuffer);

        fuzz_check(result == 0 || result == -1, "handler result is neither 0 nor -1");
        fuzz_check((result == -1) == (initialized && event == PC_CLOSE_SOCKET),
                   "the link closes on anything but the close request");
        const std::span<const HubMessage> sent = fuzz_take_sent();
        const std::uint32_t queued_after = fuzz_ring_count();
        if (!initialized || !pc_event_valid(event)) {
            fuzz_check(sent.empty(), "a refused PC message was answered");
            fuzz_check(queued_after == queued_before, "a refused PC message reached the CAN bus");
        }
        fuzz_check(fuzz_platform().commands().empty(), "a PC message ran a shell command");
        check_image_after_pc_step(family);
        fuzz_check_ring(queued_before);
    }
    return 0;
}
