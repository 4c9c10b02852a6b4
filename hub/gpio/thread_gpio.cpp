// The GPIO thread: sensor-ready at start, a fresh temperature log, then once a second the temperature
// step and the sensor power lines.
#include <cstdio>

#include "hub/can/can.h"
#include "hub/core/log.h"
#include "hub/core/platform.h"
#include "hub/core/threads.h"
#include "hub/gpio/gpio.h"

Semaphore GpioSem;
std::int32_t GpioThStatus = ThreadRun;

void *gpio_thread(void *arg)
{
    name_this_thread("gpio");
    int *handle = static_cast<int *>(arg);
    // The line operations use FidGpio, which start-up published before any thread existed: the TCP
    // server thread reads it without a lock, so no thread writes it.
    log_printf("Thread \"gpio_thread\" fid = %d\n", *handle);

    sensorReadyPanIo(1);

    std::FILE *log = open_temperature_log(true);
    if (log == nullptr) {
        log_puts("Error to open temperature log file!!!");
    } else {
        std::fputs(TemperatureLogHeader, log);
        std::fclose(log);
    }

    for (;;) {
        readTemperature(handle);
        sensorPower(handle, 0);
        GpioSem.take();
        const std::int32_t status = GpioThStatus;
        GpioSem.give();
        if (status == ThreadStop)
            return nullptr;
        sys().sleep_seconds(1);
    }
}
