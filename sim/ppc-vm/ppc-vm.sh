# shellcheck shell=bash
# The big-endian PowerPC VM (QEMU ppce500: e500mc cores, the board's processor family): its kernel,
# userland and start (sourced, not run).
# Needs scripts/ppc/deps.sh sourced first (Debian source packages).
#
#   ppcvm_kernel CACHE            kernel build tree for sim/ppc-vm/kernel.config, built once per
#                                 source version, config and compiler; prints the tree's path. With
#                                 HUB_VM_KASAN set: with KASAN too (kernel-kasan.config), in a tree
#                                 of its own
#   ppcvm_busybox CACHE           static busybox from Debian's source package with
#                                 sim/ppc-vm/busybox.config; prints its path
#   ppcvm_initramfs OUT KTREE BUSYBOX [FILE=PATH...]
#                                 gzip'd cpio with init, busybox, canpair, the card driver and the
#                                 extra files given as destination=source
#   ppcvm_module KTREE OUT FILE...
#                                 builds the module whose sources and Kbuild are FILE... in OUT
#   ppcvm_run KTREE INITRD CHECKS LOG [SECONDS]
#                                 boots the VM with two emulated cards on one CAN bus, runs the
#                                 comma-separated checks of sim/ppc-vm/init; 0 only on its PASS line
#   ppcvm_shell KTREE INITRD      the same VM with a shell on the console
#
# The cache sits outside the clone (default /var/cache/hub-board-vm/ppce500) so a fresh clone or a
# cleaned build tree does not pay for a kernel build again. Lock files keep two runs from building
# the kernel or busybox into the same place at once.

PPCVM_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# What building and running the VM takes from Debian: the cross compilers, the host's compiler (for
# the build-time programs of the kernel and the libraries), the kernel's source and what its build
# needs, the source packages' tools for busybox, bash, iproute2 and can-utils, and QEMU.
# qemu-system-ppc alone, none of what it recommends: the kernel is loaded directly (no firmware) and
# the console is serial (no display, no option ROM).
# shellcheck disable=SC2034 # for the scripts that source this file
PPCVM_PACKAGES=(gcc-powerpc-linux-gnu g++-powerpc-linux-gnu binutils-powerpc-linux-gnu gcc libc6-dev
    linux-source-6.1 qemu-system-ppc make bc bison flex libssl-dev libelf-dev xz-utils bzip2 cpio gzip
    dpkg-dev perl util-linux kmod cmake pkg-config googletest autoconf automake libtool autopoint gettext
    file)
PPCVM_CROSS=powerpc-linux-gnu-
PPCVM_MAKE=(ARCH=powerpc CROSS_COMPILE="$PPCVM_CROSS")
# QEMU's e500 board with two e500mc cores (the classic FPU that Debian's powerpc userland needs). The
# kernel is loaded directly: no firmware, and with a serial console no display and no option ROM.
PPCVM_MACHINE=(-M ppce500 -cpu e500mc -smp 2 -m 512)

ppcvm_log() { echo "ppc-vm: $*" >&2; }

# The kernel's option list: kernel.config, and with HUB_VM_KASAN set kernel-kasan.config on top.
ppcvm_kernel_options() {
    cat "$PPCVM_DIR/kernel.config"
    [ -z "${HUB_VM_KASAN:-}" ] || cat "$PPCVM_DIR/kernel-kasan.config"
}

# What a kernel build tree was made from: any change in one of these means a rebuild.
ppcvm_kernel_stamp() {
    echo "linux-source-6.1 $(dpkg-query -W -f='${Version}' linux-source-6.1)" \
        "config $(ppcvm_kernel_options | sha256sum | cut -c1-16)" \
        "cc $("${PPCVM_CROSS}gcc" -dumpfullversion) $(dpkg-query -W -f='${Version}' gcc-powerpc-linux-gnu)"
}

