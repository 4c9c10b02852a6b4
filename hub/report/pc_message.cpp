// The hub-to-PC image and the one routine that sends it to the PC.
#include "hub/report/pc_link.h"

#include <sys/socket.h>

#include <cerrno>

#include "hub/core/platform.h"

std::uint8_t G_HubToPc[HubToPcSize];
Semaphore TcpSem;
struct timeval tvLog[5];
int tvLogIndex = 0;
struct timeval tvLogR;
int clientSocket = -1;

namespace {

constexpr int TvLogEntries = 5;

// Set when a send could not hand over the whole message in time (a PC that stopped reading). Nothing
// more may go out on that connection; the server thread sees the shut-down socket and returns to
// listening. Under TcpSem.
bool LinkBroken = false;

} // namespace

void pc_link_attach(int socket)
{
    clientSocket = socket;
    LinkBroken = false;
}

void pc_link_detach() { clientSocket = -1; }

bool pc_link_broken()
{
    SemLock lock(TcpSem);
    return LinkBroken;
}

long tcpSendMessage()
{
    store_be16(G_HubToPc + hubpc::Checksum, 0);
    store_be16(G_HubToPc + hubpc::Checksum, hub_to_pc_checksum(G_HubToPc));

    tvLogIndex = tvLogIndex + 1 >= TvLogEntries ? 0 : tvLogIndex + 1;
    tvLog[tvLogIndex] = sys().time_of_day();

    if (clientSocket < 0 || LinkBroken) {
        errno = clientSocket < 0 ? EBADF : EPIPE;
        return -1;
    }
    // MSG_NOSIGNAL: a PC that went away must not end the daemon with SIGPIPE. The socket's send
    // time-out bounds how long a PC that stopped reading can hold TcpSem.
    ssize_t sent = -1;
    do
        sent = sys().send(clientSocket, G_HubToPc, HubToPcSize, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // A message cut short leaves the PC out of step with the fixed-size framing, and a send that timed
    // out means a PC that stopped reading: either way the link is given up. Any other failure is a
    // connection that is already gone, which the server thread finds on its own.
    const bool cut_short = sent >= 0 && sent != static_cast<ssize_t>(HubToPcSize);
    const bool timed_out = sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (cut_short || timed_out) {
        const int saved = errno;
        LinkBroken = true;
        (void)sys().shutdown(clientSocket, SHUT_RDWR);
        errno = saved;
    }
    return static_cast<long>(sent);
}
