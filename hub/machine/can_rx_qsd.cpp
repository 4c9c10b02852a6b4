// CPU node handling: every frame the CPU node sends becomes a stored fact, a report to the PC, an
// answer on the bus, or a state request for the main loop.
#include <cstring>

#include "hub/can/can.h"
#include "hub/core/hub_cfg.h"
#include "hub/core/log.h"
#include "hub/core/revision.h"
#include "hub/lifecycle/cpu_sm.h"
#include "hub/lifecycle/machine_facts.h"
#include "hub/machine/machine.h"
#include "hub/report/report.h"

namespace {

// The CPU node's own display lines ask for acknowledgement segment by segment; its clear does not.
constexpr std::uint8_t AskAck = 1;
constexpr std::uint8_t NoAck = 0;

void can_exam_status_menagement(const CanFrame *frame)
{
    const std::uint8_t status = frame->data[CanExamStatusByte];
    log_printf("QSD STATUS CODE: %d\n", status);
    tcp_server_send_exam_status(status);
    const CanFrame ack = can_ack(CAN_ACK_EXAM_STATUS);
    canSendMessage(&ack);
}

void can_version_menagement(const CanFrame *frame)
{
    const CpuVersion v = can_decode_cpu_version(*frame);
    const std::uint8_t low = frame->data[CanVersionRevision];
    const std::uint8_t high = frame->data[CanVersionRevision + 1];
    // Standard output gets all seven lines before the system log gets any.
    log_block({strprintf("HW Major: %d\n", v.hw_major), strprintf("HW Minor: %d\n", v.hw_minor),
               strprintf("FW Major: %d\n", v.sw_major), strprintf("FW Minor: %d\n", v.sw_minor),
               strprintf("data 5: %d\n", low), strprintf("data 6: %d\n", high),
               strprintf("Revision: %d %x\n", v.revision, v.revision)});
    CPU_sw_revision.store(v.revision);
    CPU_hw_major_revision.store(v.hw_major);
    CPU_hw_minor_revision.store(v.hw_minor);
    CPU_sw_major_revision.store(v.sw_major);
    CPU_sw_minor_revision.store(v.sw_minor);
    const CanFrame answer = can_hub_version(HubRevision);
    canSendMessage(&answer);
}

void can_conf_ethernet(const CanFrame *frame)
{
    const EthConf conf = can_decode_eth_conf(*frame);
    MyIp.store(conf.address);
    MyNm.store(conf.netmask);
    // Runs the shell on this thread: no further frame is handled until ifconfig returns.
    reconf_ethernet();
}

void can_set_DateTime(const CanFrame *frame)
{
    // This thread is the only writer, so the spare byte can be carried over without a race.
    const DateTime t = can_decode_date_time(*frame, Start_Time.load().spare);
    Start_Time.store(t);
    // The board's clock is left alone: the date is kept for the PC's start time request only.
    out_printf("Year: %d\n", t.year);
    out_printf("Month: %d\n", t.month);
    out_printf("Day: %d\n", t.day);
    out_printf("Hour: %d\n", t.hour);
    out_printf("Minute: %d\n", t.minute);
    out_printf("Second: %d\n", t.second);
}

void can_set_Machine_Cfg(const CanFrame *frame)
{
    const std::uint8_t cfg = frame->data[CanMachineCfgByte];
    MachineCfg.store(cfg);
    out_printf("Pano Order: %d\n", cfg);
}

void can_debug(const CanFrame *frame)
{
    // Bounded copy: at most seven characters, and the last byte stays zero whatever the bus sent.
    char text[CanDebugTextChars + 1] = {};
    for (std::size_t i = 0; i < CanDebugTextChars; i++) {
        const std::uint8_t c = frame->data[CanDebugTextByte + i];
        if (c == 0)
            break;
        text[i] = static_cast<char>(c);
    }
    log_printf("Debug: %s\n", text);
}

void can_node_data(const CanFrame *frame)
{
    switch (can_index(frame->id)) {
    case CAN_IDX_DISPLAY_LINE:
        tcp_server_send_display_line(can_line_of(*frame), can_segment_of(*frame),
                                     frame->data + CanLineTextByte, AskAck);
        break;
    case CAN_IDX_EXAM_PARAM:
        tcp_server_send_exam_param(frame);
        break;
    case CAN_IDX_EXAM_STATUS:
        can_exam_status_menagement(frame);
        break;
    case CAN_IDX_CLEAR_DISPLAY:
        if (frame->data[CanClearByte] == CanClearValue)
            clear_display_lines(NoAck);
        break;
    case CAN_IDX_CPU_VERSION:
        can_version_menagement(frame);
        break;
    case CAN_IDX_TEST_SEL:
        tcp_server_send_test_sel(frame);
        break;
    case CAN_IDX_ETH_CONF:
        can_conf_ethernet(frame);
        break;
    case CAN_IDX_DAP:
        tcp_server_send_exam_DAP_param(frame);
        break;
    case CAN_IDX_EXAM_COUNTER:
        tcp_server_send_exam_counter(frame);
        break;
    case CAN_IDX_DATE_TIME:
        can_set_DateTime(frame);
        break;
    case CAN_IDX_ON_OFF_TIME:
        tcp_server_send_on_off_time(frame);
        break;
    case CAN_IDX_CFG_OR_DEBUG:
        if (frame->data[CanSelectorByte] == CAN_SEL_MACHINE_CFG)
            can_set_Machine_Cfg(frame);
        else if (frame->data[CanSelectorByte] == CAN_SEL_DEBUG_TEXT)
            can_debug(frame);
        break;
    default:
        break; // indexes 0, 5, 9 and 15 carry nothing
    }
}

} // namespace

void canRxQsd(const CanFrame *frame)
{
    switch (can_class(frame->id)) {
    case CAN_CLASS_TEST_MODE:
        tcp_set_CPU_TestMode(frame->data[CanTestModeByte]);
        can_send_PDM_QSD();
        break;
    case CAN_CLASS_NODE_DATA:
        can_node_data(frame);
        break;
    case CAN_CLASS_STATE_REQUEST:
        // Stored for the main loop, which acts on it and is woken by the store.
        cpu_sm_request(can_state_request(frame->id));
        break;
    default:
        break;
    }
}

void can_send_PDM_QSD()
{
    // Each field is read once, as the other threads last wrote it.
    const CanFrame report = can_status_report(Cpu_data.state.load(), Cpu_data.kbdLock.load(),
                                              Cpu_data.reserved.load(), Cpu_data.tempWarning.load());
    canSendMessage(&report);
}

void clear_display_lines(std::uint8_t ack)
{
    log_puts("Clear Display");
    // Seven characters cover the longest segment; the last segment takes the first two.
    std::uint8_t blanks[CanSegmentChars + 1] = {};
    std::memset(blanks, ' ', CanSegmentChars);
    for (std::uint8_t line = 0; line <= 1; line++) {
        tcp_server_send_display_line(line, CAN_SEGMENT_1, blanks, ack);
        tcp_server_send_display_line(line, CAN_SEGMENT_2, blanks, ack);
        tcp_server_send_display_line(line, CAN_SEGMENT_3, blanks, ack);
    }
}
