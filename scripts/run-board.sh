#!/usr/bin/env bash
# The main job: on a fresh Debian 12 machine, as root, installs what is missing and builds the daemon and
# its tools, then says how the daemon is deployed on the board.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
need_build_tools
build_tree build-native -DHUB_WERROR=ON
cat <<'TEXT'

Built: build-native/hub (the daemon) and its tests.

On the board the daemon runs from its init script with the settings file /mnt/nand/conf/hub.conf, for
example:
    canDevice = "/dev/can"
    gpioDevice = "/dev/gpio"
    verbose = true
    syslog = true
It takes no arguments and stays in the foreground.
TEXT
