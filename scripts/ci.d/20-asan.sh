# shellcheck shell=bash
# AddressSanitizer and UndefinedBehaviorSanitizer: any report fails the test that made it.
set -euo pipefail
source scripts/lib.sh
need_build_tools
build_tree build-asan -DHUB_SANITIZE=address -DHUB_BENCH=OFF
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
test_scratch build-asan
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -LE no_sanitizer
