// The hub daemon: wires the real system together and hands the main thread to the CPU node's state
// machine. No arguments, no environment: everything comes from the settings file.
#include <csignal>

#include "hub/app/app.h"

int main()
{
    // A collector on standard output or error that goes away must not end the daemon: the write fails
    // and the daemon runs on. Ignoring installs no handler; commands started through the shell get the
    // default back (Platform::shell).
    std::signal(SIGPIPE, SIG_IGN);
    hub_start();
    hub_main_loop();
}
