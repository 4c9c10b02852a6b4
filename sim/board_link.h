// The board's end of its links, shared by the programs that play the board (the simulator, the relay
// benchmark's driver) and their tests: CAN records as a node sends them, and the Unix sockets the
// device library and the board's syslog connect to.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "hub/wire/devices.h"

namespace boardsim {

// A record with `bytes` as its payload and their count as its length (at most 8 bytes); the rest zero.
CanFrame frame(std::uint32_t id, std::initializer_list<std::uint8_t> bytes);

// A close-on-exec socket of `type` (SOCK_SEQPACKET: also listening) bound at `path`, replacing whatever
// was there, open to every user. Exits with status 2 after a message prefixed with `program` when the
// path does not fit or a call fails: the board cannot be played without it.
int listen_unix(const std::string &path, int type, const char *program);

} // namespace boardsim
