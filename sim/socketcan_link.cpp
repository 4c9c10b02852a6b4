/*
 * Wraps one non-blocking raw CAN socket bound to a named interface and converts between CanFrame
 * and the kernel's can_frame. The constructor opens and binds the socket, or throws; send and
 * receive then each move exactly one whole can_frame record, and the destructor closes the
 * descriptor.
 */
#include "sim/socketcan_link.h"

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace boardsim {

SocketCanLink::SocketCanLink(const std::string &interface)
{
    fd_ = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, CAN_RAW);
    if (fd_ < 0)
        throw std::runtime_error(std::string("CAN socket: ") + std::strerror(errno));
    const unsigned index = if_nametoindex(interface.c_str());
    sockaddr_can addr = {};
    addr.can_family = AF_CAN;
    addr.can_ifindex = static_cast<int>(index);
    if (index == 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // The reason is taken before close, which may overwrite errno.
        const std::string reason = std::strerror(errno);
        ::close(fd_);
        throw std::runtime_error("CAN interface " + interface + ": " + reason);
    }
}

SocketCanLink::~SocketCanLink() { ::close(fd_); }

bool SocketCanLink::send(const CanFrame &frame)
{
    can_frame out = {};
    // The id is cut to 11 bits, and a length above 8 becomes 8: length 12 sends 8 bytes.
    out.can_id = frame.id & CAN_SFF_MASK;
    out.len = frame.length <= CAN_MAX_DLEN ? frame.length : CAN_MAX_DLEN;
    std::memcpy(out.data, frame.data, sizeof out.data);
    return write(fd_, &out, sizeof out) == static_cast<ssize_t>(sizeof out);
}

std::optional<CanFrame> SocketCanLink::receive()
{
    can_frame in = {};
    if (read(fd_, &in, sizeof in) != static_cast<ssize_t>(sizeof in))
        return std::nullopt;
    // Extended, remote and error frames come back empty, like a socket with nothing waiting.
    if ((in.can_id & (CAN_EFF_FLAG | CAN_RTR_FLAG | CAN_ERR_FLAG)) != 0)
        return std::nullopt;
    CanFrame frame = {};
    frame.id = in.can_id & CAN_SFF_MASK;
    frame.length = in.len;
    std::memcpy(frame.data, in.data, sizeof frame.data);
    return frame;
}

} // namespace boardsim
