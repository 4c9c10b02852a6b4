// The TCP server over loopback: keep-alive schedule and drop, the guard, PC status and the sensor-ready
// line, split and merged messages, a PC that stops reading, a peer that resets, and the set-up failure.
//
// The server thread cannot be stopped, so one runs per process, started by the first test that needs
// it; each test connects its own PC and leaves the server listening again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "hub/core/core.h"
#include "hub/gpio/gpio.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "hub/report/report.h"
#include "support/fake_gpio.h"
#include "support/fake_platform.h"
#include "support/free_port.h"
#include "support/server_harness.h"
#include "support/temp_dir.h"
#include "unit/pc_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Never destroyed: the server thread outlives every test and uses them to the end of the process.
FakePlatform *Fake = nullptr;
FakeGpio *Gpio = nullptr;
std::once_flag ServerStarted;
// The self-test's packet counter, moving until a test freezes it.
TxCounter *Counter = nullptr;

void start_server()
{
    std::call_once(ServerStarted, [] {
        const ServerFakes fakes = bind_server_fakes();
        Fake = fakes.platform;
        Gpio = fakes.gpio;

        Hub_Config = HubConfigDefaults;
        Hub_Config.verbose = 1;
        Hub_Config.syslog = 1;
        Hub_Config.pollTime_calibration = 1;
        Hub_Config.pollTime = 1;
        Hub_Config.pollButtonTime_usec = 100000;
        Hub_Config.timeOut = 1;
        // The self-test datagram stays on loopback; the test passes as on a working interface until a
        // test freezes the counter.
        Paths.eth_test_address = "127.0.0.1";
        Paths.eth_test_port = free_tcp_port();
        Counter = &TxCounter::install(*Fake);
        Fake->set_sleep_scale(0.01);
        start_server_thread(*Fake);
    });
}

std::size_t count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

double elapsed_ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void set_family(std::uint8_t family)
{
    const CanFrame sel = can_frame(0x23F, {0, 0, 0, 0, 0, 0, 0, family});
    tcp_server_send_test_sel(&sel);
}

class Pc {
  public:
    explicit Pc(int receive_buffer = 0)
    {
        fd_ = connect_to_server(nullptr, &port_, receive_buffer);
        EXPECT_GE(fd_, 0);
    }
    ~Pc()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Pc(const Pc &) = delete;
    Pc &operator=(const Pc &) = delete;

    unsigned port() const { return port_; }
    void no_delay()
    {
        int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    void send_bytes(const std::uint8_t *data, std::size_t n)
    {
        ASSERT_EQ(::send(fd_, data, n, 0), ssize_t(n));
    }
    void send_message(const std::array<std::uint8_t, PcToHubSize> &m) { send_bytes(m.data(), m.size()); }
    bool next(HubMessage &msg, int timeout_ms = 3000) { return read_message(fd_, msg, timeout_ms); }
    // Waits for the next keep-alive, skipping reports.
    bool keep_alive(HubMessage &msg, int timeout_ms = 3000)
    {
        while (next(msg, timeout_ms))
            if (event_of(msg) == HUB_WATCHDOG)
                return true;
        return false;
    }
    // True once the hub has ended the link (end of stream or reset).
    bool closed_by_hub(int timeout_ms = 5000)
    {
        HubMessage msg;
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < end) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                std::uint8_t buf[4096];
                if (::recv(fd_, buf, sizeof buf, 0) <= 0)
                    return true;
            }
        }
        (void)msg;
        return false;
    }
    // Ends the connection: an orderly close, or with a reset when `hard`.
    void end(bool hard)
    {
        if (hard) {
            const struct linger linger = {1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &linger, sizeof linger);
        }
        ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    unsigned port_ = 0;
};

class Server : public ::testing::Test {
  protected:
    void SetUp() override
    {
        start_server();
        take_queued_frames();
    }
    void TearDown() override { tcp_server_send_exam_status(0); }

