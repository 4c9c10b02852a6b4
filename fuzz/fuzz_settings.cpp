// The settings file: arbitrary text written to a file of its own and parsed as the daemon does at start.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "hub/core/core.h"

namespace {

std::string ConfigPath;

// Lines of the settings dump on each channel: the heading and one per setting.
constexpr std::size_t DumpLines = 18;

void write_file(const std::uint8_t *data, std::size_t size)
{
    std::FILE *f = std::fopen(ConfigPath.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::perror(ConfigPath.c_str());
        std::abort();
    }
}

bool is_bool(std::int32_t v) { return v == 0 || v == 1; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/hub-fuzz-conf.XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        std::perror("mkstemp");
        std::abort();
    }
    close(fd);
    ConfigPath = pattern;
    Paths.config_file = ConfigPath.c_str();
    // The file goes when the fuzzer ends normally; a crash leaves it in the temporary folder.
    std::atexit([] { (void)unlink(ConfigPath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The strings of the previous parse belong to the parser's record, which the next parse starts
    // from the settings record: released here (before the reset drops them), as a daemon reads its
    // settings once.
    std::free(Hub_Config.canDevice);
    std::free(Hub_Config.gpioDevice);
    fuzz_reset_daemon(true);
    write_file(data, size);

    hub_read_configuration();

    const HubConfig &c = Hub_Config;
    fuzz_check(is_bool(c.verbose) && is_bool(c.syslog) && is_bool(c.simulator) && is_bool(c.temperature) &&
                   is_bool(c.display),
               "a boolean setting that is neither 0 nor 1");
    // Whole strings (the sanitizer checks the reads).
    if (c.canDevice != nullptr)
        (void)std::strlen(c.canDevice);
    if (c.gpioDevice != nullptr)
        (void)std::strlen(c.gpioDevice);

    FakePlatform &fake = fuzz_platform();
    const std::string out = fake.out();
    if (c.verbose != 0) {
        fuzz_check(out.rfind("Configuration:\n", 0) == 0, "settings dump without its heading");
        fuzz_check(lines_of(out).size() >= DumpLines, "settings dump cut short");
    } else {
        fuzz_check(out.empty(), "settings printed without verbose");
    }
    fuzz_check(c.syslog != 0 ? fake.syslog().size() == DumpLines : fake.syslog().empty(),
               "settings dump on the system log");
    fuzz_check(fake.commands().empty(), "reading the settings ran a command");
    fake.clear_output();
    return 0;
}
