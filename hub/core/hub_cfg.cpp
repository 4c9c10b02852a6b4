// Settings file: libconfuse simple options, then a dump of every setting on both channels.
#include "hub/core/hub_cfg.h"

#include <arpa/inet.h>
#include <confuse.h>
#include <fcntl.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "hub/core/log.h"
#include "hub/core/platform.h"

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(HubConfig) == 18 * 4, "every setting is one 32-bit word on the board");
#endif
static_assert(std::is_trivially_copyable_v<HubConfig>);

namespace {

constexpr Setting flag(const char *key, std::int32_t HubConfig::*field, const char *meaning)
{
    return {.key = key, .kind = SettingKind::Flag, .number = field, .max = 1, .meaning = meaning};
}
constexpr Setting text(const char *key, char *HubConfig::*field, const char *values, const char *example,
                       const char *meaning)
{
    return {.key = key,
            .kind = SettingKind::Text,
            .text = field,
            .values = values,
            .example = example,
            .meaning = meaning};
}
constexpr Setting number(const char *key, std::int32_t HubConfig::*field, std::int32_t default_value,
                         std::int32_t min, std::int32_t max, const char *meaning,
                         const char *stdout_label = nullptr)
{
    return {.key = key,
            .kind = SettingKind::Number,
            .number = field,
            .default_value = default_value,
            .min = min,
            .max = max,
            .stdout_label = stdout_label,
            .meaning = meaning};
}
constexpr Setting addresses(const char *key, char *HubConfig::*field, const char *example,
                            const char *meaning)
{
    return {
        .key = key, .kind = SettingKind::Addresses, .text = field, .example = example, .meaning = meaning};
}

constexpr std::int32_t Day = 86400;
constexpr std::int32_t PollButtonFloorUsec = 10000;
constexpr std::int32_t Port = 65535;

// In file order, which is also the order of the dump.
constexpr Setting Settings[] = {
    flag("verbose", &HubConfig::verbose, "Print every diagnostic on standard output."),
    flag("syslog", &HubConfig::syslog, "Send every diagnostic to the system log (ident hub, LOG_INFO)."),
    flag("simulator", &HubConfig::simulator,
         "Simulation mode: the PC's debug reception commands act only while it is on."),
    flag("temperature", &HubConfig::temperature, "Read and printed at start-up; no other effect."),
    flag("display", &HubConfig::display,
         "Handle the frames of the display node (node 3); off, they are ignored."),
    text("canDevice", &HubConfig::canDevice, "a path", "/dev/can",
         "Path of the CAN character device. Unset, the device does not open and start-up waits for the "
         "CAN controller for ever."),
    text("gpioDevice", &HubConfig::gpioDevice, "a path", "/dev/gpio",
         "Path of the GPIO character device (temperature, fan, sensor lines)."),
    number("serverPort", &HubConfig::serverPort, 60000, 1, Port, "TCP port on which the PC link listens."),
    number("udpPort", &HubConfig::udpPort, 60001, 1, Port, "Read and printed at start-up; no other effect."),
    // Under a second: the interval is a time-out of whole microseconds. At least 10 ms: shorter, the
    // keep-alives keep the board's one core busy through an exposure, and a PC that misses a few
    // milliseconds of them is dropped.
    number("pollButtonTime_usec", &HubConfig::pollButtonTime_usec, 200000, PollButtonFloorUsec, 999999,
           "Keep-alive interval of the PC link in microseconds while an exposure is prepared or under way "
           "(exam status 3 or 7) and the PC status is not 0. At least 10000 (10 ms): a shorter one keeps "
           "the board's single core busy with keep-alives during exposures and drops a PC that pauses "
           "for a few milliseconds."),
    number("pollTime", &HubConfig::pollTime, 2, 1, Day,
           "Keep-alive interval of the PC link in seconds in every other case."),
    number("pollTime_calibration", &HubConfig::pollTime_calibration, 10, 1, Day,
           "Keep-alive interval of the PC link in seconds while the PC status is 0."),
    number("timeOut", &HubConfig::timeOut, 4, 0, TimeOutMax,
           "Keep-alive intervals in a row without a byte from the PC that are tolerated: the PC is dropped "
           "when the (timeOut + 2)-th runs out."),
    // Whole degrees; the sensor's readings fit in a signed byte.
    number("t_fan_in", &HubConfig::t_fan_in, 32, -128, 127,
           "Fan on at or above this board temperature, in whole degrees Celsius.", "t_fan_in"),
    number("t_fan_out", &HubConfig::t_fan_out, 30, -128, 127, "Fan off at or below this temperature."),
    number("t_warning_in", &HubConfig::t_warning_in, 35, -128, 127,
           "Temperature warning (reported to the CPU node) on at or above this temperature.",
           "t_warning_in : "),
    number("t_warning_out", &HubConfig::t_warning_out, 33, -128, 127,
           "Temperature warning off at or below this temperature."),
    addresses(
        "pcAddresses", &HubConfig::pcAddresses, "192.168.2.10 192.168.2.11",
        "The hosts that may be the PC. Unset or empty, any host may; otherwise a connection from "
        "another address is closed at once, without disturbing a connected PC, and logged (one line "
        "per 10 seconds at most). A word that is not an address is reported and left out: a list of such "
        "words lets no host in."),
};
constexpr std::size_t SettingCount = sizeof Settings / sizeof Settings[0];
static_assert(SettingCount == 18);

constexpr bool is_string(SettingKind kind)
{
    return kind == SettingKind::Text || kind == SettingKind::Addresses;
}

constexpr HubConfig defaults()
{
    HubConfig c = {};
    for (const Setting &s : Settings) {
        if (is_string(s.kind))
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
// the parse. The file is parsed one statement at a time, so a statement libconfuse refuses costs that
// statement alone: its slots are put back as they were before it.
struct Staged {
    cfg_bool_t flag[SettingCount];
    char *text[SettingCount];
    long number[SettingCount];
};

// Lives for the process: libconfuse keeps pointers into it and owns the strings it holds.
Staged Parsed;

// Per number, the value as last assigned when it was outside its range (its slot then holds the
// default), empty otherwise; reported once the parse is over, when `syslog` is known.
std::string OutOfRange[SettingCount];

cfg_bool_t to_cfg_bool(std::int32_t v) { return v != 0 ? cfg_true : cfg_false; }
std::int32_t from_cfg_bool(cfg_bool_t v) { return v == cfg_true ? 1 : 0; }

// Reads an integer in place of libconfuse, which converts with strtol: a long is 32 bits on the board,
// so a number beyond that would be refused there but not on a 64-bit machine. Here every integer of
// any width is a value: outside the setting's range it gives the default and a line, on every target
// alike. What is not an integer at all is refused with libconfuse's own message.
int parse_number(cfg_t *cfg, cfg_opt_t *opt, const char *value, void *result)
{
    const auto i = static_cast<std::size_t>(opt->simple_value.number - Parsed.number);
    const Setting &s = Settings[i];
    char *end = nullptr;
    errno = 0;
    const long long v = value != nullptr ? std::strtoll(value, &end, 0) : 0;
    if (value == nullptr || *end != '\0') {
        cfg_error(cfg, "invalid integer value for option '%s'", opt->name);
        return -1;
    }
    long in_force = s.default_value;
    if (errno == ERANGE) {
        // Beyond any integer type: quoted as written, without the white space strtoll skips.
        const std::string_view written(value);
        OutOfRange[i] = written.substr(std::min(written.find_first_not_of(" \t\n\v\f\r"), written.size()));
    } else if (v < s.min || v > s.max) {
        OutOfRange[i] = std::to_string(v);
    } else {
        OutOfRange[i].clear();
        in_force = static_cast<long>(v);
    }
    *static_cast<long *>(result) = in_force;
    return 0;
}

cfg_opt_t option(std::size_t i)
{
    const Setting &s = Settings[i];
    switch (s.kind) {
    case SettingKind::Flag: {
        cfg_opt_t o = CFG_SIMPLE_BOOL(s.key, &Parsed.flag[i]);
        return o;
    }
    case SettingKind::Text:
    case SettingKind::Addresses: {
        cfg_opt_t o = CFG_SIMPLE_STR(s.key, &Parsed.text[i]);
        return o;
    }
    case SettingKind::Number:
        break;
    }
    cfg_opt_t o = CFG_SIMPLE_INT(s.key, &Parsed.number[i]);
    o.parsecb = parse_number;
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
        OutOfRange[i].clear();
        switch (s.kind) {
        case SettingKind::Flag:
            Parsed.flag[i] = to_cfg_bool(c.*s.number);
            break;
        case SettingKind::Text:
        case SettingKind::Addresses:
            // libconfuse frees a string it replaces, so it only ever gets strings of its own heap; a
            // staged string of an earlier read (tests read more than once) is let go once its copy is
            // made.
            stage_string(Parsed.text[i], c.*s.text);
            break;
        case SettingKind::Number:
            Parsed.number[i] = c.*s.number;
            break;
        }
    }
}

// What the current read found wrong, one line each, in the order found; reported once the read is
// over, when `syslog` is known.
std::vector<std::string> Problems;

// A number outside its setting's range was replaced by the default: one line naming the key, the
// value read and the value used.
void report_out_of_range(const Setting &s, const std::string &value)
{
    Problems.push_back(strprintf("Setting %s = %s is outside %d..%d: using its default %d\n", s.key,
                                 value.c_str(), s.min, s.max, s.default_value));
}

// Any white space (a quoted value may run over several lines) or a comma.
constexpr const char *AddressSeparators = " \t\n\r\v\f,";

// Calls `each` with every word of an address list, as long as it returns false; true when one did.
template <typename Each>
bool any_word(const char *list, Each each)
{
    const std::string_view all(list);
    std::size_t at = all.find_first_not_of(AddressSeparators);
    while (at != std::string_view::npos) {
        const std::size_t end = std::min(all.find_first_of(AddressSeparators, at), all.size());
        if (each(std::string(all.substr(at, end - at))))
            return true;
        at = all.find_first_not_of(AddressSeparators, end);
    }
    return false;
}

bool ipv4_of(const std::string &word, std::uint32_t *address)
{
    struct in_addr a = {};
    if (inet_pton(AF_INET, word.c_str(), &a) != 1)
        return false;
    *address = a.s_addr;
    return true;
}

// Every word of an address list that is not an IPv4 address is named in a line; it matches nobody.
void report_unknown_addresses(const Setting &s, const char *list)
{
    if (list == nullptr)
        return;
    (void)any_word(list, [&s](const std::string &word) {
        std::uint32_t address = 0;
        if (!ipv4_of(word, &address))
            Problems.push_back(
                strprintf("Setting %s: %s is not an IPv4 address: left out\n", s.key, word.c_str()));
        return false;
    });
}

void unstage(HubConfig &c)
{
    for (std::size_t i = 0; i < SettingCount; i++) {
        const Setting &s = Settings[i];
        switch (s.kind) {
        case SettingKind::Flag:
            c.*s.number = from_cfg_bool(Parsed.flag[i]);
            break;
        case SettingKind::Text:
        case SettingKind::Addresses:
            c.*s.text = Parsed.text[i];
            break;
        case SettingKind::Number:
            c.*s.number = static_cast<std::int32_t>(Parsed.number[i]); // within its range by now
            break;
        }
    }
    for (std::size_t i = 0; i < SettingCount; i++) {
        const Setting &s = Settings[i];
        if (s.kind == SettingKind::Number && !OutOfRange[i].empty())
            report_out_of_range(s, OutOfRange[i]);
        if (s.kind == SettingKind::Addresses)
            report_unknown_addresses(s, c.*s.text);
    }
}

// printf would print a null string as "(null)" on glibc; spelled out, so no null reaches "%s".
const char *text_or_null(const char *s) { return s != nullptr ? s : "(null)"; }

std::string value_of(const Setting &s, const HubConfig &c)
{
    switch (s.kind) {
    case SettingKind::Flag:
        return c.*s.number != 0 ? "true" : "false";
    case SettingKind::Text:
    case SettingKind::Addresses:
        return text_or_null(c.*s.text);
    case SettingKind::Number:
        break;
    }
    return std::to_string(c.*s.number);
}

// The dump: a heading, then one line per setting with the value in force. The PC addresses, which
// the board's settings files never had, show only when they are set.
void dump(const HubConfig &c)
{
    std::vector<std::string> out{"Configuration:\n"};
    std::vector<std::string> syslog{"Configuration:\n"};
    for (const Setting &s : Settings) {
        if (s.kind == SettingKind::Addresses && c.*s.text == nullptr)
            continue;
        const std::string value = value_of(s, c) + "\n";
        out.push_back((s.stdout_label != nullptr ? std::string(s.stdout_label) : std::string(s.key) + ": ") +
                      value);
        syslog.push_back(std::string(s.key) + ": " + value);
    }
    log_block(out, syslog);
}

// --- One statement at a time ---------------------------------------------------------------------
// libconfuse gives up at the first statement it refuses, and its scanner keeps what it was in when a
// text ends inside a quote or a comment: every later parse of the process then goes wrong without a
// word. So the file is cut into statements here, each given to libconfuse on its own, and a statement
// left open at its end (a missing quote, a comment never closed) never reaches it.

// Where the scan of a statement stands at the end of a line.
enum class Open { Nothing, DoubleQuote, SingleQuote, Comment };

// One character of a quoted value; `i` steps over an escaped one, a quote included.
Open scan_quoted(char c, std::size_t &i, Open state)
{
    if (c == '\\') {
        i++;
        return state;
    }
    return c == (state == Open::DoubleQuote ? '"' : '\'') ? Open::Nothing : state;
}

Open scan_comment(char c, char next, std::size_t &i)
{
    if (c == '*' && next == '/') {
        i++;
        return Open::Nothing;
    }
    return Open::Comment;
}

// One character outside quotes and comments; a line comment moves `i` to the end of the line.
Open scan_plain(std::string_view line, std::size_t &i)
{
    const char c = line[i];
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    if (c == '#' || (c == '/' && next == '/')) {
        i = line.size();
        return Open::Nothing;
    }
    if (c == '/' && next == '*') {
        i++;
        return Open::Comment;
    }
    if (c == '"')
        return Open::DoubleQuote;
    if (c == '\'')
        return Open::SingleQuote;
    return Open::Nothing;
}

Open scan_line(std::string_view line, Open state)
{
    for (std::size_t i = 0; i < line.size(); i++) {
        switch (state) {
        case Open::DoubleQuote:
        case Open::SingleQuote:
            state = scan_quoted(line[i], i, state);
            break;
        case Open::Comment:
            state = scan_comment(line[i], i + 1 < line.size() ? line[i + 1] : '\0', i);
            break;
        case Open::Nothing:
            state = scan_plain(line, i);
            break;
        }
    }
    return state;
}

// `key =` or `key +=` at the start of the line: where a new statement begins, even while a quote of
// the line before is still open (its closing quote was forgotten).
bool starts_statement(std::string_view line)
{
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos || !(std::isalpha(static_cast<unsigned char>(line[i])) || line[i] == '_'))
        return false;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_'))
        i++;
    i = line.find_first_not_of(" \t", i);
    if (i != std::string_view::npos && line[i] == '+')
        i++;
    return i < line.size() && line[i] == '=';
}

// The message of libconfuse's last refusal, for the line that reports it.
std::string Refusal;

__attribute__((format(printf, 2, 0))) void keep_refusal(cfg_t *, const char *fmt, va_list ap)
{
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    Refusal = text;
    // The message may quote the text it refused: the report stays one line, one system log record.
    std::replace_if(
        Refusal.begin(), Refusal.end(),
        [](char c) { return std::iscntrl(static_cast<unsigned char>(c)) != 0; }, ' ');
}

// The staging record as it was before a statement, to put back when libconfuse refuses it. The
// strings are copies: libconfuse frees a string it replaces.
struct Snapshot {
    cfg_bool_t flag[SettingCount];
    long number[SettingCount];
    std::string out_of_range[SettingCount];
    bool has_text[SettingCount];
    std::string text[SettingCount];
};

void take(Snapshot &snap)
{
    for (std::size_t i = 0; i < SettingCount; i++) {
        snap.flag[i] = Parsed.flag[i];
        snap.number[i] = Parsed.number[i];
        snap.out_of_range[i] = OutOfRange[i];
        snap.has_text[i] = Parsed.text[i] != nullptr;
        snap.text[i] = Parsed.text[i] != nullptr ? Parsed.text[i] : "";
    }
}

void put_back(const Snapshot &snap)
{
    for (std::size_t i = 0; i < SettingCount; i++) {
        Parsed.flag[i] = snap.flag[i];
        Parsed.number[i] = snap.number[i];
        OutOfRange[i] = snap.out_of_range[i];
        stage_string(Parsed.text[i], snap.has_text[i] ? snap.text[i].c_str() : nullptr);
    }
}

void refuse_line(unsigned line, const std::string &why)
{
    Problems.push_back(strprintf("Setting line %u ignored: %s\n", line, why.c_str()));
}

// One statement (with the comments and blank lines after it) starting at file line `line`.
void parse_statement(const std::string &text, unsigned line, Open open_at_end)
{
    if (open_at_end != Open::Nothing) {
        refuse_line(line, open_at_end == Open::Comment ? "comment not closed" : "closing quote missing");
        return;
    }
    Snapshot before;
    take(before);
    Refusal.clear();
    if (cfg_parse_buf(HubCfg, text.c_str()) == CFG_SUCCESS)
        return;
    put_back(before);
    refuse_line(line, Refusal.empty() ? "not a setting" : Refusal);
}

void parse_text(const std::string &file)
{
    std::string statement;
    unsigned statement_line = 0;
    Open state = Open::Nothing;
    unsigned line_number = 0;
    std::size_t at = 0;
    while (at < file.size()) {
        const std::size_t end = std::min(file.find('\n', at), file.size());
        const std::string_view line(file.data() + at, end - at);
        line_number++;
        const bool quote_open = state == Open::DoubleQuote || state == Open::SingleQuote;
        if (!statement.empty() && (state == Open::Nothing || (quote_open && starts_statement(line)))) {
            parse_statement(statement, statement_line, state);
            statement.clear();
            state = Open::Nothing;
        }
        if (statement.empty())
            statement_line = line_number;
        statement.append(line);
        statement += '\n';
        state = scan_line(line, state);
        at = end + 1;
    }
    if (!statement.empty())
        parse_statement(statement, statement_line, state);
}

// The whole file through the platform edge, or -errno.
int read_whole(const char *path, std::string *text)
{
    const int fd = sys().open_file(path, O_RDONLY, 0);
    if (fd < 0)
        return -errno;
    char buf[4096];
    ssize_t n = 0;
    while ((n = sys().read_file(fd, buf, sizeof buf)) > 0)
        text->append(buf, static_cast<std::size_t>(n));
    const int error = n < 0 ? -errno : 0;
    (void)sys().close_file(fd);
    return error;
}

// Both channels' line for a problem: standard error always, the system log with `syslog`.
void report_setting(const std::string &line)
{
    sys().write_stderr(line);
    if (Hub_Config.syslog)
        sys().write_syslog(line);
}

} // namespace

