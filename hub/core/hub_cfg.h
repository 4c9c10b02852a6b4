// The settings record, read once from the settings file before any device is opened.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The settings in file order; booleans 0 or 1, integers signed 32-bit, strings null when absent.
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
    char *pcAddresses;
};

// The defaults, the record's value before the file is read.
extern const HubConfig HubConfigDefaults;

extern HubConfig Hub_Config;

// Parses Paths.config_file into Hub_Config and logs the result. A statement the file cannot give (an
// unknown key, a value of the wrong kind, a missing quote) costs that statement alone: its key keeps
// what it had and every other line is read. Each such line, each number outside its range and each
// word of `pcAddresses` that is not an address is reported on standard error and, with `syslog`, the
// system log; a file that cannot be read on both whatever the settings say.
void hub_read_configuration();

// What reading a settings file found: 0 or -errno for the file itself, and one line per problem in
// the order found, none of them reported yet.
struct SettingsRead {
    int error = 0;
    std::vector<std::string> problems;
};

// Parses the file at `path` into Hub_Config over what it holds, reporting nothing and touching no
// device: the parse of hub_read_configuration and of the settings check.
SettingsRead hub_parse_settings(const char *path);

// Every setting of `c` as "key: value" lines, in file order.
std::string hub_settings_text(const HubConfig &c);

// The largest `timeOut`: the watchdog counts missed intervals in 16 bits and drops the PC once the
// count exceeds `timeOut`, so the count must reach `timeOut` + 1 without wrapping.
constexpr std::int32_t TimeOutMax = 65534;

// Whether `pcAddresses` restricts who may be the PC (it holds at least one word), and whether a PC at
// `address` (IPv4, network byte order) may take the PC link: any address while it does not restrict,
// otherwise only the addresses it lists. Safe from any thread once the settings are read.
bool pc_addresses_restricted();
bool pc_address_allowed(std::uint32_t address);

// --- The settings reference -------------------------------------------------------------------------
// One entry per key of the settings file, in file order. The parser's option table, the range checks,
// the dump and the documentation (the reference tables and the example file) are all made from it.
enum class SettingKind {
    Flag,      // boolean
    Text,      // string
    Number,    // integer within [min, max]
    Addresses, // string: IPv4 addresses separated by white space or commas
};

struct Setting {
    const char *key = nullptr; // in the file, and the name of the record's field
    SettingKind kind = SettingKind::Flag;
    std::int32_t HubConfig::*number = nullptr; // Flag and Number
    char *HubConfig::*text = nullptr;          // Text and Addresses
    std::int32_t default_value = 0;            // Flag and Number; a string's default is none (null)
    std::int32_t min = 0;                      // Number: the values kept; any other gives the default
    std::int32_t max = 0;                      // (a Flag: 0 and 1)
    const char *stdout_label = nullptr;        // the dump's own spelling on standard output; null: "key: "
    const char *values = nullptr;              // Text: what the value may be
    const char *example = nullptr;             // Text and Addresses: a value to show in the example file
    const char *meaning = nullptr;             // what the setting does
};

std::span<const Setting> hub_settings();
