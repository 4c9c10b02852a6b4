#!/usr/bin/env bash
# The e500 VM's builds (sim/ppc-vm/ppc-vm.sh) fail when a step fails, even when called on the left of
# || as the stages call them: a kernel whose Kconfig lost an option, a busybox whose oldconfig lost
# one, a cross compiler that fails on one guest tool. make, the cross compiler and the source
# packages are fakes; the fault each case plants is in FAKE_FAULT.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
expect() { # expect WHAT WANT GOT
    if [ "$2" = "$3" ]; then
        echo "ok   $1"
    else
        echo "FAIL $1: got '$3', want '$2'"
        fails=$((fails + 1))
    fi
}

# --- the fakes -----------------------------------------------------------------------------------------
mkdir -p "$work/bin"
# make: allnoconfig writes every option of KCONFIG_ALLCONFIG (the kernel) or "is not set" lines of
# the busybox list; oldconfig reads one answer and leaves (yes then dies of SIGPIPE); FAKE_FAULT=drop
# loses CONFIG_DEBUG_SHIRQ (kernel) or CONFIG_ASH (busybox) on the way.
cat >"$work/bin/make" <<'FAKE'
#!/usr/bin/env bash
dir=. target="" allconfig=""
for a in "$@"; do
    case $a in
    O=*) dir=${a#O=} ;;
    KCONFIG_ALLCONFIG=*) allconfig=${a#KCONFIG_ALLCONFIG=} ;;
    allnoconfig | oldconfig | vmlinux | busybox) target=$a ;;
    esac
done
drop() { if [ "${FAKE_FAULT:-}" = drop ]; then grep -v -e DEBUG_SHIRQ -e '^CONFIG_ASH=' -e ' CONFIG_ASH '; else cat; fi; }
case $target in
allnoconfig)
    if [ -n "$allconfig" ]; then
        grep '^CONFIG_' "$allconfig" | drop >"$dir/.config"
    else
        grep -oE '^CONFIG_[A-Z0-9_]+' "$FAKE_BUSYBOX_LIST" | sed 's/.*/# & is not set/' >.config
    fi ;;
oldconfig)
    head -c 1 >/dev/null
    drop <.config >.config.new && mv .config.new .config ;;
vmlinux) touch "$dir/vmlinux" ;;
busybox) touch busybox && chmod +x busybox ;;
esac
exit 0
FAKE
# the cross compiler: builds nothing, fails on cangen's source with FAKE_FAULT=cc
cat >"$work/bin/powerpc-linux-gnu-gcc" <<'FAKE'
#!/usr/bin/env bash
[ "$1" = -dumpfullversion ] && { echo 12.2.0; exit 0; }
out=""
for a in "$@"; do
    [ "$a" = cangen.c ] && [ "${FAKE_FAULT:-}" = cc ] && { echo "cangen.c: error" >&2; exit 1; }
    [ "$prev" = -o ] && out=$a
    prev=$a
done
[ -z "$out" ] || : >"$out"
FAKE
printf '#!/bin/sh\nexit 0\n' >"$work/bin/powerpc-linux-gnu-strip"
chmod +x "$work/bin/"*
export PATH=$work/bin:$PATH

# the upstream tarballs: a configure that succeeds and the files the builds copy
for pkg in bash iproute2 can-utils busybox; do
    mkdir -p "$work/tar/$pkg-1/ip" "$work/tar/$pkg-1/tc"
    printf '#!/bin/sh\nexit 0\n' >"$work/tar/$pkg-1/configure"
    chmod +x "$work/tar/$pkg-1/configure"
    touch "$work/tar/$pkg-1/ip/ip" "$work/tar/$pkg-1/tc/tc" "$work/tar/$pkg-1/bash"
    tar -C "$work/tar" -czf "$work/tar/${pkg}_1.orig.tar.gz" "$pkg-1"
done

# shellcheck source=../../sim/ppc-vm/ppc-vm.sh
source "$root_dir/sim/ppc-vm/ppc-vm.sh"
# what the host's packages would say, and the source packages already fetched
dpkg-query() { echo 1.0; }
ppc_fetch_orig() { echo "$work/tar/${1}_1.orig.tar.gz"; }
export FAKE_BUSYBOX_LIST=$PPCVM_DIR/busybox.config

# Each build as the stages call it (on the left of ||): "built" only with its stamp written.
kernel() {
    local cache=$work/cache-kernel-$1
    mkdir -p "$cache/linux-source-6.1"
    echo 1.0 >"$cache/linux-source-6.1/.hub-source"
    FAKE_FAULT=$1 ppcvm_kernel "$cache" >/dev/null 2>&1 && [ -f "$cache/linux-build/.hub-stamp" ] && echo built || echo failed
}
busybox() {
    local cache=$work/cache-busybox-$1
    FAKE_FAULT=$1 ppcvm_busybox "$cache" >/dev/null 2>&1 && [ -f "$cache/busybox/.hub-stamp" ] && echo built || echo failed
}
tools() {
    local cache=$work/cache-tools-$1
    FAKE_FAULT=$1 ppcvm_tools "$cache" >/dev/null 2>&1 && [ -f "$cache/tools/.hub-stamp" ] && echo built || echo failed
}

expect "kernel: every option survives" built "$(kernel none)"
expect "kernel: Kconfig lost DEBUG_SHIRQ" failed "$(kernel drop)"
expect "busybox: oldconfig leaves yes behind (SIGPIPE is no failure)" built "$(busybox none)"
expect "busybox: oldconfig lost an option" failed "$(busybox drop)"
expect "guest tools: every cross build succeeds" built "$(tools none)"
expect "guest tools: one cross build fails" failed "$(tools cc)"
expect "guest tools: a failed build is not cached" failed "$(tools cc)"

# the initramfs' temporary root goes even when a step fails (a kernel tree without the card driver)
mkdir -p "$work/tree" "$work/tmp"
TMPDIR=$work/tmp ppcvm_initramfs "$work/initrd.gz" "$work/tree" "$work/bin/make" 2>/dev/null
expect "initramfs: a failed step fails it" 1 "$?"
expect "initramfs: no temporary root left" "" "$(ls -A "$work/tmp")"

[ "$fails" -eq 0 ]
