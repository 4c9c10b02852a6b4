// CPU node state machine: the transition table, what an ignored request leaves, and the hand-over of
// requests from the receive thread to the main loop.
#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hub/core/core.h"
#include "hub/lifecycle/cpu_sm.h"
#include "support/daemon_fixture.h"

namespace {

using CpuStateMachine = FreshDaemon;

TEST_F(CpuStateMachine, FollowsTheTransitionTable)
{
    struct Case {
        CpuState from;
        std::uint8_t request;
        CpuState to;
        const char *message; // nullptr: nothing happens and the request stays stored
    };
    const Case cases[] = {
        {.from = CPU_INIT, .request = 0, .to = CPU_PRE_OP, .message = "CPU: INIT -> PRE_OP"},
        {.from = CPU_INIT, .request = 8, .to = CPU_PRE_OP, .message = "CPU: INIT -> PRE_OP"},
        {.from = CPU_PRE_OP, .request = 24, .to = CPU_DISABLE, .message = "CPU: PRE_OP -> DISABLE"},
        {.from = CPU_PRE_OP, .request = 8, .to = CPU_OP, .message = "CPU: PRE_OP -> OP"},
        {.from = CPU_PRE_OP, .request = 16, .to = CPU_PRE_OP, .message = nullptr},
        {.from = CPU_PRE_OP, .request = 32, .to = CPU_PRE_OP, .message = nullptr},
        {.from = CPU_OP, .request = 24, .to = CPU_DISABLE, .message = "CPU: OP -> DISABLE"},
        {.from = CPU_OP, .request = 32, .to = CPU_INIT, .message = "CPU: OP -> INIT"},
        {.from = CPU_OP, .request = 16, .to = CPU_PRE_OP, .message = "CPU: OP -> PRE_OP"},
        {.from = CPU_OP, .request = 8, .to = CPU_OP, .message = nullptr},
        {.from = CPU_DISABLE, .request = 16, .to = CPU_PRE_OP, .message = "CPU: DISABLE -> PRE_OP"},
        {.from = CPU_DISABLE, .request = 32, .to = CPU_INIT, .message = "CPU: DISABLE -> INIT"},
        {.from = CPU_DISABLE, .request = 8, .to = CPU_OP, .message = "CPU: DISABLE -> OP"},
        {.from = CPU_DISABLE, .request = 24, .to = CPU_DISABLE, .message = nullptr},
        {.from = CPU_PRE_OP, .request = 40, .to = CPU_PRE_OP, .message = nullptr},
        {.from = CPU_OP, .request = 48, .to = CPU_OP, .message = nullptr},
        {.from = CPU_DISABLE, .request = 56, .to = CPU_DISABLE, .message = nullptr},
        {.from = CPU_OP, .request = 0, .to = CPU_OP, .message = nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.from << " request " << int{c.request});
        platform_.fake.clear_output();
        Cpu_data.state = c.from;
        Cpu_data.request = c.request;
        cpu_sm();
        EXPECT_EQ(Cpu_data.state, c.to);
        if (c.message != nullptr) {
            EXPECT_EQ(platform_.fake.out(), std::string(c.message) + "\n");
            EXPECT_EQ(platform_.fake.syslog(), std::vector<std::string>{std::string(c.message) + "\n"});
            // Leaving INIT neither looks at nor clears the request; every other transition takes it.
            EXPECT_EQ(Cpu_data.request, c.from == CPU_INIT ? c.request : 0);
        } else {
            EXPECT_EQ(platform_.fake.out(), "");
            EXPECT_TRUE(platform_.fake.syslog().empty());
            EXPECT_EQ(Cpu_data.request, c.request);
        }
    }
}

TEST_F(CpuStateMachine, TransitionsLeaveTheOtherFieldsAlone)
{
    Cpu_data.kbdLock = 1;
    Cpu_data.tempWarning = 1;
    cpu_sm_init();
    for (const std::uint8_t request : {std::uint8_t{0}, CPU_REQ_OP, CPU_REQ_DISABLE, CPU_REQ_PRE_OP,
                                       CPU_REQ_OP, CPU_REQ_INIT, std::uint8_t{0}}) {
        if (request != 0)
            Cpu_data.request = request;
        cpu_sm();
    }
    EXPECT_EQ(Cpu_data.state, CPU_PRE_OP);
    EXPECT_EQ(Cpu_data.kbdLock, 1);
    EXPECT_EQ(Cpu_data.reserved, 0);
    EXPECT_EQ(Cpu_data.tempWarning, 1);
}

TEST_F(CpuStateMachine, SilentWhenBothChannelsAreOff)
{
    Hub_Config.verbose = 0;
    Hub_Config.syslog = 0;
    cpu_sm_init();
    cpu_sm();
    EXPECT_EQ(Cpu_data.state, CPU_PRE_OP);
    EXPECT_EQ(platform_.fake.out(), "");
    EXPECT_TRUE(platform_.fake.syslog().empty());
}

std::atomic<bool> StopLoop{false};
bool stop_requested() { return StopLoop.load(); }

void *run_main_loop(void *)
{
    cpu_sm_run(stop_requested);
    return nullptr;
}

bool wait_for_state(CpuState state)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Cpu_data.state.load() != state) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(CpuStateMachine, MainLoopActsOnEveryRequestFromAnotherThread)
{
    // A request stored before the loop starts acts right after INIT -> PRE_OP.
    Hub_Config.verbose = 0;
    Hub_Config.syslog = 0;
    cpu_sm_init();
    cpu_sm_request(CPU_REQ_OP);
    StopLoop = false;
    pthread_t loop;
    ASSERT_EQ(pthread_create(&loop, nullptr, run_main_loop, nullptr), 0);
    ASSERT_TRUE(wait_for_state(CPU_OP));

    // Requests posted one after another, each as soon as the previous one took effect: a request lost
    // between the loop's look and its clearing would stall the cycle.
    const struct {
        std::uint8_t request;
        CpuState reached;
    } cycle[] = {{CPU_REQ_DISABLE, CPU_DISABLE},
                 {CPU_REQ_PRE_OP, CPU_PRE_OP},
                 {CPU_REQ_OP, CPU_OP},
                 {CPU_REQ_INIT, CPU_PRE_OP},
                 {CPU_REQ_OP, CPU_OP}};
    for (int i = 0; i < 500; i++) {
        for (const auto &step : cycle) {
            cpu_sm_request(step.request);
            ASSERT_TRUE(wait_for_state(step.reached)) << "round " << i << " request " << int{step.request};
        }
    }

    StopLoop = true;
    cpu_sm_wake();
    pthread_join(loop, nullptr);
}

