// The two PC link messages: byte positions, event codes and the checksum. Pure code, shared by the
// daemon, the PC console, the simulated board and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hub/wire/bytes.h"

// --- Hub to PC: 72 bytes ---------------------------------------------------------------------------------
constexpr std::size_t HubToPcSize = 72;

namespace hubpc {
constexpr std::size_t Event = 0;       // u16 LE
constexpr std::size_t KbdLock = 4;     // u16 LE
constexpr std::size_t Param = 6;       // u16 LE: CPU data byte 2 * 256 + data byte 3
constexpr std::size_t Family = 8;      // u16 LE
constexpr std::size_t Exam = 10;       // u16 LE
constexpr std::size_t ExamStatus = 12; // u8
constexpr std::size_t CpuByte0 = 13;   // u8
constexpr std::size_t CpuByte1 = 14;   // u8
constexpr std::size_t ExamExtra = 15;  // 3 x u8: CPU data bytes 4, 5, 6
constexpr std::size_t TestMode = 19;   // u8
constexpr std::size_t Line0 = 22;      // 16 chars: 7 + 7 + 2
constexpr std::size_t Line1 = 38;      // 16 chars
constexpr std::size_t LineLength = 16;
constexpr std::size_t Word54 = 54;      // u16 LE: year, CPU revision, 51, machine configuration
constexpr std::size_t Word56 = 56;      // u16 LE: month (byte 56), 1
constexpr std::size_t Bytes58 = 58;     // 4 x u8: day..second, revisions, temperature, DAP, counter, on/off
constexpr std::size_t MachineName = 62; // 8 chars, no terminator
constexpr std::size_t MachineNameLength = 8;
constexpr std::size_t Checksum = 70; // u16 BE
} // namespace hubpc

constexpr char HubMachineName[] = "  MORVE8";
static_assert(sizeof HubMachineName - 1 == hubpc::MachineNameLength);

// Exam status byte values the hub itself acts on or writes; any other value is the CPU node's, passed on.
constexpr std::uint8_t ExamStatusIdle = 1;    // what PC_DEBUG_RX_OFF writes on a simulated board
constexpr std::uint8_t ExamStatusButton = 3;  // with ExamStatusRunning: the short keep-alive interval
constexpr std::uint8_t ExamStatusRunning = 7; // also what PC_DEBUG_RX_ON writes on a simulated board

// The family the hub reports until the CPU node's first test selection: PC commands are refused.
constexpr std::uint16_t CpuNotInitializedFamily = 6;

enum HubEvent : std::uint16_t {
    HUB_WATCHDOG = 0,
    HUB_DISPLAY_LINE_0 = 1,
    HUB_DISPLAY_LINE_1 = 2,
    HUB_TIME = 3,
    HUB_EXAM_STATUS = 4,
    HUB_EXAM_PARAM = 5,
    HUB_TEST_SEL = 6,
    HUB_REVISION = 7,
    HUB_TEMPERATURE = 8,
    HUB_EXAM_DAP = 9,
    HUB_CPU_REVISION = 10,
    HUB_EXAM_COUNTER = 11,
    HUB_MACHINE_CFG = 12,
    HUB_ON_OFF_TIME = 100,
};

// Sum of the nine big-endian words at offsets 0, 8, ..., 64 (every fourth word), low 16 bits. The
// checksum field itself is outside the summed words, so its content never matters.
constexpr std::uint16_t hub_to_pc_checksum(const std::uint8_t *msg)
{
    unsigned sum = 0;
    for (std::size_t offset = 0; offset <= 64; offset += 8)
        sum += load_be16(msg + offset);
    return static_cast<std::uint16_t>(sum & 0xFFFFu);
}

// --- PC to hub: 20 bytes ---------------------------------------------------------------------------------
constexpr std::size_t PcToHubSize = 20;

namespace pchub {
constexpr std::size_t Event = 0;      // u16 LE
constexpr std::size_t Status = 2;     // u16 LE
constexpr std::size_t Family = 8;     // u16 LE
constexpr std::size_t Exam = 10;      // u16 LE
constexpr std::size_t Kv = 12;        // u8
constexpr std::size_t Ma = 13;        // u8
constexpr std::size_t PatType = 14;   // u8
constexpr std::size_t PatSize = 15;   // u8
constexpr std::size_t PatDent = 16;   // u8
constexpr std::size_t OnOffTime = 16; // 4 bytes, passed on unchanged
} // namespace pchub

