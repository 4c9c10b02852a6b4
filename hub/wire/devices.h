// The board's two character devices as the programs see them: the CAN device's 16-byte frame record and
// its one request, and the GPIO device's requests, port record and output lines.
#pragma once

#include <cstddef>
#include <cstdint>

// One frame as the CAN device reads and writes it: 16 bytes. `id` is in the processor's own byte order
// (the one field that is); `data` is in bus order. Bytes of `data` at and beyond `length` mean nothing.
struct CanFrame {
    std::uint32_t id;
    std::uint8_t length;
    std::uint8_t data[8];
    std::uint8_t spare[3];
};
static_assert(sizeof(CanFrame) == 16);
static_assert(offsetof(CanFrame, id) == 0);
static_assert(offsetof(CanFrame, length) == 4);
static_assert(offsetof(CanFrame, data) == 5);
static_assert(offsetof(CanFrame, spare) == 13);

// Device request: stores the controller's status word (0 once initialised) through a pointer to a
// 32-bit integer.
constexpr unsigned long CAN_READ_INIT_STATUS = 0;

// Plain request numbers of the board's GPIO driver (not composed direction-and-size codes).
constexpr unsigned long GPIO_READ_PORT = 0;
constexpr unsigned long GPIO_WRITE_PORT = 1;
constexpr unsigned long GPIO_READ_TEMPERATURE = 3;
constexpr unsigned long GPIO_READ_MAC = 5;
constexpr unsigned long GPIO_SET_BITS = 7;
constexpr unsigned long GPIO_RESET_BITS = 8;

constexpr std::uint32_t FAN_ENABLE_MASK = 0x00200000;
constexpr std::uint32_t SENSOR_READY_PAN_MASK = 0x00000040;

// The port record of requests 0 and 1: at least two native 32-bit words; only word 1's bits 31 and 30
// (the sensor power lines) are interpreted. The driver copies the whole record it knows in both
// directions, so the record is sized well beyond the two words the board's driver uses: a wider driver
// neither overruns it on a read nor gets made-up bytes on a write (the record starts zeroed, and what
// is written back is what was read). The driver must not copy more than GpioPortWords words.
constexpr std::size_t GpioPortWords = 16;
struct GpioPort {
    std::uint32_t word[GpioPortWords];
};
