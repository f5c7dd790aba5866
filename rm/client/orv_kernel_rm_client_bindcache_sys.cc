/*
 * The module's side of the bind cache's start: the module reads no
 * configuration file; its record comes from the mount.
 */
#include "common/orv_error.h"
#include "rm/client/orv_rm_client_bindcache_int.h"

orv_status_t orv_rm_bindcache_sys_read_config(orv_rm_bindcache_config_t *) { return ORV_E_NOT_SUPPORTED; }
