# shellcheck shell=bash
# ThreadSanitizer: the daemon's shared state must be free of data races.
set -euo pipefail
source scripts/lib.sh
need_build_tools
build_tree build-tsan -DHUB_SANITIZE=thread -DHUB_BENCH=OFF
# The daemon never joins its threads (they run for the life of the process), so thread leaks are not
# reports of interest; races and lock-order inversions are.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0
# This compiler's ThreadSanitizer cannot map its shadow memory under the kernel's full address-space
# randomisation; the tests run with randomisation off for their own processes only.
test_scratch build-tsan
setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" -LE no_sanitizer
