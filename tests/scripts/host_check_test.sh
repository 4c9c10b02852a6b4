#!/usr/bin/env bash
# The test command's check that the machine is left as it was found (scripts/host-check.sh), against a
# fake machine root: each change a run must not make is caught, and what the README's list allows
# passes.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
qemu=""
trap '[ -z "$qemu" ] || kill "$qemu" 2>/dev/null; rm -rf "$work"' EXIT
fails=0
expect() { # expect WHAT WANT GOT
    if [ "$2" = "$3" ]; then
        echo "ok   $1"
    else
        echo "FAIL $1: got '$3', want '$2'"
        fails=$((fails + 1))
    fi
}
# shellcheck source=../../scripts/host-check.sh
source "$root_dir/scripts/host-check.sh"
# what apt says the README's packages need: themselves and one library
host_dependencies() { printf '%s\n' "$@" libcmake-dep | sort -u; }
# shellcheck disable=SC2016 # the backticks of a Markdown fence
printf '### What the commands change on the machine\nText.\n\n```\ncmake gcc\ntshark\n```\n' >"$work/README.md"

export HOST_ROOT=$work/root
installed() { # installed PACKAGE...: the fake machine's dpkg database
    local p
    for p in "$@"; do
        printf 'Package: %s\nStatus: install ok installed\nVersion: 1\nArchitecture: amd64\nMaintainer: m <m@localhost>\nDescription: d\n\n' "$p"
    done >"$HOST_ROOT/var/lib/dpkg/status"
}
fresh() {
    rm -rf "$HOST_ROOT" "$work/before" "$work/after" "$work/packages.log"
    mkdir -p "$HOST_ROOT/var/lib/dpkg/info" "$HOST_ROOT/var/lib/dpkg/updates" "$HOST_ROOT/etc/apt/sources.list.d" \
        "$HOST_ROOT/boot"
    : >"$HOST_ROOT/var/lib/dpkg/available"
    installed bash board-service-tools
    echo "Types: deb" >"$HOST_ROOT/etc/apt/sources.list.d/debian.sources"
    echo kernel >"$HOST_ROOT/boot/vmlinuz-6.1.0-1-amd64"
    : >"$work/packages.log"
    host_snapshot "$work/before"
}
verdict() { host_snapshot "$work/after" && host_compare "$work/before" "$work/after" "$work/README.md" "$work/packages.log" >/dev/null && echo same || echo changed; }

fresh
expect "nothing changed" same "$(verdict)"
fresh; installed bash board-service-tools cmake libcmake-dep
expect "a listed package and what it needs installed" same "$(verdict)"
fresh; installed bash board-service-tools linux-image-6.1.0-2-amd64
expect "a package the list does not account for" changed "$(verdict)"
fresh; installed bash
expect "the engineer's copy of the project's package removed" changed "$(verdict)"
fresh; echo "Types: deb-src" >"$HOST_ROOT/etc/apt/sources.list.d/hub-deb-src.sources"
expect "a deb-src entry added to the apt sources" changed "$(verdict)"
fresh; echo "Types: deb deb-src" >"$HOST_ROOT/etc/apt/sources.list.d/debian.sources"
expect "the machine's own sources file edited" changed "$(verdict)"
fresh; echo kernel >"$HOST_ROOT/boot/vmlinuz-6.1.0-2-amd64"
expect "a kernel added to /boot" changed "$(verdict)"
fresh; echo other >"$HOST_ROOT/boot/vmlinuz-6.1.0-1-amd64"
expect "/boot's kernel rewritten" changed "$(verdict)"
fresh; echo cmake >>"$work/packages.log"
expect "a stage asked for a listed package" same "$(verdict)"
fresh; echo linux-headers-amd64 >>"$work/packages.log"
expect "a stage asked for a package the README does not list" changed "$(verdict)"

# leftovers: a QEMU running in the clone, a file in the run's temporary folder
mkdir -p "$work/clone" "$work/tmp"
leftovers() { host_leftovers "$work/clone" "$work/tmp" >/dev/null && echo none || echo left; }
expect "nothing left" none "$(leftovers)"
cp "$(command -v sleep)" "$work/qemu-system-ppc"
(cd "$work/clone" && exec "$work/qemu-system-ppc" 30) &
qemu=$!
expect "a QEMU of the run still running" left "$(leftovers)"
kill "$qemu"
wait "$qemu" 2>/dev/null
qemu=""
mkdir "$work/tmp/tmp.abc"
expect "a temporary folder of the run left" left "$(leftovers)"

[ "$fails" -eq 0 ]
