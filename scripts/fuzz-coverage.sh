#!/bin/bash
# Which functions of the daemon's input paths the kept fuzz corpus does not reach: every target replays
# its corpus (fuzz/corpus/<target>) once in a build with clang's source-based coverage, and the merged
# profile is reported per function for the files that handle outside input. Prints a summary per file
# and lists every function of those files that no input entered; exits non-zero if there is one.
#   scripts/fuzz-coverage.sh
set -euo pipefail
source scripts/lib.sh
source scripts/fuzz-lib.sh
need_build_tools
need_packages clang-14 libclang-rt-14-dev llvm-14

build="build-fuzz-cov"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUB_FUZZ=ON \
    -DHUB_FUZZ_COVERAGE=ON -DHUB_TESTS=OFF -DHUB_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets >/dev/null

# The files every outside input passes through: the PC link's receive path and its stream decoder, the
# PC's commands and reports, CAN routing, both nodes' handlers and the settings parser.
input_paths=(hub/pc/pc_receive.cpp hub/wire/pc_stream.h hub/pc/pc_commands.cpp hub/report/pc_reports.cpp
    hub/report/pc_message.cpp hub/can/thread_can_read.cpp hub/machine/can_rx_qsd.cpp hub/machine/can_rx_display.cpp
    hub/machine/rx_pc.cpp hub/core/hub_cfg.cpp)

# Functions of those files that no outside input reaches by design: the receive thread's loop (the
# targets call its routing directly), the server thread's check of a broken link and the temperature
# report, which the GPIO thread sends; and the settings table's builders, which only the compiler runs
# (constant initialisation), though the coverage map still lists them.
not_input=(_Z13can_rx_threadPv _Z14pc_link_brokenv _Z27tcp_server_send_temperatureh
    'hub_cfg.cpp:_ZN12_GLOBAL__N_14flagEPKcM9HubConfigi' 'hub_cfg.cpp:_ZN12_GLOBAL__N_14textEPKcM9HubConfigPc'
    'hub_cfg.cpp:_ZN12_GLOBAL__N_16numberEPKcM9HubConfigiiiiS1_' 'hub_cfg.cpp:_ZN12_GLOBAL__N_18defaultsEv')

profiles=$build/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
objects=()
for target in "${fuzz_targets[@]}"; do
    binary=$build/fuzz/$target
    objects+=(-object "$binary")
    compgen -G "fuzz/corpus/$target/*" >/dev/null || continue
    # shellcheck disable=SC2046
    LLVM_PROFILE_FILE="$profiles/$target.profraw" "$binary" -close_fd_mask=3 \
        $(fuzz_target_options "$target") -runs=0 "fuzz/corpus/$target" >/dev/null 2>&1
done
llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$profiles/all.profdata"

# The first object is given plainly, the others with -object.
first=${objects[1]}
others=("${objects[@]:2}")
llvm-cov-14 report "$first" "${others[@]}" -instr-profile="$profiles/all.profdata" "${input_paths[@]}"
unreached=$(llvm-cov-14 report "$first" "${others[@]}" -instr-profile="$profiles/all.profdata" \
    -show-functions "${input_paths[@]}" | awk '$1 !~ /^(Name|-|File|TOTAL)/ && NF >= 4 && $3 == $2 { print $1 }' |
    grep -vxF -f <(printf '%s\n' "${not_input[@]}") || true)
if [ -n "$unreached" ]; then
    echo "functions of the input paths no corpus input reaches:"
    llvm-cxxfilt-14 <<<"$unreached" | sed 's/^/  /'
    exit 1
fi
echo "every function of the input paths is reached"
