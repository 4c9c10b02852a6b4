#!/bin/bash
# sjacan: user-space tests of the board's module, then real kbuild compiles of
# sjacan.ko and sjacan_pci.ko for amd64 (Debian's headers) and 32-bit PowerPC
# (mpc83xx, from Debian's kernel source). Run from the repository root, as root.
set -euo pipefail
source scripts/lib.sh
source scripts/kmod-lib.sh
source sim/board-vm/vm-prepare.sh

ROOT=$(pwd)
BUILD="$ROOT/build-kmod"
PPC_MAKE=("${KMOD_PPC_MAKE[@]}")

log() { printf '== sjacan: %s\n' "$*"; }

PKGS=("${KMOD_PPC_PACKAGES[@]}")

# Fails on any warning of the module's own. Without a built kernel, modpost
# cannot know the kernel's symbols; those notes are expected.
check_build_log() {
	local logfile=$1 bad
	bad=$(grep -iE 'warning|error' "$logfile" |
		grep -vE '^WARNING: modpost: "[^"]+" \[[^]]+\] undefined!$' |
		grep -vE '^WARNING: modpost: suppressed [0-9]+ unresolved symbol warnings' |
		grep -vE '^WARNING: Module.symvers is missing\.$' |
		grep -vE '^ +You may get many unresolved symbol warnings\.$' || true)
	if [ -n "$bad" ]; then
		echo "$bad"
		return 1
	fi
}

# Builds the module out of tree in a copy, so the source folder stays clean.
build_module() {
	local name=$1 kdir=$2
	shift 2
	local out="$BUILD/$name"
	rm -rf "$out"
	mkdir -p "$out"
	cp sjacan/*.c sjacan/*.h sjacan/Kbuild "$out/"
	log "kbuild $name against $kdir"
	make -C "$kdir" "$@" M="$out" W=1 modules 2>&1 | tee "$out/build.log"
	[ -f "$out/sjacan.ko" ] || { log "$name: no sjacan.ko"; return 1; }
	# the PCI glue builds wherever the kernel has PCI
	if grep -q '^CONFIG_PCI=y' "$kdir/.config" && [ ! -f "$out/sjacan_pci.ko" ]; then
		log "$name: no sjacan_pci.ko"
		return 1
	fi
	check_build_log "$out/build.log" || { log "$name: warnings"; return 1; }
}

need_packages "${PKGS[@]}"

log "user-space tests"
make -C sjacan/test O="$BUILD/test" check

# Debian's current amd64 kernel headers, unpacked into the VM stage's cache rather than installed.
vm_fetch_kernel "${HUB_VM_CACHE:-/var/cache/hub-board-vm}/amd64"
build_module amd64 "$VM_KDIR"

kmod_prepare_ppc_tree "$BUILD"

# Kernel style, with the kernel's own checker. Left out, each for its reason:
# the log texts are fixed byte for byte, level prefix and "can_open:" included
# (PREFER_PR_LEVEL, EMBEDDED_FUNCTION_NAME); printk_ratelimited does not exist
# on 2.6.23, and the compatibility header exists to test the version
# (PRINTK_RATELIMITED, LINUX_VERSION_CODE, CONSTANT_COMPARISON, NEW_TYPEDEFS).
log "checkpatch"
perl "$BUILD/linux-source-6.1-ppc/scripts/checkpatch.pl" --no-tree --terse \
	--show-types --max-line-length=100 \
	--ignore PREFER_PR_LEVEL,EMBEDDED_FUNCTION_NAME,PRINTK_RATELIMITED,LINUX_VERSION_CODE,CONSTANT_COMPARISON,NEW_TYPEDEFS \
	-f sjacan/canDev.c sjacan/canDevPci.c sjacan/canBoard.c sjacan/canPci.c sjacan/canCore.h \
	sjacan/canCompat.h

build_module ppc "$BUILD/linux-source-6.1-ppc" "${PPC_MAKE[@]}"
powerpc-linux-gnu-readelf -h "$BUILD/ppc/sjacan.ko" | grep -q 'Machine: *PowerPC$' ||
	{ log "ppc: sjacan.ko is not a 32-bit PowerPC object"; exit 1; }

log "all passed"
