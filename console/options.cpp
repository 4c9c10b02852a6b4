// The console's options.
#include "console/options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace pcview {

namespace {

// Seconds: a plain non-negative decimal number, nothing after it.
bool seconds_of(const char *text, double &value)
{
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // strtod alone would take "2s" as 2, a wordless text as 0, and "nan" as a number. So the whole
    // text must be used up, parse without a range error, be finite, and lie from 0 to 86400. On
    // failure, value keeps what it held.
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0 || v > 86400)
        return false;
    value = v;
    return true;
}

bool port_ok(const std::string &port)
{
    // Allowing at most five digits keeps strtol from overflowing. "70000" passes this check but
    // fails the range test below, and so does "0".
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long p = std::strtol(port.c_str(), nullptr, 10);
    return p >= 1 && p <= 65535;
}

} // namespace

const char *usage()
{
    // The manual-page test parses these lines. The usage lines must equal the page's synopsis.
    // Each option line must keep two spaces, "-x, --long ARG", two or more spaces, then its text,
    // and any "(default ...)" must also appear in the page.
    return "usage: board-console [-p] [-x] [-r] [-k SECONDS] [-w SECONDS] HOST [PORT]\n"
           "       board-console --help | --version\n"
           "The service PC's view of a hub: a live panel at a terminal, one decoded line per message\n"
           "otherwise. PORT defaults to 60000.\n"
           "\n"
           "  -p, --plain              one decoded line per message, commands one a line from standard "
           "input\n"
           "  -x, --hex                follow each decoded line with the message's 72 bytes (\"raw 00 00 "
           "...\")\n"
           "  -k, --keepalive SECONDS  how often to send PC_WATCHDOG (default 1; 0 for a silent PC)\n"
           "  -r, --reconnect          connect again when the hub closes the link\n"
           "  -w, --wait SECONDS       how long to keep trying to connect (default 10)\n"
           "  -h, --help               this text\n"
           "  -V, --version            the build's version\n";
}

Parse parse_options(int argc, char **argv, Options &o, std::string &error)
{
    static const option long_options[] = {
        {"plain", no_argument, nullptr, 'p'},           {"hex", no_argument, nullptr, 'x'},
        {"keepalive", required_argument, nullptr, 'k'}, {"reconnect", no_argument, nullptr, 'r'},
        {"wait", required_argument, nullptr, 'w'},      {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},         {nullptr, 0, nullptr, 0},
    };
    optind = 0; // a full reset, so tests can parse several command lines in one process
    opterr = 0; // the message is ours, in one line
    // The leading ':' in the option string makes a missing value come back as ':' rather than '?',
    // so it gets its own message.
    for (int opt; (opt = getopt_long(argc, argv, ":pxk:rw:hV", long_options, nullptr)) != -1;) {
        switch (opt) {
        case 'p':
            o.plain = true;
            break;
        case 'x':
            o.hex = true;
            break;
        case 'r':
            o.reconnect = true;
            break;
        case 'k':
        case 'w':
            if (!seconds_of(optarg, opt == 'k' ? o.keepalive : o.wait)) {
                error = std::string(opt == 'k' ? "--keepalive" : "--wait") +
                        ": not a number of seconds: " + optarg;
                return Parse::Error;
            }
            break;
        case 'h':
            return Parse::Help;
        case 'V':
            return Parse::Version;
        case ':':
            // optind has already moved past the option, so argv[optind - 1] is the option as
            // written, such as "--keepalive" given as the last word.
            error = std::string(argv[optind - 1]) + " needs a value";
            return Parse::Error;
        default:
            // An unknown short option leaves its letter in optopt. For an unknown long one optopt
            // is 0, so the whole word, such as "--colour", is taken from argv.
            error = "unknown option: " + (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                      : std::string(argv[optind - 1]));
            return Parse::Error;
        }
    }
    // getopt_long moves operands behind the options, so the rest should be HOST and PORT. With
    // three, argv[optind + 2] is the first one too many.
    const int rest = argc - optind;
    if (rest < 1 || rest > 2) {
        error = rest < 1 ? "no HOST given" : std::string("unexpected argument: ") + argv[optind + 2];
        return Parse::Error;
    }
    o.host = argv[optind];
    if (rest == 2) {
        o.port = argv[optind + 1];
        if (!port_ok(o.port)) {
            error = "not a TCP port: " + o.port;
            return Parse::Error;
        }
    }
    return Parse::Run;
}

} // namespace pcview
