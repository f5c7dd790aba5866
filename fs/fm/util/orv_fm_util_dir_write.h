/*
 * Directory repair and diagnosis of the directory utilities: a directory
 * record written back to its object (the attributes through the storage
 * manager, then the whole object's bytes through storage access with
 * write capabilities), and the file manager's check of one directory or
 * of a whole tree, breadth first.
 */
#pragma once

#include "fs/fm/util/orv_fm_util_dir_util.h"

/* Flag of fm_util_dir_util_dir_write: the object's length is set to 0 by
 * the attribute write before the bytes are written (and written back when
 * the bytes cannot be). */
inline constexpr orv_uint32_t ORV_FM_UTIL_DIR_WRITE_TRUNCATE = 0x1;
/* The directory check's requests, redirects included, and its deadline. */
inline constexpr unsigned ORV_FM_UTIL_DIR_CHECK_ATTEMPTS = 4;
inline constexpr orv_timespec_sec_t ORV_FM_UTIL_DIR_CHECK_SECS = 240;

/* The image: the header, then each entry in its real_length (its fixed
 * part, then its name padded with zero bytes). 30 when the directory's
 * version is not 1; 7 for an image of 4 GiB or more. */
orv_status_t fm_util_dir_util_dir_write(orv_fm_util_dir_t *dir, orv_sec_creds_t *creds, orv_uint32_t flags);

/* fm_id 0: the directory's device-derived manager. mgr_out (optional)
 * receives the manager last asked; okay_out (optional) 1 when the
 * directory is sound. 14018 after four redirects. */
orv_status_t orv_fm_util_dir_util_dir_check(const orv_stor_obj_id_t *dir_id, const orv_sm_obj_map_hint_t *hint,
                                            orv_sec_creds_t *creds, orv_uint64_t fm_id, orv_mgr_id_t *mgr_out,
                                            int *okay_out);
/* The same with the manager's word on whether a not-okay verdict is only
 * transient (0 for answers that do not say). */
orv_status_t orv_fm_util_dir_util_dir_check_ex(const orv_stor_obj_id_t *dir_id, const orv_sm_obj_map_hint_t *hint,
                                               orv_sec_creds_t *creds, orv_uint64_t fm_id, orv_mgr_id_t *mgr_out,
                                               int *okay_out, int *transient_out);
/* Checks and reads the root and every directory below it, printing each
 * problem under prefix. A root that cannot be checked or read, or is not
 * okay, ends it. The result is the first directory read that failed
 * (both outputs then 0); all_okay_out and all_transient_out (optional)
 * start at 1. */
orv_status_t orv_fm_util_dir_util_dir_check_tree(const char *prefix, const orv_stor_obj_id_t *root_id,
                                                 const orv_sm_obj_map_hint_t *hint, orv_sec_creds_t *creds,
                                                 orv_uint64_t fm_id, int *all_okay_out, int *all_transient_out);
