// Machine protocol over CAN: the handling of what the CPU node and the display node send, and the
// commands that carry the PC's selections to the CPU node. The facts the CPU node reports are kept
// with its record (hub/lifecycle/machine_facts.h).
#pragma once

#include <cstdint>

#include "hub/wire/devices.h"
#include "hub/wire/pc_frame.h"

// --- CPU node and display node handling (CAN receive thread) -------------------------------------------
// The receive thread's handlers of the two nodes (start-up hands them to it).
void canRxQsd(const CanFrame *frame);
void canRxDisplay(const CanFrame *frame);
void can_send_PDM_QSD();
void can_read_PDM_Display(const CanFrame *frame);
// Logs "Clear Display" and sends both display lines to the PC as 16 spaces, each segment asking for
// acknowledgement when ack is 1 (the display node's clear) and not when 0 (the CPU node's).
void clear_display_lines(std::uint8_t ack);

// --- Commands to the CPU node (TCP server thread) ------------------------------------------------------
void send_cpu_change_exam(const PcMessage *message);
void send_cpu_change_kV_mA(const PcMessage *message);
void send_cpu_change_PatType(const PcMessage *message);
void send_cpu_change_PatSize(const PcMessage *message);
void send_cpu_change_PatDent(const PcMessage *message);
void send_cpu_lock_kbd(std::uint8_t flag);
void send_on_off_time_to_cpu(const std::uint8_t *raw_message);
void request_on_off_time_to_cpu();
