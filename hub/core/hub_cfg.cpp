// Settings file: libconfuse simple options, then a dump of every setting on both channels.
#include "hub/core/hub_cfg.h"

#include <confuse.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "hub/core/log.h"
#include "hub/core/platform.h"

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(HubConfig) == 17 * 4, "every setting is one 32-bit word on the board");
#endif
static_assert(std::is_trivially_copyable_v<HubConfig>);

const HubConfig HubConfigDefaults = {
    0, 0, 0, 0, 0, nullptr, nullptr, 60000, 60001, 200000, 2, 10, 4, 32, 30, 35, 33,
};

HubConfig Hub_Config = HubConfigDefaults;

namespace {

// libconfuse writes a simple option's value through a pointer of its own type: a long for integers
// (8 bytes on a 64-bit host), a cfg_bool_t for booleans, a char * for strings that it frees and
// replaces on a repeated key. It parses into this staging record, so the settings record keeps its
// fixed 32-bit layout on every target, and its values are copied over after the parse: the parse
// stops at the first fault, so what was assigned before it is exactly what the staging record holds.
struct ParsedSettings {
    cfg_bool_t verbose;
    cfg_bool_t syslog;
    cfg_bool_t simulator;
    cfg_bool_t temperature;
    cfg_bool_t display;
    char *canDevice;
    char *gpioDevice;
    long serverPort;
    long udpPort;
    long pollButtonTime_usec;
    long pollTime;
    long pollTime_calibration;
    long timeOut;
    long t_fan_in;
    long t_fan_out;
    long t_warning_in;
    long t_warning_out;
};

// Lives for the process: libconfuse keeps pointers into it and owns the strings it holds.
ParsedSettings Parsed;

cfg_bool_t to_cfg_bool(std::int32_t v) { return v != 0 ? cfg_true : cfg_false; }
std::int32_t from_cfg_bool(cfg_bool_t v) { return v == cfg_true ? 1 : 0; }

// A value out of 32-bit range keeps its low 32 bits, as the board's own long would have held it.
std::int32_t to_i32(long v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

cfg_opt_t Opts[] = {
    CFG_SIMPLE_BOOL("verbose", &Parsed.verbose),
    CFG_SIMPLE_BOOL("syslog", &Parsed.syslog),
    CFG_SIMPLE_BOOL("simulator", &Parsed.simulator),
    CFG_SIMPLE_BOOL("temperature", &Parsed.temperature),
    CFG_SIMPLE_BOOL("display", &Parsed.display),
    CFG_SIMPLE_STR("canDevice", &Parsed.canDevice),
    CFG_SIMPLE_STR("gpioDevice", &Parsed.gpioDevice),
    CFG_SIMPLE_INT("serverPort", &Parsed.serverPort),
    CFG_SIMPLE_INT("udpPort", &Parsed.udpPort),
    CFG_SIMPLE_INT("pollButtonTime_usec", &Parsed.pollButtonTime_usec),
    CFG_SIMPLE_INT("pollTime", &Parsed.pollTime),
    CFG_SIMPLE_INT("pollTime_calibration", &Parsed.pollTime_calibration),
    CFG_SIMPLE_INT("timeOut", &Parsed.timeOut),
    CFG_SIMPLE_INT("t_fan_in", &Parsed.t_fan_in),
    CFG_SIMPLE_INT("t_fan_out", &Parsed.t_fan_out),
    CFG_SIMPLE_INT("t_warning_in", &Parsed.t_warning_in),
    CFG_SIMPLE_INT("t_warning_out", &Parsed.t_warning_out),
    CFG_END(),
};

cfg_t *HubCfg = nullptr;

void stage_string(char *&staged, const char *value)
{
    char *const earlier = staged;
    staged = value != nullptr ? strdup(value) : nullptr;
    free(earlier); // libconfuse's own allocation
}

void stage(const HubConfig &c)
{
    Parsed.verbose = to_cfg_bool(c.verbose);
    Parsed.syslog = to_cfg_bool(c.syslog);
    Parsed.simulator = to_cfg_bool(c.simulator);
    Parsed.temperature = to_cfg_bool(c.temperature);
    Parsed.display = to_cfg_bool(c.display);
    // libconfuse frees a string it replaces, so it only ever gets strings of its own heap; a staged
    // string of an earlier read (tests read more than once) is let go once its copy is made.
    stage_string(Parsed.canDevice, c.canDevice);
    stage_string(Parsed.gpioDevice, c.gpioDevice);
    Parsed.serverPort = c.serverPort;
    Parsed.udpPort = c.udpPort;
    Parsed.pollButtonTime_usec = c.pollButtonTime_usec;
    Parsed.pollTime = c.pollTime;
    Parsed.pollTime_calibration = c.pollTime_calibration;
    Parsed.timeOut = c.timeOut;
    Parsed.t_fan_in = c.t_fan_in;
    Parsed.t_fan_out = c.t_fan_out;
    Parsed.t_warning_in = c.t_warning_in;
    Parsed.t_warning_out = c.t_warning_out;
}

void unstage(HubConfig &c)
{
    c.verbose = from_cfg_bool(Parsed.verbose);
    c.syslog = from_cfg_bool(Parsed.syslog);
    c.simulator = from_cfg_bool(Parsed.simulator);
    c.temperature = from_cfg_bool(Parsed.temperature);
    c.display = from_cfg_bool(Parsed.display);
    c.canDevice = Parsed.canDevice;
    c.gpioDevice = Parsed.gpioDevice;
    c.serverPort = to_i32(Parsed.serverPort);
    c.udpPort = to_i32(Parsed.udpPort);
    c.pollButtonTime_usec = to_i32(Parsed.pollButtonTime_usec);
    c.pollTime = to_i32(Parsed.pollTime);
    c.pollTime_calibration = to_i32(Parsed.pollTime_calibration);
    c.timeOut = to_i32(Parsed.timeOut);
    c.t_fan_in = to_i32(Parsed.t_fan_in);
    c.t_fan_out = to_i32(Parsed.t_fan_out);
    c.t_warning_in = to_i32(Parsed.t_warning_in);
    c.t_warning_out = to_i32(Parsed.t_warning_out);
}

const char *yes_no(std::int32_t v) { return v != 0 ? "true" : "false"; }

// printf would print a null string as "(null)" on glibc; spelled out, so no null reaches "%s".
const char *text_or_null(const char *s) { return s != nullptr ? s : "(null)"; }

} // namespace

void hub_read_configuration()
{
    stage(Hub_Config);
    // One handle for the process: the daemon reads its settings once, and the option table points
    // into the one staging record.
    if (HubCfg == nullptr)
        HubCfg = cfg_init(Opts, 0);
    // libconfuse prints its own parse errors to stderr; the daemon itself reports nothing.
    (void)cfg_parse(HubCfg, Paths.config_file);
    unstage(Hub_Config);

    const HubConfig &c = Hub_Config;
    if (c.verbose) {
        out_puts("Configuration:");
        out_printf("verbose: %s\n", yes_no(c.verbose));
        out_printf("syslog: %s\n", yes_no(c.syslog));
        out_printf("simulator: %s\n", yes_no(c.simulator));
        out_printf("temperature: %s\n", yes_no(c.temperature));
        out_printf("display: %s\n", yes_no(c.display));
        out_printf("canDevice: %s\n", text_or_null(c.canDevice));
        out_printf("gpioDevice: %s\n", text_or_null(c.gpioDevice));
        out_printf("serverPort: %d\n", c.serverPort);
        out_printf("udpPort: %d\n", c.udpPort);
        out_printf("pollButtonTime_usec: %d\n", c.pollButtonTime_usec);
        out_printf("pollTime: %d\n", c.pollTime);
        out_printf("pollTime_calibration: %d\n", c.pollTime_calibration);
        out_printf("timeOut: %d\n", c.timeOut);
        out_printf("t_fan_in%d\n", c.t_fan_in);
        out_printf("t_fan_out: %d\n", c.t_fan_out);
        out_printf("t_warning_in : %d\n", c.t_warning_in);
        out_printf("t_warning_out: %d\n", c.t_warning_out);
    }
    if (c.syslog) {
        log_syslog("Configuration:\n");
        log_syslog("verbose: %s\n", yes_no(c.verbose));
        log_syslog("syslog: %s\n", yes_no(c.syslog));
        log_syslog("simulator: %s\n", yes_no(c.simulator));
        log_syslog("temperature: %s\n", yes_no(c.temperature));
        log_syslog("display: %s\n", yes_no(c.display));
        log_syslog("canDevice: %s\n", text_or_null(c.canDevice));
        log_syslog("gpioDevice: %s\n", text_or_null(c.gpioDevice));
        log_syslog("serverPort: %d\n", c.serverPort);
        log_syslog("udpPort: %d\n", c.udpPort);
        log_syslog("pollButtonTime_usec: %d\n", c.pollButtonTime_usec);
        log_syslog("pollTime: %d\n", c.pollTime);
        log_syslog("pollTime_calibration: %d\n", c.pollTime_calibration);
        log_syslog("timeOut: %d\n", c.timeOut);
        log_syslog("t_fan_in: %d\n", c.t_fan_in);
        log_syslog("t_fan_out: %d\n", c.t_fan_out);
        log_syslog("t_warning_in: %d\n", c.t_warning_in);
        log_syslog("t_warning_out: %d\n", c.t_warning_out);
    }
}
