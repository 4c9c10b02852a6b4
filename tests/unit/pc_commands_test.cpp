// PC commands: the not-initialised guard, invalid codes, and what every event logs, queues for the CPU
// node and answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hub/core/core.h"
#include "hub/lifecycle/cpu_sm.h"
#include "hub/lifecycle/machine_facts.h"
#include "hub/machine/machine.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "hub/report/report.h"
#include "support/daemon_fixture.h"
#include "support/fake_platform.h"
#include "unit/pc_test_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Message = std::array<std::uint8_t, PcToHubSize>;

// FreshDaemon provides a freshly reset daemon and a fake platform. Each test here starts with the
// family set to 2, so commands pass the not-initialised guard, which only family 6 switches on.
class Commands : public FreshDaemon {
  protected:
    void SetUp() override
    {
        FreshDaemon::SetUp();
        // With the family at 6, every event would be forced to PC_WATCHDOG, and the table test
        // would see no output at all.
        set_family(2);
    }
    void TearDown() override
    {
        verify_PCStatus(0);
        FreshDaemon::TearDown();
    }
    static void set_family(std::uint16_t family)
    {
        // The family sits little-endian in the shared hub-to-PC image. It is written under TcpSem,
        // the semaphore that is also held around tcpSendMessage.
        SemLock lock(TcpSem);
        store_le16(G_HubToPc + hubpc::Family, family);
    }
    // Returns -1 only for PC_CLOSE_SOCKET when it is not guarded, and 0 for every other event,
    // valid or not, as the tables below show.
    int handle(const Message &m) { return tcp_server_recive_message(m.data()); }
    // Drains every frame queued for the CPU node since the last call, checks that each went to
    // 0x287, and keeps only the payloads. Calling it therefore empties the queue for the next row.
    std::vector<Bytes> queued()
    {
        std::vector<Bytes> out;
        for (const CanFrame &f : take_queued_frames()) {
            EXPECT_EQ(f.id, 0x287u);
            out.push_back(frame_bytes(f));
        }
        return out;
    }
    // Reads each message waiting on the PC end until it is idle and keeps only the event code, so
    // a row's replies are exactly the messages it caused.
    std::vector<std::uint16_t> replies()
    {
        std::vector<std::uint16_t> events;
        while (!pc_.idle())
            events.push_back(event_of(pc_.next()));
        return events;
    }

    // The PC end of a socket pair: the daemon's sends arrive here and are read one by one with
    // next().
    SocketPairPc pc_;
};

