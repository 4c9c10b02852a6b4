// The MAC address tool's logic, behind the platform seam so tests can serve it a simulated device.
#include "mac/mac.h"

#include <fcntl.h>
#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "hub/core/platform.h"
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
