# shellcheck shell=bash
# Native build with every warning as an error, then every test; then the share of the daemon's and
# the MAC tool's lines and functions those tests run (printed, not a gate).
set -euo pipefail
source scripts/lib.sh
need_build_tools
need_packages python3
build_tree build-native -DHUB_WERROR=ON
test_scratch build-native
ctest --test-dir build-native --output-on-failure -j"$(nproc)"

# CTest runs each test in a process of its own, which hides a test that works only after, or only
# without, what an earlier one left in the process. Every test binary once more, whole, in shuffled
# order and twice over, from the folder CTest runs it in.
ctest --test-dir build-native --show-only=json-v1 | python3 -c '
import json, sys
binaries = {}
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or []
    if any(arg.startswith("--gtest_filter=") for arg in command):
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        binaries.setdefault(command[0], properties.get("WORKING_DIRECTORY", "."))
for binary, folder in binaries.items():
    print(folder + "\t" + binary)
' | while IFS=$'\t' read -r folder binary; do
    echo "whole, shuffled, repeated: ${binary#"$PWD"/}"
    (cd "$folder" && timeout 900 "$binary" --gtest_shuffle --gtest_repeat=2 --gtest_brief=1)
done

# Coverage from a tree of its own, unoptimised (quicker to build, lines map one to one): build-native
# stays the uninstrumented tree the analysis and end-to-end stages use. A test failing only here is
# reported and leaves the counts partial; it does not fail the stage.
# Counts left from an earlier build would not match rebuilt objects (gcov complains while the build
# runs the test binaries to list their tests), and those listings are no test: both are cleared.
need_packages gcovr
if [ -d build-coverage ]; then
    find build-coverage -name '*.gcda' -delete
fi
build_tree build-coverage -DCMAKE_BUILD_TYPE=Debug -DHUB_COVERAGE=ON -DHUB_BENCH=OFF -DHUB_WERROR=ON
find build-coverage -name '*.gcda' -delete
if ! ctest --test-dir build-coverage -j"$(nproc)" >build-coverage/ctest.log 2>&1; then
    grep -E '\(Failed\)|\(Timeout\)|\*\*\*' build-coverage/ctest.log || true
    echo "coverage: tests above failed in the coverage build; the counts below are partial"
fi
# A test that ends its process while other threads still run leaves counts caught mid-update; gcov then
# derives negative counts for some branches, which gcovr refuses to parse unless told to go on (the
# summary stays a close figure, which is all it is for).
gcovr --root . --filter 'hub/' --filter 'mac/' --gcov-ignore-parse-errors --print-summary build-coverage
