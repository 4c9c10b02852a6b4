// The hub-to-PC image, its lock and its sender, and the seam between the TCP server thread and the
// sender: which connection the image goes to.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "hub/core/sem.h"
#include "hub/wire/pc_frame.h"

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

// Both are called holding TcpSem, by the TCP server thread only.
// Makes `socket` the PC's connection and lets sends through again.
void pc_link_attach(int socket);
// No PC: later sends record their time and send nothing.
void pc_link_detach();

// Send time-out on the PC's socket: a PC that stops reading is dropped after this long.
constexpr long PcSendTimeoutSeconds = 1;

// True once a send on the current connection failed or was cut short. Takes TcpSem.
bool pc_link_broken();
