// Start-up and the main loop: the one place that knows every floor of the daemon and wires them.
#pragma once

// Start-up up to the main loop: settings, devices, the controller wait, the CPU node record and the
// four threads. Returns when every thread has been started. The main loop is run by hub_main_loop.
void hub_start();

// Gives the CAN receive thread the handlers of the nodes it listens to (the CPU node's and the display
// node's). Part of hub_start; tests that route frames without starting the daemon call it themselves.
void hub_route_can_nodes();

// Sleeps a second, asks the CAN device for the controller's status and logs it, until it reads 0. The
// fifth status in a row that is not 0 also says, once, on standard error and the system log, that the
// daemon is waiting for the controller.
void wait_for_can_controller(int can_fid);

// Reads the settings file at `path` (null: the board's settings file) as start-up would and prints each
// problem on standard error and every setting in force on standard output; opens no device, starts no
// thread and writes nothing to the system log. The exit status: 0 when the file was read without a
// problem, 1 otherwise.
int hub_check_settings(const char *path);

// The main thread's loop: the CPU node state machine for ever.
[[noreturn]] void hub_main_loop();

// The descriptors start-up opened; -1 when the device could not be opened. Written only by
// hub_start before any thread exists; the threads read them through the pointers they are given.
extern int CanFid;
extern int GpioFid;

// --check-settings: reads the settings file at `path` as the daemon would and says what is wrong with
// it. Returns the exit status.
int hub_check_settings(const char *path);