TEST_F(Commands, EveryEventLogsQueuesAndAnswers)
{
    // frames and replies default to empty, so rows that queue or answer nothing can leave them
    // out.
    struct Case { // NOLINT(clang-analyzer-optin.performance.Padding): a test table, read for its order
        Message msg;
        std::string log;
        std::vector<Bytes> frames = {};
        std::vector<std::uint16_t> replies = {};
        int result;
    };
    // The prefix is compared byte for byte, spelling included, because the log text must match
    // exactly.
    const std::string rx = "Recived Message from PC... Event: ";
    // The event number in each log line is printed in hex, so PC_REQ_LAST_CAL_TIME (10) logs "a"
    // and PC_DEBUG_RX_ON (100) logs "64". PC_CHANGE_EXAM reads the family little-endian from bytes
    // 8-9 (0x0102 = 258) and the exam from bytes 10-11 (0x0304 = 772), but its CAN frame keeps
    // only the low bytes 0x02 and 0x04. PC_WATCHDOG logs nothing, and PC_STATUS logs a change line
    // instead of the received line.
    const Case cases[] = {
        {.msg = pc_message(PC_WATCHDOG), .log = "", .result = 0},
        {.msg = pc_message(PC_CLOSE_SOCKET), .log = rx + "PC_CLOSE_SOCKET! 1\n", .result = -1},
        {.msg = pc_message(PC_CHANGE_EXAM, {{8, 0x02}, {9, 0x01}, {10, 0x04}, {11, 0x03}}),
         .log = rx + "PC_CHANGE_EXAM! 2\nSelFamily: 258; SelExam: 772\n",
         .frames = {{0x11, 0x02, 0x00, 0x04, 0x00}},
         .result = 0},
        {.msg = pc_message(PC_CHANGE_KV_MA, {{12, 70}, {13, 8}}),
         .log = rx + "PC_CHANGE_KV_MA! 3\nVoltage: 70 kV; Current: 8 mA\n",
         .frames = {{0x12, 0x46, 0x08}},
         .result = 0},
        {.msg = pc_message(PC_CHANGE_FAMILY, {{8, 3}, {10, 12}}),
         .log = rx + "PC_CHANGE_FAMILY! 4\nSelFamily: 3; SelExam: 12\n",
         .frames = {{0x11, 0x03, 0x00, 0x0C, 0x00}},
         .result = 0},
        {.msg = pc_message(PC_CHANGE_PAT_TYPE, {{14, 9}}),
         .log = rx + "PC_CHANGE_PAT_TYPE! 5\nSelPatType: 9\n",
         .frames = {{0x13}},
         .result = 0},
        {.msg = pc_message(PC_CHANGE_PAT_SIZE, {{15, 8}}),
         .log = rx + "PC_CHANGE_PAT_SIZE! 6\nSelPatSize: 8\n",
         .frames = {{0x14}},
         .result = 0},
        {.msg = pc_message(PC_CHANGE_PAT_DENT, {{16, 7}}),
         .log = rx + "PC_CHANGE_PAT_DENT! 7\nSelPatDent: 7\n",
         .frames = {{0x15}},
         .result = 0},
        {.msg = pc_message(PC_REQ_TIME_START),
         .log = rx + "PC_REQ_TIME_START! 8\nSend Start Time to PC\n",
         .replies = {HUB_TIME},
         .result = 0},
        {.msg = pc_message(PC_SET_LAST_CAL_TIME), .log = rx + "PC_SET_LAST_CAL_TIME! 9\n", .result = 0},
        {.msg = pc_message(PC_REQ_LAST_CAL_TIME),
         .log = rx + "PC_REQ_LAST_CAL_TIME! a\nSend Start Time to PC\n",
         .replies = {HUB_TIME},
         .result = 0},
        {.msg = pc_message(PC_LOCK_KEYBORD),
         .log = rx + "PC_LOCK_KEYBORD! b\n",
         .frames = {{0x17, 0x01}},
         .result = 0},
        {.msg = pc_message(PC_UNLOCK_KEYBORD),
         .log = rx + "PC_UNLOCK_KEYBORD! c\n",
         .frames = {{0x17, 0x00}},
         .result = 0},
        {.msg = pc_message(PC_REQ_REVISION),
         .log = rx + "PC_REQ_REVISION! d\nSend Revision to PC\nSend CPU Revision to PC\n",
         .replies = {HUB_REVISION, HUB_CPU_REVISION},
         .result = 0},
        {.msg = pc_message(PC_STATUS, {{2, 5}}), .log = "PC change status: from: 0, to 5\n", .result = 0},
        {.msg = pc_message(PC_REQ_MACHINE_CFG),
         .log = rx + "PC_REQ_MACHINE_CFG! f\nSend Machine Configuration to PC\n",
         .replies = {HUB_MACHINE_CFG},
         .result = 0},
        {.msg = pc_message(PC_DEBUG_RX_ON), .log = rx + "PC_DEBUG_RX_ON! 64\n", .result = 0},
        {.msg = pc_message(PC_DEBUG_RX_OFF), .log = rx + "PC_DEBUG_RX_OFF! 65\n", .result = 0},
        {.msg = pc_message(PC_DEBUG_SET_ON_OFF_TIME, {{16, 1}, {17, 2}, {18, 3}, {19, 4}}),
         .log = rx + "PC_DEBUG_SET_ON_OFF_TIME! 66\n",
         .frames = {{0x19, 1, 2, 3, 4}},
         .result = 0},
        {.msg = pc_message(PC_DEBUG_GET_ON_OFF_TIME),
         .log = rx + "PC_DEBUG_GET_ON_OFF_TIME! 67\n",
         .frames = {{0x1A}},
         .result = 0},
    };
    for (const Case &c : cases) {
        // The trace shows the event code, read little-endian from the message's first two bytes.
        SCOPED_TRACE(load_le16(c.msg.data()));
        // Output is cleared per row, so each comparison sees only this event's lines.
        platform_.fake.clear_output();
        EXPECT_EQ(handle(c.msg), c.result);
        EXPECT_EQ(platform_.fake.out(), c.log);
        // Every printed line must also reach syslog: the records joined together must equal the
        // stdout text.
        std::string syslog;
        for (const auto &record : platform_.fake.syslog())
            syslog += record;
        EXPECT_EQ(syslog, c.log);
        // queued() and replies() both drain, so the next row starts with no frames and no messages
        // left over.
        EXPECT_EQ(queued(), c.frames);
        EXPECT_EQ(replies(), c.replies);
    }
}

