// What the device library and the board simulator say to each other over their Unix sockets.
#pragma once

#include <cstdint>

namespace boardsim {

// Socket names inside the simulator's folder (BOARD_SIM_DIR, default /run/board).
constexpr const char *CanSocketName = "can.sock";         // one SOCK_SEQPACKET stream of 16-byte frames
constexpr const char *RequestSocketName = "request.sock"; // one device request per connection
constexpr const char *ControlSocketName = "control.sock"; // text commands of tests and the launcher
constexpr const char *DefaultDir = "/run/board";

enum Device : std::uint32_t { DeviceCan = 0, DeviceGpio = 1 };

// A device request travels on a connection of its own, so requests from several threads never share
// an exchange. Both records are sent whole, one SOCK_SEQPACKET record each.
struct Request {
    std::uint32_t device;
    std::uint32_t request;
    std::uint32_t length; // bytes of data that the caller's argument holds
    std::uint8_t data[16];
};
struct Reply {
    std::int32_t result; // the request's result: 0, or -1 with error set
    std::int32_t error;
    std::uint8_t data[16]; // copied back to the caller's argument when result is 0
};

// Bytes that a request's argument spans; 0 for a request the device does not know.
constexpr std::uint32_t argument_length(std::uint32_t device, unsigned long request)
{
    if (device == DeviceCan)
        return request == 0 ? 4 : 0;
    switch (request) {
    case 0: // port record, read
    case 1: // port record, write
        return 8;
    case 3: // temperature
        return 1;
    case 5: // MAC address
        return 6;
    case 7: // set lines
    case 8: // reset lines
        return 4;
    default:
        return 0;
    }
}

} // namespace boardsim
