// Reports to the PC: each rewrites its own fields of the persistent image and sends all of it.
#include "hub/report/report.h"

#include <cstring>

#include "hub/can/can.h"
#include "hub/core/log.h"
#include "hub/core/revision.h"
#include "hub/lifecycle/machine_facts.h"
#include "hub/report/pc_link.h"

// TCP server thread only.
DateTime Calibration_Time = {};

namespace {

// Which segments of each display line asked for acknowledgement since the line was last acknowledged.
// Shared by both CAN nodes' segments. Under TcpSem.
constexpr std::uint8_t AckSegment1 = 1;
constexpr std::uint8_t AckSegment2 = 2;
// Value 3. A line is acknowledged only when segment 3 asks and both segment 1 and segment 2 asked
// before it; segment 3's own request is never stored in these bits.
constexpr std::uint8_t AckBothSegments = AckSegment1 | AckSegment2;
std::uint8_t ackLine0 = 0;
std::uint8_t ackLine1 = 0;

// CAN data byte k of a received frame.
std::uint8_t data(const CanFrame *frame, std::size_t k) { return frame->data[k]; }

// The event code goes into the image little-endian. tcpSendMessage computes the checksum
// afterwards, so fields may be written in any order before the send.
void set_event(HubEvent event) { store_le16(G_HubToPc + hubpc::Event, event); }

// Builds the acknowledge command (identifier 0x287, length 2, code in data byte 1).
// canSendMessage's result is discarded, so a failed CAN send is not retried.
void queue_acknowledge(std::uint8_t code)
{
    const CanFrame frame = can_ack(code);
    (void)canSendMessage(&frame);
}

// Year and month are written as little-endian words at 54 and 56. Month is a single byte, so byte
// 57 is always 0: month 7 gives bytes 7, 0. Day to second fill bytes 58 to 61.
void write_time(const DateTime &t)
{
    store_le16(G_HubToPc + hubpc::Word54, t.year);
    store_le16(G_HubToPc + hubpc::Word56, t.month);
    G_HubToPc[hubpc::Bytes58 + 0] = t.day;
    G_HubToPc[hubpc::Bytes58 + 1] = t.hour;
    G_HubToPc[hubpc::Bytes58 + 2] = t.minute;
    G_HubToPc[hubpc::Bytes58 + 3] = t.second;
}

void send_time(const DateTime &t)
{
    // One lock spans the field writes and the send, so no other thread's report can change bytes
    // 54 to 61 between them.
    SemLock lock(TcpSem);
    write_time(t);
    set_event(HUB_TIME);
    log_puts("Send Start Time to PC"); // the calibration time report shares the start time's text
    (void)tcpSendMessage();
}

// Copies at most `width` characters, stopping at a NUL, and zero-fills the rest of the field.
void copy_text(std::uint8_t *field, const std::uint8_t *text, std::size_t width)
{
    // Example: text "AB" then a zero byte, width 7, gives 'A', 'B' and five zeros. Text with no
    // zero byte in its first width bytes is copied whole, and nothing past it is read.
    std::size_t i = 0;
    for (; i < width && text[i] != 0; i++)
        field[i] = text[i];
    for (; i < width; i++)
        field[i] = 0;
}

} // namespace

void tcp_server_send_start_time() { send_time(Start_Time.load()); }

void tcp_server_send_calibration_time() { send_time(Calibration_Time); }

void tcp_server_set_calibration_time()
{
    // Rebuilds a DateTime from whatever time fields the image last held, the reverse of
    // write_time; spare stays 0.
    SemLock lock(TcpSem);
    DateTime t = {};
    t.year = load_le16(G_HubToPc + hubpc::Word54);
    // Byte 56 is where the time reports carry the month, so a stored time reports back whole.
    t.month = G_HubToPc[hubpc::Word56];
    t.day = G_HubToPc[hubpc::Bytes58 + 0];
    t.hour = G_HubToPc[hubpc::Bytes58 + 1];
    t.minute = G_HubToPc[hubpc::Bytes58 + 2];
    t.second = G_HubToPc[hubpc::Bytes58 + 3];
    Calibration_Time = t;
}