TEST_F(CpuStateMachine, MainLoopSleepsUntilARequestComes)
{
    Hub_Config.verbose = 0;
    cpu_sm_init();
    StopLoop = false;
    pthread_t loop;
    ASSERT_EQ(pthread_create(&loop, nullptr, run_main_loop, nullptr), 0);
    ASSERT_TRUE(wait_for_state(CPU_PRE_OP));
    const std::uint32_t before = CpuRequestCount.load();
    // Asleep, the loop spends next to no processor time while nothing comes; a loop that spins would
    // spend most of the wait, or what the machine's load leaves of it.
    clockid_t loop_clock{};
    ASSERT_EQ(pthread_getcpuclockid(loop, &loop_clock), 0);
    const auto cpu_ms = [loop_clock] {
        struct timespec t = {};
        clock_gettime(loop_clock, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    const double cpu_before = cpu_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(cpu_ms() - cpu_before, 5.0) << "the main loop ran while nothing was asked of it";
    // An ignored request is stored and wakes the loop once; it stays stored.
    cpu_sm_request(CPU_REQ_INIT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Cpu_data.state, CPU_PRE_OP);
    EXPECT_EQ(Cpu_data.request, CPU_REQ_INIT);
    EXPECT_EQ(CpuRequestCount.load(), before + 1);
    // A later request replaces it and acts.
    cpu_sm_request(CPU_REQ_OP);
    ASSERT_TRUE(wait_for_state(CPU_OP));
    EXPECT_EQ(Cpu_data.request, 0);

    StopLoop = true;
    cpu_sm_wake();
    pthread_join(loop, nullptr);
}

} // namespace
