# Cross build for the board: 32-bit big-endian PowerPC, Linux, glibc.
#
#   cmake -S . -B build-ppc -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-powerpc.cmake [options]
#
# Options (cache variables, all optional):
#   HUB_CROSS_PREFIX   compiler prefix, a name on PATH or a full path up to the tool name;
#                      default Debian's "powerpc-linux-gnu-" (g++-powerpc-linux-gnu)
#   HUB_CROSS_SYSROOT  the board SDK's sysroot, given to the compiler as --sysroot; empty for Debian's
#                      cross compiler, which knows its own headers and libraries
#   HUB_CROSS_DEPS     prefixes holding the target's own builds of libconfuse, GoogleTest, ncursesw
#                      and libedit (lib/pkgconfig, lib/cmake), searched before the sysroot
#   HUB_CROSS_RUNTIME  the target's root file system for the emulator (qemu -L); default the sysroot,
#                      or Debian's /usr/powerpc-linux-gnu
#   HUB_CROSS_EMULATOR the command that runs a target binary on this machine (a CMake list); empty
#                      (the default): scripts/ppc/qemu-run with qemu-ppc and the runtime (qemu-ppc -L
#                      <runtime>, and a program may re-execute itself) when qemu-ppc is on PATH;
#                      "none": no emulator (the tests then build but do not run)
#
# Debian's cross compiler targets a current glibc and kernel: its binaries serve the tests under
# emulation. For the board itself, give the SDK's prefix and sysroot; the rest of the build is the same.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(HUB_CROSS_PREFIX "powerpc-linux-gnu-" CACHE STRING "Cross compiler prefix")
set(HUB_CROSS_SYSROOT "" CACHE PATH "Target sysroot (--sysroot); empty for Debian's cross compiler")
set(HUB_CROSS_DEPS "" CACHE STRING "Prefixes of the target's own library builds")
set(HUB_CROSS_RUNTIME "" CACHE PATH "Target root file system for the emulator")

# try_compile projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HUB_CROSS_PREFIX HUB_CROSS_SYSROOT HUB_CROSS_DEPS
     HUB_CROSS_RUNTIME HUB_CROSS_EMULATOR)

set(CMAKE_C_COMPILER "${HUB_CROSS_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${HUB_CROSS_PREFIX}g++")

if(HUB_CROSS_SYSROOT)
  set(CMAKE_SYSROOT "${HUB_CROSS_SYSROOT}")
endif()

# Headers, libraries and packages come only from the target's own trees; programs from this machine.
set(CMAKE_FIND_ROOT_PATH ${HUB_CROSS_DEPS})
if(HUB_CROSS_SYSROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH "${HUB_CROSS_SYSROOT}")
else()
  list(APPEND CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the target's .pc files, never this machine's.
set(_hub_pc_dirs "")
foreach(_dep IN LISTS HUB_CROSS_DEPS)
  list(APPEND _hub_pc_dirs "${_dep}/lib/pkgconfig" "${_dep}/share/pkgconfig")
endforeach()
if(HUB_CROSS_SYSROOT)
  list(APPEND _hub_pc_dirs "${HUB_CROSS_SYSROOT}/usr/lib/pkgconfig" "${HUB_CROSS_SYSROOT}/usr/share/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${HUB_CROSS_SYSROOT}")
endif()
string(REPLACE ";" ":" _hub_pc_path "${_hub_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_hub_pc_path}")
set(ENV{PKG_CONFIG_PATH} "")

# The emulator that runs target binaries here: CTest runs every test through it, and so does the
# build-time listing of GoogleTest cases.
set(HUB_CROSS_EMULATOR "" CACHE STRING "Command that runs a target binary here; empty: qemu-ppc; none: no emulator")
if(HUB_CROSS_EMULATOR STREQUAL "")
  if(HUB_CROSS_RUNTIME)
    set(_hub_runtime "${HUB_CROSS_RUNTIME}")
  elseif(HUB_CROSS_SYSROOT)
    set(_hub_runtime "${HUB_CROSS_SYSROOT}")
  else()
    set(_hub_runtime /usr/powerpc-linux-gnu)
  endif()
  find_program(HUB_QEMU_PPC qemu-ppc)
  if(HUB_QEMU_PPC)
    get_filename_component(_hub_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${_hub_root}/scripts/ppc/qemu-run;${HUB_QEMU_PPC};${_hub_runtime}")
  endif()
elseif(NOT HUB_CROSS_EMULATOR STREQUAL "none")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${HUB_CROSS_EMULATOR}")
endif()
