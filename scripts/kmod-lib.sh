# shellcheck shell=bash
# The PowerPC kernel tree that out-of-tree builds of sjacan compile against (sourced, not run): the
# module stage's checks and the board's package both use it.

# shellcheck disable=SC2034 # for the scripts that source this file
KMOD_PPC_MAKE=(ARCH=powerpc CROSS_COMPILE=powerpc-linux-gnu-)
# What preparing the tree needs.
# shellcheck disable=SC2034 # for the scripts that source this file
KMOD_PPC_PACKAGES=(gcc make libc6-dev perl bc bison flex libelf-dev libssl-dev xz-utils linux-source-6.1
    gcc-powerpc-linux-gnu)

# kmod_prepare_ppc_tree BUILD: Debian's 6.1 source configured for mpc83xx and prepared for modules in
# BUILD/linux-source-6.1-ppc, kept there and redone only when the kernel source package or the cross
# compiler changed.
kmod_prepare_ppc_tree() {
    local build=$1
    local tree="$build/linux-source-6.1-ppc"
    local stamp
    stamp="$(dpkg-query -W -f='${Version}' linux-source-6.1) $(powerpc-linux-gnu-gcc -dumpfullversion)"
    if [ -f "$tree/.sjacan-prepared" ] && [ "$(cat "$tree/.sjacan-prepared")" = "$stamp" ]; then
        echo "== kmod: PowerPC tree cached ($stamp)"
        return 0
    fi
    echo "== kmod: preparing PowerPC tree ($stamp)"
    rm -rf "$tree" "$build/linux-source-6.1"
    mkdir -p "$build"
    # the documentation is not needed to configure or prepare, except its Kconfig
    tar -C "$build" -xf /usr/src/linux-source-6.1.tar.xz \
        --exclude='linux-source-6.1/Documentation/*' linux-source-6.1
    tar -C "$build" -xf /usr/src/linux-source-6.1.tar.xz \
        linux-source-6.1/Documentation/Kconfig
    mv "$build/linux-source-6.1" "$tree"
    make -C "$tree" "${KMOD_PPC_MAKE[@]}" mpc83xx_defconfig
    make -C "$tree" "${KMOD_PPC_MAKE[@]}" -j"$(nproc)" modules_prepare
    # 6.1 links every PPC32 module against the register save/restore helpers
    make -C "$tree" "${KMOD_PPC_MAKE[@]}" arch/powerpc/lib/crtsavres.o
    echo "$stamp" >"$tree/.sjacan-prepared"
}
