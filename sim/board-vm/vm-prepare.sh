# shellcheck shell=bash
# What the board's VM needs on this machine, and the project's PCI module built for the VM's kernel
# (sourced by the CI stage and the main job, from the repository root, after scripts/lib.sh).

# shellcheck disable=SC2034 # used by the scripts that source this one
VM_PACKAGES=(qemu-system-x86 linux-image-amd64 linux-headers-amd64 busybox-static can-utils cpio kmod
    iproute2 gzip make gcc)

# vm_build_module OUT: kbuild of the project's PCI module against the headers of exactly the kernel the
# VM boots; prints the module's path.
vm_build_module() {
    local out=$1 kdir
    kdir=/usr/src/linux-headers-$VM_KVER
    [ -d "$kdir" ] || { echo "vm: no headers for the VM's kernel $VM_KVER ($kdir)" >&2; return 1; }
    rm -rf "$out"
    mkdir -p "$out"
    cp sjacan/*.c sjacan/*.h sjacan/Kbuild "$out/"
    make -C "$kdir" M="$(realpath "$out")" modules >"$out/build.log" 2>&1 || { cat "$out/build.log" >&2; return 1; }
    [ -f "$out/sjacan_pci.ko" ] || { echo "vm: no sjacan_pci.ko" >&2; return 1; }
    echo "$out/sjacan_pci.ko"
}
