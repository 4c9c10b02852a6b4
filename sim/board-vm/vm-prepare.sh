# shellcheck shell=bash
# What the board's VM needs on this machine, its kernel, and the project's PCI module built for that
# kernel (sourced by the CI stage and the main job, from the repository root, after scripts/lib.sh).

# shellcheck disable=SC2034 # used by the scripts that source this one
VM_PACKAGES=(qemu-system-x86 busybox-static can-utils cpio kmod iproute2 gzip make gcc)

# The fields of a package's candidate version: vm_apt_field PACKAGE FIELD.
vm_apt_field() {
    apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n "s/^$2: //p" | head -1
}

# vm_fetch_kernel CACHE: the kernel that linux-image-amd64 names now, its modules and the headers to
# build against, unpacked from their packages into CACHE/RELEASE (apt-get download, dpkg-deb -x), once
# per release. Nothing is installed: the packages' hooks would rebuild this machine's initramfs and
# boot menu, and could change the kernel it boots next. Sets and exports VM_KVER, VM_KERNEL, VM_MODDIR
# and VM_KDIR (the headers).
vm_fetch_kernel() {
    local cache=$1 image kver root headers extra debs
    image=$(vm_apt_field linux-image-amd64 Depends | grep -oE '^linux-image-[^ ,]+' || true)
    if [ -z "$image" ] && [ -z "${HUB_APT_UPDATED:-}" ]; then
        apt_locked apt-get update -qq || return 1
        export HUB_APT_UPDATED=1
        image=$(vm_apt_field linux-image-amd64 Depends | grep -oE '^linux-image-[^ ,]+' || true)
    fi
    [ -n "$image" ] || { echo "vm: no linux-image-amd64 in the apt sources" >&2; return 1; }
    kver=${image#linux-image-}
    root=$cache/$kver
    headers=linux-headers-$kver
    mkdir -p "$cache"
    exec 6>"$cache/.lock"
    flock 6
    if [ ! -f "$root/.hub-complete" ]; then
        echo "vm: fetching the kernel $kver and its headers into $root" >&2
        # the headers' own parts: the common tree and kbuild's programs
        extra=$(vm_apt_field "$headers" Depends | tr ',' '\n' | grep -oE 'linux-(headers-[^ ]+-common|kbuild-[^ ]+)' || true)
        rm -rf "$root" "$cache/debs"
        mkdir -p "$root" "$cache/debs"
        # shellcheck disable=SC2086 # one package name a word
        (cd "$cache/debs" && apt_locked apt-get download -q -o APT::Sandbox::User=root "$image" "$headers" $extra) >&2 ||
            { flock -u 6; return 1; }
        for debs in "$cache"/debs/*.deb; do
            dpkg-deb -x "$debs" "$root" || { flock -u 6; return 1; }
        done
        rm -rf "$cache/debs"
        # The headers include their common half by its installed path.
        if ! sed -i "s#^include /usr/src/#include $(realpath "$root")/usr/src/#" "$root/usr/src/$headers/Makefile" ||
            ! depmod -b "$root" "$kver"; then
            flock -u 6
            return 1
        fi
        touch "$root/.hub-complete"
    fi
    flock -u 6
    VM_KVER=$kver
    VM_KERNEL=$(realpath "$root/boot/vmlinuz-$kver")
    VM_MODDIR=$(realpath "$root/lib/modules/$kver")
    VM_KDIR=$(realpath "$root/usr/src/$headers")
    export VM_KVER VM_KERNEL VM_MODDIR VM_KDIR
}

# vm_build_module OUT: kbuild of the project's PCI module against the headers of exactly the kernel the
# VM boots; prints the module's path.
vm_build_module() {
    local out=$1 kdir
    kdir=${VM_KDIR:-/usr/src/linux-headers-$VM_KVER}
    [ -d "$kdir" ] || { echo "vm: no headers for the VM's kernel $VM_KVER ($kdir)" >&2; return 1; }
    rm -rf "$out"
    mkdir -p "$out"
    cp sjacan/*.c sjacan/*.h sjacan/Kbuild "$out/"
    make -C "$kdir" M="$(realpath "$out")" modules >"$out/build.log" 2>&1 || { cat "$out/build.log" >&2; return 1; }
    [ -f "$out/sjacan_pci.ko" ] || { echo "vm: no sjacan_pci.ko" >&2; return 1; }
    echo "$out/sjacan_pci.ko"
}
