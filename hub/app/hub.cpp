// The hub daemon: wires the real system together and hands the main thread to the CPU node's state
// machine. Its command line only asks for help, the version or a check of the settings file; the
// daemon itself takes everything from the settings file and nothing from the environment.
#include <csignal>
#include <cstdio>
#include <string>

#include "hub/app/app.h"
#include "hub/app/lock.h"
#include "hub/app/options.h"
#include "hub/core/platform.h"
#include "hub/core/version.h"

int main(int argc, char **argv)
{
    const HubOptions options = parse_hub_options(argc, argv, Paths.config_file);
    switch (options.command) {
    case HubCommand::Help:
        std::fputs(hub_usage(), stdout);
        return 0;
    case HubCommand::Version:
        std::printf("hub %s\n", build_version());
        return 0;
    case HubCommand::CheckSettings:
        return hub_check_settings(options.settings.c_str());
    case HubCommand::Refuse: {
        const std::string usage = hub_usage();
        std::fprintf(stderr, "hub: %s\n%s", options.error.c_str(),
                     usage.substr(0, usage.find('\n') + 1).c_str());
        return 2;
    }
    case HubCommand::Run:
        break;
    }
    // Before anything is opened or started: a second daemon would wait for ever on the busy CAN
    // device, or worse, share the board with the first. A lock that cannot be had at all (no /dev/shm)
    // does not keep the unit's link down.
    std::string error;
    switch (take_hub_lock(HubLockFile, error)) {
    case HubLock::Taken:
        break;
    case HubLock::Held:
        std::fprintf(stderr, "hub: %s\n", error.c_str());
        return 1;
    case HubLock::Unusable:
        std::fprintf(stderr, "hub: %s: running without the lock\n", error.c_str());
        break;
    }
    // A collector on standard output or error that goes away must not end the daemon: the write fails
    // and the daemon runs on. Ignoring installs no handler; commands started through the shell get the
    // default back (Platform::shell).
    std::signal(SIGPIPE, SIG_IGN);
    hub_start();
    hub_main_loop();
}
