// Reassembles the PC's byte stream into whole 20-byte messages. Pure code: no I/O, no threads, no clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hub/wire/pc_frame.h"

// TCP keeps no message boundaries: a 20-byte command may arrive in pieces, and several commands may
// arrive in one receive. Handing a piece to the command handler would act on bytes of an older message
// (an old mA beside a new kV), so the decoder collects bytes until a message is whole.
//
// Use: feed what a receive returned with take(); each time ready() is true, handle message() and call
// next(); loop until every received byte is taken. needed() says how many bytes complete the message
// under way, so a reader may also ask the socket for just that many.
//
// Owned by one thread; not safe for concurrent use. Holds no pointers: copying copies the state.
class PcStreamDecoder {
  public:
    // Bytes still missing from the message under way: 1 to 20, or 0 while a whole message waits.
    std::size_t needed() const { return PcToHubSize - filled_; }

    // Bytes of an unfinished message held so far (0 to 19, or 20 while a whole message waits).
    std::size_t held() const { return filled_; }

    // Copies up to needed() of the n bytes at `bytes`; returns how many it took (0 while a whole
    // message waits for next()). The caller feeds the rest after handling the message.
    std::size_t take(const std::uint8_t *bytes, std::size_t n)
    {
        const std::size_t count = n < needed() ? n : needed();
        if (count > 0)
            std::memcpy(message_ + filled_, bytes, count);
        filled_ += count;
        return count;
    }

    // True when a whole message waits.
    bool ready() const { return filled_ == PcToHubSize; }

    // The whole message; valid while ready() is true, until next() or discard().
    const std::uint8_t *message() const { return message_; }

    // The message was handled: the next byte starts a new one.
    void next() { discard(); }

    // The link ended: the bytes of an unfinished message mean nothing on a new link.
    void discard()
    {
        filled_ = 0;
        std::memset(message_, 0, sizeof message_);
    }

  private:
    std::uint8_t message_[PcToHubSize] = {};
    std::size_t filled_ = 0;
};
