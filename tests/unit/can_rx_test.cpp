// CAN receive thread and routing: draining in arrival order, routing by node, a failing device read, a
// device that fails at once.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "hub/app/app.h"
#include "hub/can/can.h"
#include "hub/core/core.h"
#include "hub/lifecycle/cpu_sm.h"
#include "support/fake_platform.h"
#include "support/wait_until.h"

namespace {

constexpr const char *CanPath = "/dev/can";

class CanReceive : public ::testing::Test {
  protected:
    void SetUp() override
    {
        Hub_Config = HubConfigDefaults;
        Cpu_data.request = 0;
        hub_route_can_nodes();
        platform_.fake.add_device(CanPath, &can_);
        fid_ = sys().open(CanPath, 0);
        CanRxThStatus = ThreadRun;
        ASSERT_EQ(pthread_create(&thread_, nullptr, can_rx_thread, &fid_), 0);
    }
    void TearDown() override
    {
        CanRxSem.take();
        CanRxThStatus = ThreadStop;
        CanRxSem.give();
        // Wakes the thread's poll so that it looks at its run status.
        can_.push_rx(can_frame(0x000, {}));
        pthread_join(thread_, nullptr);
        Hub_Config = HubConfigDefaults;
    }

    // Waits until the receive thread has handled `count` state requests in total.
    static bool wait_requests(std::uint32_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (CpuRequestCount.load() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    ScopedFakePlatform platform_;
    FakeCan can_;
    int fid_ = -1;
    pthread_t thread_{};
};

TEST_F(CanReceive, FramesArrivingTogetherAreHandledInArrivalOrder)
{
    const std::uint32_t before = CpuRequestCount.load();
    // Three state requests of the CPU node: the last one stored is the one that stays.
    can_.push_rx(can_frame(0x00F, {}));
    can_.push_rx(can_frame(0x027, {}));
    can_.push_rx(can_frame(0x01F, {}));
    ASSERT_TRUE(wait_requests(before + 3));
    EXPECT_EQ(Cpu_data.request, CPU_REQ_DISABLE);
}

TEST_F(CanReceive, OnlyTheCpuNodeReachesTheCpuHandling)
{
    const std::uint32_t before = CpuRequestCount.load();
    // Same class and index from nodes 0 to 6: none of them is the CPU node.
    for (std::uint32_t node = 0; node < 7; node++)
        can_.push_rx(can_frame(0x008 + node, {}));
    can_.push_rx(can_frame(0x00F, {}));
    ASSERT_TRUE(wait_requests(before + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(CpuRequestCount.load(), before + 1);
    EXPECT_EQ(Cpu_data.request, CPU_REQ_OP);
}

TEST_F(CanReceive, AFailingReadEndsTheDrainAndTheThreadGoesOn)
{
    can_.set_empty_read_result(-1);
    const std::uint32_t before = CpuRequestCount.load();
    can_.push_rx(can_frame(0x017, {}));
    ASSERT_TRUE(wait_requests(before + 1));
    can_.push_rx(can_frame(0x00F, {}));
    ASSERT_TRUE(wait_requests(before + 2));
    EXPECT_EQ(Cpu_data.request, CPU_REQ_OP);
}

// A CAN device that reports a fixed set of events while one frame waits, and counts its reads.
class EventsDevice final : public FakeDevice {
  public:
    std::atomic<short> events{POLLIN};
    std::atomic<int> polls{0};
    std::atomic<int> reads{0};

    short poll(short, int) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        polls++;
        return events.load();
    }
    ssize_t read(void *buf, size_t) override
    {
        reads++;
        if (served_)
            return 0;
        served_ = true;
        const CanFrame f = can_frame(0x00F, {});
        std::memcpy(buf, &f, sizeof f);
        return static_cast<ssize_t>(sizeof f);
    }

  private:
    bool served_ = false; // the receive thread is the only reader
};

TEST(CanReceiveReadiness, OnlyPollinAloneStartsADrain)
{
    ScopedFakePlatform platform;
    EventsDevice device;
    platform.fake.add_device(CanPath, &device);
    int fid = sys().open(CanPath, 0);
    Hub_Config = HubConfigDefaults;
    Cpu_data.request = 0;
    hub_route_can_nodes();
    CanRxThStatus = ThreadRun;
    const std::uint32_t before = CpuRequestCount.load();

    // POLLIN together with an error or hang-up bit does not count as a waiting frame.
    device.events = static_cast<short>(POLLIN | POLLERR);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, can_rx_thread, &fid), 0);
    while (device.polls.load() < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    device.events = static_cast<short>(POLLIN | POLLHUP);
    const int polls = device.polls.load();
    while (device.polls.load() < polls + 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(device.reads.load(), 0);

    device.events = POLLIN;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (CpuRequestCount.load() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(CpuRequestCount.load(), before + 1);
    EXPECT_EQ(Cpu_data.request, CPU_REQ_OP);

    CanRxSem.take();
    CanRxThStatus = ThreadStop;
    CanRxSem.give();
    pthread_join(thread, nullptr);
}

// The ways a CAN driver can fail so that every call answers at once. While `broken` is false the device
// is a healthy one.
enum class Breakage {
    HangsUp,       // the card was taken away: poll reports POLLERR | POLLHUP, read fails with ENODEV
    PollFails,     // poll itself fails
    ReadFails,     // poll reports a frame that read cannot deliver
    ReadyButEmpty, // poll reports a frame, read finds none
};

class BreakingDevice final : public FakeDevice {
  public:
    explicit BreakingDevice(Breakage how) : how_(how) {}

    FakeCan healthy;
    std::atomic<bool> broken{true};
    std::atomic<bool> waiting{false}; // a poll waits on the healthy device
    std::atomic<int> polls{0};

    short poll(short events, int timeout_ms) override
    {
        polls++;
        if (!broken) {
            waiting = true;
            const short ready = healthy.poll(events, timeout_ms);
            waiting = false;
            if (!broken)
                return ready;
        }
        switch (how_) {
        case Breakage::HangsUp:
            return POLLERR | POLLHUP;
        case Breakage::PollFails:
            errno = ENOMEM;
            return -1;
        case Breakage::ReadFails:
        case Breakage::ReadyButEmpty:
            return POLLIN;
        }
        return 0;
    }
    ssize_t read(void *buf, size_t count) override
    {
        if (!broken)
            return healthy.read(buf, count);
        if (how_ == Breakage::ReadyButEmpty)
            return 0;
        errno = ENODEV;
        return -1;
    }

  private:
    const Breakage how_;
};

// The receive thread on a device, stopped and joined however the test ends.
class RxThread {
  public:
    RxThread(int *fid, FakeCan &wake) : wake_(wake)
    {
        CanRxThStatus = ThreadRun;
        started_ = pthread_create(&thread_, nullptr, can_rx_thread, fid) == 0;
    }
    ~RxThread()
    {
        if (!started_)
            return;
        CanRxSem.take();
        CanRxThStatus = ThreadStop;
        CanRxSem.give();
        wake_.push_rx(can_frame(0x000, {})); // a frame of no node the hub listens to
        pthread_join(thread_, nullptr);
    }
    RxThread(const RxThread &) = delete;
    RxThread &operator=(const RxThread &) = delete;
    bool started() const { return started_; }

  private:
    FakeCan &wake_;
    pthread_t thread_{};
    bool started_ = false;
};

// Room for the receive thread on a loaded machine.
constexpr std::chrono::seconds RxWaitLimit{10};

// A device that fails at once must not make the thread spin on the board's single core: it polls again
// only after a pause, says so once per run of failures, and takes frames again as soon as the device
// delivers them.
TEST(CanReceiveFailing, AFailingDeviceIsPolledAgainAfterAPauseAndReportedOncePerRun)
{
    struct Case {
        const char *name;
        Breakage how;
        const char *report; // standard error, once per run of failures
    };
    const Case cases[] = {
        {"card taken away", Breakage::HangsUp, "CAN poll: device hung up\n"},
        {"poll fails", Breakage::PollFails, "CAN poll: Cannot allocate memory\n"},
        {"read fails", Breakage::ReadFails, "CAN read: No such device\n"},
        {"ready but empty", Breakage::ReadyButEmpty, ""},
    };
    // Each second the daemon sleeps lasts this long here.
    constexpr double RealSecondsPerSecond = 0.02;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedFakePlatform platform;
        platform.fake.set_sleep_scale(RealSecondsPerSecond);
        BreakingDevice device(c.how);
        platform.fake.add_device(CanPath, &device);
        int fid = sys().open(CanPath, 0);
        Hub_Config = HubConfigDefaults;
        Cpu_data.request = 0;
        hub_route_can_nodes();
        RxThread thread(&fid, device.healthy);
        ASSERT_TRUE(thread.started());

        // Over a stretch of real time a thread that pauses makes a poll per pause; one that spins
        // makes thousands.
        ASSERT_TRUE(wait_until([&] { return device.polls.load() >= 3; }, RxWaitLimit));
        const auto start = std::chrono::steady_clock::now();
        const int first = device.polls.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int made = device.polls.load() - first;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LE(made, static_cast<int>(elapsed.count() / RealSecondsPerSecond) + 2);
        EXPECT_EQ(platform.fake.err(), c.report);

        // The device heals: its next frame is handled.
        const std::uint32_t before = CpuRequestCount.load();
        device.broken = false;
        device.healthy.push_rx(can_frame(0x00F, {}));
        ASSERT_TRUE(wait_until([&] { return CpuRequestCount.load() == before + 1; }, RxWaitLimit));
        EXPECT_EQ(Cpu_data.request, CPU_REQ_OP);
        ASSERT_TRUE(wait_until([&] { return device.waiting.load(); }, RxWaitLimit));

        // It fails again: a new run, reported again.
        device.broken = true;
        const int healed = device.polls.load();
        device.healthy.push_rx(can_frame(0x000, {}));
        ASSERT_TRUE(wait_until([&] { return device.polls.load() >= healed + 3; }, RxWaitLimit));
        EXPECT_EQ(platform.fake.err(), std::string(c.report) + c.report);
    }
    Hub_Config = HubConfigDefaults;
}

} // namespace
