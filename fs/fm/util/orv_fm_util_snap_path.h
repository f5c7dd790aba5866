/*
 * Snapshot path construction: every path by which an object inside a
 * snapshot is reached from the root of the snapshot's volume, built
 * upward through the parent lists (a hard-linked object gives one path
 * per link). Directory contents, attributes and the directory paths
 * computed on the way are kept in the snapshot path cache, so a later
 * call climbs only to the first directory whose path is known.
 *
 * Needs the snapshot path caches started
 * (orv_fm_util_path_snap_path_cache_init).
 */
#pragma once

#include "fs/fm/util/orv_fm_util_path_snap_path_cache.h"
#include "fs/fm/util/orv_fm_util_str_list.h"

/* The object-group reasons of a snapshot group. */
inline constexpr orv_uint32_t ORV_FM_UTIL_OGROUP_REASON_SNAPSHOT = 2;

/* The paths of obj_id into *paths_out (newest first; each begins with '/'
 * and is the path inside the snapshot volume), the number of paths that
 * could not be completed in *failures_out. hint and attrs (the object's,
 * with its parent list) are optional. 2727 for a group the realm does
 * not know, 2725 for a live group, 2709 for a directory on its own
 * ancestor chain; when the last step of the search failed, its status
 * and no paths. */
orv_status_t orv_fm_util_snap_path_get_paths(const char *prefix, const orv_stor_obj_id_t *obj_id,
                                             const orv_sm_obj_map_hint_t *hint, const orv_sm_attr_set_t *attrs,
                                             orv_sec_creds_t *creds, orv_fm_util_str_list_t **paths_out,
                                             orv_uint32_t *failures_out);
/* A node with a zeroed text of len bytes (none for 0); 5. */
orv_status_t orv_fm_util_snap_path_str_node_alloc(const char *prefix, orv_fm_util_str_list_t **node_out,
                                                  orv_int32_t len);
