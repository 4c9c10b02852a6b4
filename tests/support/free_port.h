// A TCP port for a daemon a test starts with a port number in its settings. The system picks it (port 0,
// read back), and the binding is kept for the rest of the process, never listening and with
// SO_REUSEADDR: the daemon, which binds with SO_REUSEADDR too, can take the port, and no other process
// (ctest -j) is handed it in between. A server started in the test's own process binds port 0 itself
// instead (server_harness.h).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

inline unsigned short free_tcp_port()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    const int on = 1;
    (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    if (::bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 ||
        ::getsockname(s, reinterpret_cast<struct sockaddr *>(&addr), &len) != 0) {
        ::close(s);
        return 0;
    }
    return ntohs(addr.sin_port); // the socket stays open: it holds the port
}
