// Placeholder definitions so the daemon links while board I/O is being built; removed when it lands.
#include "hub/gpio/gpio.h"

int *FidGpio = nullptr;
std::uint8_t TFan = 0;
std::int32_t temperature_read = 0;
Semaphore GpioSem;
std::int32_t GpioThStatus = 1;

int fanEnableIo(int) { return 0; }
int sensorReadyPanIo(int) { return 0; }
int sensorPower(int *, int) { return 0; }
void readTemperature(int *) {}
void temperatureFanAlgoritmo(int) {}
void temperatureWarningAlgoritmo(int) {}
void *gpio_thread(void *) { return nullptr; }
