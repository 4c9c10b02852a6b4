// The daemon's command line. The daemon itself takes nothing: everything comes from the settings file.
// What the command line may ask instead (help, version, a check of a settings file) touches no device,
// no network and no lock; anything else is refused before the daemon does anything at all.
#pragma once

#include <string>

enum class HubCommand {
    Run,           // no arguments: the daemon
    Help,          // --help: the usage on standard output
    Version,       // --version: "hub <version>" on standard output
    CheckSettings, // --check-settings [FILE]: read FILE as the daemon would, say what is wrong
    Refuse,        // anything else: `error` and the usage line on standard error, exit status 2
};

struct HubOptions {
    HubCommand command = HubCommand::Run;
    std::string settings; // CheckSettings: the file, the daemon's own when none is given
    std::string error;    // Refuse: one line saying what is wrong
};

// Reads argv with getopt_long (its state reset first, so it can be called more than once).
// `default_settings` is the daemon's settings file, checked by a bare --check-settings.
HubOptions parse_hub_options(int argc, char **argv, const char *default_settings);

// The whole help text; its first line is the usage line printed with a refusal.
const char *hub_usage();
