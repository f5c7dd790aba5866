/*
 * The unix view of an object's ACL: the uid, gid and mode bits computed
 * from its owner, primary group and access-control entries (an engine,
 * since identity translations may wait), their copy into the orvnode with
 * the mark of an ACL that says no more than its mode bits, the POSIX rule
 * that the matching class's bits restrict access, the unix view as text,
 * and the sort of a version-1 ACL.
 *
 * Classes: an entry for the owner is the owner class (shift 0), one for
 * the primary group when that is a unix gid the group class (shift 3),
 * the everyone group the other class (shift 6); others count for nothing.
 * Denies win over allows of their kind (explicit or inherited), and an
 * inherited deny cancels only inherited allows.
 */
#pragma once

#include "common/orv_dynamic_array.h"
#include "common/orv_identity_types.h"
#include "common/orv_types.h"

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;
typedef struct orv_sec_ucreds_s orv_sec_ucreds_t;
typedef struct orv_eintr_s orv_eintr_t;

enum : orv_uint32_t {
    ORV_UNIX_FS_CLIENT_ACL_NOBODY = 0xfffe,
    ORV_UNIX_FS_CLIENT_ACL_DONE_UID = 0x1,
    ORV_UNIX_FS_CLIENT_ACL_DONE_GID = 0x2,
    ORV_UNIX_FS_CLIENT_ACL_DONE_MODE = 0x4,
    /* flags */
    ORV_UNIX_FS_CLIENT_ACL_PLAIN_OWNER = 0x01,
    ORV_UNIX_FS_CLIENT_ACL_PLAIN_GROUP = 0x02,
    ORV_UNIX_FS_CLIENT_ACL_PLAIN_OTHER = 0x04,
    ORV_UNIX_FS_CLIENT_ACL_OWNER_UNIX = 0x08,
    ORV_UNIX_FS_CLIENT_ACL_GROUP_UNIX = 0x10,
    /* The orvnode's mark: the ACL says no more than its mode bits. */
    ORV_FS_CLIENT_ORVNODE_F_ACL_IS_MODE = 0x2000,
};

enum : orv_status_t {
    ORV_FS_CLIENT_E_PERMISSION_DENIED = 6713,
};

typedef struct orv_unix_fs_client_acl_local_s {
    orv_fs_client_cache_orvnode_t *node;
    orv_sec_ucreds_t *ucreds;
    orv_eintr_t *eintr;
    const orv_identity_t *owner, *group;
    const orv_dynamic_array_t *acl; /* orv_fs_ace_attr_t elements; null: none */
    void (*closure)(orv_status_t status, void *arg1, void *arg2);
    void *closure_arg1, *closure_arg2;
    orv_uint32_t state; /* 0 to 11 */
    orv_uint32_t uid, gid, mode;
    orv_uint8_t done;
    orv_uint8_t obj_type; /* 1 a file, 2 to 7 other kinds */
    orv_uint32_t ace_count, position;
    orv_uint32_t explicit_deny, inherited_deny, inherited_allow;
    orv_uint32_t translated_owner, translated_ace, translated_gid;
    orv_uint32_t exact;
    orv_uint8_t flags;
    orv_status_t translate_status;
} orv_unix_fs_client_acl_local_t;

/* The identity translation to a unix id (the identity-mapping cache's):
 * 0 and the id, 55 when done will be called, or a failure. The default
 * answers unix uids and gids with their numbers and fails for others. */
typedef orv_status_t (*orv_unix_fs_client_acl_translate_t)(orv_sec_ucreds_t *ucreds, orv_eintr_t *eintr,
                                                            const orv_identity_t *identity, orv_uint32_t *id_out,
                                                            void (*done)(orv_status_t status, void *arg),
                                                            void *arg);
void orv_unix_fs_client_acl_set_translate(orv_unix_fs_client_acl_translate_t proc);

/* 0 when computed, 55 when a translation completes later (the closure is
 * then called once), 6505 for a state above 11. */
orv_status_t orv_sys_fs_client_acl_compute_local_acl_engine(orv_status_t status, orv_unix_fs_client_acl_local_t *r);
void orv_sys_fs_client_acl_compute_local_acl_engine__id_translate_closure(orv_status_t status, void *record);
void orv_sys_fs_client_acl_compute_local_acl_copy_to_orvnode(orv_unix_fs_client_acl_local_t *r);

/* wanted: 4 read, 2 write, 1 execute. 0, or 6713 with what is left. */
orv_status_t orv_unix_fs_client_acl_apply_posix_most_restricted_match_rule(orv_uint32_t wanted,
                                                                           const orv_sec_ucreds_t *ucreds,
                                                                           orv_uint32_t uid, orv_uint32_t gid,
                                                                           orv_uint32_t mode, orv_uint32_t *left);
/* "v<version>: +uid:<uid>,<perms>* +gid:<gid>,<perms>* +orv_gid:1,<perms>". */
orv_status_t orv_unix_fs_client_acl_local_to_string(orv_uint32_t obj_type, orv_uint32_t acl_version, orv_uint32_t uid,
                                                    orv_uint32_t gid, orv_uint32_t mode, char *buf,
                                                    orv_uint32_t size, orv_uint32_t *len);
/* Sorts a version-1 ACL (orv_fs_ace_attr_t elements) in place. */
orv_status_t orv_unix_fs_client_sort_vers1_acl(orv_fs_client_cache_orvnode_t *node, orv_dynamic_array_t *acl);
/* The ACL permissions of the owner-position bits of mode. */
orv_uint32_t orv_unix_fs_client_acl_convert_access_mode_to_acl_perm(orv_uint32_t obj_type, orv_uint32_t mode);
