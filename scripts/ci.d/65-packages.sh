# shellcheck shell=bash
# Install and packages: the board's tarball from the PowerPC build (its list of files against the one
# kept in tests/install/), the same layout from `cmake --install` with DESTDIR, and the service PC's
# Debian package from the native build, installed with dpkg into a scratch root, tried (console,
# manual page, dissector where tshark looks for plugins) and removed again. Reuses the trees of the
# native, PowerPC and module stages when they are there; otherwise builds only what the packages hold.
set -euo pipefail
source scripts/lib.sh
source scripts/ppc/deps.sh
source scripts/kmod-lib.sh
need_build_tools
need_packages dpkg-dev file man-db tshark g++-powerpc-linux-gnu dpkg-dev autoconf automake libtool \
    autopoint gettext flex "${KMOD_PPC_PACKAGES[@]}"

root=$PWD
work=$root/build-packages
rm -rf "$work"
mkdir -p "$work"

# A tree another stage built, or one of our own without tests or benchmarks: tree_for NAME OWN
tree_for() {
    if [ -f "$1/CMakeCache.txt" ]; then echo "$1"; else echo "$2"; fi
}

# --- The board's tarball ---------------------------------------------------------------------------
kmod=$root/build-kmod
kmod_prepare_ppc_tree "$kmod"
ppc=$(tree_for build-ppc build-packages-ppc)
prefix=$root/build-ppc/deps/prefix
ppc_deps "$prefix" "$root/cmake/toolchain-powerpc.cmake" "$root/build-ppc/deps/work"
options=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-powerpc.cmake" -DHUB_CROSS_DEPS="$prefix"
    -DHUB_KDIR="$kmod/linux-source-6.1-ppc")
[ "$ppc" = build-ppc ] || options+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUB_TESTS=OFF -DHUB_BENCH=OFF)
cmake -S . -B "$ppc" "${options[@]}" >/dev/null
cmake --build "$ppc" -j"$(nproc)"
(cd "$ppc" && cpack -G TGZ >/dev/null)
version=$(cat "$ppc/version/version.txt")
tarball=$ppc/packages/hub-board-$version-powerpc.tar.gz
[ -f "$tarball" ] || { echo "packages: no board tarball named after the build's version $version" >&2; exit 1; }
echo "packages: $tarball"

# Files (and the link to the version) as paths from the board's root; a folder only on the way to one
# of them (no empty strays). Sorted bytewise, as the list is.
export LC_ALL=C
tar -tzf "$tarball" | sed 's|^\./||; s|^|/|' | sort >"$work/board.entries"
grep -v '/$' "$work/board.entries" >"$work/board.files" || true
stray=$(grep '/$' "$work/board.entries" | while read -r dir; do
    grep -q "^$dir" "$work/board.files" || echo "$dir"
done)
[ -z "$stray" ] || { echo "packages: empty folders in the board tarball: $stray" >&2; exit 1; }
version=$(cat "$ppc/VERSION")
grep -v -e '^#' -e '^$' tests/install/board-tarball.txt | sed "s|<version>|$version|" | sort >"$work/expected.files" || true
if ! diff -u "$work/expected.files" "$work/board.files"; then
    echo "packages: the board tarball's files differ from tests/install/board-tarball.txt (above)" >&2
    exit 1
fi
mkdir -p "$work/board"
tar -C "$work/board" -xzf "$tarball"
[ "$(readlink "$work/board/mnt/nand/hub/current")" = "$version" ] ||
    { echo "packages: the tarball's link current does not name $version" >&2; exit 1; }
for program in bin/hub bin/mac lib/sjacan.ko; do
    program=mnt/nand/hub/$version/$program
    file -b "$work/board/$program" | grep -q 'ELF 32-bit MSB .*PowerPC' ||
        { echo "packages: $program is not for 32-bit big-endian PowerPC" >&2; exit 1; }
done
# The module names the build it came from (the programs' --version is in the native stage's tests).
module_version=$(strings -a "$work/board/mnt/nand/hub/$version/lib/sjacan.ko" | sed -n 's/^version=//p')
[ "$module_version" = "$version" ] ||
    { echo "packages: sjacan.ko says version '$module_version', the build is $version" >&2; exit 1; }

