// mac: applies the board's MAC address from the GPIO device to eth0.
#include <syslog.h>

#include "mac/mac.h"

int main()
{
    const int status = mac_run(MacGpioDevice);
    closelog();
    return status;
}
