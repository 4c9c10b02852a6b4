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

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hub/core/core.h"
#include "hub/gpio/gpio.h"
#include "hub/pc/pc.h"
#include "support/fake_gpio.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"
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

// The self-test's packet counter (Paths.tx_packets) for a server test: a file that moves on at every
// sleep of the daemon, as on a working link, until the test freezes it (a blocked transmitter). Never
// destroyed, like the fakes: the server thread reads it to its end. Its files go when the process
// leaves through quick_exit (tests/mains).
class TxCounter {
  public:
    static TxCounter &install(FakePlatform &fake)
    {
        static TxCounter *const counter = new TxCounter;
        Paths.tx_packets = counter->path_.c_str();
        fake.on_sleep([] { counter->tick(); });
        static const int removal = std::at_quick_exit([] {
            if (!counter->dir_.owner())
                return;
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::path(counter->path_).parent_path(), ignored);
        });
        (void)removal;
        return *counter;
    }
    void freeze(bool frozen) { frozen_ = frozen; }

  private:
    TxCounter() : path_(dir_.file("tx_packets")) { dir_.write("tx_packets", "1000\n"); }
    // Replaced whole (renamed into place): a reader on another thread never sees half a number.
    void tick()
    {
        if (frozen_)
            return;
        const unsigned long tick = ++ticks_;
        const std::string next =
            dir_.write("next." + std::to_string(tick), std::to_string(1000 + tick) + "\n");
        (void)std::rename(next.c_str(), path_.c_str());
    }

    // Shared with the death tests' copies of the binary, which end without removing anything.
    TempDir dir_{"HUB_TEST_TX_COUNTER_DIR"};
    std::string path_;
    std::atomic<bool> frozen_{false};
    std::atomic<unsigned long> ticks_{0};
};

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

// Writes the start values as start-up does, starts the server thread on a port the system picks (the
// settings' port is set to 0) and returns once it listens: a probing connection would count as a PC.
inline void start_server_thread(FakePlatform &fake)
{
    tcp_server_start_values();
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
