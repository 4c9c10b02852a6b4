// The CAN message catalogue: identifier fields, every identifier and command byte, payload positions
// and byte orders, acknowledge codes, and the builders and decoders of every payload.
// Pure definitions, shared by the daemon, the simulated board and the tests: no threads, sockets or
// clocks. Data bytes are addressed by position (data byte 0 is record byte 5); multi-byte numbers on
// the bus are big-endian, the one exception being the CPU version's software revision (little-endian).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hub/wire/bytes.h"
#include "hub/wire/devices.h"

// --- Identifier fields ---------------------------------------------------------------------------------
// An identifier is class + index * 8 + node; bits above bit 10 are not examined.
constexpr std::uint32_t CanNodeMask = 0x007;
constexpr std::uint32_t CanIndexMask = 0x078;
constexpr std::uint32_t CanClassMask = 0x780;
constexpr std::uint32_t CanIndexShift = 3;

constexpr std::uint32_t CAN_NODE_DISPLAY = 3;
constexpr std::uint32_t CAN_NODE_CPU = 7;

constexpr std::uint32_t CAN_CLASS_STATE_REQUEST = 0x000;
constexpr std::uint32_t CAN_CLASS_TEST_MODE = 0x100;
constexpr std::uint32_t CAN_CLASS_NODE_DATA = 0x200;
constexpr std::uint32_t CAN_CLASS_HUB_COMMAND = 0x280;

constexpr std::uint32_t can_id(std::uint32_t cls, std::uint32_t index, std::uint32_t node)
{
    return cls + (index << CanIndexShift) + node;
}
constexpr std::uint32_t can_node(std::uint32_t id) { return id & CanNodeMask; }
constexpr std::uint32_t can_class(std::uint32_t id) { return id & CanClassMask; }
constexpr std::uint32_t can_index(std::uint32_t id) { return (id & CanIndexMask) >> CanIndexShift; }

// A state request travels in identifier bits 3 to 5 (bit 6 is not part of it) and is stored as the
// identifier AND this mask: 8 OP, 16 PRE_OP, 24 DISABLE, 32 INIT; other values are stored and ignored.
constexpr std::uint32_t CanStateRequestMask = 0x38;
constexpr std::uint8_t can_state_request(std::uint32_t id)
{
    return static_cast<std::uint8_t>(id & CanStateRequestMask);
}

// --- Messages of class 0x200, by index -----------------------------------------------------------------
// Indexes 0, 5, 9 and 15 carry nothing. The display node sends only indexes 1 and 4.
enum CanDataIndex : std::uint32_t {
    CAN_IDX_DISPLAY_LINE = 1,
    CAN_IDX_EXAM_PARAM = 2,
    CAN_IDX_EXAM_STATUS = 3,
    CAN_IDX_CLEAR_DISPLAY = 4,
    CAN_IDX_CPU_VERSION = 6,
    CAN_IDX_TEST_SEL = 7,
    CAN_IDX_ETH_CONF = 8,
    CAN_IDX_DAP = 10,
    CAN_IDX_EXAM_COUNTER = 11,
    CAN_IDX_DATE_TIME = 12,
    CAN_IDX_ON_OFF_TIME = 13,
    CAN_IDX_CFG_OR_DEBUG = 14,
};

// --- Identifiers ---------------------------------------------------------------------------------------
constexpr std::uint32_t CAN_ID_CPU_DISPLAY_LINE =
    can_id(CAN_CLASS_NODE_DATA, CAN_IDX_DISPLAY_LINE, CAN_NODE_CPU);
constexpr std::uint32_t CAN_ID_CPU_EXAM_PARAM = can_id(CAN_CLASS_NODE_DATA, CAN_IDX_EXAM_PARAM, CAN_NODE_CPU);
constexpr std::uint32_t CAN_ID_CPU_EXAM_STATUS =
    can_id(CAN_CLASS_NODE_DATA, CAN_IDX_EXAM_STATUS, CAN_NODE_CPU);
constexpr std::uint32_t CAN_ID_CPU_CLEAR_DISPLAY =
    can_id(CAN_CLASS_NODE_DATA, CAN_IDX_CLEAR_DISPLAY, CAN_NODE_CPU);