    // Connects and waits for the accept (the previous test's PC may still be being dropped).
    std::unique_ptr<Pc> connect_pc(int receive_buffer = 0)
    {
        auto pc = std::make_unique<Pc>(receive_buffer);
        char line[96];
        std::snprintf(line, sizeof line, "Server: connect from host 127.0.0.1, port %u, cS ", pc->port());
        EXPECT_TRUE(wait_until([&] { return (since_ = Fake->out().find(line)) != std::string::npos; }));
        return pc;
    }
    // True once the server has logged `text` since it took this test's latest PC: the server and its
    // output are shared by every test of the process (repeated runs too).
    bool logged(const std::string &text) const { return Fake->out().find(text, since_) != std::string::npos; }

  private:
    std::size_t since_ = 0;
};

TEST_F(Server, SilentPcGetsKeepAlivesThenIsDropped)
{
    const std::size_t drops = count(Fake->err(), "WatchDog Time Out: ");
    auto pc = connect_pc();
    const auto connected = Clock::now();
    HubMessage first, second;
    ASSERT_TRUE(pc->keep_alive(first));
    const auto t1 = Clock::now();
    ASSERT_TRUE(pc->keep_alive(second));
    const auto t2 = Clock::now();
    ASSERT_TRUE(pc->closed_by_hub());
    const auto t3 = Clock::now();

    // The first keep-alive comes after 100 ms, the next one interval later, and the drop one more
    // interval on. The bounds only tell those apart, with room for a loaded machine.
    EXPECT_LT(elapsed_ms(connected, t1), 900);
    EXPECT_GE(elapsed_ms(t1, t2), 700);
    EXPECT_LT(elapsed_ms(t1, t2), 2000);
    EXPECT_GE(elapsed_ms(t2, t3), 700);
    EXPECT_LT(elapsed_ms(t2, t3), 2000);

    EXPECT_EQ(0, std::memcmp(first.data() + 62, "  MORVE8", 8));
    EXPECT_EQ(load_be16(first.data() + 70), hub_to_pc_checksum(first.data()));

    // The dump of the last keep-alive times goes to syslog after the error line.
    const auto dumped = [&] {
        for (const std::string &r : Fake->syslog())
            if (r.rfind("S:", 0) == 0 && count(r, "\nS:") == 4)
                return true;
        return false;
    };
    EXPECT_TRUE(wait_until([&] { return count(Fake->err(), "WatchDog Time Out: ") > drops && dumped(); }));
}

// With no PC addresses set, the field's usual case: the PC restarted and connects again while its dead
// link still stands. The new connection waits, untouched, and is served once the dead link is dropped.
TEST_F(Server, APcThatComesDuringADeadLinkIsServedAfterTheDrop)
{
    ASSERT_FALSE(pc_addresses_restricted());
    auto dead = connect_pc();
    HubMessage msg;
    ASSERT_TRUE(dead->keep_alive(msg));
    Pc again;
    char line[96];
    std::snprintf(line, sizeof line, "Server: connect from host 127.0.0.1, port %u, cS ", again.port());
    const auto served = [&] { return Fake->out().find(line) != std::string::npos; };
    // The dead link's next keep-alive is about a second away, its drop one more.
    EXPECT_FALSE(again.next(msg, 500)) << "served while the dead link stands";
    EXPECT_FALSE(served());
    ASSERT_TRUE(dead->closed_by_hub());
    EXPECT_TRUE(wait_until(served));
    EXPECT_TRUE(again.keep_alive(msg));
    EXPECT_TRUE(again.keep_alive(msg)) << "the new link goes on";
}

TEST_F(Server, GuardKeepsTheLinkButRefusesTheClose)
{
    set_family(6);
    auto pc = connect_pc();
    HubMessage msg;
    ASSERT_TRUE(pc->keep_alive(msg));
    EXPECT_EQ(Bytes(msg.begin() + 8, msg.begin() + 10), (Bytes{6, 0}));

    pc->send_message(pc_message(PC_CLOSE_SOCKET));
    EXPECT_TRUE(wait_until(
        [this] { return logged("Event: 1. CPU NOT INITIALIZED, event forced to PC_WATCHDOG\n"); }));
    ASSERT_TRUE(pc->keep_alive(msg)) << "the link stays up";

    const std::size_t closes = count(Fake->out(), "Close Client Socket!\n");
    set_family(2);
    pc->send_message(pc_message(PC_CLOSE_SOCKET));
    EXPECT_TRUE(pc->closed_by_hub());
    EXPECT_TRUE(wait_until([&] { return count(Fake->out(), "Close Client Socket!\n") > closes; }));
}

