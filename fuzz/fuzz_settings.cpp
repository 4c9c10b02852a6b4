// The settings file: arbitrary text parsed as the daemon does at start.
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "hub/core/core.h"

namespace {

// The settings file is the input itself, in memory, served by the platform edge.
const char *const ConfigPath = "/fuzz/hub.conf";

// Lines of the settings dump on each channel: the heading and one per setting, the PC addresses only
// when they are set.
constexpr std::size_t DumpLines = 18;

bool is_bool(std::int32_t v) { return v == 0 || v == 1; }

} // namespace

// The parser's scanner asks whether its text is a terminal: for text in memory (no descriptor) the
// answer is known without a system call.
extern "C" int isatty(int fd)
{
    if (fd < 0) {
        errno = EBADF;
        return 0;
    }
    using Isatty = int (*)(int);
    static const auto real = reinterpret_cast<Isatty>(dlsym(RTLD_NEXT, "isatty"));
    return real(fd);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Paths.config_file = ConfigPath;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_reset_daemon(true);
    fuzz_platform().serve_file(ConfigPath, data, size);

    hub_read_configuration();

    const HubConfig &c = Hub_Config;
    fuzz_check(is_bool(c.verbose) && is_bool(c.syslog) && is_bool(c.simulator) && is_bool(c.temperature) &&
                   is_bool(c.display),
               "a boolean setting that is neither 0 nor 1");
    // Whole strings, no longer than the file (the sanitizer checks every byte read).
    fuzz_check(c.canDevice == nullptr || std::strlen(c.canDevice) <= size, "canDevice longer than the file");
    fuzz_check(c.gpioDevice == nullptr || std::strlen(c.gpioDevice) <= size,
               "gpioDevice longer than the file");
    fuzz_check(c.pcAddresses == nullptr || std::strlen(c.pcAddresses) <= size,
               "pcAddresses longer than the file");

    FuzzPlatform &fake = fuzz_platform();
    const std::string_view out = fake.out();
    if (c.verbose != 0) {
        fuzz_check(out.starts_with("Configuration:\n"), "settings dump without its heading");
        fuzz_check(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= DumpLines,
                   "settings dump cut short");
        const auto shown = [&out](const char *name, const char *value) {
            const std::string line = std::string(name) + ": " + (value != nullptr ? value : "(null)") + "\n";
            return out.find(line) != std::string_view::npos;
        };
        fuzz_check(shown("canDevice", c.canDevice) && shown("gpioDevice", c.gpioDevice),
                   "the dump shows another device than the settings hold");
    } else {
        fuzz_check(out.empty(), "settings printed without verbose");
    }
    // Each problem (a line refused, a number outside its range, a word that is not an address) is one
    // line on standard error, and one record on the system log before the dump.
    const std::size_t range_lines = fake.stderr_lines();
    const std::size_t dump_lines = DumpLines + (c.pcAddresses != nullptr ? 1 : 0);
    fuzz_check(c.syslog != 0 ? fake.syslog_records() == dump_lines + range_lines : fake.syslog_records() == 0,
               "settings dump on the system log");
    fuzz_check(c.serverPort >= 1 && c.serverPort <= 65535 && c.pollTime >= 1 && c.timeOut >= 0 &&
                   c.timeOut <= TimeOutMax,
               "a number outside its range in force");
    fuzz_check(fake.commands().empty(), "reading the settings ran a command");
    fake.clear_output();
    // The strings stay with the parser's record: the next read lets them go, so every input frees
    // what the one before it allocated and the leak check only fires on a real leak.
    return 0;
}
