// mac: applies the board's MAC address from the GPIO device to eth0.
#include <csignal>

#include "hub/core/platform.h"
#include "mac/mac.h"

int main(int argc, char **argv)
{
    // The daemon that started the tool may have stopped reading its output: the address still goes on.
    std::signal(SIGPIPE, SIG_IGN);
    const int status = mac_main(argc, argv, MacGpioDevice);
    // The log channels write on threads of their own: what they hold goes out before the process ends,
    // within a second. No closelog(): it takes the C library's syslog lock, which a writer stuck in
    // syslog() holds for as long as the log daemon does not read, and the daemon waits for this tool.
    sys().flush_logs();
    return status;
}
