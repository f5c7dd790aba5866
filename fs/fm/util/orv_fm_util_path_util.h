/*
 * The path side of the file-manager utility library: a path in the
 * realm's namespace becomes the object id it names, one component at a
 * time from the realm's root (or from a snapshot's volume root for
 * "snapshot:NAME:/PATH"), each looked up in its directory by the
 * directory's file manager. The link-following walk resolves ".", ".."
 * and symbolic links (at most 40) the way a local file system does.
 *
 * The module starts the debug client and the layers the walks use; the
 * realm-manager client is the caller's to start.
 */
#pragma once

#include "common/orv_list_dl.h"
#include "fs/fm/util/orv_fm_util_dir_util.h"
#include "rm/client/orv_rm_client.h"

enum : orv_status_t {
    ORV_E_FM_UTIL_RENAME_ACROSS_VSMS = 2705,
    ORV_E_FM_UTIL_TOO_MANY_LINKS = 2718,
    ORV_E_FM_UTIL_LINK_SHORT_READ = 2719,
    ORV_E_FM_UTIL_ABSOLUTE_LINK = 2720,
    ORV_E_FM_UTIL_NOT_A_LINK = 2721,
    ORV_E_FM_UTIL_ABOVE_ROOT = 2722,
};
inline constexpr orv_status_t ORV_FM_UTIL_FM_NO_SUCH_ENTRY = 14001;
inline constexpr orv_status_t ORV_FM_UTIL_FM_NO_SUCH_OBJECT = 14072;

/* Flag of orv_fm_util_path_resolve: a link to an absolute path is 2720. */
inline constexpr orv_uint32_t ORV_FM_UTIL_PATH_NO_ABSOLUTE_LINKS = 1;
/* Limits of a resolution. */
inline constexpr orv_uint32_t ORV_FM_UTIL_PATH_MAX = 4095;      /* path text shorter than this */
inline constexpr orv_uint32_t ORV_FM_UTIL_PATH_MAX_LINKS = 40;
inline constexpr orv_uint32_t ORV_FM_UTIL_LINK_TARGET_MAX = 4096;
inline constexpr orv_uint32_t ORV_FM_UTIL_NAME_BUF = 512;       /* a component and its terminator */

/* ---- module ---- */
orv_status_t orv_fm_util_path_util_init(void);
void orv_fm_util_path_util_shutdown(void);
orv_status_t orv_fm_util_path_util_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_fm_util_path_util_check_initted(void);
void orv_fm_util_path_util_shutdown_auto(void *ignored);

/* ---- resolving ---- */
/* prefix starts every message (null: silent). Every out but obj_out is
 * optional; parent is zero when the path names the realm root or a
 * snapshot volume's root. */
orv_status_t orv_fm_util_path_str_to_obj_id(const char *prefix, const char *path, orv_sec_creds_t *creds,
                                            char *realm_name_out, orv_stor_obj_id_t *parent_out,
                                            orv_sm_obj_map_hint_t *parent_hint_out, orv_stor_obj_id_t *obj_out,
                                            orv_sm_obj_map_hint_t *obj_hint_out);
/* Clears the outputs of a resolution (null ones are skipped). */
void orv_fm_util_path_clear_outs(char *realm_name_out, orv_stor_obj_id_t *parent_out,
                                 orv_sm_obj_map_hint_t *parent_hint_out, orv_stor_obj_id_t *obj_out,
                                 orv_sm_obj_map_hint_t *obj_hint_out);
/* One name in one directory: searched in dir when given, else asked of
 * the directory's file manager. ent_out needs dir (else 7). 2702 when the
 * name is not there. */
orv_status_t orv_fm_util_path_find_name(const orv_stor_obj_id_t *dir_id, const orv_sm_obj_map_hint_t *dir_hint,
                                        const orv_fm_util_dir_t *dir, const void *name, int name_is_tagged,
                                        orv_sec_creds_t *creds, orv_stor_obj_id_t *obj_out,
                                        orv_sm_obj_map_hint_t *hint_out, orv_fm_util_dir_ent_t **ent_out);
/* "I-xD..." is a printed object id; anything else a path. */
orv_status_t orv_fm_util_path_arg_to_obj_id(const char *prefix, const char *text, orv_sec_creds_t *creds,
                                            orv_stor_obj_id_t *obj_out, orv_sm_obj_map_hint_t *hint_out);
/* ".snapshot/NAME" of the snapshot holding the object's group, or empty. */
orv_status_t orv_fm_util_path_snapshot_dir_name(const orv_stor_obj_id_t *obj_id, orv_sec_creds_t *creds, char *buf,
                                                orv_uint32_t buf_len);
/* Splits path in place into its directory and its last component. */
orv_status_t orv_fm_util_path_split_last(char *path, char **last_out);

/* ---- the link-following walk ---- */
/* One component of a path being walked. */
typedef struct orv_fm_util_path_elem_s {
    orv_list_dl_t link;
    orv_stor_obj_id_t obj_id;
    orv_sm_obj_map_hint_t hint;
    char name[ORV_FM_UTIL_NAME_BUF];
} orv_fm_util_path_elem_t;

/* A new list of text's components ("/" first for a leading '/'; runs of
 * '/' give nothing). 2701 for a component of 512 characters or more, 5;
 * nothing is kept on failure. */
orv_status_t orv_fm_util_path_comp_list_create(const char *text, orv_list_dl_holder_t **list_out);
void orv_fm_util_path_comp_list_destroy(orv_list_dl_holder_t *list);
/* realm_name_out is 50 bytes. With path_out and path_len_out the
 * canonical path ("/" and the components left, joined by '/') is handed
 * to *path_out in a buffer of *path_len_out bytes that the caller frees
 * (orv_free, main pool); without path_out the length is 0. */
orv_status_t orv_fm_util_path_resolve(const char *path, orv_sec_creds_t *creds, orv_uint32_t flags,
                                      orv_stor_obj_id_t *parent_out, orv_sm_obj_map_hint_t *parent_hint_out,
                                      orv_stor_obj_id_t *obj_out, orv_sm_obj_map_hint_t *obj_hint_out,
                                      char *realm_name_out, char **path_out, orv_uint32_t *path_len_out);
/* The target of a symbolic link as 8-bit text in a 4096-byte buffer that
 * the caller frees (orv_free, main pool). 2721 for another object. */
orv_status_t orv_fm_util_path_util_readlink(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                            orv_sec_creds_t *creds, char **target_out);

/* ---- the calls beyond the library, replaceable by tests ---- */
typedef struct orv_fm_util_path_calls_s {
    orv_status_t (*realm_get_root)(orv_sec_creds_t *creds, orv_rm_realm_get_root_res_t *res);
    orv_status_t (*lookup)(orv_sec_creds_t *creds, orv_fm_lookup_args_t *args, orv_fm_lookup_res_t *res);
} orv_fm_util_path_calls_t;
/* Null restores the library's own. */
void orv_fm_util_path_set_calls(const orv_fm_util_path_calls_t *calls);
const orv_fm_util_path_calls_t *orv_fm_util_path_calls(void);
