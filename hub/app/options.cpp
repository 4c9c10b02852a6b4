// The daemon's command line.
#include "hub/app/options.h"

#include <getopt.h>

const char *hub_usage()
{
    return "usage: hub [--help | --version | --check-settings [FILE]]\n"
           "The board's daemon. It takes no arguments: everything comes from its settings file.\n"
           "\n"
           "  -h, --help                   this text\n"
           "  -V, --version                the build's version\n"
           "  -c, --check-settings [FILE]  read FILE (default the daemon's settings file) as the daemon\n"
           "                               would, say what is wrong, and exit\n";
}

HubOptions parse_hub_options(int argc, char **argv, const char *default_settings)
{
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"check-settings", optional_argument, nullptr, 'c'},
        {nullptr, 0, nullptr, 0},
    };
    HubOptions o;
    optind = 0; // a full reset, so tests can parse several command lines in one process
    opterr = 0; // the message is ours, in one line
    // "+": the first word that is not an option ends the options, so a stray word is seen as one.
    int opt = getopt_long(argc, argv, "+hVc::", long_options, nullptr);
    switch (opt) {
    case -1:
        break;
    case 'h':
        o.command = HubCommand::Help;
        break;
    case 'V':
        o.command = HubCommand::Version;
        break;
    case 'c':
        o.command = HubCommand::CheckSettings;
        // An optional value is glued to its option (--check-settings=FILE) for getopt; the separate
        // word the usage shows is taken here unless it is an option itself.
        if (optarg != nullptr)
            o.settings = optarg;
        else if (optind < argc && argv[optind][0] != '-')
            o.settings = argv[optind++];
        else
            o.settings = default_settings;
        break;
    default:
        o.command = HubCommand::Refuse;
        // A long option is named as written (also "--help=x"); a short one by its letter, which may sit
        // in a cluster ("-hz").
        const char *word = argv[optind - 1];
        o.error =
            "unknown option: " + (optopt != 0 && word[1] != '-' ? std::string("-") + static_cast<char>(optopt)
                                                                : std::string(word));
        return o;
    }
    // One request at a time: a second option or word after it is refused, not quietly ignored.
    if (optind < argc) {
        o.command = HubCommand::Refuse;
        o.error = std::string(opt == -1 ? "unexpected argument: " : "one option at a time: ") + argv[optind];
    }
    return o;
}