# Every option a config list sets must survive Kconfig's dependency resolution: a silently dropped
# CAN_KVASER_PCI would otherwise surface as a VM without cards.
ppcvm_check_config() {
    local list=$1 config=$2 missing
    missing=$(grep -E '^CONFIG_[A-Z0-9_]+=' "$list" | while read -r line; do
        grep -qxF "$line" "$config" || echo "$line"
    done)
    if [ -n "$missing" ]; then
        ppcvm_log "$(basename "$list") lost: $(tr '\n' ' ' <<<"$missing")"
        return 1
    fi
}

# Each step of a build checks its own status: the builds run on the left of || (and their callers'
# often too), where bash ignores set -e even inside a subshell that sets it again.
ppcvm_kernel_build() {
    local src=$1 tree=$2
    ppcvm_kernel_options >"$tree/hub-options.config" || return 1
    make -C "$src" O="$tree" "${PPCVM_MAKE[@]}" KCONFIG_ALLCONFIG="$tree/hub-options.config" \
        allnoconfig >"$tree/hub-build.log" 2>&1 || return 1
    ppcvm_check_config "$tree/hub-options.config" "$tree/.config" 2>>"$tree/hub-build.log" || return 1
    # Shared machine: the kernel build yields to interactive work and takes two cores at most.
    nice -n 10 make -C "$src" O="$tree" "${PPCVM_MAKE[@]}" -j2 vmlinux modules >>"$tree/hub-build.log" 2>&1
}

# The KASAN kernel has a tree of its own: switching between the two rebuilds neither.
ppcvm_kernel() {
    local cache=$1
    local src=$cache/linux-source-6.1 tree=$cache/linux-build${HUB_VM_KASAN:+-kasan} stamp
    mkdir -p "$cache"
    stamp=$(ppcvm_kernel_stamp)
    exec 9>"$cache/.lock"
    flock 9
    if [ -f "$tree/.hub-stamp" ] && [ "$(cat "$tree/.hub-stamp")" = "$stamp" ] && [ -f "$tree/vmlinux" ]; then
        ppcvm_log "kernel cached ($stamp)"
        flock -u 9
        echo "$tree"
        return 0
    fi
    local version
    version=$(dpkg-query -W -f='${Version}' linux-source-6.1)
    if [ "$(cat "$src/.hub-source" 2>/dev/null)" != "$version" ]; then
        ppcvm_log "unpacking linux-source-6.1 $version"
        rm -rf "$src"
        tar -C "$cache" -xf /usr/src/linux-source-6.1.tar.xz || { flock -u 9; return 1; }
        echo "$version" >"$src/.hub-source"
    fi
    ppcvm_log "building the kernel ($stamp)"
    # A new option list alone rebuilds in place: kbuild recompiles only what its changed options
    # reach. Another source or compiler starts from an empty tree.
    # shellcheck disable=SC2001 # the same expression as for the file; no parameter expansion matches it
    if [ "$(sed 's/ config [0-9a-f]*//' "$tree/.hub-stamp" 2>/dev/null)" != "$(sed 's/ config [0-9a-f]*//' <<<"$stamp")" ]; then
        rm -rf "$tree"
    fi
    rm -f "$tree/.hub-stamp"
    mkdir -p "$tree"
    ppcvm_kernel_build "$src" "$tree" || {
        tail -40 "$tree/hub-build.log" >&2
        flock -u 9
        return 1
    }
    echo "$stamp" >"$tree/.hub-stamp"
    flock -u 9
    echo "$tree"
}

# Applies a list of CONFIG_X=y lines to a kconfig .config made by allnoconfig; busybox's own
# kconfig ignores KCONFIG_ALLCONFIG.
ppcvm_apply_config() {
    local list=$1 config=$2 line
    while read -r line; do
        sed -i "s/^# ${line%%=*} is not set\$/$line/" "$config"
    done < <(grep -E '^CONFIG_[A-Z0-9_]+=y$' "$list")
}

