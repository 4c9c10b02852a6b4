// What the tests of the TCP server thread share. The thread cannot be stopped: a test binary starts one
// on the settings in force and leaves through _Exit while it still runs (tests/mains).
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "hub/core/core.h"
#include "hub/gpio/gpio.h"
#include "hub/pc/pc.h"
#include "support/fake_gpio.h"
#include "support/fake_platform.h"
#include "support/wait_until.h"

// The fakes of a server test, bound for the rest of the process and never destroyed: the server thread
// uses them to its end. The GPIO device is the one the PC status drives.
struct ServerFakes {
    FakePlatform *platform;
    FakeGpio *gpio;
};
inline ServerFakes bind_server_fakes()
{
    const ServerFakes fakes{new FakePlatform, new FakeGpio};
    bind_platform(fakes.platform);
    fakes.platform->add_device("/dev/gpio", fakes.gpio);
    FidGpio = new int(fakes.platform->open("/dev/gpio", O_RDWR));
    return fakes;
}

// True once the server has said on the system log that it listens (the settings have syslog on).
inline bool server_listening(FakePlatform &fake)
{
    for (const std::string &r : fake.syslog())
        if (r == "Listen for Accept...\n")
            return true;
    return false;
}

// The port the server listens on, which connect_to_server connects to.
inline unsigned short ServerPort = 0;

// Starts the server thread on a port the system picks (the settings' port is set to 0) and returns once
// it listens: a probing connection would count as a PC.
inline void start_server_thread(FakePlatform &fake)
{
    Hub_Config.serverPort = 0;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, tcp_server_thread, nullptr), 0);
    pthread_detach(thread);
    ASSERT_TRUE(wait_until([&] { return server_listening(fake); })) << "the server never listened";
    ServerPort = fake.bound_port();
}

// A TCP socket to the server's port on loopback, bound first to `from` (any 127.x.y.z address is this
// machine's) when given; -1 when the connection fails. `port`, if given, gets the socket's own port.
inline int connect_to_server(const char *from = nullptr, unsigned *port = nullptr, int receive_buffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (from != nullptr && (inet_pton(AF_INET, from, &addr.sin_addr) != 1 ||
                            ::bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0)) {
        ::close(fd);
        return -1;
    }
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(ServerPort);
    if (::connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &len);
    if (port != nullptr)
        *port = ntohs(addr.sin_port);
    return fd;
}
