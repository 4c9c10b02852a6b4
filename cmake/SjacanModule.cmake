# The module for the board, by its own kbuild step: given a prepared kernel tree of the board's kernel
# (HUB_KDIR), the build makes sjacan.ko with that kernel's make, for the target's architecture and with
# the cross compiler's prefix, in a copy of the sources (the source folder stays clean). Without
# HUB_KDIR nothing is built and nothing installed: the module then comes from `make -C sjacan`.
set(HUB_KDIR "" CACHE PATH "Prepared kernel tree to build sjacan.ko against (empty: no module)")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(powerpc|ppc)")
  set(karch_default powerpc)
else()
  set(karch_default "")
endif()
set(HUB_KARCH "${karch_default}" CACHE STRING "Kernel ARCH for the module (empty: the kernel's own)")

if(HUB_KDIR)
  set(kbuild_dir ${PROJECT_BINARY_DIR}/sjacan-kbuild)
  set(kbuild_args -C ${HUB_KDIR} M=${kbuild_dir})
  if(HUB_KARCH)
    list(APPEND kbuild_args ARCH=${HUB_KARCH})
  endif()
  if(CMAKE_CROSSCOMPILING)
    list(APPEND kbuild_args CROSS_COMPILE=${HUB_CROSS_PREFIX})
  endif()
  file(GLOB module_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sjacan/*.c ${PROJECT_SOURCE_DIR}/sjacan/*.h)
  set(SJACAN_KO ${kbuild_dir}/sjacan.ko)
  add_custom_command(OUTPUT ${SJACAN_KO}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${kbuild_dir}
                     COMMAND ${CMAKE_COMMAND} -E copy ${module_sources} ${PROJECT_SOURCE_DIR}/sjacan/Kbuild
                             ${kbuild_dir}
                     # The build's version, which Kbuild reads from here (a new commit rebuilds it).
                     COMMAND ${CMAKE_COMMAND} -E copy ${HUB_VERSION_FILE} ${kbuild_dir}/sjacan.version
                     COMMAND make ${kbuild_args} modules
                     DEPENDS ${module_sources} ${PROJECT_SOURCE_DIR}/sjacan/Kbuild ${HUB_VERSION_FILE}
                     COMMENT "Building sjacan.ko against ${HUB_KDIR}" VERBATIM)
  add_custom_target(sjacan_module ALL DEPENDS ${SJACAN_KO})
endif()
