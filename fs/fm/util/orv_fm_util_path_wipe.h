/*
 * The recursive wipe of the path module: every file of a directory, every
 * subdirectory with all it holds, then the directory itself in its
 * parent. It goes on after a failure and returns the first one. The
 * realm root and its ".orvfs.userquota" are never deleted. For test
 * set-ups it can reset the fault injection of each file manager met
 * (once per manager down a branch) and wait until each directory's
 * storage manager is ready.
 *
 * A program that wipes links the storage-manager tool utilities (the
 * readiness wait lives there).
 */
#pragma once

#include "fs/fm/util/orv_fm_util_path_util.h"

inline constexpr char ORV_FM_UTIL_USERQUOTA_DIR[] = ".orvfs.userquota";
/* The storage-manager wait: flags and limit. */
inline constexpr orv_uint32_t ORV_FM_UTIL_WIPE_SM_WAIT_FLAGS = 2;
inline constexpr orv_uint32_t ORV_FM_UTIL_WIPE_SM_WAIT_SECS = 60;

/* prefix null: silent (deeper levels always are). parent_id, parent_hint
 * and dir (read here when null) are optional; name is the directory's
 * tagged name in its parent. fm_reset and sm_waited name the managers
 * already handled (0: none). */
orv_status_t orv_fm_util_path_wipe_obj_id(const char *prefix, const orv_stor_obj_id_t *dir_id,
                                          const orv_sm_obj_map_hint_t *dir_hint, const orv_stor_obj_id_t *parent_id,
                                          const orv_sm_obj_map_hint_t *parent_hint, orv_fm_util_dir_t *dir,
                                          const orv_uint8_t *name, orv_sec_creds_t *creds, int reset_fi, int wait_sm,
                                          orv_mgr_id_t fm_reset, orv_mgr_id_t sm_waited);
/* The same by path (2701 without a '/'). */
orv_status_t orv_fm_util_path_wipe(const char *prefix, const char *path, orv_sec_creds_t *creds, int reset_fi,
                                   int wait_sm);

/* ---- the fault-injection reset and the readiness wait, replaceable by
 * tests ---- */
typedef struct orv_fm_util_path_wipe_calls_s {
    orv_status_t (*fault_reset)(orv_mgr_id_t fm);
    orv_status_t (*sm_wait)(orv_mgr_id_t sm, orv_sec_creds_t *creds, orv_uint32_t flags, orv_uint32_t secs);
} orv_fm_util_path_wipe_calls_t;
/* Null restores the library's own. */
void orv_fm_util_path_wipe_set_calls(const orv_fm_util_path_wipe_calls_t *calls);
