// Machine protocol over CAN: the handling of what the CPU node and the display node send, the commands
// that carry the PC's selections to the CPU node, and the machine facts the CPU node reports.
#pragma once

#include <atomic>
#include <cstdint>

#include "hub/can/can.h"
#include "hub/machine/can_catalogue.h"
#include "hub/pc/pc_frame.h"

// --- CPU node and display node handling (CAN receive thread) -------------------------------------------
// canRxQsd and canRxDisplay are declared with the receive thread (hub/can/can.h).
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

// --- Machine facts -------------------------------------------------------------------------------------
// DateTime (the date and time record) is defined with its decoder in the catalogue.

// Written only by the CAN receive thread as the CPU node's messages arrive; read by the TCP server
// thread (reports, recovery) and the receive thread. Each fact is one atomic, so a reader never sees a
// half-written value (the date is one 8-byte atomic, never a mix of two messages).
extern std::atomic<std::uint8_t> CPU_hw_major_revision;
extern std::atomic<std::uint8_t> CPU_hw_minor_revision;
extern std::atomic<std::uint8_t> CPU_sw_major_revision;
extern std::atomic<std::uint8_t> CPU_sw_minor_revision;
extern std::atomic<std::uint16_t> CPU_sw_revision;
extern std::atomic<DateTime> Start_Time;
extern std::atomic<std::uint8_t> MachineCfg;
extern std::atomic<std::uint32_t> MyIp;
extern std::atomic<std::uint32_t> MyNm;

// Applies MyIp to eth0 through the shell (CAN receive thread and TCP server thread).
void reconf_ethernet();