constexpr std::uint32_t CAN_ID_CPU_VERSION = can_id(CAN_CLASS_NODE_DATA, CAN_IDX_CPU_VERSION, CAN_NODE_CPU);
constexpr std::uint32_t CAN_ID_CPU_TEST_SEL = can_id(CAN_CLASS_NODE_DATA, CAN_IDX_TEST_SEL, CAN_NODE_CPU);
constexpr std::uint32_t CAN_ID_CPU_ETH_CONF = can_id(CAN_CLASS_NODE_DATA, CAN_IDX_ETH_CONF, CAN_NODE_CPU);
constexpr std::uint32_t CAN_ID_CPU_DAP = can_id(CAN_CLASS_NODE_DATA, CAN_IDX_DAP, CAN_NODE_CPU);
constexpr std::uint32_t CAN_ID_CPU_EXAM_COUNTER =
    can_id(CAN_CLASS_NODE_DATA, CAN_IDX_EXAM_COUNTER, CAN_NODE_CPU);
constexpr std::uint32_t CAN_ID_CPU_DATE_TIME = can_id(CAN_CLASS_NODE_DATA, CAN_IDX_DATE_TIME, CAN_NODE_CPU);
constexpr std::uint32_t CAN_ID_CPU_ON_OFF_TIME =
    can_id(CAN_CLASS_NODE_DATA, CAN_IDX_ON_OFF_TIME, CAN_NODE_CPU);
constexpr std::uint32_t CAN_ID_CPU_CFG_OR_DEBUG =
    can_id(CAN_CLASS_NODE_DATA, CAN_IDX_CFG_OR_DEBUG, CAN_NODE_CPU);
constexpr std::uint32_t CAN_ID_DISPLAY_LINE =
    can_id(CAN_CLASS_NODE_DATA, CAN_IDX_DISPLAY_LINE, CAN_NODE_DISPLAY);
constexpr std::uint32_t CAN_ID_DISPLAY_CLEAR =
    can_id(CAN_CLASS_NODE_DATA, CAN_IDX_CLEAR_DISPLAY, CAN_NODE_DISPLAY);
// Every hub command goes to the CPU node on this identifier, its command byte in data byte 0.
constexpr std::uint32_t CAN_ID_HUB_COMMAND = can_id(CAN_CLASS_HUB_COMMAND, 0, CAN_NODE_CPU); // 0x287
// The display node's command identifier: the hub never sends to it.
constexpr std::uint32_t CAN_ID_DISPLAY_COMMAND = can_id(CAN_CLASS_HUB_COMMAND, 0, CAN_NODE_DISPLAY); // 0x283

static_assert(CAN_ID_CPU_DISPLAY_LINE == 0x20F && CAN_ID_CPU_EXAM_PARAM == 0x217);
static_assert(CAN_ID_CPU_EXAM_STATUS == 0x21F && CAN_ID_CPU_CLEAR_DISPLAY == 0x227);
static_assert(CAN_ID_CPU_VERSION == 0x237 && CAN_ID_CPU_TEST_SEL == 0x23F && CAN_ID_CPU_ETH_CONF == 0x247);
static_assert(CAN_ID_CPU_DAP == 0x257 && CAN_ID_CPU_EXAM_COUNTER == 0x25F && CAN_ID_CPU_DATE_TIME == 0x267);
static_assert(CAN_ID_CPU_ON_OFF_TIME == 0x26F && CAN_ID_CPU_CFG_OR_DEBUG == 0x277);
static_assert(CAN_ID_DISPLAY_LINE == 0x20B && CAN_ID_DISPLAY_CLEAR == 0x223);
static_assert(CAN_ID_HUB_COMMAND == 0x287 && CAN_ID_DISPLAY_COMMAND == 0x283);

// --- Payloads of the nodes' messages: data byte positions ----------------------------------------------
// CPU test mode (class 0x100, any index).
constexpr std::size_t CanTestModeByte = 0;