TEST_F(Server, PcStatusDrivesTheSensorLineAndTheInterval)
{
    set_family(2);
    auto pc = connect_pc();
    HubMessage msg;
    ASSERT_TRUE(pc->keep_alive(msg));
    const std::size_t lines_before = Gpio->line_requests().size();

    pc->send_message(pc_message(PC_STATUS, {{2, 1}}));
    ASSERT_TRUE(wait_until([this] { return logged("PC change status: from: 0, to 1\n"); }));
    ASSERT_TRUE(wait_until([&] { return Gpio->line_requests().size() > lines_before; }));
    EXPECT_EQ(Gpio->line_requests().back(), (FakeGpio::LineRequest{GPIO_RESET_BITS, SENSOR_READY_PAN_MASK}));

    // With the exam status 3 the short interval applies from the next expiry on.
    tcp_server_send_exam_status(3);
    ASSERT_TRUE(pc->keep_alive(msg));
    std::vector<Clock::time_point> times;
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(pc->keep_alive(msg));
        times.push_back(Clock::now());
        pc->send_message(pc_message(PC_WATCHDOG)); // keeps the link alive; moves no keep-alive
    }
    // Three short intervals of 100 ms, told apart from three of the 1 s pollTime with room for a
    // loaded machine (one late receipt shortens the next gap, so only the sum is bounded).
    EXPECT_GE(elapsed_ms(times.front(), times.back()), 200);
    EXPECT_LT(elapsed_ms(times.front(), times.back()), 1500);

    pc->send_message(pc_message(PC_CLOSE_SOCKET));
    EXPECT_TRUE(pc->closed_by_hub());
    ASSERT_TRUE(wait_until([this] { return logged("PC change status: from: 1, to 0\n"); }));
    EXPECT_EQ(Gpio->line_requests().back(), (FakeGpio::LineRequest{GPIO_SET_BITS, SENSOR_READY_PAN_MASK}));
}

// A silent PC dropped during an exposure (exam status 7) keeps its status, and the sensor-ready line,
// unless the self-test after the drop passes; in any other exam status the drop resets it.
TEST_F(Server, WatchdogDropResetsThePcStatusOnlyOutsideAnExposureOrOnAGoodLink)
{
    const auto syslog_count = [](const std::string &record) {
        std::size_t n = 0;
        for (const std::string &r : Fake->syslog())
            n += r == record ? 1u : 0u;
        return n;
    };
    const std::string to_active = "PC change status: from: 0, to 1\n";
    const std::string to_idle = "PC change status: from: 1, to 0\n";
    struct Case {
        std::uint8_t exam_status;
        bool reset_at_drop;
    };
    for (const Case c : {Case{7, false}, Case{3, true}}) {
        SCOPED_TRACE(c.exam_status);
        set_family(2);
        auto pc = connect_pc();
        const std::size_t actives = count(Fake->out(), to_active);
        const std::size_t lines_before = Gpio->line_requests().size();
        pc->send_message(pc_message(PC_STATUS, {{2, 1}}));
        // The sensor line is driven just after the status line is logged: wait for both.
        ASSERT_TRUE(wait_until([&] {
            return count(Fake->out(), to_active) > actives && Gpio->line_requests().size() > lines_before;
        }));

        // Counted before the exam status starts the short intervals: on a slow machine the drop can
        // come before the test thread looks again.
        const std::size_t idles = count(Fake->out(), to_idle);
        const std::size_t failed_tests = syslog_count("eth_tx_test: -5");
        const std::size_t lines = Gpio->line_requests().size();
        Counter->freeze(true);
        tcp_server_send_exam_status(c.exam_status);
        ASSERT_TRUE(pc->closed_by_hub()); // silent: dropped at the third short interval
        // The self-test after the drop fails; the status decision is made before it.
        ASSERT_TRUE(wait_until([&] { return syslog_count("eth_tx_test: -5") > failed_tests; }));
        EXPECT_EQ(count(Fake->out(), to_idle) > idles, c.reset_at_drop);
        EXPECT_EQ(Gpio->line_requests().size() > lines, c.reset_at_drop);

        Counter->freeze(false);
        tcp_server_send_exam_status(0);
        // At the latest the next passing self-test while listening resets it.
        ASSERT_TRUE(wait_until([&] { return count(Fake->out(), to_idle) > idles; }));
    }
}

