// The CAN module's counts of lost frames and bus-off events, looked at from the receive thread.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hub/can/can.h"
#include "hub/core/log.h"
#include "hub/core/platform.h"

namespace {

struct CountKind {
    const char *name; // as the module's file spells it
    const char *what; // what a growth of it is logged as
};

constexpr std::array<CountKind, CanCountKinds> Kinds = {{
    {"rx_overrun", "frames lost by the controller"},
    {"rx_queue_full", "frames lost in the driver's queue"},
    {"extended_dropped", "extended frames dropped"},
    {"remote_dropped", "remote frames dropped"},
    {"bus_off", "bus-off events"},
}};

// The file is a few short lines, made afresh at each read: one read from the start takes all of it.
bool read_counts(char *text, std::size_t size)
{
    const int fd = sys().open_file(Paths.can_counts, O_RDONLY, 0);
    if (fd < 0)
        return false;
    std::size_t length = 0;
    for (;;) {
        const ssize_t n = sys().read_file(fd, text + length, size - 1 - length);
        if (n <= 0) {
            sys().close_file(fd);
            if (n < 0)
                return false;
            break;
        }
        length += static_cast<std::size_t>(n);
        if (length == size - 1) {
            sys().close_file(fd);
            break;
        }
    }
    text[length] = '\0';
    return true;
}

// One "name value" line of a count the daemon knows: which and its value. A line that is neither (a
// count of a later module, a damaged line) is passed over.
bool parse_count(char *line, std::size_t &kind, std::uint32_t &value)
{
    char *space = std::strchr(line, ' ');
    if (space == nullptr)
        return false;
    *space = '\0';
    char *end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(space + 1, &end, 10);
    if (space[1] < '0' || space[1] > '9' || *end != '\0' || errno != 0 || number > UINT32_MAX)
        return false;
    for (std::size_t k = 0; k < Kinds.size(); k++) {
        if (std::strcmp(line, Kinds[k].name) == 0) {
            kind = k;
            value = static_cast<std::uint32_t>(number);
            return true;
        }
    }
    return false;
}

} // namespace

void CanCountsWatch::check()
{
    const struct timeval now = sys().time_of_day();
    if (looked_) {
        const long elapsed = now.tv_sec - last_.tv_sec;
        if (elapsed >= 0 && elapsed < static_cast<long>(CanCountsPeriodSeconds))
            return;
    }
    looked_ = true;
    last_ = now;

    char text[512];
    if (!read_counts(text, sizeof text))
        return;
    char *save = nullptr;
    for (char *line = strtok_r(text, "\n", &save); line != nullptr; line = strtok_r(nullptr, "\n", &save)) {
        std::size_t k = 0;
        std::uint32_t value = 0;
        if (!parse_count(line, k, value))
            continue;
        // Below the count before, the module was loaded again and counts from 0.
        const std::uint32_t grown = value >= counts_[k] ? value - counts_[k] : value;
        if (known_[k] && grown > 0) {
            const std::string said = strprintf("CAN: %u %s (total %u)\n", grown, Kinds[k].what, value);
            err_printf("%s", said.c_str());
            log_syslog("%s", said.c_str());
        }
        known_[k] = true;
        counts_[k] = value;
    }
}
