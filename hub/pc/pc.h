// PC side: the TCP server with its watchdog, the PC command handler, and the Ethernet self-test and
// recovery. The image sent to the PC and the reports live a floor below (hub/report).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hub/wire/pc_stream.h"

// --- TCP server and watchdog ---------------------------------------------------------------------------
// The PC message's start values: the machine name and the "CPU node not initialised" family that
// keeps PC commands off until the first test selection. Written by start-up before any thread exists,
// so a selection the CAN receive thread handles first is never overwritten.
void tcp_server_start_values();
void *tcp_server_thread(void *arg);
void verify_PCStatus(std::uint16_t status);
void tcp_server_send_watchdog(); // caller holds TcpSem
// One receive of the PC's link: the n bytes go through the link's decoder and every whole message to the
// command handler, in order. False when one asked for the link to be closed (whatever follows it is
// dropped with the link). Called without TcpSem held.
bool handle_received(PcStreamDecoder &decoder, const std::uint8_t *bytes, std::size_t n);
// TCP server thread only.
extern std::uint16_t LocalPcStatus;

// --- PC command handling -------------------------------------------------------------------------------
// Acts on one whole received message (20 bytes). 0 keeps the link,
// -1 asks the server thread to close it. Called without TcpSem held.
int tcp_server_recive_message(const std::uint8_t *message);

// --- Ethernet self-test and recovery (TCP server thread) -----------------------------------------------
// Sends one 512-byte UDP datagram to the test address and looks whether eth0's transmitted-packet
// counter moved a second later. 100: it moved. -1 socket, -2 SO_BROADCAST, -3 address conversion,
// -4 sendto failed (each reported on standard error, EINTR retried; returned at once, no sleep).
// -5: the counter did not move (an unreadable counter reads -1 both times and counts as not moving),
// the message is printed and reset_eth() has run. Blocks one second (the platform's sleep) when the
// datagram went out, plus the whole recovery for -5. Only the sign matters to the caller.
int eth_tx_test();
// eth0's transmitted-packet counter, the low 32 bits of the file's first decimal word as a signed
// number (a word that is not a number, or an empty or failed read, gives 0); -1 when the file does not
// open, and also for a count whose low 32 bits are all ones: only the equality of two readings means
// anything. Does not sleep: one open, one read of at most 31 bytes, one close.
int read_tx_packet();
// Takes eth0 down, reloads its driver module, runs the MAC tool (SetMac) and applies the stored IP
// address again; the commands' results are ignored, a failed step shows up as the next blocked test.
// Returns only when all is done: seven seconds of sleeps (1+1+1, SetMac's 1, 3 at the end) plus each
// command's own run time, the MAC tool's three seconds included, with no limit on a command that
// hangs; before each command up to a second more while a stalled standard output drains.
void reset_eth();
// Prints "Run the Mac Address Procedure", runs the MAC tool if it is a root-owned regular file that
// only root can change (otherwise says why not), then sleeps one second.
void SetMac();