# `cmake --install` lays out the same files, where DESTDIR says.
DESTDIR=$work/destdir cmake --install "$ppc" >/dev/null
(cd "$work/destdir" && find . ! -type d | sed 's|^\.||' | sort) >"$work/install.files"
diff -u "$work/board.files" "$work/install.files" ||
    { echo "packages: cmake --install and the tarball differ (above)" >&2; exit 1; }
echo "packages: board tarball and install hold the $(wc -l <"$work/board.files") expected files"

# --- The service PC's Debian package ----------------------------------------------------------------
native=$(tree_for build-native build-packages-native)
options=(-DHUB_WERROR=ON)
[ "$native" = build-native ] || options+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUB_TESTS=OFF -DHUB_BENCH=OFF)
cmake -S . -B "$native" "${options[@]}" >/dev/null
cmake --build "$native" -j"$(nproc)"
(cd "$native" && cpack -G DEB >/dev/null)
version=$(cat "$native/version/version.txt")
# Debian's versions take no hyphen before the package's own revision: they become dots.
deb=$native/packages/board-service-tools_${version//-/.}_amd64.deb
[ -f "$deb" ] || { echo "packages: no .deb named after the build's version $version" >&2; exit 1; }
echo "packages: $deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\):/packages:   \1:/p'

# Installed by dpkg into a scratch root of its own, never this machine's: a copy the engineer has
# installed stays as it is. The package has no maintainer scripts; its dependencies are this
# machine's libraries, which the scratch root's empty database does not list.
package=board-service-tools
scratch=$work/root
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates" "$scratch/var/lib/dpkg/triggers"
: >"$scratch/var/lib/dpkg/status"
dpkg --root="$scratch" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; exit 1; }
dpkg-query --admindir="$scratch/var/lib/dpkg" -W -f='${Status}' "$package" | grep -q 'install ok installed' ||
    { echo "packages: dpkg did not install $package into $scratch" >&2; exit 1; }
# Whole outputs first: grep -q ending a pipe early would fail its writer under pipefail.
help=$("$scratch/usr/bin/board-console" --help)
grep -q '^usage: board-console ' <<<"$help" ||
    { echo "packages: board-console --help does not give its usage" >&2; exit 1; }
[ "$("$scratch/usr/bin/board-console" --version)" = "board-console $version" ] ||
    { echo "packages: board-console --version is not board-console $version" >&2; exit 1; }
man -M "$scratch/usr/share/man" -w board-console
# The dissector lies where tshark looks for global Lua plugins, and loads. tshark as root only reads
# its settings here: it dissects nothing and captures nothing.
lua_dir=$(tshark -G folders 2>/dev/null | sed -n 's/^Global Lua Plugins: *\t//p')
[ -n "$lua_dir" ] || { echo "packages: tshark names no global Lua plugin folder" >&2; exit 1; }
[ -f "$scratch$lua_dir/hubpc.lua" ] ||
    { echo "packages: hubpc.lua is not in tshark's Lua plugin folder $lua_dir" >&2; exit 1; }
# -G must come first; the plugin is loaded by name since the scratch root is not where tshark looks.
protocols=$(tshark -G protocols -X "lua_script:$scratch$lua_dir/hubpc.lua" 2>/dev/null)
awk -F'\t' '$3 == "hubpc" { found = 1 } END { exit !found }' <<<"$protocols" ||
    { echo "packages: tshark does not load hubpc from the package's plugin folder" >&2; exit 1; }
echo "packages: installed into a scratch root, console, page and dissector found"
dpkg --root="$scratch" -r "$package" >/dev/null
if dpkg-query --admindir="$scratch/var/lib/dpkg" -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    echo "packages: $package still installed after dpkg -r" >&2
    exit 1
fi
left=$(find "$scratch" -path "$scratch/var" -prune -o ! -type d -print)
[ -z "$left" ] || { echo "packages: dpkg -r left files behind: $left" >&2; exit 1; }
echo "packages: removed"
