// Byte-order helpers: every multi-byte field of a wire format is read and written through these, by name.
#pragma once

#include <cstdint>

// Low byte first: bytes 0x34, 0x12 give 0x1234. Bytes are promoted to int before shifting, so no
// wider cast is needed for 16 bits.
constexpr std::uint16_t load_le16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
constexpr std::uint16_t load_be16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
// Each byte is widened to 32 bits before its shift, so a p[0] of 0x80 or more shifted by 24 never
// lands in an int's sign bit.
constexpr std::uint32_t load_be32(const std::uint8_t *p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
constexpr void store_le16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v & 0xFFu);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
// High byte first, the reverse of store_le16: 0x1234 becomes 0x12, 0x34.
constexpr void store_be16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v & 0xFFu);
}
constexpr void store_be32(std::uint8_t *p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>((v >> 16) & 0xFFu);
    p[2] = static_cast<std::uint8_t>((v >> 8) & 0xFFu);
    p[3] = static_cast<std::uint8_t>(v & 0xFFu);
}
