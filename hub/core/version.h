// The build's one version: the protocol revision the PC sees, "+", then the commit the sources came
// from ("51+v1.2-3-gabc1234-dirty"). Made at every build (cmake/HubVersion.cmake), so it names the
// commit the programs were built from, not the one the tree was configured at.
#pragma once

const char *build_version();
