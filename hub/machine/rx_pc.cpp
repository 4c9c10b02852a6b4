// Commands to the CPU node that carry the PC's selections: one frame each, queued without waiting.
#include "hub/machine/machine.h"

namespace {

CanFrame hub_command(std::uint8_t command, std::uint8_t length)
{
    CanFrame frame = {};
    frame.id = CAN_ID_HUB_COMMAND;
    frame.length = length;
    frame.data[0] = command;
    return frame;
}

// Family and exam travel as 8-bit values: the CPU node's numbers fit a byte.
std::uint8_t low_byte(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFFu); }

} // namespace

void send_cpu_change_exam(const PcMessage *message)
{
    CanFrame frame = hub_command(CAN_CMD_CHANGE_EXAM, CAN_LEN_CHANGE_EXAM);
    frame.data[1] = low_byte(message->family);
    frame.data[2] = 0;
    frame.data[3] = low_byte(message->exam);
    frame.data[4] = 0;
    (void)canSendMessage(&frame);
}

void send_cpu_change_kV_mA(const PcMessage *message)
{
    CanFrame frame = hub_command(CAN_CMD_CHANGE_KV_MA, CAN_LEN_CHANGE_KV_MA);
    frame.data[1] = message->kv;
    frame.data[2] = message->ma;
    (void)canSendMessage(&frame);
}

// The patient commands carry no value: the CPU node steps through its own choices.
void send_cpu_change_PatType(const PcMessage *)
{
    const CanFrame frame = hub_command(CAN_CMD_CHANGE_PAT_TYPE, CAN_LEN_COMMAND_ONLY);
    (void)canSendMessage(&frame);
}

void send_cpu_change_PatSize(const PcMessage *)
{
    const CanFrame frame = hub_command(CAN_CMD_CHANGE_PAT_SIZE, CAN_LEN_COMMAND_ONLY);
    (void)canSendMessage(&frame);
}

void send_cpu_change_PatDent(const PcMessage *)
{
    const CanFrame frame = hub_command(CAN_CMD_CHANGE_PAT_DENT, CAN_LEN_COMMAND_ONLY);
    (void)canSendMessage(&frame);
}

void send_cpu_lock_kbd(std::uint8_t flag)
{
    CanFrame frame = hub_command(CAN_CMD_KBD_LOCK, CAN_LEN_KBD_LOCK);
    frame.data[1] = flag;
    (void)canSendMessage(&frame);
}

void send_on_off_time_to_cpu(const std::uint8_t *raw_message)
{
    CanFrame frame = hub_command(CAN_CMD_SET_ON_OFF_TIME, CAN_LEN_SET_ON_OFF_TIME);
    for (std::size_t k = 0; k < 4; k++)
        frame.data[1 + k] = raw_message[pchub::OnOffTime + k];
    (void)canSendMessage(&frame);
}

void request_on_off_time_to_cpu()
{
    const CanFrame frame = hub_command(CAN_CMD_REQ_ON_OFF_TIME, CAN_LEN_COMMAND_ONLY);
    (void)canSendMessage(&frame);
}
