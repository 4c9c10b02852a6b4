// Reports to the PC: what the CAN receive thread, the GPIO thread and the TCP server thread tell the PC.
// Each takes TcpSem itself; never call one with it held.
#pragma once

#include <cstdint>

#include "hub/wire/can_catalogue.h"

// The last calibration time the PC had stored; all zero until then. TCP server thread only.
extern DateTime Calibration_Time;
void tcp_server_send_start_time();
void tcp_server_send_calibration_time();
void tcp_server_set_calibration_time();
void tcp_server_send_revision();
void tcp_server_send_CPU_revision();
void request_machine_cfg();
void tcp_server_send_temperature(std::uint8_t degrees);
void tcp_server_send_exam_status(std::uint8_t status);
void tcp_set_CPU_TestMode(std::uint8_t mode);
void tcp_server_send_exam_param(const CanFrame *frame);
void tcp_server_send_test_sel(const CanFrame *frame);
void tcp_server_send_exam_DAP_param(const CanFrame *frame);
void tcp_server_send_exam_counter(const CanFrame *frame);
void tcp_server_send_on_off_time(const CanFrame *frame);
void tcp_server_send_display_line(std::uint8_t line, std::uint8_t segment, const std::uint8_t *text,
                                  std::uint8_t ack);
