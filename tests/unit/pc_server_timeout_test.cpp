// The largest `timeOut` the settings accept still drops a silent PC: the watchdog's count of missed
// intervals gets past it without wrapping.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "hub/core/core.h"
#include "hub/pc/pc.h"
#include "support/fake_platform.h"
#include "support/free_port.h"
#include "support/server_harness.h"
#include "support/temp_dir.h"
#include "unit/pc_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

std::int32_t largest_accepted_time_out()
{
    const auto settings = hub_settings();
    const auto it = std::find_if(settings.begin(), settings.end(),
                                 [](const Setting &s) { return std::string_view(s.key) == "timeOut"; });
    return it != settings.end() ? it->max : -1;
}

TEST(ServerTimeOut, TheLargestAcceptedTimeOutStillDropsASilentPc)
{
    // Never destroyed: the server thread runs to the end of the process.
    auto *fake = new FakePlatform;
    bind_platform(fake);
    fake->set_sleep_scale(0.01);

    const std::int32_t largest = largest_accepted_time_out();
    TempDir dir;
    const std::string conf = dir.write("hub.conf", "timeOut = " + std::to_string(largest) + "\n");
    Paths.config_file = conf.c_str();
    hub_read_configuration();
    ASSERT_EQ(Hub_Config.timeOut, largest) << "the settings keep their own largest value";
    ASSERT_EQ(fake->err(), "");

    Hub_Config.serverPort = 0; // a port the system picks
    // No wait between keep-alives (0, which the settings never give), so the count runs through its
    // whole range in a moment.
    Hub_Config.pollTime_calibration = 0;
    Paths.eth_test_address = "127.0.0.1";
    Paths.eth_test_port = free_tcp_port();
    TxCounter::install(*fake); // the self-test passes as on a working interface
    tcp_server_start_values();
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, tcp_server_thread, nullptr), 0);
    pthread_detach(thread);
    // Quiet, the server does not say when it listens: a refused connection is tried again.
    ASSERT_TRUE(wait_until([&] { return (ServerPort = fake->bound_port()) != 0; }, std::chrono::seconds(20)))
        << "the server never bound its port";
    int pc = -1;
    ASSERT_TRUE(wait_until([&] { return (pc = connect_to_server()) >= 0; }, std::chrono::seconds(20)))
        << "the server never listened";

    // Everything the hub sends until it ends the link; a wrapping count sends keep-alives for ever.
    std::size_t bytes = 0;
    bool closed = false;
    const auto give_up = Clock::now() + std::chrono::minutes(1);
    while (!closed && Clock::now() < give_up) {
        struct pollfd p = {pc, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        std::uint8_t buf[1 << 16];
        const ssize_t n = ::recv(pc, buf, sizeof buf, 0);
        if (n <= 0)
            closed = true;
        else
            bytes += static_cast<std::size_t>(n);
    }
    ::close(pc);
    EXPECT_TRUE(closed) << bytes / HubToPcSize << " keep-alives and still connected";
    EXPECT_EQ(bytes, (static_cast<std::size_t>(largest) + 1) * HubToPcSize)
        << "dropped at the expiry after timeOut + 1 keep-alives";
}

} // namespace
