// The MAC address tool's logic, behind the platform seam so tests can serve it a simulated device.
#include "mac/mac.h"

#include <fcntl.h>
#include <getopt.h>
#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "hub/core/platform.h"
#include "hub/core/version.h"
#include "hub/wire/devices.h"

namespace {

// A line end, 69 at signs and two line ends.
const std::string Banner = "\n" + std::string(69, '@') + "\n\n";

// The tool has no settings: both channels always carry its messages.
void say(const std::string &text)
{
    sys().write_stdout(text);
    sys().write_syslog(text);
}

} // namespace

int mac_run(const char *device)
{
    sys().open_log("mac", LOG_PID, LOG_USER);

    // A device that cannot be opened shows up as failing requests below.
    const int fd = sys().open(device, O_RDWR);

    // The driver stores the last octet first.
    std::uint8_t b[6] = {};
    int attempt = 1;
    while (sys().ioctl(fd, GPIO_READ_MAC, b) != 0) {
        say("MAC: ioctl Error\n");
        if (attempt == MacReadAttempts) {
            sys().close(fd);
            return 1;
        }
        attempt++;
        sys().sleep_seconds(1);
    }

    char line[256];
    std::snprintf(line, sizeof line, "The Mac Address of this board is: %02x:%02x:%02x:%02x:%02x:%02x\n",
                  b[5], b[4], b[3], b[2], b[1], b[0]);
    const std::string address_line = line;
    sys().write_stdout(Banner);
    sys().write_stdout(address_line);
    sys().write_stdout(Banner);
    sys().write_syslog(Banner);
    sys().write_syslog(address_line);
    sys().write_syslog(Banner);

    sys().shell("ifconfig eth0 down\n");
    sys().sleep_seconds(1);
    std::snprintf(line, sizeof line, "ifconfig eth0 hw ether %02x:%02x:%02x:%02x:%02x:%02x\n", b[5], b[4],
                  b[3], b[2], b[1], b[0]);
    sys().shell(line);
    sys().sleep_seconds(1);
    sys().shell("ifconfig eth0 up\n");
    sys().sleep_seconds(1);

    sys().close(fd);
    return 0;
}

int mac_main(int argc, char **argv, const char *device)
{
    static const char usage[] = "usage: mac [--help | --version]\n";
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    optind = 0; // a full reset, so tests can run several command lines in one process
    opterr = 0; // the message is ours, in one line
    const int opt = getopt_long(argc, argv, "+hV", long_options, nullptr);
    std::string refusal;
    if (opt == '?') {
        const char *word = argv[optind - 1];
        refusal =
            "unknown option: " + (optopt != 0 && word[1] != '-' ? std::string("-") + static_cast<char>(optopt)
                                                                : std::string(word));
    } else if (optind < argc) {
        refusal = std::string(opt == -1 ? "unexpected argument: " : "one option at a time: ") + argv[optind];
    }
    if (!refusal.empty()) {
        sys().write_stderr("mac: " + refusal + "\n" + usage);
        return 2;
    }
    if (opt == 'h') {
        sys().write_stdout(
            std::string(usage) +
            "Reads the board's MAC address from the GPIO device and applies it to eth0 (down,\n"
            "address, up). Exit status 1 when the device gave no address in 10 tries.\n"
            "\n"
            "  -h, --help     this text\n"
            "  -V, --version  the build's version\n");
        return 0;
    }
    if (opt == 'V') {
        sys().write_stdout(std::string("mac ") + build_version() + "\n");
        return 0;
    }
    return mac_run(device);
}
