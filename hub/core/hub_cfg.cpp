// Settings file: libconfuse simple options, then a dump of every setting on both channels.
#include "hub/core/hub_cfg.h"

#include <confuse.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "hub/core/log.h"
#include "hub/core/platform.h"

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(HubConfig) == 17 * 4, "every setting is one 32-bit word on the board");
#endif
static_assert(std::is_trivially_copyable_v<HubConfig>);

namespace {

enum class Kind { Flag, Text, Number };

// One setting: its key (also the record field's name), its kind and field, its default and, for a
// number, the values that make sense. The dump prints "key: value" on both channels, except where
// `stdout_label` gives standard output its own spelling (kept as the board's tools expect it).
struct Setting {
    const char *key;
    Kind kind;
    std::int32_t HubConfig::*number; // Flag and Number
    char *HubConfig::*text;          // Text
    std::int32_t default_value;
    std::int32_t min;
    std::int32_t max;
    const char *stdout_label;
};

constexpr Setting flag(const char *key, std::int32_t HubConfig::*field)
{
    return {key, Kind::Flag, field, nullptr, 0, 0, 1, nullptr};
}
constexpr Setting text(const char *key, char *HubConfig::*field)
{
    return {key, Kind::Text, nullptr, field, 0, 0, 0, nullptr};
}
constexpr Setting number(const char *key, std::int32_t HubConfig::*field, std::int32_t default_value,
                         std::int32_t min, std::int32_t max, const char *stdout_label = nullptr)
{
    return {key, Kind::Number, field, nullptr, default_value, min, max, stdout_label};
}

constexpr std::int32_t Day = 86400;
constexpr std::int32_t Port = 65535;

// In file order, which is also the order of the dump.
constexpr Setting Settings[] = {
    flag("verbose", &HubConfig::verbose),
    flag("syslog", &HubConfig::syslog),
    flag("simulator", &HubConfig::simulator),
    flag("temperature", &HubConfig::temperature),
    flag("display", &HubConfig::display),
    text("canDevice", &HubConfig::canDevice),
    text("gpioDevice", &HubConfig::gpioDevice),
    number("serverPort", &HubConfig::serverPort, 60000, 1, Port),
    number("udpPort", &HubConfig::udpPort, 60001, 1, Port),
    // Under a second: the interval is a time-out of whole microseconds.
    number("pollButtonTime_usec", &HubConfig::pollButtonTime_usec, 200000, 1, 999999),
    number("pollTime", &HubConfig::pollTime, 2, 1, Day),
    number("pollTime_calibration", &HubConfig::pollTime_calibration, 10, 1, Day),
    number("timeOut", &HubConfig::timeOut, 4, 0, Day),
    // Whole degrees; the sensor's readings fit in a signed byte.
    number("t_fan_in", &HubConfig::t_fan_in, 32, -128, 127, "t_fan_in"),
    number("t_fan_out", &HubConfig::t_fan_out, 30, -128, 127),
    number("t_warning_in", &HubConfig::t_warning_in, 35, -128, 127, "t_warning_in : "),
    number("t_warning_out", &HubConfig::t_warning_out, 33, -128, 127),
};
constexpr std::size_t SettingCount = sizeof Settings / sizeof Settings[0];
static_assert(SettingCount == 17);

constexpr HubConfig defaults()
{
    HubConfig c = {};
    for (const Setting &s : Settings) {
        if (s.kind == Kind::Text)
            c.*s.text = nullptr;
        else
            c.*s.number = s.default_value;
    }
    return c;
}

} // namespace

const HubConfig HubConfigDefaults = defaults();

HubConfig Hub_Config = HubConfigDefaults;

