// The can-utils compact log format, one frame a line as `candump -L` writes it and `canplayer` and
// `log2asc` read it: "(1700000000.123456) can0 287#1604". Pure code, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hub/wire/devices.h"

namespace candump {

// One line without its line end. Identifiers of up to 11 bits are written with three hex digits, as
// candump does for standard frames.
std::string format_line(double seconds, std::string_view interface, const CanFrame &frame);

struct Entry {
    double seconds = 0;
    std::string interface;
    CanFrame frame = {};
};

enum class Parsed {
    Frame,   // entry holds a frame
    Skip,    // blank line or comment: nothing to do, nothing wrong
    Invalid, // error says what is wrong
};

// Reads one line. Extended identifiers, remote requests and CAN FD frames cannot travel on this bus
// and are reported as invalid like any malformed line.
Parsed parse_line(std::string_view line, Entry &entry, std::string &error);

} // namespace candump
