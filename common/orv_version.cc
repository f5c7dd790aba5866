/*
 * Defines the one shared release string from the configured build options.
 */
#include "common/orv_version.h"

#include "orv_build_options.h"

const char orv_version_bytes[] = ORV_VERSION_BYTES;
