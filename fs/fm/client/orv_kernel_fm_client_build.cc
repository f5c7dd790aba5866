/*
 * The module's forms of the file-manager client's build points (see
 * orv_fm_client_build.h): the module has no management set and keeps no
 * call timing.
 */
#include "fs/fm/client/orv_fm_client_build.h"

orv_status_t orv_fm_client_register_build_opsets(orv_shutdown_list_t *) { return ORV_OK; }

orv_status_t orv_fm_client_add_build_profiles(void) { return ORV_OK; }

orv_status_t orv_fm_client_build_stats_init(orv_shutdown_list_t *) { return ORV_OK; }
