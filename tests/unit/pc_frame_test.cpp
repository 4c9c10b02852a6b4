// The PC messages' byte layout: the checksum over every fourth word, event validity, decoding.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "hub/wire/pc_frame.h"

namespace {

// Builds the image as it stands at thread start: all zeros except the family, set to
// CpuNotInitializedFamily, and the machine name copied in at its offset.
std::array<std::uint8_t, HubToPcSize> fresh_image()
{
    std::array<std::uint8_t, HubToPcSize> msg = {};
    store_le16(msg.data() + hubpc::Family, CpuNotInitializedFamily);
    std::memcpy(msg.data() + hubpc::MachineName, HubMachineName, hubpc::MachineNameLength);
    return msg;
}

TEST(PcFrame, ChecksumOfTheImageAtThreadStartIs534F)
{
    auto msg = fresh_image();
    EXPECT_EQ(hub_to_pc_checksum(msg.data()), 0x534F);
    // Stored big-endian at hubpc::Checksum, the sum lands high byte first in bytes 70 and 71.
    store_be16(msg.data() + hubpc::Checksum, hub_to_pc_checksum(msg.data()));
    EXPECT_EQ(msg[70], 0x53);
    EXPECT_EQ(msg[71], 0x4F);
}

TEST(PcFrame, ChecksumSumsOnlyTheWordsAtMultiplesOfEight)
{
    const auto base = fresh_image();
    const std::uint16_t sum = hub_to_pc_checksum(base.data());
    for (std::size_t offset = 0; offset < 66; offset++) {
        auto msg = base;
        msg[offset] ^= 0x01;
        // Flipping bit 0 changes the sum only when the byte belongs to a word at a multiple of
        // eight (offsets 0, 1, 8, 9 … 64, 65). The flip adds or removes 1 or 256, which always
        // survives in the low 16 bits.
        const bool summed = offset % 8 < 2;
        EXPECT_EQ(hub_to_pc_checksum(msg.data()) != sum, summed) << "byte " << offset;
    }
    // The checksum field and the last name bytes take no part.
    for (std::size_t offset = 66; offset < HubToPcSize; offset++) {
        // Bytes 66 and beyond, the checksum field at 70-71 included, are set to 0xFF, and the sum
        // must not move.
        auto msg = base;
        msg[offset] = 0xFF;
        EXPECT_EQ(hub_to_pc_checksum(msg.data()), sum) << "byte " << offset;
    }
}

TEST(PcFrame, ChecksumKeepsTheLow16BitsAndReadsWordsBigEndian)
{
    std::array<std::uint8_t, HubToPcSize> msg = {};
    // This fills the nine summed words at offsets 0, 8 … 64, each with bytes 0xFF, 0x01, which
    // read big-endian as 0xFF01.
    for (std::size_t offset = 0; offset <= 64; offset += 8) {
        msg[offset] = 0xFF;
        msg[offset + 1] = 0x01;
    }
    // Nine times 0xFF01 = 0x8F709; the carry out of bit 15 is dropped.
    EXPECT_EQ(hub_to_pc_checksum(msg.data()), 0xF709);
}

// The daemon, the console and the simulated board all take these numbers from one header, so only a
// table of the numbers themselves notices when one of them moves: a console already in the field
// keeps the old ones and would read one report or command as another.
TEST(PcFrame, EventCodesAreThoseOfTheFieldConsoles)
{
    struct Case {
        std::uint16_t code;
        std::uint16_t wire;
    };
    // HUB_ and PC_ codes share numbers, both starting at 0, so only the direction of a message
    // tells, for example, HUB_TIME from PC_CHANGE_KV_MA.
    for (const Case c : {Case{HUB_WATCHDOG, 0},
                         Case{HUB_DISPLAY_LINE_0, 1},
                         Case{HUB_DISPLAY_LINE_1, 2},
                         Case{HUB_TIME, 3},
                         Case{HUB_EXAM_STATUS, 4},
                         Case{HUB_EXAM_PARAM, 5},
                         Case{HUB_TEST_SEL, 6},
                         Case{HUB_REVISION, 7},
                         Case{HUB_TEMPERATURE, 8},
                         Case{HUB_EXAM_DAP, 9},
                         Case{HUB_CPU_REVISION, 10},
                         Case{HUB_EXAM_COUNTER, 11},
                         Case{HUB_MACHINE_CFG, 12},
                         Case{HUB_ON_OFF_TIME, 100},
                         Case{PC_WATCHDOG, 0},
                         Case{PC_CLOSE_SOCKET, 1},
                         Case{PC_CHANGE_EXAM, 2},
                         Case{PC_CHANGE_KV_MA, 3},
                         Case{PC_CHANGE_FAMILY, 4},
                         Case{PC_CHANGE_PAT_TYPE, 5},
                         Case{PC_CHANGE_PAT_SIZE, 6},
                         Case{PC_CHANGE_PAT_DENT, 7},
                         Case{PC_REQ_TIME_START, 8},
                         Case{PC_SET_LAST_CAL_TIME, 9},
                         Case{PC_REQ_LAST_CAL_TIME, 10},
                         Case{PC_LOCK_KEYBORD, 11},
                         Case{PC_UNLOCK_KEYBORD, 12},
                         Case{PC_REQ_REVISION, 13},
                         Case{PC_STATUS, 14},
                         Case{PC_REQ_MACHINE_CFG, 15},
                         Case{PC_DEBUG_RX_ON, 100},
                         Case{PC_DEBUG_RX_OFF, 101},
                         Case{PC_DEBUG_SET_ON_OFF_TIME, 102},
                         Case{PC_DEBUG_GET_ON_OFF_TIME, 103}})
        EXPECT_EQ(c.code, c.wire) << "wire number " << c.wire;
}

TEST(PcFrame, EventCodeValidity)
{
    struct Case {
        std::uint16_t code;
        bool valid;
    };
    // Valid codes are 0-15 and 100-103. The cases sit on each side of both edges, plus 50 and
    // 0xFFFF, to catch an off-by-one in either range.
    for (const Case c :
         {Case{0, true}, Case{14, true}, Case{15, true}, Case{16, false}, Case{50, false}, Case{99, false},
          Case{100, true}, Case{103, true}, Case{104, false}, Case{0xFFFF, false}})
        EXPECT_EQ(pc_event_valid(c.code), c.valid) << c.code;
}

TEST(PcFrame, DecodeReadsLittleEndianFieldsAndKeepsTheRawBytes)
{
    // Layout: event in bytes 0-1 and status in bytes 2-3, both little-endian. Bytes 4-7 (the 9s)
    // feed no decoded field. Family is in bytes 8-9 and exam in bytes 10-11, both little-endian,
    // then kV in byte 12 and mA in byte 13.
    std::uint8_t raw[PcToHubSize] = {0x02, 0x00, 0x01, 0x00, 9, 9, 9, 9, 0x02, 0x01,
                                     0x04, 0x03, 70,   8,    1, 2, 3, 4, 5,    6};
    const PcMessage m = decode_pc_message(raw);
    EXPECT_EQ(m.event, 2);
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.family, 0x0102);
    EXPECT_EQ(m.exam, 0x0304);
    EXPECT_EQ(m.kv, 70);
    EXPECT_EQ(m.ma, 8);
    // The raw copy is kept whole because some events read bytes past the decoded fields, such as
    // the four on/off bytes at 16-19.
    EXPECT_EQ(0, std::memcmp(m.raw, raw, PcToHubSize));
}

} // namespace
