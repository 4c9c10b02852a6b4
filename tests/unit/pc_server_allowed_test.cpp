// The PC addresses: only a listed host takes the PC link. A refused host is closed at once, alone or
// while the PC holds the link, without disturbing it, and named in a line, one per ten seconds at most.
//
// The server thread cannot be stopped, so one runs per process (the settings allow 127.0.0.1 only),
// started by the first test; each test connects its own hosts and leaves the server listening again.
// The refused host is 127.0.0.2: every 127.x.y.z address is this machine's own.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hub/core/core.h"
#include "hub/pc/pc.h"
#include "support/fake_platform.h"
#include "support/free_port.h"
#include "support/server_harness.h"
#include "support/temp_dir.h"
#include "unit/pc_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Never destroyed: the server thread outlives every test and uses them to the end of the process.
FakePlatform *Fake = nullptr;
std::once_flag ServerStarted;

void start_server()
{
    std::call_once(ServerStarted, [] {
        Fake = bind_server_fakes().platform;

        const TempDir dir;
        const std::string conf =
            dir.write("hub.conf", "verbose = true\nsyslog = true\npcAddresses = \"127.0.0.1\"\n"
                                  "pollTime_calibration = 1\ntimeOut = 5\n");
        Paths.config_file = conf.c_str();
        hub_read_configuration();
        Paths.config_file = "/mnt/nand/conf/hub.conf";
        ASSERT_TRUE(pc_addresses_restricted());
        Paths.eth_test_address = "127.0.0.1";
        Paths.eth_test_port = free_tcp_port();
        // A counter that moves at every sleep: the self-test passes.
        TxCounter::install(*Fake);
        Fake->set_sleep_scale(0.01);
        start_server_thread(*Fake);
    });
}

// A host connecting to the server from a loopback address of its choice.
class Host {
  public:
    explicit Host(const char *from)
    {
        fd_ = connect_to_server(from, &port_);
        EXPECT_GE(fd_, 0) << from;
    }
    ~Host() { ::close(fd_); }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    unsigned port() const { return port_; }
    // The next keep-alive, skipping other messages; false when none comes in time or the link ends.
    bool keep_alive(int timeout_ms = 3000)
    {
        HubMessage msg;
        while (read_message(fd_, msg, timeout_ms))
            if (event_of(msg) == HUB_WATCHDOG)
                return true;
        return false;
    }
    // True once the hub has ended the link without sending a byte of its own.
    bool closed_without_a_word(int timeout_ms)
    {
        struct pollfd p = {fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0)
            return false;
        std::uint8_t byte = 0;
        return ::recv(fd_, &byte, 1, 0) <= 0;
    }
    bool quiet(int ms)
    {
        struct pollfd p = {fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) == 0;
    }

  private:
    int fd_ = -1;
    unsigned port_ = 0;
};

std::string connect_line(const Host &h, const char *from)
{
    return std::string("Server: connect from host ") + from + ", port " + std::to_string(h.port()) + ", cS ";
}
std::string refusal_line(const Host &h)
{
    return "Server: refused host 127.0.0.2, port " + std::to_string(h.port());
}
bool in_out(const std::string &text) { return Fake->out().find(text) != std::string::npos; }

class Allowed : public ::testing::Test {
  protected:
    void SetUp() override
    {
        start_server();
        skip_refusal_quiet_time();
    }
    // Past the refusal log's quiet time, so the next refusal has its line.
    static void skip_refusal_quiet_time()
    {
        struct timeval now = Fake->time_of_day();
        now.tv_sec += 60;
        Fake->set_time(now);
    }
    // Waits until the server has taken `h` (it may still be dropping an earlier test's PC).
    static bool served(const Host &h)
    {
        return wait_until([&] { return in_out(connect_line(h, "127.0.0.1")); });
    }
};

// A refused host is closed at once and named, and the PC is served with a link that goes on, whether the
// host comes before the PC, during its link or together with it.
TEST_F(Allowed, ARefusedHostIsClosedAtOnceWhateverTheOrderAndThePcIsServed)
{
    enum class Order { StrangerFirst, DuringTheLink, Together };
    struct Row {
        const char *name;
        Order order;
    };
    const Row rows[] = {
        {"a stranger, then the PC", Order::StrangerFirst},
        {"a stranger while the PC holds the link", Order::DuringTheLink},
        {"a stranger and the PC together", Order::Together},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        skip_refusal_quiet_time();
        std::unique_ptr<Host> pc;
        if (row.order == Order::DuringTheLink) {
            pc = std::make_unique<Host>("127.0.0.1");
            ASSERT_TRUE(served(*pc));
            ASSERT_TRUE(pc->keep_alive());
        }
        const auto came = Clock::now();
        Host stranger("127.0.0.2");
        if (row.order == Order::Together)
            pc = std::make_unique<Host>("127.0.0.1");
        EXPECT_TRUE(stranger.closed_without_a_word(2000));
        // During a link the PC's next keep-alive is a second away: the stranger is turned away long
        // before it.
        if (row.order == Order::DuringTheLink) {
            EXPECT_LT(Clock::now() - came, milliseconds(900));
        }
        EXPECT_TRUE(wait_until([&] { return in_out(refusal_line(stranger) + ".\n"); }));
        EXPECT_FALSE(in_out("Server: connect from host 127.0.0.2"));

        if (row.order == Order::StrangerFirst)
            pc = std::make_unique<Host>("127.0.0.1");
        ASSERT_TRUE(served(*pc));
        EXPECT_TRUE(pc->keep_alive(2500));
        EXPECT_TRUE(pc->keep_alive(2500)) << "the link goes on";
    }
}

TEST_F(Allowed, AnAllowedPcThatComesDuringALinkWaitsForItsTurn)
{
    auto first = std::make_unique<Host>("127.0.0.1");
    ASSERT_TRUE(served(*first));
    ASSERT_TRUE(first->keep_alive());
    Host second("127.0.0.1");
    EXPECT_TRUE(second.quiet(1500)) << "one PC at a time";
    EXPECT_FALSE(in_out(connect_line(second, "127.0.0.1")));
    first.reset();
    ASSERT_TRUE(served(second));
    EXPECT_TRUE(second.keep_alive());
}

// One line per ten seconds at most: the refusals in between are counted into the next line.
TEST_F(Allowed, RefusalsAreLoggedOncePerTenSecondsWithTheCountInBetween)
{
    const auto refuse = [] {
        Host stranger("127.0.0.2");
        EXPECT_TRUE(stranger.closed_without_a_word(2000));
        return refusal_line(stranger);
    };
    const std::string first = refuse();
    ASSERT_TRUE(wait_until([&] { return in_out(first); }));
    const std::string second = refuse();
    const std::string third = refuse();

    struct timeval now = Fake->time_of_day();
    now.tv_sec += 10;
    Fake->set_time(now);
    const std::string fourth = refuse();
    EXPECT_TRUE(wait_until([&] { return in_out(fourth + " (2 more refused since the last line).\n"); }));
    EXPECT_FALSE(in_out(second));
    EXPECT_FALSE(in_out(third));
    const std::vector<std::string> records = Fake->syslog();
    EXPECT_NE(std::find(records.begin(), records.end(), fourth + " (2 more refused since the last line).\n"),
              records.end());
}

} // namespace
