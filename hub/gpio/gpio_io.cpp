// The three line operations the daemon builds on the board's GPIO driver.
#include <cerrno>

#include "hub/core/log.h"
#include "hub/core/platform.h"
#include "hub/gpio/gpio.h"

int *FidGpio = nullptr;

namespace {

// Bits of the port record's second word that carry the two sensor power lines.
constexpr std::uint32_t SENSOR_POWER_ON = 0x80000000u;  // bit 31
constexpr std::uint32_t SENSOR_POWER_AUX = 0x40000000u; // bit 30

// Sets or clears the lines in `mask`. The result is handed back but nobody acts on it: a line that
// failed to move is put right by the next request for it.
int drive_lines(int state, std::uint32_t mask, const char *set_text, const char *reset_text)
{
    log_puts(state == 1 ? set_text : reset_text);
    if (FidGpio == nullptr) {
        errno = EBADF;
        return -1;
    }
    std::uint32_t arg = mask;
    return sys().ioctl(*FidGpio, state == 1 ? GPIO_SET_BITS : GPIO_RESET_BITS, &arg);
}

} // namespace

int fanEnableIo(int state)
{
    return drive_lines(state, FAN_ENABLE_MASK, "fanEnableIo SET", "fanEnableIo RESET");
}

int sensorReadyPanIo(int state)
{
    return drive_lines(state, SENSOR_READY_PAN_MASK, "sensorReadyPanIo SET", "sensorReadyPanIo RESET");
}

int sensorPower(int *handle, int /*state: 0 is the only state ever requested*/)
{
    GpioPort port = {};
    int result = sys().ioctl(*handle, GPIO_READ_PORT, &port);
    // A failed read leaves a record that holds nothing of the port: writing it back would drive every
    // line of the port to made-up values.
    if (result != 0)
        return result;

    std::uint32_t &lines = port.word[1];
    if ((lines & SENSOR_POWER_ON) == 0) {
        lines |= SENSOR_POWER_ON;
        lines &= ~SENSOR_POWER_AUX;
        result = sys().ioctl(*handle, GPIO_WRITE_PORT, &port);
    } else if ((lines & SENSOR_POWER_AUX) != 0) {
        lines &= ~SENSOR_POWER_AUX;
        result = sys().ioctl(*handle, GPIO_WRITE_PORT, &port);
    }
    return result;
}