SettingsRead hub_parse_settings(const char *path)
{
    if (Opts[0].name == nullptr) {
        for (std::size_t i = 0; i < SettingCount; i++)
            Opts[i] = option(i);
        const cfg_opt_t end = CFG_END();
        Opts[SettingCount] = end;
    }
    stage(Hub_Config);
    // One handle for the process: the option table points into the one staging record.
    if (HubCfg == nullptr) {
        HubCfg = cfg_init(Opts, 0);
        (void)cfg_set_error_function(HubCfg, keep_refusal);
    }
    Problems.clear();
    SettingsRead result;
    std::string text;
    result.error = read_whole(path, &text);
    if (result.error == 0)
        parse_text(text);
    unstage(Hub_Config);
    result.problems = std::move(Problems);
    Problems.clear();
    return result;
}

std::string hub_settings_text(const HubConfig &c)
{
    std::string text;
    for (const Setting &s : Settings)
        text += std::string(s.key) + ": " + value_of(s, c) + "\n";
    return text;
}

void hub_read_configuration()
{
    const SettingsRead read = hub_parse_settings(Paths.config_file);
    if (read.error != 0) {
        // Every setting at its default (no CAN device among them): said on both channels whatever the
        // settings say, since none could be read.
        char buf[128];
        const std::string line = strprintf("Settings file %s: %s: every setting at its default\n",
                                           Paths.config_file, strerror_r(-read.error, buf, sizeof buf));
        sys().write_stderr(line);
        sys().write_syslog(line);
    }
    for (const std::string &line : read.problems)
        report_setting(line);
    dump(Hub_Config);
}

bool pc_addresses_restricted()
{
    const char *const list = Hub_Config.pcAddresses;
    return list != nullptr && any_word(list, [](const std::string &) { return true; });
}

bool pc_address_allowed(std::uint32_t address)
{
    if (!pc_addresses_restricted())
        return true;
    return any_word(Hub_Config.pcAddresses, [address](const std::string &word) {
        std::uint32_t listed = 0;
        return ipv4_of(word, &listed) && listed == address;
    });
}

std::span<const Setting> hub_settings() { return Settings; }
