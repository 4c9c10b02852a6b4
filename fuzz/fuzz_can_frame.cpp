// CAN frames from either node (or any other): any identifier, length byte and data, routed as the
// receive thread routes them, with the display node's messages on.
//
// Input: byte 0 sets the scene (bit 0: verbose; bit 1: syslog; bit 2: keyboard locked; bit 3: temperature
// warning; bits 4-5: the CPU node's state). Then records of 13 bytes: identifier (4 bytes, little-endian),
// length byte, 8 data bytes.
#include <bitset>
#include <cstdio>
#include <cstring>
#include <string>

#include "harness.h"
#include "hub/core/core.h"
#include "hub/lifecycle/cpu_sm.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"

namespace {

constexpr std::size_t RecordSize = 13;

// Display text may only hold what the bus sent, blanks or zero fill.
void check_text(const std::uint8_t *image, const std::bitset<256> &from_bus)
{
    for (std::size_t i = hubpc::Line0; i < hubpc::Line1 + hubpc::LineLength; i++) {
        const std::uint8_t c = image[i];
        fuzz_check(c == 0 || c == ' ' || from_bus.test(c), "display text holds a byte the bus never sent");
    }
}

// The one command a frame can run: the board's address, as four decimal numbers of at most 255.
void check_commands()
{
    for (const std::string &command : fuzz_platform().commands()) {
        unsigned a = 0;
        unsigned b = 0;
        unsigned c = 0;
        unsigned d = 0;
        int end = 0;
        const int got =
            std::sscanf(command.c_str(), "ifconfig eth0 %3u.%3u.%3u.%3u\n%n", &a, &b, &c, &d, &end);
        fuzz_check(got == 4 && static_cast<std::size_t>(end) == command.size(), "unexpected shell command");
        fuzz_check(a <= 255 && b <= 255 && c <= 255 && d <= 255, "address number out of range");
        for (const char ch : command)
            fuzz_check(ch == '.' || ch == ' ' || ch == '\n' || (ch >= '0' && ch <= '9') ||
                           (ch >= 'a' && ch <= 'z'),
                       "shell command holds a byte from the bus");
    }
    fuzz_platform().clear_output();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t scene = data[0];
    fuzz_reset_daemon(true);
    Hub_Config.display = 1;
    Hub_Config.verbose = (scene & 1) != 0 ? 1 : 0;
    Hub_Config.syslog = (scene & 2) != 0 ? 1 : 0;
    Cpu_data.kbdLock.store((scene & 4) != 0 ? 1 : 0);
    Cpu_data.tempWarning.store((scene & 8) != 0 ? 1 : 0);
    Cpu_data.state.store(static_cast<std::uint16_t>((scene >> 4) & 3));

    std::bitset<256> from_bus;
    for (std::size_t at = 1; at + RecordSize <= size; at += RecordSize) {
        CanFrame frame = {};
        frame.id = static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
                   static_cast<std::uint32_t>(data[at + 2]) << 16 |
                   static_cast<std::uint32_t>(data[at + 3]) << 24;
        frame.length = data[at + 4];
        std::memcpy(frame.data, data + at + 5, sizeof frame.data);
        for (const std::uint8_t b : frame.data)
            from_bus.set(b);

        const std::uint32_t queued_before = fuzz_ring_count();
        canReciveMessage(&frame);

        for (const HubMessage &m : fuzz_take_sent())
            check_text(m.data(), from_bus);
        {
            SemLock lock(TcpSem);
            fuzz_check_machine_name(G_HubToPc);
            check_text(G_HubToPc, from_bus);
        }
        check_commands();
        fuzz_check_ring(queued_before);
    }
    return 0;
}
