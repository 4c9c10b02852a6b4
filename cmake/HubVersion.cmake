# The build's one version (scripts/version.sh: "51+<git describe>"), for the programs' --version, the
# daemon's start line, the module and the packages' file names. A step that runs at every build asks
# again and rewrites its outputs only when the version changed, so a new commit or an edit that makes
# the tree dirty reaches the programs without a new configure, and an unchanged one rebuilds nothing.
#
#   build_version (library): const char *build_version() (hub/core/version.h)
#   ${HUB_VERSION_FILE}: the version, one line, for the module's build and CPack
set(version_dir ${PROJECT_BINARY_DIR}/version)
set(HUB_VERSION_FILE ${version_dir}/version.txt)
set(version_args -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT_DIR=${version_dir})
# Once now, so the first build and CPack's configuration have it.
execute_process(COMMAND ${CMAKE_COMMAND} ${version_args} -P ${PROJECT_SOURCE_DIR}/cmake/write_version.cmake
                COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${HUB_VERSION_FILE} HUB_VERSION LIMIT_COUNT 1)
message(STATUS "Version: ${HUB_VERSION}")
add_custom_target(build_version_check
                  COMMAND ${CMAKE_COMMAND} ${version_args} -P ${PROJECT_SOURCE_DIR}/cmake/write_version.cmake
                  BYPRODUCTS ${version_dir}/build_version.cpp ${HUB_VERSION_FILE}
                  COMMENT "Checking the build's version" VERBATIM)
add_library(build_version STATIC ${version_dir}/build_version.cpp)
target_include_directories(build_version PUBLIC ${PROJECT_SOURCE_DIR})
add_dependencies(build_version build_version_check)