void tcp_server_send_revision()
{
    SemLock lock(TcpSem);
    store_le16(G_HubToPc + hubpc::Word54, HubRevision);
    store_le16(G_HubToPc + hubpc::Word56, HubRevisionPrefix);
    set_event(HUB_REVISION);
    log_puts("Send Revision to PC");
    (void)tcpSendMessage();
}

// Uses the same word at 54 and bytes 58 to 61 as the time reports; bytes 56 and 57 keep whatever
// the previous report left there.
void tcp_server_send_CPU_revision()
{
    SemLock lock(TcpSem);
    store_le16(G_HubToPc + hubpc::Word54, CPU_sw_revision.load());
    G_HubToPc[hubpc::Bytes58 + 0] = CPU_hw_major_revision.load();
    G_HubToPc[hubpc::Bytes58 + 1] = CPU_hw_minor_revision.load();
    G_HubToPc[hubpc::Bytes58 + 2] = CPU_sw_major_revision.load();
    G_HubToPc[hubpc::Bytes58 + 3] = CPU_sw_minor_revision.load();
    set_event(HUB_CPU_REVISION);
    log_puts("Send CPU Revision to PC");
    (void)tcpSendMessage();
}

void request_machine_cfg()
{
    SemLock lock(TcpSem);
    store_le16(G_HubToPc + hubpc::Word54, MachineCfg.load());
    set_event(HUB_MACHINE_CFG);
    log_puts("Send Machine Configuration to PC");
    (void)tcpSendMessage();
}

void tcp_server_send_temperature(std::uint8_t degrees)
{
    SemLock lock(TcpSem);
    // Only byte 58 is rewritten, so bytes 59 to 61 still hold the previous report's values and go
    // out with this one.
    G_HubToPc[hubpc::Bytes58] = degrees;
    set_event(HUB_TEMPERATURE);
    log_puts("Send Temperature to PC");
    (void)tcpSendMessage();
}

void tcp_server_send_exam_status(std::uint8_t status)
{
    SemLock lock(TcpSem);
    G_HubToPc[hubpc::ExamStatus] = status;
    set_event(HUB_EXAM_STATUS);
    (void)tcpSendMessage();
}

// Sets the field without sending: the mode reaches the PC with whichever report is sent next.
void tcp_set_CPU_TestMode(std::uint8_t mode)
{
    SemLock lock(TcpSem);
    G_HubToPc[hubpc::TestMode] = mode;
}

void tcp_server_send_exam_param(const CanFrame *frame)
{
    {
        SemLock lock(TcpSem);
        // The CAN word is big-endian and the image word little-endian: data bytes 0x01, 0x2C read
        // as 300 and are stored as 0x2C, 0x01.
        store_le16(G_HubToPc + hubpc::Param, load_be16(frame->data + CanExamParamWord));
        G_HubToPc[hubpc::CpuByte0] = data(frame, CanExamByte0);
        G_HubToPc[hubpc::CpuByte1] = data(frame, CanExamByte1);
        for (std::size_t k = 0; k < CanExamExtraCount; k++)
            G_HubToPc[hubpc::ExamExtra + k] = data(frame, CanExamExtra + k);
        set_event(HUB_EXAM_PARAM);
        (void)tcpSendMessage();
    }
    // Queued after the TcpSem scope has closed, so CanTxSem is not taken while TcpSem is held on
    // this path.
    queue_acknowledge(CAN_ACK_EXAM_PARAM);
}

void tcp_server_send_test_sel(const CanFrame *frame)
{
    {
        SemLock lock(TcpSem);
        store_le16(G_HubToPc + hubpc::Param, load_be16(frame->data + CanTestSelParamWord));
        // On the bus the exam word comes before the family word (4 then 6); each is placed in the
        // image by name, not by bus order.
        store_le16(G_HubToPc + hubpc::Family, load_be16(frame->data + CanTestSelFamilyWord));
        store_le16(G_HubToPc + hubpc::Exam, load_be16(frame->data + CanTestSelExamWord));
        G_HubToPc[hubpc::CpuByte0] = data(frame, CanTestSelByte0);
        G_HubToPc[hubpc::CpuByte1] = data(frame, CanTestSelByte1);
        set_event(HUB_TEST_SEL);
        (void)tcpSendMessage();
    }
    queue_acknowledge(CAN_ACK_TEST_SEL);
}

