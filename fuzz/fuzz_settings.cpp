// The settings file: arbitrary text written to a file of its own and parsed as the daemon does at start.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "hub/core/core.h"

namespace {

// The settings file lives in memory: rewriting a file on disk thousands of times a second makes the
// file system flush it on every close, and a crash leaves nothing behind.
int ConfigFd = -1;
std::string ConfigPath;

// Lines of the settings dump on each channel: the heading and one per setting.
constexpr std::size_t DumpLines = 18;

void write_file(const std::uint8_t *data, std::size_t size)
{
    if (ftruncate(ConfigFd, 0) != 0 ||
        (size > 0 && pwrite(ConfigFd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::perror("settings file");
        std::abort();
    }
}

bool is_bool(std::int32_t v) { return v == 0 || v == 1; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ConfigFd = memfd_create("hub.conf", MFD_CLOEXEC);
    if (ConfigFd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    // Opened by name like the board's file: the parser gets a file description of its own.
    ConfigPath = "/proc/self/fd/" + std::to_string(ConfigFd);
    Paths.config_file = ConfigPath.c_str();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_reset_daemon(true);
    write_file(data, size);

    hub_read_configuration();

    const HubConfig &c = Hub_Config;
    fuzz_check(is_bool(c.verbose) && is_bool(c.syslog) && is_bool(c.simulator) && is_bool(c.temperature) &&
                   is_bool(c.display),
               "a boolean setting that is neither 0 nor 1");
    // Whole strings, no longer than the file (the sanitizer checks every byte read).
    fuzz_check(c.canDevice == nullptr || std::strlen(c.canDevice) <= size, "canDevice longer than the file");
    fuzz_check(c.gpioDevice == nullptr || std::strlen(c.gpioDevice) <= size,
               "gpioDevice longer than the file");

    FakePlatform &fake = fuzz_platform();
    const std::string out = fake.out();
    if (c.verbose != 0) {
        fuzz_check(out.rfind("Configuration:\n", 0) == 0, "settings dump without its heading");
        fuzz_check(lines_of(out).size() >= DumpLines, "settings dump cut short");
        const auto shown = [&out](const char *name, const char *value) {
            const std::string line = std::string(name) + ": " + (value != nullptr ? value : "(null)") + "\n";
            return out.find(line) != std::string::npos;
        };
        fuzz_check(shown("canDevice", c.canDevice) && shown("gpioDevice", c.gpioDevice),
                   "the dump shows another device than the settings hold");
    } else {
        fuzz_check(out.empty(), "settings printed without verbose");
    }
    // Each number outside its range was replaced by its default with one line on standard error, and on
    // the system log before the dump.
    const std::size_t range_lines = lines_of(fake.err()).size();
    fuzz_check(c.syslog != 0 ? fake.syslog().size() == DumpLines + range_lines : fake.syslog().empty(),
               "settings dump on the system log");
    fuzz_check(c.serverPort >= 1 && c.serverPort <= 65535 && c.pollTime >= 1 && c.timeOut >= 0,
               "a number outside its range in force");
    fuzz_check(fake.commands().empty(), "reading the settings ran a command");
    fake.clear_output();
    // The strings stay with the parser's record: the next read lets them go, so every input frees
    // what the one before it allocated and the leak check only fires on a real leak.
    return 0;
}
