// The CAN message catalogue: identifier fields, identifiers, command bytes and acknowledge codes.
// Pure definitions, shared by the daemon, the simulated board and the tests.
#pragma once

#include <cstdint>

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

// Every hub command goes to the CPU node on this identifier, its command byte in data byte 0.
constexpr std::uint32_t CAN_ID_HUB_COMMAND = can_id(CAN_CLASS_HUB_COMMAND, 0, CAN_NODE_CPU); // 0x287
// The display node's command identifier: the hub never sends to it.
constexpr std::uint32_t CAN_ID_DISPLAY_COMMAND = can_id(CAN_CLASS_HUB_COMMAND, 0, CAN_NODE_DISPLAY); // 0x283

// --- Hub commands to the CPU node: command bytes (data byte 0) and lengths, command byte included ------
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

constexpr std::uint8_t CAN_LEN_CHANGE_EXAM = 5;
constexpr std::uint8_t CAN_LEN_CHANGE_KV_MA = 3;
constexpr std::uint8_t CAN_LEN_COMMAND_ONLY = 1; // PatType, PatSize, PatDent, request on/off time
constexpr std::uint8_t CAN_LEN_ACKNOWLEDGE = 2;
constexpr std::uint8_t CAN_LEN_KBD_LOCK = 2;
constexpr std::uint8_t CAN_LEN_SET_ON_OFF_TIME = 5;

// Acknowledge codes (data byte 1 of the acknowledge command).
constexpr std::uint8_t CAN_ACK_DISPLAY_LINE_0 = 0;
constexpr std::uint8_t CAN_ACK_DISPLAY_LINE_1 = 1;
constexpr std::uint8_t CAN_ACK_EXAM_PARAM = 2;
constexpr std::uint8_t CAN_ACK_EXAM_STATUS = 3;
constexpr std::uint8_t CAN_ACK_TEST_SEL = 4;
constexpr std::uint8_t CAN_ACK_EXAM_DAP = 5;
constexpr std::uint8_t CAN_ACK_EXAM_COUNTER = 6;
