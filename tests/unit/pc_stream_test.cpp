// The PC stream decoder: whole 20-byte messages out of any cut of the byte stream.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "hub/wire/pc_stream.h"

namespace {

using Message = std::array<std::uint8_t, PcToHubSize>;

// The bytes run first, first+1, …, first+19, so numbered(1) gives 1..20 and numbered(101) gives
// 101..120, and a byte landing in the wrong place or message shows up in the comparison.
Message numbered(std::uint8_t first)
{
    Message m = {};
    for (std::size_t i = 0; i < m.size(); i++)
        m[i] = static_cast<std::uint8_t>(first + i);
    return m;
}

// Feeds the stream in pieces of the given sizes (the last repeats) and collects the whole messages.
std::vector<Message> decode(const std::vector<std::uint8_t> &stream, const std::vector<std::size_t> &pieces,
                            PcStreamDecoder &decoder)
{
    std::vector<Message> out;
    std::size_t at = 0;
    std::size_t piece = 0;
    while (at < stream.size()) {
        // The index stops at the last piece size, and a piece is cut to what remains: {7, 30, 3}
        // on 40 bytes feeds 7, 30, then 3.
        const std::size_t size = std::min(pieces[std::min(piece++, pieces.size() - 1)], stream.size() - at);
        std::size_t used = 0;
        // take stops at the end of a message, so the rest of a piece is fed again after next();
        // without next() a ready decoder takes nothing and this loop would not end.
        while (used < size) {
            used += decoder.take(stream.data() + at + used, size - used);
            if (decoder.ready()) {
                Message m;
                std::copy(decoder.message(), decoder.message() + PcToHubSize, m.begin());
                out.push_back(m);
                decoder.next();
            }
        }
        at += size;
    }
    return out;
}

TEST(PcStream, EveryCutOfTheStreamGivesTheSameWholeMessages)
{
    const Message a = numbered(1);
    const Message b = numbered(101);
    std::vector<std::uint8_t> stream(a.begin(), a.end());
    stream.insert(stream.end(), b.begin(), b.end());
    const std::vector<Message> want = {a, b};

    std::vector<std::vector<std::size_t>> cuts = {{1}, {40}, {20}, {19, 21}, {21, 19}, {7, 30, 3}};
    // Each cut splits the first message in two and then feeds the second whole: first = 7 feeds 7,
    // 13, 20.
    for (std::size_t first = 1; first < PcToHubSize; first++)
        cuts.push_back({first, PcToHubSize - first, PcToHubSize});
    for (const auto &pieces : cuts) {
        SCOPED_TRACE(::testing::PrintToString(pieces));
        PcStreamDecoder decoder;
        EXPECT_EQ(decode(stream, pieces, decoder), want);
        EXPECT_EQ(decoder.held(), 0u);
        EXPECT_EQ(decoder.needed(), PcToHubSize);
    }
}

TEST(PcStream, KnowsWhatItStillNeedsAndTakesNoMore)
{
    PcStreamDecoder decoder;
    const Message m = numbered(1);
    // 8 of 20 bytes are taken, leaving 12 needed.
    EXPECT_EQ(decoder.take(m.data(), 8), 8u);
    EXPECT_FALSE(decoder.ready());
    EXPECT_EQ(decoder.needed(), 12u);
    // Bytes beyond the message under way wait for the caller to feed them again.
    const std::uint8_t more[30] = {};
    EXPECT_EQ(decoder.take(more, sizeof more), 12u);
    ASSERT_TRUE(decoder.ready());
    EXPECT_EQ(decoder.needed(), 0u);
    // A ready decoder takes nothing more until next() is called.
    EXPECT_EQ(decoder.take(more, sizeof more), 0u);
}

TEST(PcStream, AnUnfinishedMessageIsDroppedWithTheLink)
{
    PcStreamDecoder decoder;
    const Message old = numbered(1);
    decoder.take(old.data(), 13);
    // Without discard, the first 7 bytes of the fresh message would complete the 13 old ones.
    decoder.discard();
    const Message fresh = numbered(50);
    const std::vector<std::uint8_t> stream(fresh.begin(), fresh.end());
    EXPECT_EQ(decode(stream, {20}, decoder), (std::vector<Message>{fresh}));
}

} // namespace
