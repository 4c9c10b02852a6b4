// The can-utils log line: what candump -L writes, and what a replay accepts or refuses.
#include "sim/candump_log.h"

#include "sim/board_link.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using boardsim::frame;

// The cases check an id padded to three digits (00F), a trailing '#' with no data bytes, uppercase
// output from 0x3c input, and the carry when microseconds round up.
TEST(CandumpLog, WritesTheCompactFormat)
{
    struct Case {
        double seconds;
        CanFrame frame;
        const char *line;
    } cases[] = {
        {.seconds = 1700000000.123456,
         .frame = frame(0x287, {0x16, 0x04}),
         .line = "(1700000000.123456) can0 287#1604"},
        {.seconds = 5.0, .frame = frame(0x00F, {}), .line = "(5.000000) can0 00F#"},
        {.seconds = 12.9999996,
         .frame = frame(0x23F, {0x3c, 0x06, 0x00, 0x64, 0x00, 0x03, 0x00, 0x02}),
         .line = "(13.000000) can0 23F#3C06006400030002"},
    };
    // Each case is formatted on the interface "can0", so only the timestamp, id and data vary.
    for (const auto &c : cases)
        EXPECT_EQ(candump::format_line(c.seconds, "can0", c.frame), c.line);
}

TEST(CandumpLog, ReadsBackWhatItWrites)
{
    // All eight bytes are given, so the memcmp over the whole data array compares only bytes that
    // were set.
    const CanFrame f = frame(0x20F, {0x10, 'M', 'O', 'R', 'V', 'E', '8', ' '});
    candump::Entry e;
    std::string error;
    // 1.5 is exact in binary. It is written as "1.500000" and parse_seconds adds 1 + 0.5 back, so
    // EXPECT_DOUBLE_EQ holds.
    ASSERT_EQ(candump::parse_line(candump::format_line(1.5, "can1", f), e, error), candump::Parsed::Frame);
    EXPECT_DOUBLE_EQ(e.seconds, 1.5);
    EXPECT_EQ(e.interface, "can1");
    EXPECT_EQ(e.frame.id, f.id);
    EXPECT_EQ(e.frame.length, f.length);
    EXPECT_EQ(std::memcmp(e.frame.data, f.data, sizeof f.data), 0);
}

// The accepted lines show a trailing space and CR stripped, a lowercase id, one fractional digit
// and a direction word dropped. Each refused line hits one check: no '(', no dot, a non-digit, no
// frame, no '#', eight digits, above 7FF, a non-hex id, a remote request, CAN FD, odd data, 9
// bytes, and non-hex data.
TEST(CandumpLog, AcceptsWhatCandumpWritesAndRefusesTheRest)
{
    struct Case {
        const char *line;
        candump::Parsed want;
        // id and length are compared only when a line parses as a frame.
        std::uint32_t id;
        unsigned length;
    } cases[] = {
        {.line = "(1436509052.249713) vcan0 217#3C0600640001 ",
         .want = candump::Parsed::Frame,
         .id = 0x217,
         .length = 6},
        {.line = "(0.000001) can0 25f#00001001", .want = candump::Parsed::Frame, .id = 0x25F, .length = 4},
        // candump -x adds a direction word
        {.line = "(0.5) can0 107#00 R", .want = candump::Parsed::Frame, .id = 0x107, .length = 1},
        {.line = "(1.0) can0 227#01\r", .want = candump::Parsed::Frame, .id = 0x227, .length = 1},
        {.line = "", .want = candump::Parsed::Skip, .id = 0, .length = 0},
        {.line = "# recorded on the unit", .want = candump::Parsed::Skip, .id = 0, .length = 0},
        {.line = "can0 287#1604", .want = candump::Parsed::Invalid, .id = 0, .length = 0},
        {.line = "(12) can0 287#1604", .want = candump::Parsed::Invalid, .id = 0, .length = 0},
        {.line = "(1.x) can0 287#1604", .want = candump::Parsed::Invalid, .id = 0, .length = 0},
        {.line = "(1.0) can0", .want = candump::Parsed::Invalid, .id = 0, .length = 0},
        {.line = "(1.0) can0 2871604", .want = candump::Parsed::Invalid, .id = 0, .length = 0},
        {.line = "(1.0) can0 12345678#00", .want = candump::Parsed::Invalid, .id = 0, .length = 0},
        {.line = "(1.0) can0 8FF#00", .want = candump::Parsed::Invalid, .id = 0, .length = 0},
        {.line = "(1.0) can0 2G7#00", .want = candump::Parsed::Invalid, .id = 0, .length = 0},
        {.line = "(1.0) can0 287#R", .want = candump::Parsed::Invalid, .id = 0, .length = 0},
        {.line = "(1.0) can0 287##1160", .want = candump::Parsed::Invalid, .id = 0, .length = 0},
        {.line = "(1.0) can0 287#160", .want = candump::Parsed::Invalid, .id = 0, .length = 0},
        {.line = "(1.0) can0 287#000102030405060708", .want = candump::Parsed::Invalid, .id = 0, .length = 0},
        {.line = "(1.0) can0 287#16ZZ", .want = candump::Parsed::Invalid, .id = 0, .length = 0},
    };
    for (const auto &c : cases) {
        candump::Entry e;
        std::string error;
        const auto got = candump::parse_line(c.line, e, error);
        EXPECT_EQ(got, c.want) << c.line;
        if (got == candump::Parsed::Invalid) {
            // Only a non-empty reason is required, not its wording, so the messages can change
            // without breaking this test.
            EXPECT_FALSE(error.empty()) << c.line;
        }
        if (got == candump::Parsed::Frame) {
            // Frame rows check the parsed id and byte count, which shows that a lowercase id and a
            // dropped trailing word give the right values.
            EXPECT_EQ(e.frame.id, c.id) << c.line;
            EXPECT_EQ(e.frame.length, c.length) << c.line;
        }
    }
}

} // namespace
