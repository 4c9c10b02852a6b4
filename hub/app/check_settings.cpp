// TEMPORARY stand-in for the settings check, replaced by the real one when the branches meet.
#include <cstdio>

#include "hub/app/app.h"

int hub_check_settings(const char *path)
{
    std::fprintf(stderr, "hub: --check-settings %s: not built\n", path);
    return 1;
}
