/*
 * chmod, chown and chgrp as ACL edits, and the initial ACL of a new
 * object. The file manager keeps an owner, a primary group and an ACL, not
 * mode bits: a change becomes entries to send (an edit list, newest first)
 * plus new owner and group identities in the file-system object section
 * of the setattr (valid bit 0x10 owner, 0x20 group).
 *
 * Only allow entries are matched, ignoring their flag byte. The owner's
 * administrative rights (0x180) go with the owner entry of a chmod.
 */
#pragma once

#include "common/orv_fs_ace_marshall.h"
#include "fs/client/orv_fs_client_llapi_access.h"
#include "storage/sm/common/orv_sm_attr.h"

typedef struct orv_fs_client_packed_args_s orv_fs_client_packed_args_t;

enum : orv_uint32_t {
    ORV_UNIX_FS_CLIENT_ACL_ID_NONE = 0xffffffffu, /* no new uid or gid */
    ORV_UNIX_FS_CLIENT_ACL_MODE_NONE = 0xffffffffu,
    ORV_UNIX_FS_CLIENT_ACL_SET_OWNER = 0x10, /* fs object valid bits */
    ORV_UNIX_FS_CLIENT_ACL_SET_GROUP = 0x20,
    ORV_UNIX_FS_CLIENT_ACL_ADMIN_PERMS = 0x180, /* "p" and "o" */
    ORV_UNIX_FS_CLIENT_ACL_NEW_OBJ_MAX = 3,
};

/* A chown or chgrp that needs no entry: 7 without the list or record or
 * with neither id; else an empty list and the new identities. */
orv_status_t orv_unix_fs_client_acl_change_owner_fastpath(orv_uint32_t new_uid, orv_uint32_t new_gid,
                                                          orv_sm_attr_obj_fs_obj_v1_t *rec,
                                                          orv_fs_client_llapi_access_t **edits);

/* chmod (mode not MODE_NONE), chown (new_uid), chgrp (new_gid) of the
 * object in slot, run as a nested acquire in the frame's extra state
 * (the caller holds it). On failure the record keeps its identities and
 * nothing is handed out. acl_out: the object's ACL (the caller frees it),
 * or null to free it here. */
orv_status_t orv_unix_fs_client_acl_change_obj_owner_pgroup_acl(orv_uint32_t mode, orv_fs_client_packed_args_t *pa,
                                                                orv_uint32_t slot, orv_uint32_t cur_uid,
                                                                orv_uint32_t cur_gid, orv_uint32_t new_uid,
                                                                orv_uint32_t new_gid,
                                                                orv_sm_attr_obj_fs_obj_v1_t *rec,
                                                                orv_fs_client_llapi_access_t **edits,
                                                                orv_dynamic_array_t **acl_out);

/* The initial ACL of a new object of obj_type in the directory of
 * dir_slot: 1 to 3 entries in aces (the caller's array), their count in
 * *count. dir_group: take the directory's group (it is set-gid). */
orv_status_t orv_unix_fs_client_acl_set_new_obj_owner_pgroup_acl(orv_uint32_t obj_type, orv_uint32_t mode,
                                                                 orv_bool_t dir_group, orv_uint32_t dir_slot,
                                                                 orv_fs_client_packed_args_t *pa,
                                                                 orv_sm_attr_obj_fs_obj_v1_t *rec,
                                                                 orv_uint32_t *count,
                                                                 orv_fs_ace_t aces[ORV_UNIX_FS_CLIENT_ACL_NEW_OBJ_MAX]);