TEST_F(Commands, GuardRefusesEveryEventWhileTheFamilyIsSix)
{
    set_family(6);
    // The list mixes valid codes with invalid ones (16, 99, 104). Every one gets the same forced
    // line, not the error line, so the guard acts before the validity check.
    for (const int code : {0, 1, 2, 3, 11, 13, 14, 16, 99, 100, 104}) {
        const auto event = static_cast<std::uint16_t>(code);
        SCOPED_TRACE(event);
        platform_.fake.clear_output();
        // Byte 2 (status) is set to 1 and byte 12 (kV) to 70, so a PC_STATUS or PC_CHANGE_KV_MA
        // that got past the guard would show up in LocalPcStatus or as a queued frame.
        const Message m = pc_message(event, {{2, 1}, {12, 70}});
        EXPECT_EQ(handle(m), 0);
        // The buffer leaves room for the whole line with any 16-bit event printed in hex.
        char line[120];
        std::snprintf(
            line, sizeof line,
            "Recived Message from PC... Event: %x. CPU NOT INITIALIZED, event forced to PC_WATCHDOG\n",
            event);
        EXPECT_EQ(platform_.fake.out(), line);
        EXPECT_TRUE(queued().empty());
        EXPECT_TRUE(replies().empty());
    }
    // PC_STATUS (14) and PC_LOCK_KEYBORD (11) were both in the list, yet neither the status nor
    // the keyboard lock moved.
    EXPECT_EQ(LocalPcStatus, 0) << "PC_STATUS is refused too";
    EXPECT_EQ(Cpu_data.kbdLock.load(), 0);
}

TEST_F(Commands, TestSelectionsTurnTheGuardOffAndOnAgain)
{
    // Test-selection frames with identifier 0x23F carry the family in their last data byte.
    // tcp_server_send_test_sel stores it in the image, and the guard follows that stored value.
    const CanFrame family6 = can_frame(0x23F, {0, 0, 0, 0, 0, 0, 0, 6});
    const CanFrame family2 = can_frame(0x23F, {0, 0, 0, 0, 0, 0, 0, 2});
    tcp_server_send_test_sel(&family6);
    // While the family is 6, PC_CLOSE_SOCKET is forced to PC_WATCHDOG and returns 0; once the
    // family is 2 again, it returns -1.
    EXPECT_EQ(handle(pc_message(PC_CLOSE_SOCKET)), 0);
    tcp_server_send_test_sel(&family2);
    EXPECT_EQ(handle(pc_message(PC_CLOSE_SOCKET)), -1);
}

TEST_F(Commands, InvalidCodesPrintTheErrorLineEvenWhenQuiet)
{
    // Even with verbose off, the error line for an invalid code goes to both stdout and syslog.
    Hub_Config.verbose = 0;
    for (const int code : {16, 50, 99, 104, 0xFFFF}) {
        const auto event = static_cast<std::uint16_t>(code);
        SCOPED_TRACE(event);
        platform_.fake.clear_output();
        EXPECT_EQ(handle(pc_message(event)), 0);
        // 80 bytes hold the error line with up to four hex digits, such as ffff.
        char line[80];
        std::snprintf(line, sizeof line, "@@@@@ Recived Message from PC... Event: Error!!! @@@@@ %x\n",
                      event);
        EXPECT_EQ(platform_.fake.out(), line);
        EXPECT_EQ(platform_.fake.syslog(), std::vector<std::string>{line});
        EXPECT_TRUE(queued().empty());
    }
}

