// Internal seam between the TCP server thread and the sender: which connection the image goes to.
#pragma once

// Both are called holding TcpSem, by the TCP server thread only.
// Makes `socket` the PC's connection and lets sends through again.
void pc_link_attach(int socket);
// No PC: later sends record their time and send nothing.
void pc_link_detach();

// Send time-out on the PC's socket: a PC that stops reading is dropped after this long.
constexpr long PcSendTimeoutSeconds = 1;

// True once a send on the current connection failed or was cut short. Takes TcpSem.
bool pc_link_broken();
