// Placeholder definitions so the daemon links while the PC link is being built; removed when it lands.
#include "hub/pc/pc.h"

// The image sent to the PC; the code shown reads and writes it only while holding TcpSem.
std::uint8_t G_HubToPc[HubToPcSize];
Semaphore TcpSem;
// Five send times and the last receive time, printed together by watchdog_dump under TcpSem;
// handle_received sets tvLogR after each handled message.
struct timeval tvLog[5];
int tvLogIndex = 0;
struct timeval tvLogR;
int clientSocket = -1;
std::uint16_t LocalPcStatus = 0;

// Returns -1; the only caller shown, tcp_server_send_watchdog, discards the result.
long tcpSendMessage() { return -1; }
void *tcp_server_thread(void *) { return nullptr; }
void verify_PCStatus(std::uint16_t) {}
void tcp_server_send_watchdog() {}
// A 0 tells handle_received to keep the link.
int tcp_server_recive_message(const std::uint8_t *) { return 0; }
void tcp_server_send_start_time() {}
void tcp_server_send_calibration_time() {}
void tcp_server_set_calibration_time() {}
void tcp_server_send_revision() {}
void tcp_server_send_CPU_revision() {}
void request_machine_cfg() {}
void tcp_server_send_temperature(std::uint8_t) {}
void tcp_server_send_exam_status(std::uint8_t) {}
void tcp_set_CPU_TestMode(std::uint8_t) {}
void tcp_server_send_exam_param(const CanFrame *) {}
void tcp_server_send_test_sel(const CanFrame *) {}
void tcp_server_send_exam_DAP_param(const CanFrame *) {}
void tcp_server_send_exam_counter(const CanFrame *) {}
void tcp_server_send_on_off_time(const CanFrame *) {}
void tcp_server_send_display_line(std::uint8_t, std::uint8_t, const std::uint8_t *, std::uint8_t) {}
