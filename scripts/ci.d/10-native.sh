# shellcheck shell=bash
# Native build with every warning as an error, then every test.
set -euo pipefail
source scripts/lib.sh
need_build_tools
build_tree build-native -DHUB_WERROR=ON
ctest --test-dir build-native --output-on-failure -j"$(nproc)"