// Display line (index 1, either node). Byte 0: bit 7 the line, bits 4-5 the segment (0 = no segment,
// the frame is ignored); the text starts at byte 1: 7 characters for segments 1 and 2, 2 for segment 3.
constexpr std::size_t CanLineSelectByte = 0;
constexpr std::uint8_t CanLineBit = 0x80;
constexpr std::uint8_t CanSegmentMask = 0x30;
constexpr std::uint8_t CAN_SEGMENT_1 = 0x10;
constexpr std::uint8_t CAN_SEGMENT_2 = 0x20;
constexpr std::uint8_t CAN_SEGMENT_3 = 0x30;
constexpr std::size_t CanLineTextByte = 1;
constexpr std::size_t CanSegmentChars = 7;     // segments 1 and 2
constexpr std::size_t CanLastSegmentChars = 2; // segment 3
constexpr std::uint8_t can_line_of(const CanFrame &f)
{
    return (f.data[CanLineSelectByte] & CanLineBit) != 0 ? 1 : 0;
}
constexpr std::uint8_t can_segment_of(const CanFrame &f)
{
    return static_cast<std::uint8_t>(f.data[CanLineSelectByte] & CanSegmentMask);
}

// Exam parameters (index 2): bytes 0, 1 single; 2-3 a big-endian word; 4, 5, 6 single.
constexpr std::size_t CanExamByte0 = 0;
constexpr std::size_t CanExamByte1 = 1;
constexpr std::size_t CanExamParamWord = 2; // u16 BE
constexpr std::size_t CanExamExtra = 4;     // 3 bytes: 4, 5, 6
constexpr std::size_t CanExamExtraCount = 3;

// Exam status (index 3): the status code, passed on unmapped.
constexpr std::size_t CanExamStatusByte = 0;

// Clear display (index 4, either node): only this value in byte 0 blanks both lines.
constexpr std::size_t CanClearByte = 0;
constexpr std::uint8_t CanClearValue = 1;

// CPU version (index 6): bytes 1-4 single; 5-6 the software revision, little-endian.
constexpr std::size_t CanVersionHwMajor = 1;
constexpr std::size_t CanVersionHwMinor = 2;
constexpr std::size_t CanVersionSwMajor = 3;
constexpr std::size_t CanVersionSwMinor = 4;
constexpr std::size_t CanVersionRevision = 5; // u16 LE: the bus's one little-endian number

// Test selection (index 7): bytes 0, 1 single; three big-endian words at 2, 4 (exam) and 6 (family).
constexpr std::size_t CanTestSelByte0 = 0;
constexpr std::size_t CanTestSelByte1 = 1;
constexpr std::size_t CanTestSelParamWord = 2;  // u16 BE
constexpr std::size_t CanTestSelExamWord = 4;   // u16 BE
constexpr std::size_t CanTestSelFamilyWord = 6; // u16 BE

// Ethernet configuration (index 8): address then netmask, each u32 BE, byte 0 = first dotted number.
constexpr std::size_t CanEthAddress = 0;
constexpr std::size_t CanEthNetmask = 4;

// DAP parameters (index 10) and exam counter (index 11): four bytes from data byte 0.
constexpr std::size_t CanFourBytesAt0 = 0;
// On/off time (index 13): four opaque bytes from data byte 1, in the order command 0x19 carries them.
constexpr std::size_t CanOnOffTimeBytes = 1;
constexpr std::size_t CanFourBytesCount = 4;

// Date and time (index 12): byte 0 unused; year u16 BE at 1; month, day, hour, minute, second at 3-7.
constexpr std::size_t CanDateYear = 1;
constexpr std::size_t CanDateMonth = 3;
constexpr std::size_t CanDateDay = 4;
constexpr std::size_t CanDateHour = 5;
constexpr std::size_t CanDateMinute = 6;
constexpr std::size_t CanDateSecond = 7;

// Machine configuration or debug text (index 14): byte 0 selects; the configuration byte or up to 7
// text characters (a zero byte ends the text early) from byte 1.
constexpr std::size_t CanSelectorByte = 0;
constexpr std::uint8_t CAN_SEL_MACHINE_CFG = 4;
constexpr std::uint8_t CAN_SEL_DEBUG_TEXT = 200;
constexpr std::size_t CanMachineCfgByte = 1;
constexpr std::size_t CanDebugTextByte = 1;
constexpr std::size_t CanDebugTextChars = 7;

