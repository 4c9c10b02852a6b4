// The hub's record of the CPU node and the node's four-state life cycle, driven by its state requests.
#pragma once

#include <atomic>
#include <cstdint>

enum CpuState : std::uint16_t { CPU_INIT = 0, CPU_PRE_OP = 1, CPU_OP = 2, CPU_DISABLE = 3 };

// State requests as stored from the identifier (bits 3 to 5).
constexpr std::uint8_t CPU_REQ_OP = 8;
constexpr std::uint8_t CPU_REQ_PRE_OP = 16;
constexpr std::uint8_t CPU_REQ_DISABLE = 24;
constexpr std::uint8_t CPU_REQ_INIT = 32;

// No lock guards the record; every field is atomic and each has one writer:
//   state       - main thread (cpu_sm);             read by the CAN receive thread (status report)
//   kbdLock     - TCP server thread (PC commands);  read by the CAN receive thread
//   reserved    - nobody (always 0)
//   request     - set by the CAN receive thread, taken (cleared) by the main thread in one
//                 compare-and-exchange, so a request stored meanwhile is never wiped out
//   tempWarning - GPIO thread (thermal control);    read by the CAN receive thread
struct CpuData {
    std::atomic<std::uint16_t> state;
    std::atomic<std::uint16_t> kbdLock;
    std::atomic<std::uint16_t> reserved;
    std::atomic<std::uint8_t> request;
    std::atomic<std::uint8_t> tempWarning;
};
extern CpuData Cpu_data;

// Counts stored requests; the main loop sleeps on it between passes (C++20 atomic wait).
extern std::atomic<std::uint32_t> CpuRequestCount;

// INIT; the first pass of cpu_sm moves on to PRE_OP.
void cpu_sm_init();

// One pass of the state machine: acts on a stored request as the transition table says.
void cpu_sm();

// Stores a state request for the main thread and wakes it (CAN receive thread).
void cpu_sm_request(std::uint8_t request);

// Wakes the main loop for one more pass without storing a request (tests stopping it).
void cpu_sm_wake();

// The main loop without the busy wait: a pass at once, another at once after every transition (a
// request stored while in INIT acts in the next state), otherwise asleep until a request comes.
// Returns only when stop() is true after a pass (tests); the daemon passes a function returning false.
void cpu_sm_run(bool (*stop)());