// TCP keeps no message boundaries: a command cut in two is acted on once, whole, with its own bytes;
// two commands in one segment are each acted on, in turn. (Every cut is the stream decoder's tests'.)
TEST_F(Server, SplitAndMergedMessagesAreReassembledWhole)
{
    set_family(2);
    auto pc = connect_pc();
    pc->no_delay();
    take_queued_frames();
    const auto kv = pc_message(PC_CHANGE_KV_MA, {{12, 70}, {13, 8}});
    const auto pat = pc_message(PC_CHANGE_PAT_TYPE, {{12, 80}, {13, 9}});
    std::uint8_t both[40];
    std::memcpy(both, kv.data(), 20);
    std::memcpy(both + 20, pat.data(), 20);
    pc->send_bytes(both, sizeof both);

    // Cut inside the kV field; the second part is sent only once the server has read the first.
    const auto split = pc_message(PC_CHANGE_KV_MA, {{12, 99}, {13, 3}});
    constexpr std::size_t Cut = 13;
    const unsigned receives = Fake->calls(Call::Recv);
    pc->send_bytes(split.data(), Cut);
    ASSERT_TRUE(wait_until([&] { return Fake->calls(Call::Recv) > receives; }));
    pc->send_bytes(split.data() + Cut, PcToHubSize - Cut);
    ASSERT_TRUE(wait_until([this] { return logged("Voltage: 99 kV; Current: 3 mA\n"); }));

    std::vector<Bytes> frames;
    for (const CanFrame &f : take_queued_frames())
        frames.push_back(frame_bytes(f));
    EXPECT_EQ(frames, (std::vector<Bytes>{{0x12, 70, 8}, {0x13}, {0x12, 99, 3}}));
    pc->send_message(pc_message(PC_CLOSE_SOCKET));
    EXPECT_TRUE(pc->closed_by_hub());
}

// Half a message, then the link ends: the half is not completed by the next PC's bytes.
TEST_F(Server, AnUnfinishedMessageEndsWithItsLink)
{
    set_family(2);
    take_queued_frames();
    {
        auto pc = connect_pc();
        const auto kv = pc_message(PC_CHANGE_KV_MA, {{12, 55}, {13, 5}});
        pc->send_bytes(kv.data(), 7);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto pc = connect_pc();
    pc->send_message(pc_message(PC_CHANGE_PAT_SIZE));
    ASSERT_TRUE(wait_until([this] { return logged("SelPatSize: 0\n"); }));
    std::vector<Bytes> frames;
    for (const CanFrame &f : take_queued_frames())
        frames.push_back(frame_bytes(f));
    EXPECT_EQ(frames, (std::vector<Bytes>{{0x14}}));
    pc->send_message(pc_message(PC_CLOSE_SOCKET));
    EXPECT_TRUE(pc->closed_by_hub());
}

// A signal (or a stop and continue of the process) cuts a blocking call short with EINTR: nothing is
// lost and nothing is reported; the call is made again.
TEST_F(Server, InterruptedCallsAreMadeAgain)
{
    set_family(2);
    const std::string err_before = Fake->err();
    const std::size_t select_accept_errors = count(Fake->err(), "select accept");
    Fake->inject(Call::Select, {.error = EINTR});
    Fake->inject(Call::Accept, {.error = EINTR});
    auto pc = connect_pc();
    take_queued_frames();
    Fake->inject(Call::Select, {.error = EINTR});
    Fake->inject(Call::Recv, {.error = EINTR});
    Fake->inject(Call::Send, {.error = EINTR});
    pc->send_message(pc_message(PC_CHANGE_KV_MA, {{12, 66}, {13, 6}}));
    HubMessage msg;
    ASSERT_TRUE(pc->keep_alive(msg)) << "the keep-alive whose send was interrupted";
    ASSERT_TRUE(wait_until([this] { return logged("Voltage: 66 kV; Current: 6 mA\n"); }));
    const std::vector<CanFrame> frames = take_queued_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frame_bytes(frames[0]), (Bytes{0x12, 66, 6}));
    EXPECT_EQ(count(Fake->err(), "select accept"), select_accept_errors);
    EXPECT_EQ(Fake->err().find("recv = -1", err_before.size()), std::string::npos);
    pc->send_message(pc_message(PC_CLOSE_SOCKET));
    EXPECT_TRUE(pc->closed_by_hub());
}

