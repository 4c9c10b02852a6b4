// The settings record, read once from the settings file before any device is opened.
#pragma once

#include <cstdint>

// Seventeen fields in file order; booleans 0 or 1, integers signed 32-bit, strings null when absent.
// Written only by hub_read_configuration on the main thread before any other thread exists; read by
// every thread afterwards without a lock.
struct HubConfig {
    std::int32_t verbose;
    std::int32_t syslog;
    std::int32_t simulator;
    std::int32_t temperature;
    std::int32_t display;
    char *canDevice;
    char *gpioDevice;
    std::int32_t serverPort;
    std::int32_t udpPort;
    std::int32_t pollButtonTime_usec;
    std::int32_t pollTime;
    std::int32_t pollTime_calibration;
    std::int32_t timeOut;
    std::int32_t t_fan_in;
    std::int32_t t_fan_out;
    std::int32_t t_warning_in;
    std::int32_t t_warning_out;
};

// The defaults, the record's value before the file is read.
extern const HubConfig HubConfigDefaults;

extern HubConfig Hub_Config;

// Parses Paths.config_file into Hub_Config and logs the result. A missing file or a faulty line is not
// reported: what was assigned before the fault stays, the rest keeps its default.
void hub_read_configuration();