TEST_F(Commands, KeyboardLockGoesOutWithTheNextMessage)
{
    // The lock is only stored in Cpu_data.kbdLock and produces no reply. It reaches the PC in byte
    // 4 of whatever report goes out next, here a temperature report.
    handle(pc_message(PC_LOCK_KEYBORD));
    EXPECT_EQ(Cpu_data.kbdLock.load(), 1);
    EXPECT_TRUE(replies().empty());
    tcp_server_send_temperature(1);
    HubMessage msg = pc_.next();
    EXPECT_EQ(msg[4], 1);
    EXPECT_EQ(msg[5], 0);
    handle(pc_message(PC_UNLOCK_KEYBORD));
    EXPECT_EQ(Cpu_data.kbdLock.load(), 0);
    tcp_server_send_temperature(1);
    msg = pc_.next();
    EXPECT_EQ(msg[4], 0);
}

TEST_F(Commands, DebugExamStatusOnlyInSimulatorMode)
{
    // Outside simulator mode, PC_DEBUG_RX_ON leaves ExamStatus alone. In simulator mode RX_ON sets
    // it to 7 and RX_OFF to 1, and neither sends a message.
    G_HubToPc[hubpc::ExamStatus] = 3;
    handle(pc_message(PC_DEBUG_RX_ON));
    EXPECT_EQ(G_HubToPc[hubpc::ExamStatus], 3);
    Hub_Config.simulator = 1;
    handle(pc_message(PC_DEBUG_RX_ON));
    EXPECT_EQ(G_HubToPc[hubpc::ExamStatus], 7);
    handle(pc_message(PC_DEBUG_RX_OFF));
    EXPECT_EQ(G_HubToPc[hubpc::ExamStatus], 1);
    EXPECT_TRUE(replies().empty());
}

TEST_F(Commands, StoredCalibrationTimeIsTheStartTimeJustReported)
{
    Start_Time.store(DateTime{2011, 4, 5, 6, 7, 8, 0});
    handle(pc_message(PC_REQ_TIME_START));
    // The calibration time is copied from the image's time field, which the start-time report just
    // wrote, not from Start_Time. That is why it still reads 2011 after Start_Time is cleared and
    // reported again as zeros.
    handle(pc_message(PC_SET_LAST_CAL_TIME));
    Start_Time.store(DateTime{});
    handle(pc_message(PC_REQ_TIME_START));
    handle(pc_message(PC_REQ_LAST_CAL_TIME));
    // These skip the two start-time reports; the third message is the calibration report.
    pc_.next();
    pc_.next();
    const HubMessage msg = pc_.next();
    EXPECT_EQ(event_of(msg), HUB_TIME);
    // Year 2011 = 0x07DB goes low byte first, then the month 4, a zero byte, then day, hour,
    // minute and second.
    EXPECT_EQ(Bytes(msg.begin() + 54, msg.begin() + 62), (Bytes{0xDB, 0x07, 4, 0, 5, 6, 7, 8}));
    // Calibration_Time lives for the whole process, so it is reset by hand for the tests that
    // follow.
    Calibration_Time = DateTime{};
}

TEST_F(Commands, PcStatusLogsOnlyChanges)
{
    handle(pc_message(PC_STATUS, {{2, 1}}));
    EXPECT_EQ(LocalPcStatus, 1);
    platform_.fake.clear_output();
    handle(pc_message(PC_STATUS, {{2, 1}}));
    EXPECT_EQ(platform_.fake.out(), "");
    // The status is read little-endian from bytes 2-3, so 0x00, 0x01 gives 256. Repeating an
    // unchanged value logged nothing, as the step before shows.
    handle(pc_message(PC_STATUS, {{2, 0x00}, {3, 0x01}}));
    EXPECT_EQ(platform_.fake.out(), "PC change status: from: 1, to 256\n");
    EXPECT_EQ(LocalPcStatus, 256);
}

} // namespace