// A failed wait for a PC or a failed accept is reported and the server keeps listening after a
// self-test; the next PC is served.
TEST_F(Server, FailedWaitOrAcceptIsReportedAndTheServerListensOn)
{
    struct Case {
        Call call;
        int error;
        const char *err_line;
        const char *syslog_line;
    };
    const Case cases[] = {
        {.call = Call::Select,
         .error = EBADF,
         .err_line = "select accept: Bad file descriptor\n",
         .syslog_line = "Select Accept Error!!!"},
        {.call = Call::Accept,
         .error = ECONNABORTED,
         .err_line = "accept: Software caused connection abort\n",
         .syslog_line = "accept Error!!!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err_line);
        set_family(2);
        const std::size_t errs = count(Fake->err(), c.err_line);
        const auto syslog_records = [&] {
            std::size_t n = 0;
            for (const std::string &r : Fake->syslog())
                n += r == c.syslog_line ? 1u : 0u;
            return n;
        };
        const std::size_t records = syslog_records();
        Fake->inject(c.call, {.error = c.error});
        // A failed wait comes once the wait in course has run out (no PC may come before: its link's
        // own wait would take the fault); a failed accept comes with the next PC.
        std::unique_ptr<Pc> first;
        if (c.call == Call::Accept)
            first = std::make_unique<Pc>();
        // The syslog record follows the error line: wait for both.
        ASSERT_TRUE(
            wait_until([&] { return count(Fake->err(), c.err_line) > errs && syslog_records() > records; }));
        if (c.call == Call::Select)
            first = std::make_unique<Pc>();
        EXPECT_EQ(syslog_records(), records + 1);
        // The connection that waits in the backlog (or a new one) is served after the self-test.
        HubMessage msg;
        EXPECT_TRUE(first->keep_alive(msg, 8000));
        first->send_message(pc_message(PC_CLOSE_SOCKET));
        EXPECT_TRUE(first->closed_by_hub());
    }
}

TEST_F(Server, APcThatStopsReadingIsDroppedAndHoldsNobodyLongerThanASecond)
{
    const std::size_t drops = count(Fake->err(), "Send Time Out: PC not reading, dropped\n");
    const std::size_t closes = count(Fake->err(), "recv = 0: Time Out: ");
    auto pc = connect_pc(4096);
    const auto end = Clock::now() + std::chrono::seconds(20);
    long longest_ms = 0;
    bool short_send = false;
    while (!short_send && Clock::now() < end) {
        const auto before = Clock::now();
        long sent;
        {
            SemLock lock(TcpSem);
            store_le16(G_HubToPc, HUB_TEMPERATURE);
            sent = tcpSendMessage();
        }
        longest_ms = std::max<long>(
            longest_ms,
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count()));
        short_send = sent != static_cast<long>(HubToPcSize);
    }
    ASSERT_TRUE(short_send);
    EXPECT_LT(longest_ms, 1600);
    {
        SemLock lock(TcpSem);
        const auto before = Clock::now();
        EXPECT_EQ(tcpSendMessage(), -1) << "nothing follows a cut-short message";
        EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(100));
    }
    // Its own line, not the one of a PC that closed the link.
    EXPECT_TRUE(
        wait_until([&] { return count(Fake->err(), "Send Time Out: PC not reading, dropped\n") > drops; }));
    EXPECT_EQ(count(Fake->err(), "recv = 0: Time Out: "), closes);
}