// --- Decoders ------------------------------------------------------------------------------------------
// Date and time as the CPU node reports it; also the layout of the last calibration time.
struct DateTime {
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
    std::uint8_t spare;
};
static_assert(sizeof(DateTime) == 8);

// The spare byte is not on the bus; the caller decides what it holds.
constexpr DateTime can_decode_date_time(const CanFrame &f, std::uint8_t spare = 0)
{
    return DateTime{load_be16(f.data + CanDateYear),
                    f.data[CanDateMonth],
                    f.data[CanDateDay],
                    f.data[CanDateHour],
                    f.data[CanDateMinute],
                    f.data[CanDateSecond],
                    spare};
}

struct CpuVersion {
    std::uint8_t hw_major;
    std::uint8_t hw_minor;
    std::uint8_t sw_major;
    std::uint8_t sw_minor;
    std::uint16_t revision;
};
constexpr CpuVersion can_decode_cpu_version(const CanFrame &f)
{
    return CpuVersion{f.data[CanVersionHwMajor], f.data[CanVersionHwMinor], f.data[CanVersionSwMajor],
                      f.data[CanVersionSwMinor], load_le16(f.data + CanVersionRevision)};
}

struct EthConf {
    std::uint32_t address;
    std::uint32_t netmask;
};
constexpr EthConf can_decode_eth_conf(const CanFrame &f)
{
    return EthConf{load_be32(f.data + CanEthAddress), load_be32(f.data + CanEthNetmask)};
}

// --- Commands from the hub to the CPU node (identifier 0x287) ------------------------------------------
constexpr std::uint8_t CAN_CMD_STATUS_REPORT = 0x00;
constexpr std::uint8_t CAN_CMD_HUB_VERSION = 0x02;
constexpr std::uint8_t CAN_CMD_CHANGE_EXAM = 0x11;
constexpr std::uint8_t CAN_CMD_CHANGE_KV_MA = 0x12;
constexpr std::uint8_t CAN_CMD_CHANGE_PAT_TYPE = 0x13;
constexpr std::uint8_t CAN_CMD_CHANGE_PAT_SIZE = 0x14;
constexpr std::uint8_t CAN_CMD_CHANGE_PAT_DENT = 0x15;
constexpr std::uint8_t CAN_CMD_ACKNOWLEDGE = 0x16;
constexpr std::uint8_t CAN_CMD_KBD_LOCK = 0x17;
constexpr std::uint8_t CAN_CMD_BOARD_TEMPERATURE = 0x18;
constexpr std::uint8_t CAN_CMD_SET_ON_OFF_TIME = 0x19;
constexpr std::uint8_t CAN_CMD_REQ_ON_OFF_TIME = 0x1A;

// Frame lengths, the command byte included.
constexpr std::uint8_t CAN_LEN_STATUS_REPORT = 6;
constexpr std::uint8_t CAN_LEN_HUB_VERSION = 5;
constexpr std::uint8_t CAN_LEN_CHANGE_EXAM = 5;
constexpr std::uint8_t CAN_LEN_CHANGE_KV_MA = 3;
constexpr std::uint8_t CAN_LEN_COMMAND_ONLY = 1; // PatType, PatSize, PatDent, request on/off time
constexpr std::uint8_t CAN_LEN_ACKNOWLEDGE = 2;
constexpr std::uint8_t CAN_LEN_KBD_LOCK = 2;
constexpr std::uint8_t CAN_LEN_BOARD_TEMPERATURE = 2;
constexpr std::uint8_t CAN_LEN_SET_ON_OFF_TIME = 5;

// Acknowledge codes, data byte 1 of the acknowledge command: what the hub has handed on to the PC.
constexpr std::uint8_t CAN_ACK_DISPLAY_LINE_0 = 0; // first line complete: segments 1, 2, 3 each asked
constexpr std::uint8_t CAN_ACK_DISPLAY_LINE_1 = 1; // second line complete
constexpr std::uint8_t CAN_ACK_EXAM_PARAM = 2;
constexpr std::uint8_t CAN_ACK_EXAM_STATUS = 3;
constexpr std::uint8_t CAN_ACK_TEST_SEL = 4;
constexpr std::uint8_t CAN_ACK_EXAM_DAP = 5;
constexpr std::uint8_t CAN_ACK_EXAM_COUNTER = 6;

