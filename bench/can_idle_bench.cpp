// The CAN threads and the main loop: what they cost while the bus is silent, and how soon a queued or
// received frame is handled.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/idle_cost.h"
#include "hub/app/app.h"
#include "hub/can/can.h"
#include "hub/core/core.h"
#include "hub/lifecycle/cpu_sm.h"
#include "support/daemon_reset.h"
#include "support/fake_platform.h"

namespace {

std::atomic<bool> StopMain{false};
bool stop_main() { return StopMain.load(); }
void *main_loop(void *)
{
    cpu_sm_run(stop_main);
    return nullptr;
}

// The transmit thread, the receive thread and the state machine loop on a fake CAN device whose poll
// really blocks, as the driver's does.
class RunningCanThreads {
  public:
    RunningCanThreads()
    {
        bind_platform(&fake_);
        fake_.add_device("/dev/can", &can_);
        fid_ = fake_.open("/dev/can", 0);
        // Each benchmark starts from a fresh daemon, whatever the one before left.
        reset_daemon_globals();
        StopMain = false;
        cpu_sm_init();
        hub_route_can_nodes();
        pthread_create(&tx_, nullptr, can_tx_thread, &fid_);
        pthread_create(&rx_, nullptr, can_rx_thread, &fid_);
        pthread_create(&main_, nullptr, main_loop, nullptr);
    }
    ~RunningCanThreads()
    {
        CanTxSem.take();
        CanTxThStatus = ThreadStop;
        CanTxSem.give();
        CanTxWake.post();
        CanRxSem.take();
        CanRxThStatus = ThreadStop;
        CanRxSem.give();
        can_.push_rx(can_frame(0x000, {}));
        StopMain = true;
        cpu_sm_wake();
        pthread_join(tx_, nullptr);
        pthread_join(rx_, nullptr);
        pthread_join(main_, nullptr);
        bind_platform(nullptr);
    }
    RunningCanThreads(const RunningCanThreads &) = delete;
    RunningCanThreads &operator=(const RunningCanThreads &) = delete;

    FakeCan &can() { return can_; }

  private:
    FakePlatform fake_;
    FakeCan can_;
    int fid_ = -1;
    pthread_t tx_{};
    pthread_t rx_{};
    pthread_t main_{};
};

// CPU time and context switches of the whole process over one second of a silent bus. A thread that
// spins shows as about a second of CPU time per second; sleeping threads as almost none.
void BM_SilentBusCost(benchmark::State &state)
{
    RunningCanThreads threads;
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let start-up settle
    measure_idle_cost(state, std::chrono::seconds(1));
}
BENCHMARK(BM_SilentBusCost)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// Time from canSendMessage to the device write, one frame at a time.
void BM_QueuedFrameReachesDevice(benchmark::State &state)
{
    RunningCanThreads threads;
    std::size_t sent = 0;
    const CanFrame frame = can_frame(0x287, {0x16, 0x02});
    for (auto _ : state) {
        canSendMessage(&frame);
        sent++;
        if (!threads.can().wait_written(sent))
            state.SkipWithError("frame not written");
    }
}
BENCHMARK(BM_QueuedFrameReachesDevice)->Unit(benchmark::kMicrosecond);

// Time from a frame arriving at the device to the state machine acting on the request it carries.
void BM_StateRequestActedOn(benchmark::State &state)
{
    RunningCanThreads threads;
    const CanFrame to_op = can_frame(0x00F, {});
    const CanFrame to_pre_op = can_frame(0x017, {});
    while (Cpu_data.state.load() != CPU_PRE_OP)
        std::this_thread::yield();
    for (auto _ : state) {
        const bool in_op = Cpu_data.state.load() == CPU_OP;
        threads.can().push_rx(in_op ? to_pre_op : to_op);
        const CpuState target = in_op ? CPU_PRE_OP : CPU_OP;
        while (Cpu_data.state.load() != target)
            std::this_thread::yield();
    }
}
BENCHMARK(BM_StateRequestActedOn)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
