// The catalogue's builders and decoders against golden byte vectors.
#include <gtest/gtest.h>

#include <vector>

#include "hub/wire/can_catalogue.h"
#include "support/fake_platform.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies only the first `length` bytes of the frame's data, so a comparison ignores the unused
// tail; the builder test checks that tail on its own.
Bytes payload(const CanFrame &f) { return Bytes(f.data, f.data + f.length); }

// The fakes answer whatever number the header gives, so only the numbers themselves show that the
// daemon still asks the drivers what they serve (sjacan's CAN_READ_INIT_STATUS, the GPIO driver's
// plain request numbers); a moved one fails on the board alone, at start-up.
TEST(DeviceRequests, NumbersAreThoseTheDriversServe)
{
    struct Case {
        unsigned long request;
        unsigned long driver;
    };
    // The range-for deduces a std::initializer_list<Case>, and each Case is copied by value, which
    // costs nothing for two longs.
    for (const Case c : {Case{CAN_READ_INIT_STATUS, 0}, Case{GPIO_READ_PORT, 0}, Case{GPIO_WRITE_PORT, 1},
                         Case{GPIO_READ_TEMPERATURE, 3}, Case{GPIO_READ_MAC, 5}, Case{GPIO_SET_BITS, 7},
                         Case{GPIO_RESET_BITS, 8}})
        EXPECT_EQ(c.request, c.driver) << "driver's number " << c.driver;
}

TEST(CanCatalogue, EveryBuilderYieldsItsGoldenFrame)
{
    // The set-on/off-time builder copies these four bytes verbatim after its command byte 0x19.
    const std::uint8_t on_off[] = {0x01, 0x02, 0x03, 0x04};
    struct Case {
        const char *name;
        CanFrame frame;
        Bytes bytes;
    };
    // Each expected payload starts with its command byte. For example, can_hub_version(51) ends in
    // 0x00, 0x33, because 51 is 0x33 and the revision goes high byte first. can_status_report
    // keeps only the low byte of its third and fourth arguments, so 0x0405 gives 0x05.
    const Case cases[] = {
        {.name = "status report in OP, nothing set",
         .frame = can_status_report(2, 0, 0, 0),
         .bytes = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
        {.name = "status report: kbdLock big-endian, low bytes of state and reserved",
         .frame = can_status_report(0x0103, 0x0201, 0x0405, 1),
         .bytes = {0x00, 0x03, 0x02, 0x01, 0x05, 0x01}},
        {.name = "hub version", .frame = can_hub_version(51), .bytes = {0x02, 0x00, 0x01, 0x00, 0x33}},
        {.name = "hub version, revision high byte first",
         .frame = can_hub_version(0x1234),
         .bytes = {0x02, 0x00, 0x01, 0x12, 0x34}},
        {.name = "acknowledge", .frame = can_ack(CAN_ACK_EXAM_COUNTER), .bytes = {0x16, 0x06}},
        {.name = "change exam", .frame = can_change_exam(3, 12), .bytes = {0x11, 0x03, 0x00, 0x0C, 0x00}},
        {.name = "change exam keeps the low bytes only",
         .frame = can_change_exam(0x0105, 0x02FF),
         .bytes = {0x11, 0x05, 0x00, 0xFF, 0x00}},
        {.name = "change kV/mA", .frame = can_change_kv_ma(70, 8), .bytes = {0x12, 0x46, 0x08}},
        {.name = "PatType", .frame = can_command_only(CAN_CMD_CHANGE_PAT_TYPE), .bytes = {0x13}},
        {.name = "request on/off time", .frame = can_command_only(CAN_CMD_REQ_ON_OFF_TIME), .bytes = {0x1A}},
        {.name = "keyboard lock", .frame = can_lock_kbd(1), .bytes = {0x17, 0x01}},
        {.name = "board temperature", .frame = can_board_temperature(31), .bytes = {0x18, 0x1F}},
        {.name = "set on/off time",
         .frame = can_set_on_off_time(on_off),
         .bytes = {0x19, 0x01, 0x02, 0x03, 0x04}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every builder addresses the same identifier, 0x287; the payload alone tells one frame
        // from another.
        EXPECT_EQ(c.frame.id, 0x287u);
        EXPECT_EQ(payload(c.frame), c.bytes);
        // Bytes beyond the length are never set.
        for (std::size_t i = c.frame.length; i < sizeof c.frame.data; i++)
            EXPECT_EQ(c.frame.data[i], 0);
    }
}

TEST(CanCatalogue, DecodersTakeEachFieldInItsByteOrder)
{
    // The year is read from data bytes 1-2 high byte first: 0x07, 0xDA gives 0x07DA = 2010. The
    // 0x99 in byte 0 lands in none of the fields checked here.
    const DateTime t = can_decode_date_time(can_frame(0x267, {0x99, 0x07, 0xDA, 3, 15, 14, 5, 9}));
    EXPECT_EQ(t.year, 2010);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 15);
    EXPECT_EQ(t.hour, 14);
    EXPECT_EQ(t.minute, 5);
    EXPECT_EQ(t.second, 9);

    // The revision is read from bytes 5-6 low byte first, so 0x34, 0x12 gives 0x1234, while the
    // four version numbers take bytes 1-4 one each.
    const CpuVersion v = can_decode_cpu_version(can_frame(0x237, {0, 1, 2, 3, 4, 0x34, 0x12}));
    EXPECT_EQ(v.hw_major, 1);
    EXPECT_EQ(v.hw_minor, 2);
    EXPECT_EQ(v.sw_major, 3);
    EXPECT_EQ(v.sw_minor, 4);
    EXPECT_EQ(v.revision, 0x1234);

    const EthConf e = can_decode_eth_conf(can_frame(0x247, {10, 1, 2, 3, 255, 255, 0, 0}));
    EXPECT_EQ(e.address, 0x0A010203u);
    EXPECT_EQ(e.netmask, 0xFFFF0000u);

    EXPECT_EQ(can_line_of(can_frame(0x20F, {0xB0})), 1);
    EXPECT_EQ(can_segment_of(can_frame(0x20F, {0xB0})), CAN_SEGMENT_3);
    EXPECT_EQ(can_segment_of(can_frame(0x20F, {0x8F})), 0);
    // These three helpers take a bare identifier rather than a frame, so the identifier alone
    // carries the state request, the index and the class.
    EXPECT_EQ(can_state_request(0x04F), 8);
    EXPECT_EQ(can_index(0x277), CAN_IDX_CFG_OR_DEBUG);
    EXPECT_EQ(can_class(0xA7F), CAN_CLASS_NODE_DATA);
}

} // namespace
