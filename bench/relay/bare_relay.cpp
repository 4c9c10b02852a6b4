// The floor the daemon is measured against: the same system calls on the same devices for each relayed
// frame (poll and read on the CAN device, one send of 72 bytes to the PC, one 16-byte acknowledgement
// written back to the bus) and nothing else: no threads, no state machine, no logging.
//
//   bare_relay [PORT]      (inside the board sandbox, with the device library preloaded)
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hub/wire/bytes.h"
#include "hub/wire/can_catalogue.h"
#include "hub/wire/devices.h"
#include "hub/wire/pc_frame.h"

namespace {

// The PC socket (or the listener while no PC is connected) is readable: the PC's socket from now on.
int serve_pc(int server, int pc)
{
    const int on = 1;
    if (pc < 0) {
        pc = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (pc >= 0)
            setsockopt(pc, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    } else {
        std::uint8_t in[PcToHubSize];
        if (recv(pc, in, sizeof in, 0) <= 0) {
            close(pc);
            pc = -1;
        }
    }
    return pc;
}

// One frame from the CAN device to the PC, if one is connected, and its acknowledgement on the bus.
void relay_frame(int can, int pc, std::uint8_t (&msg)[HubToPcSize])
{
    CanFrame f = {};
    if (read(can, &f, sizeof f) != static_cast<ssize_t>(sizeof f))
        return;
    // The exam parameters' bytes where the daemon puts them, and the checksum: the least a relay does.
    store_le16(msg + hubpc::Event, HUB_EXAM_PARAM);
    msg[hubpc::CpuByte0] = f.data[0];
    msg[hubpc::CpuByte1] = f.data[1];
    store_le16(msg + hubpc::Param, static_cast<std::uint16_t>(f.data[2] * 256 + f.data[3]));
    std::memcpy(msg + hubpc::ExamExtra, f.data + 4, 3);
    store_be16(msg + hubpc::Checksum, hub_to_pc_checksum(msg));
    if (pc >= 0)
        (void)send(pc, msg, sizeof msg, MSG_NOSIGNAL);
    CanFrame ack = {};
    ack.id = CAN_ID_HUB_COMMAND;
    ack.length = 2;
    ack.data[0] = 0x16;
    ack.data[1] = 2;
    (void)write(can, &ack, sizeof ack);
}

} // namespace

int main(int argc, char **argv)
{
    const long port = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60000;
    signal(SIGPIPE, SIG_IGN);
    const int can = open("/dev/can", O_RDWR);
    if (can < 0) {
        std::perror("/dev/can");
        return 1;
    }
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(server, 1) != 0) {
        std::perror("listen");
        return 1;
    }
    int pc = -1;
    std::uint8_t msg[HubToPcSize] = {};
    for (;;) {
        pollfd fds[2] = {{can, POLLIN, 0}, {pc >= 0 ? pc : server, POLLIN, 0}};
        if (poll(fds, 2, 1000) < 0)
            continue;
        if ((fds[1].revents & POLLIN) != 0)
            pc = serve_pc(server, pc);
        if ((fds[0].revents & POLLIN) != 0)
            relay_frame(can, pc, msg);
    }
}
