// CAN receive thread and routing: draining in arrival order, routing by node, a failing device read.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "hub/app/app.h"
#include "hub/can/can.h"
#include "hub/core/core.h"
#include "hub/lifecycle/cpu_sm.h"
#include "support/fake_platform.h"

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

} // namespace