// The byte that precedes the hub's revision in the hub version command.
constexpr std::uint8_t CanHubVersionByte1 = 0;
constexpr std::uint8_t CanHubVersionByte2 = 1;

// --- Builders ------------------------------------------------------------------------------------------
// Every builder returns a whole record: identifier 0x287, the command's length, the command byte and
// its payload; bytes beyond the length are zero and never sent.
constexpr CanFrame can_command(std::uint8_t command, std::uint8_t length)
{
    CanFrame f = {};
    f.id = CAN_ID_HUB_COMMAND;
    f.length = length;
    f.data[0] = command;
    return f;
}

// Status report: state's low byte; kbdLock as u16 BE; reserved's low byte; tempWarning.
constexpr CanFrame can_status_report(std::uint16_t state, std::uint16_t kbd_lock, std::uint16_t reserved,
                                     std::uint8_t temp_warning)
{
    CanFrame f = can_command(CAN_CMD_STATUS_REPORT, CAN_LEN_STATUS_REPORT);
    f.data[1] = static_cast<std::uint8_t>(state & 0xFFu);
    store_be16(f.data + 2, kbd_lock);
    f.data[4] = static_cast<std::uint8_t>(reserved & 0xFFu);
    f.data[5] = temp_warning;
    return f;
}

// Hub version: 0x02, 0, 1, then the revision high byte first.
constexpr CanFrame can_hub_version(std::uint16_t revision)
{
    CanFrame f = can_command(CAN_CMD_HUB_VERSION, CAN_LEN_HUB_VERSION);
    f.data[1] = CanHubVersionByte1;
    f.data[2] = CanHubVersionByte2;
    store_be16(f.data + 3, revision);
    return f;
}

constexpr CanFrame can_ack(std::uint8_t code)
{
    CanFrame f = can_command(CAN_CMD_ACKNOWLEDGE, CAN_LEN_ACKNOWLEDGE);
    f.data[1] = code;
    return f;
}

// Change exam: only the low byte of each 16-bit field travels; bytes 2 and 4 are always 0.
constexpr CanFrame can_change_exam(std::uint16_t family, std::uint16_t exam)
{
    CanFrame f = can_command(CAN_CMD_CHANGE_EXAM, CAN_LEN_CHANGE_EXAM);
    f.data[1] = static_cast<std::uint8_t>(family & 0xFFu);
    f.data[3] = static_cast<std::uint8_t>(exam & 0xFFu);
    return f;
}

constexpr CanFrame can_change_kv_ma(std::uint8_t kv, std::uint8_t ma)
{
    CanFrame f = can_command(CAN_CMD_CHANGE_KV_MA, CAN_LEN_CHANGE_KV_MA);
    f.data[1] = kv;
    f.data[2] = ma;
    return f;
}

// PatType, PatSize, PatDent and the on/off time request carry the command byte alone.
constexpr CanFrame can_command_only(std::uint8_t command)
{
    return can_command(command, CAN_LEN_COMMAND_ONLY);
}

constexpr CanFrame can_lock_kbd(std::uint8_t flag)
{
    CanFrame f = can_command(CAN_CMD_KBD_LOCK, CAN_LEN_KBD_LOCK);
    f.data[1] = flag;
    return f;
}

constexpr CanFrame can_board_temperature(std::uint8_t degrees)
{
    CanFrame f = can_command(CAN_CMD_BOARD_TEMPERATURE, CAN_LEN_BOARD_TEMPERATURE);
    f.data[1] = degrees;
    return f;
}

// Set on/off time: four opaque bytes, unchanged and in the order given.
constexpr CanFrame can_set_on_off_time(const std::uint8_t *four_bytes)
{
    CanFrame f = can_command(CAN_CMD_SET_ON_OFF_TIME, CAN_LEN_SET_ON_OFF_TIME);
    for (std::size_t i = 0; i < CanFourBytesCount; i++)
        f.data[1 + i] = four_bytes[i];
    return f;
}
