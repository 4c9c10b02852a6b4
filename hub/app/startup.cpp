// Start-up: settings, devices, the wait for the CAN controller, then the four worker threads.
#include <fcntl.h>
#include <pthread.h>
#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hub/app/app.h"
#include "hub/can/can.h"
#include "hub/core/core.h"
#include "hub/core/version.h"
#include "hub/gpio/gpio.h"
#include "hub/lifecycle/cpu_sm.h"
#include "hub/machine/machine.h"
#include "hub/pc/pc.h"

int CanFid = -1;
int GpioFid = -1;

namespace {

// Stored at creation and never used again: the threads run for the life of the process.
pthread_t TcpThread;
pthread_t CanTxThread;
pthread_t CanRxThread;
pthread_t GpioThread;

bool never_stop() { return false; }

// A daemon without one of its threads would run on silently, half deaf: it ends instead, saying why on
// both channels.
void start_thread(pthread_t *thread, void *(*entry)(void *), void *arg, const char *what)
{
    const int failed = sys().create_thread(thread, entry, arg);
    if (failed == 0)
        return;
    char buf[128];
    const std::string report = strprintf("%s: %s\n", what, strerror_r(failed, buf, sizeof buf));
    err_printf("%s", report.c_str());
    log_syslog("%s", report.c_str());
    end_daemon();
}

// A start-up that cannot go far (no CAN device, no thermal control) says so at once on standard error
// and the system log, whatever `verbose` and `syslog` say: it is what a technician at a new board
// looks for first.
void say_at_start(const std::string &line)
{
    sys().write_stderr(line);
    sys().write_syslog(line);
}

} // namespace

// The receive thread knows the bus, not the machine: the two nodes' handlers are given to it here.
void hub_route_can_nodes() { can_rx_set_handlers(canRxQsd, canRxDisplay); }

void wait_for_can_controller(int can_fid)
{
    // 1 until the device says otherwise, so the first request is made only after the first second.
    std::int32_t controller_status = 1;
    // A controller that comes up within a few seconds is the normal start; a longer wait is said once.
    constexpr int WaitSaidAfter = 5;
    int unanswered = 0;
    // Only the status word counts, not the request's own result: a device that cannot answer leaves
    // the word as it was and the daemon keeps waiting, once a second.
    while (controller_status != 0) {
        sys().sleep_seconds(1);
        (void)sys().ioctl(can_fid, CAN_READ_INIT_STATUS, &controller_status);
        log_printf("Init SJA1000 = %d\n", controller_status);
        if (controller_status != 0 && unanswered < WaitSaidAfter && ++unanswered == WaitSaidAfter)
            say_at_start("Waiting for the CAN controller\n");
    }
}

void hub_start()
{
    sys().open_log("hub", LOG_PID, LOG_USER);
    hub_read_configuration();
    // First, whatever `verbose` says: which build a log came from is the first question asked of it.
    always_printf("hub %s\n", build_version());

    if (Hub_Config.canDevice == nullptr)
        say_at_start("Setting canDevice is not set: no CAN device, the CAN controller never answers\n");
    if (Hub_Config.gpioDevice == nullptr)
        say_at_start("Setting gpioDevice is not set: thermal control is off\n");

    CanFid = sys().open(Hub_Config.canDevice, O_RDWR);
    log_printf("Can fid = %d\n", CanFid);
    GpioFid = sys().open(Hub_Config.gpioDevice, O_RDWR);
    log_printf("gpio fid = %d\n", GpioFid);

    wait_for_can_controller(CanFid);

    cpu_sm_init();

    hub_route_can_nodes();

    // Both the TCP server thread (PC status) and the GPIO thread drive GPIO lines: the handle is
    // published before either exists.
    FidGpio = &GpioFid;
    tcp_server_start_values();

    start_thread(&TcpThread, tcp_server_thread, nullptr, "pthread_create(tcp_server_thread)");

    CanTxSem.take();
    CanTxThStatus = ThreadRun;
    CanTxSem.give();
    start_thread(&CanTxThread, can_tx_thread, &CanFid, "pthread_create(can_tx_thread)");

    CanRxSem.take();
    CanRxThStatus = ThreadRun;
    CanRxSem.give();
    start_thread(&CanRxThread, can_rx_thread, &CanFid, "pthread_create(can_rx_thread)");

    GpioSem.take();
    GpioThStatus = ThreadRun;
    GpioSem.give();
    start_thread(&GpioThread, gpio_thread, &GpioFid, "pthread_create(gpio_thread)");
}

void hub_main_loop()
{
    cpu_sm_run(never_stop);
    std::abort(); // cpu_sm_run returns only when asked to stop, and the daemon never asks
}
