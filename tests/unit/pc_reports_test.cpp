// Reports to the PC: the image each sends, the fields it keeps from earlier reports, the send-time log,
// the acknowledgements queued for the CPU node, and the display line assembly.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>
#include <functional>
#include <string>

#include "hub/core/core.h"
#include "hub/lifecycle/machine_facts.h"
#include "hub/machine/machine.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "hub/report/report.h"
#include "support/daemon_fixture.h"
#include "support/fake_platform.h"
#include "support/golden_reports.h"
#include "unit/pc_test_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies n bytes starting at offset. The casts are needed because iterator arithmetic takes a
// signed difference.
Bytes field(const HubMessage &msg, std::size_t offset, std::size_t n)
{
    return Bytes(msg.begin() + static_cast<std::ptrdiff_t>(offset),
                 msg.begin() + static_cast<std::ptrdiff_t>(offset + n));
}

class Reports : public FreshDaemon {
  protected:
    // Drains the frames queued for the CPU node since the last call, so each check sees only the
    // acknowledgements of the step before it.
    std::vector<CanFrame> acks() { return take_queued_frames(); }

    SocketPairPc pc_;
};

TEST_F(Reports, EveryMessageCarriesAValidChecksumAndTheWholeImage)
{
    tcp_server_send_temperature(31);
    const HubMessage msg = pc_.next();
    // Each message carries the whole image, not only the fields the report wrote. Its big-endian
    // checksum must match the one computed over the bytes received.
    EXPECT_EQ(0, std::memcmp(msg.data(), G_HubToPc, HubToPcSize));
    EXPECT_EQ(load_be16(msg.data() + hubpc::Checksum), hub_to_pc_checksum(msg.data()));
    // One report produces exactly one message.
    EXPECT_TRUE(pc_.idle());
}

TEST_F(Reports, FrameReportsWriteTheirFieldsSendAndAcknowledge)
{
    // Each golden entry gives a report function and its input frame, plus the expected event,
    // fields, acknowledgement code (negative for none) and log line.
    for (const GoldenReport &c : golden_frame_reports()) {
        SCOPED_TRACE(c.name);
        // The image is zeroed per row, so bytes left over from earlier rows cannot match a golden
        // field by chance.
        std::memset(G_HubToPc, 0, sizeof G_HubToPc);
        platform_.fake.clear_output();
        c.report(&c.frame);
        const HubMessage msg = pc_.next();
        // The event is little-endian in bytes 0-1, and its high byte is 0 for every report in the
        // table.
        EXPECT_EQ(field(msg, 0, 2), (Bytes{static_cast<std::uint8_t>(c.event), 0}));
        for (const GoldenField &f : c.fields)
            EXPECT_EQ(field(msg, f.offset, f.bytes.size()), f.bytes) << "offset " << f.offset;
        const auto queued = acks();
        if (c.ack < 0) {
            EXPECT_TRUE(queued.empty());
        } else {
            ASSERT_EQ(queued.size(), 1u);
            EXPECT_EQ(queued[0].id, 0x287u);
            // An acknowledgement is the command 0x16 followed by the code that the golden row
            // names.
            EXPECT_EQ(frame_bytes(queued[0]), (Bytes{0x16, static_cast<std::uint8_t>(c.ack)}));
        }
        EXPECT_EQ(platform_.fake.out(), c.log);
        // Rows with an empty log line print nothing, so there is no syslog record to compare.
        if (*c.log != '\0') {
            ASSERT_EQ(platform_.fake.syslog().size(), 1u);
            EXPECT_EQ(platform_.fake.syslog()[0], c.log);
        }
    }
}

