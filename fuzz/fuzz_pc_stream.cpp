// The PC stream decoder under any cut of any stream: whatever the sizes of the receives, it gives the
// stream's 20-byte messages, whole and in order, and holds the bytes of the unfinished one.
//
// Input: byte 0 is how many cut sizes follow (each byte: a receive of 1 + value % 64 bytes, the last
// repeating); the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "harness.h"
#include "hub/wire/pc_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t cuts = 1 + data[0] % 16;
    if (size < 1 + cuts)
        return 0;
    const std::uint8_t *sizes = data + 1;
    const std::uint8_t *stream = data + 1 + cuts;
    const std::size_t length = size - 1 - cuts;

    PcStreamDecoder decoder;
    std::size_t at = 0;
    std::size_t whole = 0; // messages handed out
    std::size_t cut = 0;
    while (at < length) {
        const std::size_t wanted = 1 + sizes[cut < cuts ? cut : cuts - 1] % 64;
        cut++;
        const std::size_t n = wanted < length - at ? wanted : length - at;
        std::size_t used = 0;
        while (used < n) {
            const std::size_t needed = decoder.needed();
            const std::size_t took = decoder.take(stream + at + used, n - used);
            fuzz_check(took <= needed, "took more than it needed");
            fuzz_check(took == (n - used < needed ? n - used : needed), "took less than it was given");
            used += took;
            if (decoder.ready()) {
                fuzz_check(std::memcmp(decoder.message(), stream + whole * PcToHubSize, PcToHubSize) == 0,
                           "a message is not the stream's");
                whole++;
                decoder.next();
            }
        }
        at += n;
    }
    fuzz_check(whole == length / PcToHubSize, "a whole message was not handed out");
    fuzz_check(decoder.held() == length % PcToHubSize, "the unfinished message lost or gained bytes");
    return 0;
}
