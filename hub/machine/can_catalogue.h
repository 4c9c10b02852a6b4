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
