// Helpers for the PC link tests: a PC at the other end of a socket, and the frames queued for the CAN bus.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <vector>

#include "hub/can/can.h"
#include "hub/core/sem.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"

using HubMessage = std::array<std::uint8_t, HubToPcSize>;

// Reads exactly one 72-byte message; false when none arrives within timeout_ms or the link ends.
inline bool read_message(int fd, HubMessage &msg, int timeout_ms = 3000)
{
    std::size_t got = 0;
    while (got < msg.size()) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0)
            return false;
        const ssize_t n = ::recv(fd, msg.data() + got, msg.size() - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

inline bool nothing_to_read(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

inline std::uint16_t event_of(const HubMessage &msg) { return load_le16(msg.data()); }

// Takes every frame queued since the last call out of the transmit ring (no transmit thread runs).
inline std::vector<CanFrame> take_queued_frames()
{
    std::vector<CanFrame> frames;
    SemLock lock(CanTxSem);
    while (CanTxBufIdTx != CanTxBufId) {
        frames.push_back(CanTxBuf[CanTxBufIdTx]);
        CanTxBufIdTx = (CanTxBufIdTx + 1) % CanTxSlots;
    }
    return frames;
}

inline std::vector<std::uint8_t> frame_bytes(const CanFrame &f)
{
    return std::vector<std::uint8_t>(f.data, f.data + f.length);
}

// A 20-byte PC-to-hub message with the event code and the given bytes at their offsets.
inline std::array<std::uint8_t, PcToHubSize>
pc_message(std::uint16_t event, const std::vector<std::pair<std::size_t, std::uint8_t>> &bytes = {})
{
    std::array<std::uint8_t, PcToHubSize> m = {};
    store_le16(m.data(), event);
    for (auto [offset, value] : bytes)
        m[offset] = value;
    return m;
}

// The in-process PC: one end of a stream socket pair is made the PC's connection.
class SocketPairPc {
  public:
    SocketPairPc()
    {
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_);
        SemLock lock(TcpSem);
        pc_link_attach(fds_[0]);
    }
    ~SocketPairPc()
    {
        {
            SemLock lock(TcpSem);
            pc_link_detach();
        }
        ::close(fds_[0]);
        if (fds_[1] >= 0)
            ::close(fds_[1]);
    }
    SocketPairPc(const SocketPairPc &) = delete;
    SocketPairPc &operator=(const SocketPairPc &) = delete;

    int pc() const { return fds_[1]; }
    void hang_up()
    {
        ::close(fds_[1]);
        fds_[1] = -1;
    }
    HubMessage next()
    {
        HubMessage msg = {};
        read_message(fds_[1], msg, 1000);
        return msg;
    }
    bool idle() { return nothing_to_read(fds_[1]); }

  private:
    int fds_[2] = {-1, -1};
};
