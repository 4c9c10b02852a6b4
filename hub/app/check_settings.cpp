// `hub --check-settings`: the settings file read as the daemon would read it, without starting it.
#include <cstring>
#include <string>

#include "hub/app/app.h"
#include "hub/core/core.h"

int hub_check_settings(const char *path)
{
    if (path == nullptr)
        path = Paths.config_file;
    Hub_Config = HubConfigDefaults;
    const SettingsRead read = hub_parse_settings(path);
    bool fine = read.problems.empty();
    if (read.error != 0) {
        char buf[128];
        sys().write_stderr(strprintf("Settings file %s: %s: every setting at its default\n", path,
                                     strerror_r(-read.error, buf, sizeof buf)));
        fine = false;
    }
    for (const std::string &line : read.problems)
        sys().write_stderr(line);
    sys().write_stdout("Settings in force:\n" + hub_settings_text(Hub_Config));
    sys().flush_logs();
    return fine ? 0 : 1;
}
