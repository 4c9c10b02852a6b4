// The MAC address tool: reads the board's MAC address from the GPIO device and applies it to eth0.
#pragma once

// The GPIO device the tool reads the address from.
constexpr const char *MacGpioDevice = "/dev/gpio";

// Attempts at the address request before the tool gives up, one second apart: a broken device must not
// hold the daemon, which waits for the tool during a recovery, for ever.
constexpr int MacReadAttempts = 10;

// The whole tool through the platform seam: opens the system log as "mac", reads the address from
// `device` (retrying once a second), logs it on both channels and runs the three ifconfig commands,
// a second apart. Returns the exit status: 0 once the address was read, 1 when every attempt failed.
// Blocks for at least three seconds.
int mac_run(const char *device);

// The program: with no arguments mac_run(device); --help and --version print and return 0; anything
// else is refused on standard error with the usage line and 2. Only the first touches the device, the
// system log or eth0.
int mac_main(int argc, char **argv, const char *device);
