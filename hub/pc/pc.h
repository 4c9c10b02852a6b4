// PC side: the TCP server with its watchdog, the PC command handler, and the Ethernet self-test and
// recovery. The image sent to the PC and the reports live a floor below (hub/report).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hub/wire/pc_stream.h"

// --- TCP server and watchdog ---------------------------------------------------------------------------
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
int eth_tx_test();
int read_tx_packet();
void reset_eth();
void SetMac();
