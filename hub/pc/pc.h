// PC link: the persistent hub-to-PC message and its sender, the TCP server with its watchdog, the PC
// command handler, the reports to the PC, and the Ethernet self-test and recovery.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "hub/can/can.h"
#include "hub/core/sem.h"
#include "hub/machine/machine.h"
#include "hub/pc/pc_frame.h"

// --- Message frame -------------------------------------------------------------------------------------
// The one hub-to-PC image. Every field write and every send happens holding TcpSem (TCP server, CAN
// receive and GPIO threads); TcpSem also guards tvLog, tvLogIndex and clientSocket's use for sends.
// Lock order: TcpSem before CanTxSem, never the reverse.
extern std::uint8_t G_HubToPc[HubToPcSize];
extern Semaphore TcpSem;

// Send-time log of the last five sends (index order, newest at tvLogIndex) and the time of the last PC
// message handled without closing the link; all under TcpSem.
extern struct timeval tvLog[5];
extern int tvLogIndex;
extern struct timeval tvLogR;

// The connected PC's socket, -1 while none. Written by the TCP server thread under TcpSem.
extern int clientSocket;

// Checksums, records the send time and sends the 72 bytes to the PC. Caller holds TcpSem and has
// written its fields and event code. Returns the send's result; never raises SIGPIPE, never waits
// more than about a second on a PC that stopped reading (the link is then shut down).
long tcpSendMessage();

// --- TCP server and watchdog ---------------------------------------------------------------------------
void *tcp_server_thread(void *arg);
void verify_PCStatus(std::uint16_t status);
void tcp_server_send_watchdog(); // caller holds TcpSem
// TCP server thread only.
extern std::uint16_t LocalPcStatus;

// --- PC command handling -------------------------------------------------------------------------------
// Acts on one received message (20 bytes; a short read leaves the previous bytes). 0 keeps the link,
// -1 asks the server thread to close it. Called without TcpSem held.
int tcp_server_recive_message(const std::uint8_t *message);

// --- Reports to the PC (each takes TcpSem itself; never call with it held) -----------------------------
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

// --- Ethernet self-test and recovery (TCP server thread) -----------------------------------------------
int eth_tx_test();
int read_tx_packet();
void reset_eth();
void SetMac();