namespace {

// libconfuse writes a simple option's value through a pointer of its own type: a long for integers
// (8 bytes on a 64-bit host), a cfg_bool_t for booleans, a char * for strings that it frees and
// replaces on a repeated key. It parses into this staging record, one slot per setting, so the
// settings record keeps its fixed 32-bit layout on every target, and its values are copied over after
// the parse: the parse stops at the first fault, so what was assigned before it is exactly what the
// staging record holds.
struct Staged {
    cfg_bool_t flag[SettingCount];
    char *text[SettingCount];
    long number[SettingCount];
};

// Lives for the process: libconfuse keeps pointers into it and owns the strings it holds.
Staged Parsed;

cfg_bool_t to_cfg_bool(std::int32_t v) { return v != 0 ? cfg_true : cfg_false; }
std::int32_t from_cfg_bool(cfg_bool_t v) { return v == cfg_true ? 1 : 0; }

// A value out of 32-bit range keeps its low 32 bits, as the board's own long would have held it.
std::int32_t to_i32(long v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

cfg_opt_t option(std::size_t i)
{
    const Setting &s = Settings[i];
    switch (s.kind) {
    case Kind::Flag: {
        cfg_opt_t o = CFG_SIMPLE_BOOL(s.key, &Parsed.flag[i]);
        return o;
    }
    case Kind::Text: {
        cfg_opt_t o = CFG_SIMPLE_STR(s.key, &Parsed.text[i]);
        return o;
    }
    case Kind::Number:
        break;
    }
    cfg_opt_t o = CFG_SIMPLE_INT(s.key, &Parsed.number[i]);
    return o;
}

// The option table libconfuse parses with: one entry per setting, then its end mark.
cfg_opt_t Opts[SettingCount + 1];

cfg_t *HubCfg = nullptr;

void stage_string(char *&staged, const char *value)
{
    char *const earlier = staged;
    staged = value != nullptr ? strdup(value) : nullptr;
    free(earlier); // libconfuse's own allocation
}

void stage(const HubConfig &c)
{
    for (std::size_t i = 0; i < SettingCount; i++) {
        const Setting &s = Settings[i];
        switch (s.kind) {
        case Kind::Flag:
            Parsed.flag[i] = to_cfg_bool(c.*s.number);
            break;
        case Kind::Text:
            // libconfuse frees a string it replaces, so it only ever gets strings of its own heap; a
            // staged string of an earlier read (tests read more than once) is let go once its copy is
            // made.
            stage_string(Parsed.text[i], c.*s.text);
            break;
        case Kind::Number:
            Parsed.number[i] = c.*s.number;
            break;
        }
    }
}

// A number outside its setting's range is replaced by the default, with one line on standard error
// and the system log naming the key, the value read and the value used.
std::int32_t checked(const Setting &s, long value)
{
    if (value >= s.min && value <= s.max)
        return to_i32(value);
    const std::string line = strprintf("Setting %s = %ld is outside %d..%d: using its default %d\n", s.key,
                                       value, s.min, s.max, s.default_value);
    sys().write_stderr(line);
    if (Hub_Config.syslog)
        sys().write_syslog(line);
    return s.default_value;
}

void unstage(HubConfig &c)
{
    for (std::size_t i = 0; i < SettingCount; i++) {
        const Setting &s = Settings[i];
        switch (s.kind) {
        case Kind::Flag:
            c.*s.number = from_cfg_bool(Parsed.flag[i]);
            break;
        case Kind::Text:
            c.*s.text = Parsed.text[i];
            break;
        case Kind::Number:
            break;
        }
    }
    // The flags first: `syslog` decides whether a range line goes to the system log too.
    for (std::size_t i = 0; i < SettingCount; i++) {
        const Setting &s = Settings[i];
        if (s.kind == Kind::Number)
            c.*s.number = checked(s, Parsed.number[i]);
    }
}

// printf would print a null string as "(null)" on glibc; spelled out, so no null reaches "%s".
const char *text_or_null(const char *s) { return s != nullptr ? s : "(null)"; }

std::string value_of(const Setting &s, const HubConfig &c)
{
    switch (s.kind) {
    case Kind::Flag:
        return c.*s.number != 0 ? "true" : "false";
    case Kind::Text:
        return text_or_null(c.*s.text);
    case Kind::Number:
        break;
    }
    return std::to_string(c.*s.number);
}

// The dump: a heading, then one line per setting with the value in force.
void dump(const HubConfig &c)
{
    std::vector<std::string> out{"Configuration:\n"};
    std::vector<std::string> syslog{"Configuration:\n"};
    for (const Setting &s : Settings) {
        const std::string value = value_of(s, c) + "\n";
        out.push_back((s.stdout_label != nullptr ? std::string(s.stdout_label) : std::string(s.key) + ": ") +
                      value);
        syslog.push_back(std::string(s.key) + ": " + value);
    }
    log_block(out, syslog);
}

} // namespace

void hub_read_configuration()
{
    if (Opts[0].name == nullptr) {
        for (std::size_t i = 0; i < SettingCount; i++)
            Opts[i] = option(i);
        const cfg_opt_t end = CFG_END();
        Opts[SettingCount] = end;
    }
    stage(Hub_Config);
    // One handle for the process: the daemon reads its settings once, and the option table points
    // into the one staging record.
    if (HubCfg == nullptr)
        HubCfg = cfg_init(Opts, 0);
    // libconfuse prints its own parse errors to stderr; the daemon itself reports nothing.
    (void)cfg_parse(HubCfg, Paths.config_file);
    unstage(Hub_Config);
    dump(Hub_Config);
}