void tcp_server_send_exam_DAP_param(const CanFrame *frame)
{
    {
        SemLock lock(TcpSem);
        for (std::size_t k = 0; k < CanFourBytesCount; k++)
            G_HubToPc[hubpc::Bytes58 + k] = data(frame, CanFourBytesAt0 + k);
        set_event(HUB_EXAM_DAP);
        const std::uint8_t *dap = G_HubToPc + hubpc::Bytes58;
        // Logs the four bytes as characters with a point before the last: '1', '2', '3', '4' print
        // as 123.4.
        log_printf("DAP: %c%c%c.%c\n", dap[0], dap[1], dap[2], dap[3]);
        (void)tcpSendMessage();
    }
    queue_acknowledge(CAN_ACK_EXAM_DAP);
}

void tcp_server_send_exam_counter(const CanFrame *frame)
{
    {
        SemLock lock(TcpSem);
        for (std::size_t k = 0; k < CanFourBytesCount; k++)
            G_HubToPc[hubpc::Bytes58 + k] = data(frame, CanFourBytesAt0 + k);
        set_event(HUB_EXAM_COUNTER);
        const std::uint8_t *counter = G_HubToPc + hubpc::Bytes58;
        // %x prints each byte without a leading zero, so bytes 0x01, 0x0A, 0x00, 0xFF log as
        // 1a0ff.
        log_printf("Counter: %x%x%x%x\n", counter[0], counter[1], counter[2], counter[3]);
        (void)tcpSendMessage();
    }
    queue_acknowledge(CAN_ACK_EXAM_COUNTER);
}

void tcp_server_send_on_off_time(const CanFrame *frame)
{
    // The four bytes start at CAN data byte 1, and this report queues no acknowledgement.
    SemLock lock(TcpSem);
    for (std::size_t k = 0; k < CanFourBytesCount; k++)
        G_HubToPc[hubpc::Bytes58 + k] = data(frame, CanOnOffTimeBytes + k);
    set_event(HUB_ON_OFF_TIME);
    log_puts("Send on/off time to PC");
    (void)tcpSendMessage();
}

void tcp_server_send_display_line(std::uint8_t line, std::uint8_t segment, const std::uint8_t *text,
                                  std::uint8_t ack)
{
    SemLock lock(TcpSem);
    const bool first = line == 0;
    std::uint8_t *chars = G_HubToPc + (first ? hubpc::Line0 : hubpc::Line1);
    std::uint8_t &acked = first ? ackLine0 : ackLine1;

    // Segments 1 and 2 only fill the image. Only segment 3 sends, so the PC sees the line once its
    // 16 characters (7, 7, 2) are in place. A line value of 0 selects the first line; any other
    // value selects the second.
    switch (segment) {
    case CAN_SEGMENT_1:
        copy_text(chars, text, CanSegmentChars);
        if (ack == 1)
            acked |= AckSegment1;
        break;
    case CAN_SEGMENT_2:
        copy_text(chars + CanSegmentChars, text, CanSegmentChars);
        if (ack == 1)
            acked |= AckSegment2;
        break;
    case CAN_SEGMENT_3:
        copy_text(chars + 2 * CanSegmentChars, text, CanLastSegmentChars);
        set_event(first ? HUB_DISPLAY_LINE_0 : HUB_DISPLAY_LINE_1);
        (void)tcpSendMessage();
        // Queued inside TcpSem so the acknowledgement and ackLine stay one step (TcpSem before
        // CanTxSem is the daemon's lock order).
        if (ack == 1 && acked == AckBothSegments) {
            // Queued only when segment 3's ack is exactly 1 and both earlier segments asked since
            // the last acknowledgement. Otherwise the recorded bits stay for a later segment 3.
            queue_acknowledge(first ? CAN_ACK_DISPLAY_LINE_0 : CAN_ACK_DISPLAY_LINE_1);
            // Cleared so the next acknowledgement of this line needs segments 1 and 2 to ask
            // again.
            acked = 0;
        }
        break;
    // Segment value 0 (no segment) and any other value change nothing and send nothing.
    default:
        break;
    }
}
