// Board temperature: the reading every eleventh pass, its log in RAM, the reports, and the fan and
// warning hysteresis.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hub/can/can.h"
#include "hub/core/hub_cfg.h"
#include "hub/core/log.h"
#include "hub/core/platform.h"
#include "hub/gpio/gpio.h"
#include "hub/lifecycle/cpu_sm.h"
#include "hub/report/report.h"
#include "hub/wire/can_catalogue.h"

// Both touched only by the GPIO thread.
std::uint8_t TFan = 0;
std::int32_t temperature_read = 0;

namespace {

constexpr std::int32_t ReadEvery = 10; // passes skipped between two readings

// The log lives in RAM: past this size it is moved aside (replacing the older one) and started again,
// so it never holds more than about two of these.
constexpr off_t TemperatureLogLimit = 1 << 20;

bool log_full(std::FILE *log)
{
    struct stat st = {};
    return sys().fstat(fileno(log), &st) == 0 && st.st_size >= TemperatureLogLimit;
}

// Moves a full log aside and opens a fresh one with its header; returns the stream to append to
// (nullptr when the new log cannot be created).
std::FILE *rotate_log(std::FILE *log)
{
    std::fclose(log);
    (void)sys().rename(Paths.temperature_log, Paths.temperature_old);
    std::FILE *fresh = open_temperature_log(true);
    if (fresh == nullptr) {
        log_puts("Error to open temperature log file!!!");
        return nullptr;
    }
    std::fputs(TemperatureLogHeader, fresh);
    return fresh;
}

void send_board_temperature(std::uint8_t degrees)
{
    const CanFrame frame = can_board_temperature(degrees);
    canSendMessage(&frame);
}

} // namespace

std::FILE *open_temperature_log(bool fresh)
{
    // Never through a link: O_NOFOLLOW refuses a symbolic one, and a file with a second name may be
    // anyone's (the board's kernel lets every user link to any file), so only a regular file of the
    // daemon's own user with a single name is used. Absent, it is created, and O_EXCL makes sure that
    // it is the daemon's new file even if a name turns up in between.
    constexpr int Flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK;
    int fd = sys().open_file(Paths.temperature_log, Flags, 0);
    if (fd < 0 && errno == ENOENT)
        fd = sys().open_file(Paths.temperature_log, Flags | O_CREAT | O_EXCL,
                             S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
    if (fd < 0)
        return nullptr;
    struct stat st = {};
    if (sys().fstat(fd, &st) != 0 || shared_place_refusal(st, geteuid()) != nullptr ||
        (fresh && ftruncate(fd, 0) != 0)) {
        (void)sys().close_file(fd);
        return nullptr;
    }
    std::FILE *log = fdopen(fd, "a+");
    if (log == nullptr)
        (void)sys().close_file(fd);
    return log;
}

void readTemperature(int *handle)
{
    // Opened at every pass, so a log removed behind the daemon's back comes back at once.
    std::FILE *log = open_temperature_log(false);
    if (log == nullptr)
        log_puts("Error to open temperature log file!!!");

    if (temperature_read != ReadEvery) {
        temperature_read++;
    } else {
        std::uint8_t reading = 0;
        if (sys().ioctl(*handle, GPIO_READ_TEMPERATURE, &reading) != 0) {
            log_puts("TEMPERATURE: ioctl Error");
        } else {
            const struct timeval now = sys().time_of_day();
            const int whole = reading >> 1;
            if (log != nullptr && log_full(log))
                log = rotate_log(log);
            if (log != nullptr) {
                const unsigned long seconds = static_cast<unsigned long>(now.tv_sec);
                if ((reading & 1u) != 0)
                    std::fprintf(log, "%lu; TEMPERATURE: %d,5\n", seconds, whole);
                else
                    std::fprintf(log, "%lu; TEMPERATURE: %d\n", seconds, whole);
                // In the file before anyone hears of the reading: whoever the report or the fan wakes
                // finds its line already there.
                std::fflush(log);
            }
            tcp_server_send_temperature(static_cast<std::uint8_t>(whole));
            send_board_temperature(static_cast<std::uint8_t>(whole));
            temperatureFanAlgoritmo(whole);
            temperatureWarningAlgoritmo(whole);
        }
        temperature_read = 0;
    }

    if (log != nullptr)
        std::fclose(log);
}

void temperatureFanAlgoritmo(int t)
{
    if (TFan == 0 && t >= Hub_Config.t_fan_in) {
        log_puts("Temperature: T_FAN_ON");
        TFan = 1;
        fanEnableIo(1);
    } else if (TFan == 1 && t <= Hub_Config.t_fan_out) {
        log_puts("Temperature: T_FAN_OFF");
        TFan = 0;
        fanEnableIo(0);
    }
}

void temperatureWarningAlgoritmo(int t)
{
    if (Cpu_data.tempWarning == 0 && t >= Hub_Config.t_warning_in) {
        log_puts("Temperature: T_WARNING_ON");
        Cpu_data.tempWarning = 1;
    } else if (Cpu_data.tempWarning == 1 && t <= Hub_Config.t_warning_out) {
        log_puts("Temperature: T_WARNING_OFF");
        Cpu_data.tempWarning = 0;
    }
}