TEST_F(Server, APcThatClosesTheLinkIsToldApartFromOneThatStoppedReading)
{
    const std::size_t drops = count(Fake->err(), "Send Time Out: PC not reading, dropped\n");
    const std::size_t closes = count(Fake->err(), "recv = 0: Time Out: ");
    auto pc = connect_pc();
    HubMessage msg;
    ASSERT_TRUE(pc->keep_alive(msg));
    pc->end(false);
    EXPECT_TRUE(wait_until([&] { return count(Fake->err(), "recv = 0: Time Out: ") > closes; }));
    EXPECT_EQ(count(Fake->err(), "Send Time Out: PC not reading, dropped\n"), drops);
}

// The engineer tells a PC that went away in order from a broken connection by these lines alone.
TEST_F(Server, APeerThatClosesOrResetsTheConnectionIsDroppedWithItsOwnReport)
{
    struct Case {
        bool hard;
        const char *report;
    };
    for (const Case c :
         {Case{false, "recv = 0: Time Out: "}, Case{true, "recv = -1: Connection reset by peer\n"}}) {
        const std::size_t before = count(Fake->err(), c.report);
        auto pc = connect_pc();
        HubMessage msg;
        ASSERT_TRUE(pc->keep_alive(msg));
        pc->end(c.hard);
        EXPECT_TRUE(wait_until([&] { return count(Fake->err(), c.report) > before; })) << c.report;
    }
}

TEST(ServerSetUp, APortHeldByALiveListenerEndsTheDaemonWithBind)
{
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(holder, reinterpret_cast<struct sockaddr *>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    EXPECT_EXIT(
        {
            bind_platform(nullptr);
            Hub_Config = HubConfigDefaults;
            Hub_Config.serverPort = port;
            tcp_server_thread(nullptr);
        },
        ::testing::ExitedWithCode(1), "^bind: Address already in use\n$");
    ::close(holder);
}

// Each failure of the listening socket's set-up ends the daemon with status 1 and its error report.
TEST(ServerSetUp, EverySetUpFailureEndsTheDaemon)
{
    struct Case {
        Call call;
        Fault fault;
        const char *report;
    };
    const Case cases[] = {
        {.call = Call::Socket, .fault = {.error = EMFILE}, .report = "^socket: Too many open files\n$"},
        {.call = Call::Setsockopt,
         .fault = {.error = ENOPROTOOPT},
         .report = "^sockOpt: Protocol not available\n$"},
        {.call = Call::Fcntl,
         .fault = {.error = EBADF},
         .report = "^fcntl\\(F_GETFL\\): Bad file descriptor\n$"},
        {.call = Call::Fcntl,
         .fault = {.error = EBADF, .skip = 1},
         .report = "^fcntl\\(F_SETFL\\): Bad file descriptor\n$"},
        {.call = Call::Bind, .fault = {.error = EADDRINUSE}, .report = "^bind: Address already in use\n$"},
        {.call = Call::Listen,
         .fault = {.error = EOPNOTSUPP},
         .report = "^listen: Operation not supported\n$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.report);
        EXPECT_EXIT(
            {
                auto *fake = new FakePlatform; // the process ends inside
                fake->echo_stderr(true);
                fake->inject(c.call, c.fault);
                bind_platform(fake);
                Hub_Config = HubConfigDefaults;
                Hub_Config.serverPort = 0; // a port the system picks
                tcp_server_thread(nullptr);
            },
            ::testing::ExitedWithCode(1), c.report);
    }
}

TEST(ServerSetUp, AFailedWaitOnThePcsSocketEndsTheDaemon)
{
    EXPECT_EXIT(
        {
            start_server();
            Fake->echo_stderr(true);
            Pc pc;
            ASSERT_TRUE(wait_until(
                [] { return Fake->out().find("Server: connect from host") != std::string::npos; }));
            Fake->inject(Call::Select, {.error = ENOMEM});
            std::this_thread::sleep_for(std::chrono::seconds(5));
        },
        ::testing::ExitedWithCode(1), "select: Cannot allocate memory\n");
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int result = RUN_ALL_TESTS();
    // The server thread is still running: leave without destroying what it uses.
    std::fflush(stdout);
    std::quick_exit(result);
}
