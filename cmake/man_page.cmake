# Makes an installed manual page: the page with the build's version in its title line's source field
# ("X-ray board" becomes "X-ray board <version>"), compressed as man-db expects it, the same bytes for the
# same page and version. Run by cmake -P with PAGE, VERSION_FILE and OUT set.
file(STRINGS ${VERSION_FILE} version LIMIT_COUNT 1)
file(READ ${PAGE} text)
string(REGEX REPLACE "(\n|^)(\\.TH [^\n]*)\"X-ray board\"" "\\1\\2\"X-ray board ${version}\"" text "${text}")
get_filename_component(name ${PAGE} NAME)
set(plain ${OUT}.plain)
file(WRITE ${plain} "${text}")
find_program(GZIP_PROGRAM gzip REQUIRED)
# -n: no name or time stamp inside.
execute_process(COMMAND ${GZIP_PROGRAM} -9n -c ${plain} OUTPUT_FILE ${OUT} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${plain})
