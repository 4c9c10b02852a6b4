# shellcheck shell=bash
# End to end: the normal build's hub and mac in the sandboxed board (namespaces, as root), with the
# simulated CAN bus, GPIO device and the PC console.
set -euo pipefail
source scripts/lib.sh
need_build_tools
need_packages iproute2 util-linux tmux tshark python3 can-utils
build_tree build-native -DHUB_WERROR=ON -DHUB_E2E=ON
ctest --test-dir build-native --output-on-failure -j"$(nproc)" -L 'e2e|dissector'
