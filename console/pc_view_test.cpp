// The console's decoding and encoding against the wire layout the hub uses.
#include "console/pc_view.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a hub-to-PC message in place. The constructor starts it as the hub's image starts, with
// the machine name and CpuNotInitializedFamily, which the watchdog line below reads back as
// family=6.
struct Image {
    std::uint8_t b[HubToPcSize] = {};
    Image()
    {
        std::memcpy(b + hubpc::MachineName, HubMachineName, hubpc::MachineNameLength);
        store_le16(b + hubpc::Family, CpuNotInitializedFamily);
    }
    // Stamps the event and recomputes the checksum over the bytes as they are now, so the fields
    // must be written before this call for decode() to accept them. Returns *this so calls can
    // chain.
    Image &event(std::uint16_t e)
    {
        store_le16(b + hubpc::Event, e);
        store_be16(b + hubpc::Checksum, hub_to_pc_checksum(b));
        return *this;
    }
};

// One View runs through five decodes, so the count below is 5, and fields set by earlier events
// stay in it.
TEST(PcView, DecodesEachReportFromItsOwnFields)
{
    pcview::View v;
    Image m;
    EXPECT_EQ(pcview::decode(m.event(HUB_WATCHDOG).b, v), "HUB_WATCHDOG family=6 status=0 kbd=0 mode=0");
    std::memcpy(m.b + hubpc::Line0, "MORVE8  READY   ", 16);
    EXPECT_EQ(pcview::decode(m.event(HUB_DISPLAY_LINE_0).b, v), "HUB_DISPLAY_LINE_0 \"MORVE8  READY   \"");
    EXPECT_EQ(v.line0, "MORVE8  READY   ");
    // Bytes58 is shared: temperature, DAP and time each overwrite it before their own event is
    // stamped.
    m.b[hubpc::Bytes58] = 36;
    EXPECT_EQ(pcview::decode(m.event(HUB_TEMPERATURE).b, v), "HUB_TEMPERATURE 36");
    ASSERT_TRUE(v.temperature.has_value());
    EXPECT_EQ(*v.temperature, 36u);
    std::memcpy(m.b + hubpc::Bytes58, "1234", 4);
    EXPECT_EQ(pcview::decode(m.event(HUB_EXAM_DAP).b, v), "HUB_EXAM_DAP \"1234\"");
    store_le16(m.b + hubpc::Word54, 2024);
    // The month is a single byte at Word56, which the year word at 54 does not reach.
    m.b[hubpc::Word56] = 5;
    const std::uint8_t day_to_second[4] = {17, 10, 20, 30};
    std::memcpy(m.b + hubpc::Bytes58, day_to_second, 4);
    EXPECT_EQ(pcview::decode(m.event(HUB_TIME).b, v), "HUB_TIME 2024-05-17 10:20:30");
    EXPECT_EQ(v.bad_checksums, 0u);
    EXPECT_EQ(v.messages, 5u);
}

// Only the watchdog is decoded, yet both lines are taken, because every report carries them.
TEST(PcView, AConsoleThatJoinsLateTakesTheDisplayFromAnyReport)
{
    pcview::View v;
    Image m;
    std::memcpy(m.b + hubpc::Line0, "MORVE8  READY   ", 16);
    std::memcpy(m.b + hubpc::Line1, "FAM 2  EXAM 3   ", 16);
    pcview::decode(m.event(HUB_WATCHDOG).b, v);
    EXPECT_EQ(v.line0, "MORVE8  READY   ");
    EXPECT_EQ(v.line1, "FAM 2  EXAM 3   ");
}

TEST(PcView, CountsAWrongChecksumAndKeepsTheViewUnchanged)
{
    pcview::View v;
    Image m;
    m.event(HUB_EXAM_STATUS);
    // Flips the low bit of the checksum's second byte after it was stamped, so the stored value no
    // longer matches.
    m.b[hubpc::Checksum + 1] ^= 1;
    m.b[hubpc::ExamStatus] = 3; // outside the summed words: the checksum cannot see it, the fault above can
    // rfind at position 0 tests that the line starts with this text; the event is still printed
    // though the message is refused.
    EXPECT_EQ(pcview::decode(m.b, v).rfind("BAD CHECKSUM event=4", 0), 0u);
    EXPECT_EQ(v.bad_checksums, 1u);
    // exam_status keeps the View default of 0, not the 3 written above.
    EXPECT_EQ(v.exam_status, 0u);
}

TEST(PcView, EncodesEventsByNameAliasAndRawWithTheirFields)
{
    std::string error, description;
    const auto kv = pcview::encode("PC_CHANGE_KV_MA 70 8", error, description);
    ASSERT_TRUE(kv);
    EXPECT_EQ(load_le16(kv->data() + pchub::Event), PC_CHANGE_KV_MA);
    EXPECT_EQ((*kv)[pchub::Kv], 70);
    EXPECT_EQ((*kv)[pchub::Ma], 8);
    EXPECT_EQ(description, "PC_CHANGE_KV_MA kV=70 mA=8");

    // Hex arguments work, and words are stored little-endian.
    const auto exam = pcview::encode("exam 0x0102 0x0304", error, description);
    ASSERT_TRUE(exam);
    const std::uint8_t family_exam[4] = {0x02, 0x01, 0x04, 0x03};
    EXPECT_EQ(std::memcmp(exam->data() + pchub::Family, family_exam, 4), 0);

    const auto onoff = pcview::encode("setonoff 1 2 3 4", error, description);
    ASSERT_TRUE(onoff);
    // The event word sits at the start of the message.
    EXPECT_EQ(load_le16(onoff->data()), PC_DEBUG_SET_ON_OFF_TIME);
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(onoff->data() + pchub::OnOffTime, bytes, 4), 0);

    const auto raw = pcview::encode("raw 50", error, description);
    ASSERT_TRUE(raw);
    EXPECT_EQ(load_le16(raw->data()), 50);

    // Too few numbers fails, and the error names the fields the command expects.
    EXPECT_FALSE(pcview::encode("kvma 70", error, description));
    EXPECT_NE(error.find("KV MA"), std::string::npos);
    EXPECT_FALSE(pcview::encode("frobnicate", error, description));
    // A word that is not a number fails before the name is even looked up.
    EXPECT_FALSE(pcview::encode("kvma seventy 8", error, description));
}

} // namespace
