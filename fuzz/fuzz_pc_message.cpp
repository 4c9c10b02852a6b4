// The PC's bytes as the server receives them: a stream of receives of up to 20 bytes each, through the
// daemon's own stream decoder to the command handler, so a message may come in pieces or share a
// receive with the next. The checks are the harness's receive step (fuzz_pc_receive); a close request
// ends the link and the PC connects again.
//
// Input: byte 0 sets the scene (bit 0: the CPU node has sent its test selection; bit 1: simulator;
// bit 2: verbose; bit 3: syslog). Then records of a length byte (a receive of 1 + value % 20 bytes)
// followed by those bytes (fewer when the input ends).
#include "harness.h"
#include "hub/core/core.h"
#include "hub/wire/pc_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t scene = data[0];
    fuzz_reset_daemon((scene & 1) != 0);
    Hub_Config.simulator = (scene & 2) != 0 ? 1 : 0;
    Hub_Config.verbose = (scene & 4) != 0 ? 1 : 0;
    Hub_Config.syslog = (scene & 8) != 0 ? 1 : 0;

    std::size_t at = 1;
    while (at < size) {
        const std::size_t wanted = 1 + data[at++] % PcToHubSize;
        const std::size_t n = wanted < size - at ? wanted : size - at;
        if (n == 0)
            break;
        if (!fuzz_pc_receive(data + at, n))
            fuzz_attach_pc();
        at += n;
    }
    return 0;
}
