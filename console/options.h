// The console's command line: what it connects to and how it behaves. Parsed with getopt_long; a bad
// value is an error with a message, never a silent zero.
#pragma once

#include <string>

namespace pcview {

struct Options {
    bool plain = false;
    bool hex = false;
    bool reconnect = false;
    double keepalive = 1.0; // seconds between PC_WATCHDOG messages; 0 sends none
    double wait = 10.0;     // how long to keep trying to connect
    std::string host;
    std::string port = "60000";
};

enum class Parse { Run, Help, Version, Error };

// Reads argv (getopt_long state is reset first, so it can be called more than once). On Error, error
// holds one line saying what is wrong.
Parse parse_options(int argc, char **argv, Options &options, std::string &error);

const char *usage();

} // namespace pcview
