// The whole daemon started on fake devices with no PC and a silent bus: what its five threads cost while
// nothing happens. Each thread should wake only for its own timer: the GPIO thread once a second, the TCP
// server every 3 s plus its one-second self-test, the receive thread every 10 s; the transmit thread and
// the state machine loop not at all.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/idle_cost.h"
#include "hub/app/app.h"
#include "hub/core/core.h"
#include "support/fake_platform.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace {

void BM_IdleDaemon(benchmark::State &state)
{
    // Start-up leaves its threads running for the rest of the process: one daemon per process, and the
    // fake platform stays bound for good so nothing ever reaches the real system.
    static FakePlatform *fake = nullptr;
    if (fake == nullptr) {
        fake = new FakePlatform;
        static TempDir dir;
        static FakeCan can;
        static FakeDevice gpio;
        fake->add_device("/dev/can", &can);
        fake->add_device("/dev/gpio", &gpio);
        fake->set_sleep_scale(1.0); // real seconds: the cadence is what is measured
        can.script_init_status({0});
        static const std::string conf =
            dir.write("hub.conf", "canDevice = \"/dev/can\"\ngpioDevice = \"/dev/gpio\"\n"
                                  "serverPort = " +
                                      std::to_string(free_tcp_port()) + "\n");
        static const std::string log = dir.file("temperature.log");
        static const std::string old_log = dir.file("temperature.log.1");
        Paths.config_file = conf.c_str();
        Paths.temperature_log = log.c_str();
        Paths.temperature_old = old_log.c_str();
        // The self-test's datagram goes to loopback's discard port; the "counter" it reads is the
        // uptime in whole seconds, which always moves across the test's one-second sleep.
        Paths.eth_test_address = "127.0.0.1";
        Paths.eth_test_port = 9;
        Paths.tx_packets = "/proc/uptime";
        Paths.mac_tool = "/nonexistent/mac";
        bind_platform(fake);
        hub_start();
        std::thread([] { hub_main_loop(); }).detach();
        std::this_thread::sleep_for(std::chrono::seconds(2)); // past start-up
    }
    measure_idle_cost(state, std::chrono::seconds(12));
}
BENCHMARK(BM_IdleDaemon)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    // The daemon's threads never end.
    _exit(0);
}
