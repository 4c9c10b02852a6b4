// Commands to the CPU node that carry the PC's selections: one frame each, queued without waiting.
#include "hub/can/can.h"
#include "hub/machine/machine.h"
#include "hub/wire/can_catalogue.h"

void send_cpu_change_exam(const PcMessage *message)
{
    const CanFrame frame = can_change_exam(message->family, message->exam);
    (void)canSendMessage(&frame);
}

void send_cpu_change_kV_mA(const PcMessage *message)
{
    const CanFrame frame = can_change_kv_ma(message->kv, message->ma);
    (void)canSendMessage(&frame);
}

// The patient commands carry no value: whatever the PC selected is not passed on.
void send_cpu_change_PatType(const PcMessage *)
{
    const CanFrame frame = can_command_only(CAN_CMD_CHANGE_PAT_TYPE);
    (void)canSendMessage(&frame);
}

void send_cpu_change_PatSize(const PcMessage *)
{
    const CanFrame frame = can_command_only(CAN_CMD_CHANGE_PAT_SIZE);
    (void)canSendMessage(&frame);
}

void send_cpu_change_PatDent(const PcMessage *)
{
    const CanFrame frame = can_command_only(CAN_CMD_CHANGE_PAT_DENT);
    (void)canSendMessage(&frame);
}

void send_cpu_lock_kbd(std::uint8_t flag)
{
    const CanFrame frame = can_lock_kbd(flag);
    (void)canSendMessage(&frame);
}

void send_on_off_time_to_cpu(const std::uint8_t *raw_message)
{
    const CanFrame frame = can_set_on_off_time(raw_message + pchub::OnOffTime);
    (void)canSendMessage(&frame);
}

void request_on_off_time_to_cpu()
{
    const CanFrame frame = can_command_only(CAN_CMD_REQ_ON_OFF_TIME);
    (void)canSendMessage(&frame);
}
