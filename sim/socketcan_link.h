// The simulated nodes on a real CAN interface: a raw CAN socket bound to one interface (can0 in the
// board's virtual machine), so the CPU node and the display node drive a bus that the real driver of
// the hub's controller sits on.
#pragma once

#include <optional>
#include <string>

#include "hub/can/can.h"

namespace boardsim {

class SocketCanLink {
  public:
    // Opens and binds the socket; throws std::runtime_error with the reason when that fails.
    explicit SocketCanLink(const std::string &interface);
    ~SocketCanLink();
    SocketCanLink(const SocketCanLink &) = delete;
    SocketCanLink &operator=(const SocketCanLink &) = delete;

    int fd() const { return fd_; }

    // Sends one standard data frame (11-bit id, length 0 to 8); false with errno set when the
    // interface refuses it.
    bool send(const CanFrame &frame);

    // Takes the next frame that waits, without blocking. Extended, remote and error frames are not
    // the nodes' business: they come back as std::nullopt like an empty socket, so the caller polls
    // again. The length is passed on as received.
    std::optional<CanFrame> receive();

  private:
    int fd_ = -1;
};

} // namespace boardsim
