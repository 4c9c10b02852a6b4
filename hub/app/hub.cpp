// The hub daemon: wires the real system together and hands the main thread to the CPU node's state
// machine. No environment: everything comes from the settings file.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "hub/app/app.h"

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--check-settings") == 0)
        return hub_check_settings(argc >= 3 ? argv[2] : nullptr);
    // A collector on standard output or error that goes away must not end the daemon: the write fails
    // and the daemon runs on. Ignoring installs no handler; commands started through the shell get the
    // default back (Platform::shell).
    std::signal(SIGPIPE, SIG_IGN);
    hub_start();
    hub_main_loop();
}
