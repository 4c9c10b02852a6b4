# shellcheck shell=bash
# The board's processor: cross-build for 32-bit big-endian PowerPC and run the tests under qemu-user.
set -euo pipefail
source scripts/lib.sh
source scripts/ppc/deps.sh
need_packages build-essential cmake pkg-config g++-powerpc-linux-gnu qemu-user googletest \
    dpkg-dev autoconf automake libtool autopoint gettext flex file

step() { echo "ppc: $1 (at ${SECONDS} s)"; }
step "packages ready"

build="build-ppc"
prefix=$PWD/$build/deps/prefix
toolchain=$PWD/cmake/toolchain-powerpc.cmake
cross=powerpc-linux-gnu-

# Byte-order and word-size checks only mean something on the board's own layout.
macros=$(echo | "${cross}g++" -dM -E -x c++ -)
grep -q '__SIZEOF_POINTER__ 4$' <<<"$macros" || { echo "ppc: compiler is not 32-bit" >&2; exit 1; }
grep -q '__BYTE_ORDER__ __ORDER_BIG_ENDIAN__$' <<<"$macros" || { echo "ppc: compiler is not big-endian" >&2; exit 1; }

ppc_deps "$prefix" "$toolchain" "$PWD/$build/deps/work"
step "target libraries ready"

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHUB_CROSS_PREFIX="$cross" -DHUB_CROSS_DEPS="$prefix" -DHUB_WERROR=ON -DHUB_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
step "built"

for tool in hub console/board-console; do
    [ -f "$build/$tool" ] || { echo "ppc: no $build/$tool" >&2; exit 1; }
done
while IFS= read -r tool; do
    file -b "$tool" | grep -q 'ELF 32-bit MSB .*PowerPC' ||
        { echo "ppc: $tool is not a 32-bit big-endian PowerPC binary" >&2; exit 1; }
    echo "ppc: $tool: $(file -b "$tool" | cut -d, -f1-2)"
done < <(find "$build" -path "$build/deps" -prune -o -type f \( -name hub -o -name mac -o -name board-console \) -print)

# Tests that cannot run under user-mode emulation carry the no_emulation label (see docs/testing.md, "Tests under emulation").
test_scratch "$build"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)" -LE no_emulation
step "tests done"
