// Display node handling: its display text goes to the PC through the same lines the CPU node writes.
#include "hub/core/log.h"
#include "hub/machine/machine.h"
#include "hub/report/report.h"

namespace {

// A clear from the display node asks for acknowledgement of every segment, so both lines complete.
constexpr std::uint8_t AskAck = 1;

} // namespace

void canRxDisplay(const CanFrame *frame)
{
    // Only node data: a display node frame of another class is never a CPU node message.
    if (can_class(frame->id) != CAN_CLASS_NODE_DATA)
        return;
    CanFrame copy = *frame;
    can_read_PDM_Display(&copy);
}

void can_read_PDM_Display(const CanFrame *frame)
{
    switch (can_index(frame->id)) {
    case CAN_IDX_DISPLAY_LINE:
        tcp_server_send_display_line(can_line_of(*frame), can_segment_of(*frame),
                                     frame->data + CanLineTextByte, AskAck);
        break;
    case CAN_IDX_CLEAR_DISPLAY:
        if (frame->data[CanClearByte] == CanClearValue)
            clear_display_lines(AskAck);
        break;
    default:
        break;
    }
}