enum PcEvent : std::uint16_t {
    PC_WATCHDOG = 0,
    PC_CLOSE_SOCKET = 1,
    PC_CHANGE_EXAM = 2,
    PC_CHANGE_KV_MA = 3,
    PC_CHANGE_FAMILY = 4,
    PC_CHANGE_PAT_TYPE = 5,
    PC_CHANGE_PAT_SIZE = 6,
    PC_CHANGE_PAT_DENT = 7,
    PC_REQ_TIME_START = 8,
    PC_SET_LAST_CAL_TIME = 9,
    PC_REQ_LAST_CAL_TIME = 10,
    PC_LOCK_KEYBORD = 11,
    PC_UNLOCK_KEYBORD = 12,
    PC_REQ_REVISION = 13,
    PC_STATUS = 14,
    PC_REQ_MACHINE_CFG = 15,
    PC_DEBUG_RX_ON = 100,
    PC_DEBUG_RX_OFF = 101,
    PC_DEBUG_SET_ON_OFF_TIME = 102,
    PC_DEBUG_GET_ON_OFF_TIME = 103,
};

// PC status values of PC_STATUS that drive the sensor-ready line; others are ignored.
constexpr std::uint16_t PcStatusIdle = 0;
constexpr std::uint16_t PcStatusActive = 1;

// Every PC event with its name, as the hub logs it and the console offers it.
struct PcEventName {
    PcEvent code;
    const char *name;
};
constexpr PcEventName PcEvents[] = {
    {PC_WATCHDOG, "PC_WATCHDOG"},
    {PC_CLOSE_SOCKET, "PC_CLOSE_SOCKET"},
    {PC_CHANGE_EXAM, "PC_CHANGE_EXAM"},
    {PC_CHANGE_KV_MA, "PC_CHANGE_KV_MA"},
    {PC_CHANGE_FAMILY, "PC_CHANGE_FAMILY"},
    {PC_CHANGE_PAT_TYPE, "PC_CHANGE_PAT_TYPE"},
    {PC_CHANGE_PAT_SIZE, "PC_CHANGE_PAT_SIZE"},
    {PC_CHANGE_PAT_DENT, "PC_CHANGE_PAT_DENT"},
    {PC_REQ_TIME_START, "PC_REQ_TIME_START"},
    {PC_SET_LAST_CAL_TIME, "PC_SET_LAST_CAL_TIME"},
    {PC_REQ_LAST_CAL_TIME, "PC_REQ_LAST_CAL_TIME"},
    {PC_LOCK_KEYBORD, "PC_LOCK_KEYBORD"},
    {PC_UNLOCK_KEYBORD, "PC_UNLOCK_KEYBORD"},
    {PC_REQ_REVISION, "PC_REQ_REVISION"},
    {PC_STATUS, "PC_STATUS"},
    {PC_REQ_MACHINE_CFG, "PC_REQ_MACHINE_CFG"},
    {PC_DEBUG_RX_ON, "PC_DEBUG_RX_ON"},
    {PC_DEBUG_RX_OFF, "PC_DEBUG_RX_OFF"},
    {PC_DEBUG_SET_ON_OFF_TIME, "PC_DEBUG_SET_ON_OFF_TIME"},
    {PC_DEBUG_GET_ON_OFF_TIME, "PC_DEBUG_GET_ON_OFF_TIME"},
};

// The event's name, or nullptr for a code that is no PC event.
constexpr const char *pc_event_name(std::uint16_t event)
{
    for (const PcEventName &e : PcEvents)
        if (e.code == event)
            return e.name;
    return nullptr;
}

constexpr bool pc_event_valid(std::uint16_t event) { return pc_event_name(event) != nullptr; }

// A PC-to-hub message with its 16-bit fields in host order; the raw bytes stay alongside for the
// fields that are passed on unchanged.
struct PcMessage {
    std::uint16_t event;
    std::uint16_t status;
    std::uint16_t family;
    std::uint16_t exam;
    std::uint8_t kv;
    std::uint8_t ma;
    std::uint8_t raw[PcToHubSize];
};

constexpr PcMessage decode_pc_message(const std::uint8_t *msg)
{
    PcMessage m = {};
    m.event = load_le16(msg + pchub::Event);
    m.status = load_le16(msg + pchub::Status);
    m.family = load_le16(msg + pchub::Family);
    m.exam = load_le16(msg + pchub::Exam);
    m.kv = msg[pchub::Kv];
    m.ma = msg[pchub::Ma];
    for (std::size_t i = 0; i < PcToHubSize; i++)
        m.raw[i] = msg[i];
    return m;
}
