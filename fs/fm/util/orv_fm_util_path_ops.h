/*
 * Namespace operations of the path module: delete, symbolic-link create,
 * rename, attributes, link and create (with missing parents) by path,
 * and the lower-level create, directory create, link and rename by
 * directory id that they use. Each resolves its path, splits off the
 * last component where it needs a directory and a name, and sends one
 * file-manager request to the directory's manager, following at most two
 * redirects (14018) before 2724. None prints; every output is cleared
 * first; 2 when the path module is not started.
 *
 * Names travel tagged (encoding 5) in a 512-byte field: the deletes and
 * the rename by ids cut a name to 510 characters, the path rename refuses
 * one above 511 with 2700, the lower-level creates and link with 2701.
 */
#pragma once

#include "fs/fm/util/orv_fm_util_path_util.h"

/* The reply of a create (what it names beyond the new object). */
typedef orv_fm_dir_create_res_t orv_fm_util_create_reply_t;

orv_status_t orv_fm_util_path_file_delete(const char *path, orv_sec_creds_t *creds);
orv_status_t orv_fm_util_path_dir_delete(const char *path, orv_sec_creds_t *creds);
orv_status_t orv_fm_util_path_symlink_create(const char *target, const char *path, orv_sec_creds_t *creds,
                                             orv_stor_obj_id_t *obj_out, orv_sm_obj_map_hint_t *hint_out,
                                             orv_fm_util_create_reply_t *reply_out);
/* Refused across file managers (2705) before anything is renamed. */
orv_status_t orv_fm_util_path_rename(const char *old_path, const char *new_path, orv_sec_creds_t *creds,
                                     orv_uint32_t call_options);
/* Sets the ACL entries of aces on the object at path. */
orv_status_t orv_fm_util_path_setattr(const char *path, const orv_fs_ace_a *aces, orv_sec_creds_t *creds);
/* Links an object under a new path; mod_time and dir_cb (optional) go
 * into the request. */
orv_status_t orv_fm_util_path_link_obj(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *obj_hint,
                                       const char *new_path, const orv_timespec_t *mod_time,
                                       const orv_fm_cb_id_t *dir_cb, orv_sec_creds_t *creds,
                                       orv_fm_obj_link_res_t *reply_out);
orv_status_t orv_fm_util_path_link(const char *existing, const char *new_path, orv_sec_creds_t *creds,
                                   orv_stor_obj_id_t *obj_out, orv_sm_obj_map_hint_t *hint_out,
                                   orv_fm_obj_link_res_t *reply_out);
/* A file (special when special is given) at path; with make_parents the
 * missing directories above it are created first, else a missing one is
 * 2702. attrs, aces and create_hint (optional) go into each request. The
 * outputs name the last object created. */
orv_status_t orv_fm_util_path_file_create(const char *path, const orv_fs_file_special_t *special, int make_parents,
                                          const orv_uint32_t *create_hint, const orv_sm_attr_set_t *attrs,
                                          const orv_fs_ace_a *aces, orv_sec_creds_t *creds,
                                          orv_stor_obj_id_t *obj_out, orv_sm_obj_map_hint_t *hint_out,
                                          orv_fm_util_create_reply_t *reply_out);
orv_status_t orv_fm_util_path_dir_create(const char *path, int make_parents, const orv_uint32_t *create_hint,
                                         const orv_sm_attr_set_t *attrs, const orv_fs_ace_a *aces,
                                         orv_sec_creds_t *creds, orv_stor_obj_id_t *obj_out,
                                         orv_sm_obj_map_hint_t *hint_out, orv_fm_util_create_reply_t *reply_out);

/* ---- by directory id ---- */
orv_status_t orv_fm_util_path_obj_link(const char *name, const orv_stor_obj_id_t *dir_id,
                                       const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *obj_hint,
                                       const orv_timespec_t *mod_time, const orv_fm_cb_id_t *dir_cb,
                                       orv_sec_creds_t *creds, orv_fm_obj_link_res_t *reply_out);
orv_status_t orv_fm_util_path_obj_create(const char *name, const orv_fs_file_special_t *special,
                                         const orv_stor_obj_id_t *dir_id, const orv_sm_obj_map_hint_t *dir_hint,
                                         const orv_uint32_t *create_hint, const orv_sm_attr_set_t *attrs,
                                         const orv_fs_ace_a *aces, orv_sec_creds_t *creds, orv_uint32_t call_flags,
                                         orv_stor_obj_id_t *obj_out, orv_sm_obj_map_hint_t *hint_out,
                                         orv_fm_util_create_reply_t *reply_out);
orv_status_t orv_fm_util_path_obj_mkdir(const char *name, const orv_stor_obj_id_t *dir_id,
                                        const orv_sm_obj_map_hint_t *dir_hint, const orv_uint32_t *create_hint,
                                        const orv_sm_attr_set_t *attrs, const orv_fs_ace_a *aces,
                                        orv_sec_creds_t *creds, orv_stor_obj_id_t *obj_out,
                                        orv_sm_obj_map_hint_t *hint_out, orv_fm_util_create_reply_t *reply_out);
orv_status_t orv_fm_util_path_obj_rename(const orv_stor_obj_id_t *old_dir, const orv_sm_obj_map_hint_t *old_dir_hint,
                                         const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *obj_hint,
                                         const char *old_name, const orv_stor_obj_id_t *new_dir,
                                         const orv_sm_obj_map_hint_t *new_dir_hint, const char *new_name,
                                         orv_sec_creds_t *creds);

/* ---- the file-manager calls of the path operations, the wipe and the
 * directory check, replaceable by tests; each returns the call's status,
 * else the answer's ---- */
typedef struct orv_fm_util_path_ops_calls_s {
    orv_status_t (*file_delete)(orv_sec_creds_t *creds, orv_fm_file_delete_args_t *args,
                                orv_fm_file_delete_res_t *res);
    orv_status_t (*dir_delete)(orv_sec_creds_t *creds, orv_fm_dir_delete_args_t *args, orv_fm_dir_delete_res_t *res);
    orv_status_t (*file_create)(orv_sec_creds_t *creds, orv_fm_file_create_args_t *args,
                                orv_fm_file_create_res_t *res);
    orv_status_t (*file_create_special)(orv_sec_creds_t *creds, orv_fm_file_create_special_args_t *args,
                                        orv_fm_file_create_special_res_t *res);
    orv_status_t (*dir_create)(orv_sec_creds_t *creds, orv_fm_dir_create_args_t *args, orv_fm_dir_create_res_t *res);
    orv_status_t (*obj_link)(orv_sec_creds_t *creds, orv_fm_obj_link_args_t *args, orv_fm_obj_link_res_t *res);
    orv_status_t (*rename)(orv_sec_creds_t *creds, orv_uint32_t options, orv_fm_rename_args_t *args,
                           orv_fm_rename_res_t *res);
    orv_status_t (*obj_setattr)(orv_sec_creds_t *creds, orv_fm_obj_setattr_args_t *args,
                                orv_fm_obj_setattr_res_t *res);
    orv_status_t (*dir_check)(orv_sec_creds_t *creds, orv_timespec_t *deadline, orv_fm_dir_check_args_t *args,
                              orv_fm_dir_check_res_t *res);
} orv_fm_util_path_ops_calls_t;
/* Null restores the library's own. */
void orv_fm_util_path_ops_set_calls(const orv_fm_util_path_ops_calls_t *calls);
const orv_fm_util_path_ops_calls_t *orv_fm_util_path_ops_calls(void);