# oldconfig asks about each option it has no answer for; yes's Enter takes the default. make stops
# reading when done and yes ends on SIGPIPE: its status is no failure.
ppcvm_busybox_build() {
    local orig=$1 dir=$2
    tar -xf "$orig" -C "$dir" --strip-components=1 || return 1
    (
        cd "$dir" || exit 1
        make "${PPCVM_MAKE[@]}" allnoconfig >build.log 2>&1 || exit 1
        ppcvm_apply_config "$PPCVM_DIR/busybox.config" .config || exit 1
        { yes "" || :; } | make "${PPCVM_MAKE[@]}" oldconfig >>build.log 2>&1 || exit 1
        ppcvm_check_config "$PPCVM_DIR/busybox.config" .config 2>>build.log || exit 1
        nice -n 10 make "${PPCVM_MAKE[@]}" -j2 busybox >>build.log 2>&1
    )
}

ppcvm_busybox() {
    local cache=$1 orig stamp
    local dir=$cache/busybox
    mkdir -p "$cache"
    exec 8>"$cache/.lock-busybox"
    flock 8
    orig=$(ppc_fetch_orig busybox "$cache/src/busybox") || { flock -u 8; return 1; }
    stamp="$(basename "$orig") config $(sha256sum <"$PPCVM_DIR/busybox.config" | cut -c1-16)"
    stamp+=" cc $("${PPCVM_CROSS}gcc" -dumpfullversion)"
    if [ -f "$dir/.hub-stamp" ] && [ "$(cat "$dir/.hub-stamp")" = "$stamp" ] && [ -x "$dir/busybox" ]; then
        ppcvm_log "busybox cached ($stamp)"
        flock -u 8
        echo "$dir/busybox"
        return 0
    fi
    ppcvm_log "building busybox ($stamp)"
    rm -rf "$dir"
    mkdir -p "$dir"
    ppcvm_busybox_build "$orig" "$dir" || {
        tail -40 "$dir/build.log" >&2
        flock -u 8
        return 1
    }
    echo "$stamp" >"$dir/.hub-stamp"
    flock -u 8
    echo "$dir/busybox"
}

# Fills ROOT; any failed step fails it.
ppcvm_initramfs_fill() {
    local root=$1 tree=$2 busybox=$3 pair
    shift 3
    mkdir -p "$root"/{bin,sbin,dev,proc,sys,tmp,lib/modules,mnt,etc} &&
        cp "$busybox" "$root/bin/busybox" &&
        cp "$PPCVM_DIR/init" "$root/init" &&
        chmod 755 "$root/init" &&
        "${PPCVM_CROSS}gcc" -static -O2 -Wall -Wextra -Werror -o "$root/bin/canpair" "$PPCVM_DIR/canpair.c" &&
        cp "$tree/drivers/net/can/sja1000/kvaser_pci.ko" "$root/lib/modules/" || return 1
    for pair in "$@"; do
        mkdir -p "$(dirname "$root/${pair%%=*}")" && cp -a "${pair#*=}" "$root/${pair%%=*}" || return 1
    done
}