TEST_F(Reports, RequestedReportsAndTheirLogLines)
{
    // 7 * 256 + 218 = 2010, written this way so the expected bytes 0xDA, 0x07 are easy to read
    // off.
    Start_Time.store(DateTime{7 * 256 + 218, 3, 15, 14, 5, 9, 0});
    CPU_sw_revision.store(0x1234);
    CPU_hw_major_revision.store(1);
    CPU_hw_minor_revision.store(2);
    CPU_sw_major_revision.store(3);
    CPU_sw_minor_revision.store(4);
    MachineCfg.store(0xA5);

    struct Case {
        const char *name;
        void (*report)();
        std::uint16_t event;
        Bytes bytes54to61;
        const char *log;
    };
    // The rows share one image, so their order matters: each report writes only bytes 54-57 or
    // 54-61. The hub revision writes 0x33, 0x00, 0x01, 0x00 and keeps the start time's 15, 14, 5,
    // 9 in bytes 58-61. The machine configuration writes 0xA5 and keeps the CPU revision's 1, 2,
    // 3, 4.
    const Case cases[] = {
        {.name = "start time",
         .report = tcp_server_send_start_time,
         .event = HUB_TIME,
         .bytes54to61 = {0xDA, 0x07, 0x03, 0x00, 0x0F, 0x0E, 0x05, 0x09},
         .log = "Send Start Time to PC"},
        {.name = "hub revision",
         .report = tcp_server_send_revision,
         .event = HUB_REVISION,
         .bytes54to61 = {0x33, 0x00, 0x01, 0x00, 0x0F, 0x0E, 0x05, 0x09},
         .log = "Send Revision to PC"},
        {.name = "CPU revision",
         .report = tcp_server_send_CPU_revision,
         .event = HUB_CPU_REVISION,
         .bytes54to61 = {0x34, 0x12, 0x01, 0x00, 1, 2, 3, 4},
         .log = "Send CPU Revision to PC"},
        {.name = "machine configuration",
         .report = request_machine_cfg,
         .event = HUB_MACHINE_CFG,
         .bytes54to61 = {0xA5, 0x00, 0x01, 0x00, 1, 2, 3, 4},
         .log = "Send Machine Configuration to PC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        platform_.fake.clear_output();
        c.report();
        const HubMessage msg = pc_.next();
        EXPECT_EQ(event_of(msg), c.event);
        EXPECT_EQ(field(msg, 54, 8), c.bytes54to61);
        EXPECT_EQ(platform_.fake.out(), std::string(c.log) + "\n");
        EXPECT_EQ(platform_.fake.syslog(), std::vector<std::string>{std::string(c.log) + "\n"});
        // Reports sent on request queue no acknowledgement for the CPU node.
        EXPECT_TRUE(acks().empty());
    }
    // These values live for the whole process, so they are reset for later tests.
    Start_Time.store(DateTime{});
    CPU_sw_revision.store(0);
    CPU_hw_major_revision.store(0);
    CPU_hw_minor_revision.store(0);
    CPU_sw_major_revision.store(0);
    CPU_sw_minor_revision.store(0);
    MachineCfg.store(0);
}

TEST_F(Reports, ALaterReportCarriesTheFieldsOfEarlierOnes)
{
    // The DAP frame's four bytes land at 58-61. The later temperature report overwrites byte 58
    // with 31 and keeps '4', '5', '6'.
    const CanFrame dap = can_frame(0x257, {'0', '4', '5', '6'});
    tcp_server_send_exam_DAP_param(&dap);
    tcp_server_send_exam_status(3);
    // The test mode goes into byte 19 with no send, so it first reaches the PC inside the
    // temperature report.
    tcp_set_CPU_TestMode(9);
    tcp_server_send_temperature(31);
    // This skips the DAP report's own message.
    pc_.next();
    const HubMessage status = pc_.next();
    EXPECT_EQ(event_of(status), HUB_EXAM_STATUS);
    EXPECT_EQ(status[12], 3);
    EXPECT_EQ(status[19], 0) << "the test mode is stored without a send of its own";
    const HubMessage temp = pc_.next();
    EXPECT_EQ(event_of(temp), HUB_TEMPERATURE);
    EXPECT_EQ(field(temp, 58, 4), (Bytes{31, '4', '5', '6'}));
    EXPECT_EQ(temp[12], 3);
    EXPECT_EQ(temp[19], 9);
    EXPECT_TRUE(pc_.idle());
    // Of the three reports, only the DAP queues an acknowledgement.
    EXPECT_EQ(acks().size(), 1u); // the DAP's only
}

TEST_F(Reports, ExamStatusAndTestModeLogNothing)
{
    tcp_server_send_exam_status(7);
    tcp_set_CPU_TestMode(1);
    EXPECT_EQ(platform_.fake.out(), "");
    EXPECT_TRUE(platform_.fake.syslog().empty());
}

TEST_F(Reports, CalibrationTimeIsTakenFromTheTimeFieldsAndReportedWhole)
{
    platform_.fake.clear_output();
    tcp_server_send_calibration_time();
    HubMessage msg = pc_.next();
    EXPECT_EQ(event_of(msg), HUB_TIME);
    // With nothing stored, the calibration report carries eight zero bytes but logs the start-time
    // line.
    EXPECT_EQ(field(msg, 54, 8), Bytes(8, 0)) << "nothing stored yet";
    EXPECT_EQ(platform_.fake.out(), "Send Start Time to PC\n");

    Start_Time.store(DateTime{2024, 11, 30, 23, 59, 58, 0});
    tcp_server_send_start_time();
    pc_.next();
    // Storing copies bytes 54-61 of the image as they are now, which is the start time just
    // reported.
    tcp_server_set_calibration_time();
    EXPECT_TRUE(pc_.idle()) << "storing sends nothing";
    Start_Time.store(DateTime{});
    tcp_server_send_revision(); // overwrites 54-57 in the image, not the stored time
    pc_.next();
    tcp_server_send_calibration_time();
    msg = pc_.next();
    // 2024 = 0x07E8 goes low byte first, then 11, a zero byte, 30, 23, 59 and 58.
    EXPECT_EQ(field(msg, 54, 8), (Bytes{0xE8, 0x07, 11, 0, 30, 23, 59, 58}));
    Calibration_Time = DateTime{};
}

TEST_F(Reports, SendTimeLogWrapsAfterFiveEntries)
{
    // tvLog and tvLogIndex live for the whole process, so they are cleared to make the slots
    // predictable.
    for (auto &tv : tvLog)
        tv = {};
    tvLogIndex = 0;
    for (int i = 1; i <= 6; i++) {
        platform_.fake.set_time({1000 + i, i});
        tcp_server_send_exam_status(1);
    }
    // Each send advances the index modulo five and writes its time at the new slot. From 0, the
    // first send lands in slot 1 and the fifth wraps to slot 0. The sixth overwrites slot 1 with
    // 1006, while slot 2 still holds the second send (1002, 2 µs).
    EXPECT_EQ(tvLogIndex, 1);
    EXPECT_EQ(tvLog[1].tv_sec, 1006);
    EXPECT_EQ(tvLog[0].tv_sec, 1005);
    EXPECT_EQ(tvLog[2].tv_sec, 1002);
    EXPECT_EQ(tvLog[2].tv_usec, 2);
}

TEST_F(Reports, WithoutAPcTheImageStillChangesAndTheAcknowledgementGoesOut)
{
    // With no PC attached, the report still writes the image and queues its acknowledgement, and
    // nothing reaches the socket.
    pc_link_detach();
    const CanFrame counter = can_frame(0x25F, {1, 2, 3, 4});
    tcp_server_send_exam_counter(&counter);
    EXPECT_EQ(G_HubToPc[58], 1);
    EXPECT_EQ(acks().size(), 1u);
    EXPECT_TRUE(pc_.idle());
}

TEST_F(Reports, APcThatHungUpDoesNotEndTheDaemon)
{
    pc_.hang_up();
    {
        // TcpSem is taken around the send, as it is for any change to the image.
        SemLock lock(TcpSem);
        EXPECT_EQ(tcpSendMessage(), -1); // a SIGPIPE here would end the test binary
    }
    // After the failed send, later reports still update the image as before.
    tcp_server_send_temperature(20);
    EXPECT_EQ(G_HubToPc[58], 20);
}

// --- Display lines ---------------------------------------------------------------------------------------

class DisplayLines : public Reports {
  protected:
    void SetUp() override
    {
        Reports::SetUp();
        // ackLine0/ackLine1 live for the process: an acknowledged line of each leaves both at 0.
        for (std::uint8_t line : {std::uint8_t{0}, std::uint8_t{1}}) {
            // Three acknowledged segments complete a line and leave its bits at 0. Each line sends
            // one message and queues one acknowledgement.
            segment(line, 0x10, "", 1);
            segment(line, 0x20, "", 1);
            segment(line, 0x30, "", 1);
        }
        // This drains the two display messages and two acknowledgements that the clearing sends
        // produced, then zeroes the image.
        while (!pc_.idle())
            pc_.next();
        take_queued_frames();
        std::memset(G_HubToPc, 0, sizeof G_HubToPc);
    }
    void segment(std::uint8_t line, std::uint8_t seg, const char *text, std::uint8_t ack)
    {
        // A CAN segment's characters: no terminator when all seven are used.
        std::uint8_t data[7] = {};
        // Copies up to seven characters and zero-fills the rest, so short text leaves zeros in the
        // line.
        for (std::size_t i = 0; i < sizeof data && text[i] != 0; i++)
            data[i] = static_cast<std::uint8_t>(text[i]);
        tcp_server_send_display_line(line, seg, data, ack);
    }
    Bytes ack_codes()
    {
        // Every queued frame must be a two-byte acknowledgement with command 0x16. Only the codes
        // are kept: 0 for the first line, 1 for the second.
        Bytes codes;
        for (const CanFrame &f : take_queued_frames()) {
            EXPECT_EQ(f.id, 0x287u);
            EXPECT_EQ(f.length, 2);
            EXPECT_EQ(f.data[0], 0x16);
            codes.push_back(f.data[1]);
        }
        return codes;
    }
};

TEST_F(DisplayLines, ALineIsSentAtSegmentThreeWithItsSixteenCharacters)
{
    // Segment 0x10 fills characters 0-6 and 0x20 fills 7-13, but 0x30 fills only 14-15. So "XYZ"
    // ends at 'Y', and "HIJ" leaves four zeros.
    segment(0, 0x10, "ABCDEFG", 1);
    segment(0, 0x20, "HIJ", 1);
    EXPECT_TRUE(pc_.idle());
    segment(0, 0x30, "XYZ", 1);
    const HubMessage msg = pc_.next();
    EXPECT_EQ(event_of(msg), HUB_DISPLAY_LINE_0);
    const char expected[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 0, 0, 0, 0, 'X', 'Y'};
    // The first line occupies bytes 22-37 and the second 38-53.
    EXPECT_EQ(0, std::memcmp(msg.data() + 22, expected, 16));
    EXPECT_EQ(field(msg, 38, 16), Bytes(16, 0));
    // Code 0 is queued only because all three segments of the first line came with ack 1.
    EXPECT_EQ(ack_codes(), Bytes{0});
    EXPECT_TRUE(pc_.idle());
}

TEST_F(DisplayLines, SecondLineUsesItsOwnFieldsEventAndCode)
{
    segment(5, 0x10, "1234567", 1);
    segment(5, 0x20, "89abcde", 1);
    segment(5, 0x30, "fg", 1);
    const HubMessage msg = pc_.next();
    EXPECT_EQ(event_of(msg), HUB_DISPLAY_LINE_1);
    EXPECT_EQ(0, std::memcmp(msg.data() + 38, "123456789abcdefg", 16));
    EXPECT_EQ(field(msg, 22, 16), Bytes(16, 0));
    EXPECT_EQ(ack_codes(), Bytes{1});
}

TEST_F(DisplayLines, AcknowledgementRules)
{
    // sent means this step produces a message. codes lists the acknowledgements queued by this
    // step alone.
    struct Step {
        std::uint8_t line, seg, ack;
        bool sent;
        Bytes codes;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    // In the second case, the bits from segments 1 and 2 survive an unacknowledged segment 3, so
    // the next acknowledged segment 3 completes the line and queues code 0. That clears the bits,
    // so a third segment 3 alone sends the line but queues nothing. Only an ack value of exactly 1
    // counts.
    const Case cases[] = {
        {.name = "segment 3 alone", .steps = {{.line = 0, .seg = 0x30, .ack = 1, .sent = true, .codes = {}}}},
        {.name = "segment 3 without ack keeps the bits for the next one",
         .steps = {{.line = 0, .seg = 0x10, .ack = 1, .sent = false, .codes = {}},
                   {.line = 0, .seg = 0x20, .ack = 1, .sent = false, .codes = {}},
                   {.line = 0, .seg = 0x30, .ack = 0, .sent = true, .codes = {}},
                   {.line = 0, .seg = 0x30, .ack = 1, .sent = true, .codes = {0}},
                   {.line = 0, .seg = 0x30, .ack = 1, .sent = true, .codes = {}}}},
        {.name = "segment 2 without ack",
         .steps = {{.line = 0, .seg = 0x10, .ack = 1, .sent = false, .codes = {}},
                   {.line = 0, .seg = 0x20, .ack = 0, .sent = false, .codes = {}},
                   {.line = 0, .seg = 0x30, .ack = 1, .sent = true, .codes = {}}}},
        {.name = "ack values other than 1 do not count",
         .steps = {{.line = 1, .seg = 0x10, .ack = 2, .sent = false, .codes = {}},
                   {.line = 1, .seg = 0x20, .ack = 1, .sent = false, .codes = {}},
                   {.line = 1, .seg = 0x30, .ack = 1, .sent = true, .codes = {}}}},
        {.name = "lines count apart",
         .steps = {{.line = 0, .seg = 0x10, .ack = 1, .sent = false, .codes = {}},
                   {.line = 1, .seg = 0x20, .ack = 1, .sent = false, .codes = {}},
                   {.line = 0, .seg = 0x30, .ack = 1, .sent = true, .codes = {}},
                   {.line = 1, .seg = 0x30, .ack = 1, .sent = true, .codes = {}}}},
        {.name = "unknown segments do nothing",
         .steps = {{.line = 0, .seg = 0x00, .ack = 1, .sent = false, .codes = {}},
                   {.line = 0, .seg = 0x40, .ack = 1, .sent = false, .codes = {}},
                   {.line = 0, .seg = 0x31, .ack = 1, .sent = false, .codes = {}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set-up runs again per case, so both lines' bits start at 0 and no messages or frames
        // carry over.
        SetUp();
        int n = 0;
        for (const Step &s : c.steps) {
            SCOPED_TRACE(n++);
            // The snapshot shows that unknown segment numbers leave the image untouched.
            const HubMessage before = [] {
                HubMessage m;
                std::memcpy(m.data(), G_HubToPc, HubToPcSize);
                return m;
            }();
            segment(s.line, s.seg, "seg", s.ack);
            EXPECT_EQ(!pc_.idle(), s.sent);
            if (s.sent)
                pc_.next();
            if (s.seg != 0x10 && s.seg != 0x20 && s.seg != 0x30) {
                EXPECT_EQ(0, std::memcmp(before.data(), G_HubToPc, HubToPcSize));
            }
            EXPECT_EQ(ack_codes(), s.codes);
        }
    }
}

TEST_F(DisplayLines, ClearDisplayBlanksBothLinesAndLeavesTheBitsAlone)
{
    segment(0, 0x10, "ABCDEFG", 1);
    segment(0, 0x20, "HIJKLMN", 1);
    // Segment 3 without ack still sends the line but keeps the bits that segments 1 and 2 set.
    segment(0, 0x30, "OP", 0);
    pc_.next();
    const std::uint8_t blank[7] = {};
    // Blank segments sent with ack 0 clear both lines. Each line sends at its segment 3, giving
    // two messages and no acknowledgements.
    for (std::uint8_t line : {std::uint8_t{0}, std::uint8_t{1}})
        for (std::uint8_t seg : {std::uint8_t{0x10}, std::uint8_t{0x20}, std::uint8_t{0x30}})
            tcp_server_send_display_line(line, seg, blank, 0);
    EXPECT_EQ(event_of(pc_.next()), HUB_DISPLAY_LINE_0);
    const HubMessage msg = pc_.next();
    EXPECT_EQ(event_of(msg), HUB_DISPLAY_LINE_1);
    EXPECT_EQ(field(msg, 22, 32), Bytes(32, 0));
    EXPECT_TRUE(ack_codes().empty());
    // An acknowledged segment 3 now completes the line using bits set before the clear.
    segment(0, 0x30, "OP", 1);
    pc_.next();
    EXPECT_EQ(ack_codes(), Bytes{0}) << "segments 1 and 2 still count from before the clear";
}

} // namespace
