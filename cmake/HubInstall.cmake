# What `cmake --install` lays out, and the packages CPack makes of it. Two sets, one per place:
#
#   the board (HUB_INSTALL_BOARD, on by default in a cross build): the daemon and the MAC tool, the
#     example settings, the start-up and update scripts, the module when HUB_KDIR names the board's
#     kernel (cmake/SjacanModule.cmake), and the board's pages, all in one folder of the version
#     (HUB_BOARD_ROOT/hub/<version>/, HUB_BOARD_ROOT being /mnt/nand, the board's flash) whatever the
#     install prefix, and the link hub/current to it. Versions live side by side so that hub-update
#     can switch between them in one rename; the settings (/mnt/nand/conf/hub.conf, read by the
#     daemon) and the drivers a recovery reloads (/mnt/nand/lib) stay outside, never in a version.
#     DESTDIR puts them elsewhere. CPack: a tarball that unpacks at the board's root (a first install;
#     later ones through hub-update).
#   the service PC (HUB_INSTALL_PC, on by default in a native build): board-console, the Wireshark
#     dissector where Wireshark loads Lua plugins from, and their pages. CPack: a Debian package.
include(GNUInstallDirs)
include(cmake/SjacanModule.cmake)

option(HUB_INSTALL_BOARD "Install the board's files (programs, settings, start-up, module, pages)"
       ${CMAKE_CROSSCOMPILING})
if(CMAKE_CROSSCOMPILING)
  set(pc_default OFF)
else()
  set(pc_default ON)
endif()
option(HUB_INSTALL_PC "Install the service PC's tools (console, dissector, pages)" ${pc_default})
set(HUB_BOARD_ROOT /mnt/nand CACHE PATH "The board's flash, where its programs, settings and modules live")
# Debian's Wireshark loads Lua plugins from its library folder's wireshark/plugins (`tshark -G folders`).
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(lua_default "lib/${CMAKE_LIBRARY_ARCHITECTURE}/wireshark/plugins")
else()
  set(lua_default "lib/wireshark/plugins")
endif()
set(HUB_WIRESHARK_LUA_DIR "${lua_default}" CACHE STRING "Wireshark's global Lua plugin folder, under the prefix")

set(man_dir ${PROJECT_BINARY_DIR}/docs/man)

# The version's folder name: given, or the build's version (cmake/HubVersion.cmake) as configured, in the
# characters hub-update takes for one.
if(NOT HUB_BOARD_VERSION)
  set(HUB_BOARD_VERSION ${HUB_VERSION})
endif()
string(REGEX REPLACE "[^A-Za-z0-9._+-]" "_" HUB_BOARD_VERSION "${HUB_BOARD_VERSION}")
file(WRITE ${PROJECT_BINARY_DIR}/VERSION "${HUB_BOARD_VERSION}\n")

if(HUB_INSTALL_BOARD)
  set(root ${HUB_BOARD_ROOT}/hub/${HUB_BOARD_VERSION})
  install(TARGETS hub mac RUNTIME DESTINATION ${root}/bin COMPONENT board)
  # The scripts find hub, mac, the module and VERSION from their own folder.
  install(PROGRAMS board/hub-start board/hub-update DESTINATION ${root}/bin COMPONENT board)
  install(FILES ${PROJECT_BINARY_DIR}/VERSION DESTINATION ${root} COMPONENT board)
  # An example, never the board's own settings: an update keeps hub.conf.
  install(FILES board/hub.conf DESTINATION ${root}/conf RENAME hub.conf.example COMPONENT board)
  install(CODE "file(CREATE_LINK ${HUB_BOARD_VERSION} \"\$ENV{DESTDIR}${HUB_BOARD_ROOT}/hub/current\" SYMBOLIC)"
          COMPONENT board)
  if(TARGET sjacan_module)
    install(FILES ${SJACAN_KO} DESTINATION ${root}/lib COMPONENT board)
  endif()
  install(FILES ${man_dir}/hub.8.gz ${man_dir}/hub-start.8.gz ${man_dir}/mac.8.gz DESTINATION ${root}/share/man/man8
          COMPONENT board)
  install(FILES ${man_dir}/hub.conf.5.gz DESTINATION ${root}/share/man/man5 COMPONENT board)
  install(FILES ${man_dir}/sjacan.4.gz DESTINATION ${root}/share/man/man4 COMPONENT board)
endif()

if(HUB_INSTALL_PC)
  if(NOT TARGET board-console)
    message(FATAL_ERROR "HUB_INSTALL_PC needs board-console, which this build leaves out")
  endif()
  install(TARGETS board-console RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT pc)
  install(FILES tools/wireshark/hubpc.lua DESTINATION ${HUB_WIRESHARK_LUA_DIR} COMPONENT pc)
  install(FILES ${man_dir}/board-console.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT pc)
endif()

# --- Packages ----------------------------------------------------------------------------------------
# The build's version (cmake/HubVersion.cmake) names the packages: hub-board-<version>-powerpc.tar.gz
# and board-service-tools_<version>_amd64.deb (hyphens there become dots, Debian's rule). cpack reads
# it when it runs, so a package made after a new commit and a build carries that commit's name.
set(CPACK_PACKAGE_VERSION ${HUB_VERSION})
configure_file(cmake/CPackVersion.cmake.in ${PROJECT_BINARY_DIR}/CPackVersion.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackVersion.cmake)
set(CPACK_PACKAGE_VENDOR "X-ray board software")
set(CPACK_PACKAGE_CONTACT "X-ray board software <board-software@localhost>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
if(HUB_INSTALL_BOARD AND NOT HUB_INSTALL_PC)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_NAME hub-board)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_PROCESSOR})
  # Unpacked at the board's root (`tar -C / -xzf`): the files keep their absolute places.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_SET_DESTDIR ON)
  # Nothing goes under the prefix: without this the tarball carries an empty usr/local/.
  set(CPACK_INSTALL_PREFIX /)
elseif(HUB_INSTALL_PC AND NOT HUB_INSTALL_BOARD)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME board-service-tools)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service PC's tools for the X-ray unit's communication board")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "board-console, the PC's side of the link to the board's hub \
daemon, and a Wireshark dissector of that link (protocol hubpc), with their manual pages.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tshark | wireshark")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
include(CPack)