# The temporary root goes whatever the outcome.
ppcvm_initramfs() {
    local out=$1 root rc=0
    root=$(mktemp -d) || return 1
    ppcvm_initramfs_fill "$root" "${@:2}" &&
        (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$out" || rc=1
    rm -rf "$root"
    return $rc
}

# An out-of-tree module built against the VM's kernel. The tree has its Module.symvers, so modpost
# knows every symbol this kernel exports: a symbol the trimmed config leaves out fails here, not at
# insmod time in the VM.
ppcvm_module() {
    local tree=$1 out=$2
    shift 2
    rm -rf "$out"
    mkdir -p "$out"
    cp "$@" "$out/"
    nice -n 10 make -C "$tree" "${PPCVM_MAKE[@]}" M="$(cd "$out" && pwd)" modules >"$out/build.log" 2>&1 || {
        cat "$out/build.log" >&2
        return 1
    }
    if grep -iE 'warning|error' "$out/build.log" >&2; then
        ppcvm_log "module build in $out: warnings"
        return 1
    fi
}

# No network to the host (-nic none), the serial console on stdio as the only way out, and a time
# limit that also kills a QEMU that ignores SIGTERM. -no-reboot turns a panic (panic=-1) into an exit.
# In the foreground: QEMU stays in this shell's process group, where a Ctrl-C reaches it (and the
# shell's console can be its own).
ppcvm_qemu() {
    local tree=$1 initrd=$2 checks=$3 seconds=$4
    timeout --foreground --kill-after=10 "$seconds" qemu-system-ppc "${PPCVM_MACHINE[@]}" -nodefaults -no-user-config \
        -nic none -no-reboot -display none -monitor none -serial stdio \
        -object can-bus,id=canbus0 \
        -device kvaser_pci,canbus=canbus0 -device kvaser_pci,canbus=canbus0 \
        -kernel "$tree/vmlinux" -initrd "$initrd" \
        -append "console=ttyS0 panic=-1 ppcvm.checks=$checks"
}

ppcvm_run() {
    local tree=$1 initrd=$2 checks=$3 log=$4 seconds=${5:-300}
    local rc=0
    ppcvm_qemu "$tree" "$initrd" "$checks" "$seconds" </dev/null >"$log" 2>&1 || rc=$?
    if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
        ppcvm_log "the VM did not finish within $seconds s; its console:"
        cat "$log" >&2
        return 1
    fi
    if ! grep -q '^ppc-vm: PASS' "$log"; then
        ppcvm_log "the VM's checks failed (qemu exit $rc); its console:"
        cat "$log" >&2
        return 1
    fi
}

# A shell on the VM's console for an hour at most; `poweroff -f` or exiting the shell ends it.
ppcvm_shell() {
    ppcvm_qemu "$1" "$2" "${3:-shell}" 3600
}

# ppcvm_tools CACHE: the guest's own tools for the board's VM jobs, static for the VM's processor and
# built once from Debian's source packages: bash (the jobs and the board's scripts are bash), ip
# (CAN bit rate, veth, routes) and tc (a queue that holds every packet: a stalled transmitter), the
# two dynamic binaries, with the target's glibc, and can-utils' cansend, candump and cangen. Prints
# the directory that holds the six programs.
# Runs in a subshell of its own (it changes folders).
ppcvm_tools_build() {
    local dir=$1 orig_bash=$2 orig_ip=$3 orig_can=$4 t
    local log=$dir/build.log
    cd "$dir/src/can-utils" && tar -xf "$orig_can" --strip-components=1 || return 1
    for t in cansend candump cangen; do
        "${PPCVM_CROSS}gcc" -static -O2 -Iinclude -DSO_RXQ_OVFL=40 -DPF_CAN=29 -DAF_CAN=PF_CAN \
            -o "$dir/$t" "$t.c" lib.c >>"$log" 2>&1 || return 1
    done
    cd "$dir/src/iproute2" && tar -xf "$orig_ip" --strip-components=1 || return 1
    # Only ip and tc, with none of the optional libraries. Linked dynamically: they find the code of
    # a link type ("type can bitrate ...") or a queueing discipline ("plug") with dlsym in their own
    # image, which a static binary cannot do.
    CC="${PPCVM_CROSS}gcc" AR="${PPCVM_CROSS}ar" PKG_CONFIG=false ./configure >>"$log" 2>&1 || return 1
    nice -n 10 make -j2 CC="${PPCVM_CROSS}gcc" AR="${PPCVM_CROSS}ar" HOSTCC=gcc \
        SUBDIRS="lib ip tc" >>"$log" 2>&1 || return 1
    cp ip/ip "$dir/ip" && cp tc/tc "$dir/tc" || return 1
    cd "$dir/src/bash" && tar -xf "$orig_bash" --strip-components=1 || return 1
    ./configure --host=powerpc-linux-gnu CC="${PPCVM_CROSS}gcc" --enable-static-link \
        --without-bash-malloc --disable-nls >>"$log" 2>&1 || return 1
    nice -n 10 make -j2 >>"$log" 2>&1 || return 1
    cp bash "$dir/bash" || return 1
    "${PPCVM_CROSS}strip" "$dir/bash" "$dir/ip" "$dir/tc" "$dir/cansend" "$dir/candump" "$dir/cangen" || return 1
    rm -rf "$dir/src"
}

ppcvm_tools() {
    local cache=$1
    local dir=$cache/tools stamp orig_bash orig_ip orig_can
    mkdir -p "$cache"
    exec 7>"$cache/.lock-tools"
    flock 7
    if ! orig_bash=$(ppc_fetch_orig bash "$cache/src/bash") ||
        ! orig_ip=$(ppc_fetch_orig iproute2 "$cache/src/iproute2") ||
        ! orig_can=$(ppc_fetch_orig can-utils "$cache/src/can-utils"); then
        flock -u 7
        return 1
    fi
    stamp="$(basename "$orig_bash") $(basename "$orig_ip") $(basename "$orig_can")"
    stamp+=" cc $("${PPCVM_CROSS}gcc" -dumpfullversion) ip tc dynamic"
    if [ -f "$dir/.hub-stamp" ] && [ "$(cat "$dir/.hub-stamp")" = "$stamp" ]; then
        ppcvm_log "guest tools cached ($stamp)"
        flock -u 7
        echo "$dir"
        return 0
    fi
    ppcvm_log "building the guest tools ($stamp)"
    rm -rf "$dir"
    mkdir -p "$dir/src/bash" "$dir/src/iproute2" "$dir/src/can-utils"
    (ppcvm_tools_build "$dir" "$orig_bash" "$orig_ip" "$orig_can") || {
        tail -40 "$dir/build.log" >&2
        flock -u 7
        return 1
    }
    echo "$stamp" >"$dir/.hub-stamp"
    flock -u 7
    echo "$dir"
}

# ppcvm_cross_build BUILD TARGET...: the board's programs for the VM's processor, in the tree the
# PowerPC stage configures (stage 40 leaves it built: then nothing is left to do), with the target's
# libraries from Debian's source packages.
ppcvm_cross_build() {
    local build=$1 prefix toolchain
    shift
    prefix=$(realpath -m "$build/deps/prefix")
    toolchain=$(realpath "$PPCVM_DIR/../../cmake/toolchain-powerpc.cmake")
    ppc_deps "$prefix" "$toolchain" "$(realpath -m "$build/deps/work")" || return 1
    cmake -S "$PPCVM_DIR/../.." -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DHUB_CROSS_PREFIX=powerpc-linux-gnu- -DHUB_CROSS_DEPS="$prefix" -DHUB_WERROR=ON -DHUB_BENCH=OFF >/dev/null ||
        return 1
    nice -n 10 cmake --build "$build" -j2 --target "$@"
}

# ppcvm_board_vm KTREE BUSYBOX TOOLS OUT: sets the architecture parameters of sim/board-vm (vm-lib.sh)
# for this VM, so its jobs run here unchanged: the kernel's modules installed with their index into
# OUT/modules, the guest's static busybox, bash and tools, and the target's shared libraries from
# Debian's cross sysroot placed where the guest's dynamic linker looks.
ppcvm_board_vm() {
    local tree=$1 busybox=$2 tools=$3 out=$4
    local src=${tree%/*}/linux-source-6.1
    rm -rf "$out/modules"
    make -C "$src" O="$tree" "${PPCVM_MAKE[@]}" INSTALL_MOD_PATH="$(realpath "$out")/modules" \
        modules_install >"$out/modules.log" 2>&1 || { cat "$out/modules.log" >&2; return 1; }
    VM_KVER=$(cat "$tree/include/config/kernel.release")
    VM_KERNEL=$tree/vmlinux
    VM_MODDIR=$(realpath "$out")/modules/lib/modules/$VM_KVER
    VM_QEMU=qemu-system-ppc
    VM_MACHINE="${PPCVM_MACHINE[*]}"
    VM_CONSOLE=ttyS0
    VM_CARD=kvaser_pci
    VM_APPEND=""
    VM_LDD=$PPCVM_DIR/cross-ldd
    VM_SYSROOT=/usr/powerpc-linux-gnu
    VM_BUSYBOX=$busybox
    VM_BASH=$tools/bash
    VM_TOOLS=$tools
    export VM_KVER VM_KERNEL VM_MODDIR VM_QEMU VM_MACHINE VM_CONSOLE VM_CARD VM_APPEND VM_LDD VM_SYSROOT \
        VM_BUSYBOX VM_BASH VM_TOOLS
}
