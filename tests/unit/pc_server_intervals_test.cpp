// Interval settings outside their range give a valid wait: a negative one is no wait at all, not the end
// of the daemon through a refused select. Run quiet (verbose off, syslog on), the same run shows which
// channel each of the server's texts takes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "hub/core/core.h"
#include "hub/pc/pc.h"
#include "support/fake_platform.h"
#include "support/free_port.h"
#include "support/server_harness.h"
#include "unit/pc_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(ServerIntervals, ZeroIntervalMeansNoWaitAndTheSilentPcIsDroppedAtOnceOnTheRightChannels)
{
    // Never destroyed: the server thread runs to the end of the process.
    auto *fake = new FakePlatform;
    bind_platform(fake);
    fake->set_sleep_scale(0.01);
    // Microseconds that are not 0: the watchdog dump must show each send's own.
    fake->set_time({1000000000, 250000});
    Hub_Config = HubConfigDefaults;
    Hub_Config.syslog = 1;
    Hub_Config.pollTime_calibration = 0;
    Hub_Config.timeOut = 1;
    Paths.eth_test_address = "127.0.0.1";
    Paths.eth_test_port = free_tcp_port();
    TxCounter::install(*fake); // the self-test passes as on a working interface
    start_server_thread(*fake);

    unsigned port = 0;
    const int pc = connect_to_server(nullptr, &port);
    ASSERT_GE(pc, 0);
    const auto start = Clock::now();
    HubMessage msg;
    int keep_alives = 0;
    while (read_message(pc, msg, 2000))
        keep_alives += event_of(msg) == HUB_WATCHDOG ? 1 : 0;
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(keep_alives, 2) << "timeOut 1: dropped at the third expiry";
    ::close(pc);

    // The self-test after the drop is the last step before listening again.
    const auto records = [&] {
        std::vector<std::string> r = fake->syslog();
        return r.size() > 10 ? std::vector<std::string>(r.begin(), r.begin() + 10) : r;
    };
    (void)wait_until([&] { return records().size() >= 10; }, std::chrono::seconds(5));
    const std::vector<std::string> r = records();
    ASSERT_EQ(r.size(), 10u);
    const std::string connect = fake->out();
    EXPECT_EQ(connect.rfind("Server: connect from host 127.0.0.1, port " + std::to_string(port) + ", cS ", 0),
              0u);
    EXPECT_EQ(connect.find('\n'), connect.size() - 1) << "only the connect message reaches standard output";
    EXPECT_EQ(r[0], "Thread \"tcp_server_thread\"\n");
    EXPECT_EQ(r[1], "Listen for Accept...\n");
    EXPECT_EQ(r[2], "Select return: 1!!!");
    EXPECT_EQ(r[3], "Accept...\n");
    EXPECT_EQ(r[4], connect);
    EXPECT_EQ(r[5].rfind("WatchDog Time Out: ", 0), 0u);
    EXPECT_EQ(r[6].rfind("S:", 0), 0u);
    EXPECT_EQ(std::count(r[6].begin(), r[6].end(), '\n'), 4);
    EXPECT_EQ(r[6].rfind("S:0.0\nS:1000000000.250000\n", 0), 0u)
        << r[6] << "\nslot 0 first, never written: the first send goes to slot 1";
    EXPECT_EQ(r[7], "R:0.0") << "no PC message was handled";
    EXPECT_EQ(r[8], "eth_tx_test: 100");
    EXPECT_EQ(r[9], "Listen for Accept...\n");
    EXPECT_EQ(fake->err(), "WatchDog Time Out: Connection timed out\n");
}

} // namespace
