// Board I/O: the GPIO device requests and lines, thermal control with its temperature log, and the
// GPIO thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include "hub/core/sem.h"
#include "hub/wire/devices.h"

// Pointer to the GPIO descriptor (-1 inside when the device did not open: every request then fails with
// EBADF). Start-up publishes it before any thread exists, so the TCP server thread, which drives the
// sensor-ready line without a lock, always finds it set. The GPIO thread stores its own argument here
// when it starts, but only when that differs from what is published: in the daemon both are the same
// descriptor, so nothing writes it once threads run. Before it is published (tests) fanEnableIo and
// sensorReadyPanIo fail with EBADF and move no line; readTemperature and sensorPower need it set.
extern int *FidGpio;

int fanEnableIo(int state);
int sensorReadyPanIo(int state);
int sensorPower(int *handle, int state);

// Thermal control (GPIO thread only). TFan and temperature_read are the GPIO thread's own;
// Cpu_data.tempWarning is written here and read by the CAN receive thread.
// Opens the temperature log for appending (a fresh one, emptied, when `fresh`). /dev/shm is writable by
// everyone on the board: a symbolic link, a file with another name (a hard link), a file of another
// user or anything but a regular file there is refused (nullptr), so the root daemon never writes
// through a planted link. A missing log is created. GPIO thread only.
std::FILE *open_temperature_log(bool fresh);
void readTemperature(int *handle);
void temperatureFanAlgoritmo(int t);
void temperatureWarningAlgoritmo(int t);
extern std::uint8_t TFan;
extern std::int32_t temperature_read;
// First line of every new temperature log.
constexpr const char *TemperatureLogHeader = "Temperature Log File\n";

// GpioSem guards GpioThStatus.
extern Semaphore GpioSem;
extern std::int32_t GpioThStatus;
void *gpio_thread(void *arg);
