// The machine facts the CPU node reports, and the one operation built on them: applying the board's
// address to eth0.
#pragma once

#include <atomic>
#include <cstdint>

#include "hub/wire/can_catalogue.h"

// Written only by the CAN receive thread as the CPU node's messages arrive; read by the TCP server
// thread (reports, recovery) and the receive thread. Each fact is one atomic, so a reader never sees a
// half-written value (the date is one 8-byte atomic, never a mix of two messages).
extern std::atomic<std::uint8_t> CPU_hw_major_revision;
extern std::atomic<std::uint8_t> CPU_hw_minor_revision;
extern std::atomic<std::uint8_t> CPU_sw_major_revision;
extern std::atomic<std::uint8_t> CPU_sw_minor_revision;
extern std::atomic<std::uint16_t> CPU_sw_revision;
extern std::atomic<DateTime> Start_Time;
extern std::atomic<std::uint8_t> MachineCfg;
extern std::atomic<std::uint32_t> MyIp;
extern std::atomic<std::uint32_t> MyNm;

// Applies MyIp to eth0 through the shell (CAN receive thread and TCP server thread).
void reconf_ethernet();
