// What the fuzz targets share: the daemon bound to fakes, a PC at the other end of a socket pair, a
// known daemon state at the start of every input, and the invariants checked after every step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hub/wire/pc_frame.h"
#include "support/fake_platform.h"

using HubMessage = std::array<std::uint8_t, HubToPcSize>;

// The platform every target runs on: bound on first use, for the life of the process.
FakePlatform &fuzz_platform();

// Reports a broken invariant and aborts, which libFuzzer records as a crash with its input.
[[noreturn]] void fuzz_fail(const char *what);
inline void fuzz_check(bool ok, const char *what)
{
    if (!ok)
        fuzz_fail(what);
}

// Brings every global an input can touch back to a fresh daemon's state with the PC connected: the
// image (machine name set; family word "not initialised" unless cpu_initialized), the CPU node record
// and facts, the display acknowledgement state, the transmit ring, the PC status and the settings.
void fuzz_reset_daemon(bool cpu_initialized);

// Every message the PC received since the last call, each checked for whole framing and its checksum.
std::vector<HubMessage> fuzz_take_sent();

// Frames waiting in the transmit ring.
std::uint32_t fuzz_ring_count();

// Checks the ring after a step that started with `before` frames waiting: nothing was lost or wrapped
// over, and every waiting frame is a hub command. No transmit thread runs, so a ring that stayed full
// through a step is emptied here by moving the indices.
void fuzz_check_ring(std::uint32_t before);

// The machine name in the image never changes: nothing from outside writes it.
void fuzz_check_machine_name(const std::uint8_t *image);
