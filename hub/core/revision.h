// The hub's software revision, told to the CPU node and to the PC.
#pragma once

#include <cstdint>

constexpr std::uint16_t HubRevision = 51;
// The byte that precedes the revision in the hub version command, also reported to the PC with it.
constexpr std::uint16_t HubRevisionPrefix = 1;
